#include "app/chay_ios.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/tee.h"
#include "game/net_programs.h"
#include "game/talvor_midlet.h"
#include "game/web_links.h"
#include "gfx/frame_stats.h"
#include "gfx/texture_atlas.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "midp/midlet.h"
#include "midp/music_manager.h"
#include "natives/natives.h"
#include "net/kho_tai_ve.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nen_tang.h"
#include "platform/platform_services.h"
#include "platform/tls.h"

#ifndef QXN_VERSION
#define QXN_VERSION ""
#endif
#ifndef QXN_BUILD_VALUE
#define QXN_BUILD_VALUE ""
#endif
#ifndef QXN_BUNDLE_ID
#define QXN_BUNDLE_ID ""
#endif

namespace qxn::app {

using game::TalvorMIDlet;
using gfx::FrameStats;
using midp::Canvas;
using midp::Display;
using midp::MIDlet;
using midp::MusicManager;
using platform::IosPlatformServices;
using platform::SniSetter;
using platform::Tls;

namespace fs = std::filesystem;
using platform::Log;

std::shared_ptr<MIDlet> MidletFactory::tao() { return std::make_shared<TalvorMIDlet>(); }

int ChayIos::main(int argc, char** argv) {
  if (argc > 0 && argv[0]) platform::Files::setExecutablePath(argv[0]);
  platform::ProcessProperties::parseArgs(argc, argv);
  std::shared_ptr<platform::Application> app = createApplication();
  return app->run();
}

namespace {

// The figures the frame statistics report come from their owners.
void wireFrameStats() {
  FrameStats::setPlatformServicesSource([] { return UngDung::nenTang(); });
  FrameStats::setCanvasShownSource([] { return dynamic_cast<Canvas*>(Display::currentDisplayable().get()) != nullptr; });
  FrameStats::setMusicSource([] { return MusicManager::completedCount.load(); },
                             [] { return MusicManager::trimmedCount.load(); });
  FrameStats::setAtlasSource([] {
    return FrameStats::AtlasFigures{gfx::TextureAtlas::pageCount(), gfx::TextureAtlas::liveSlots(),
                                    gfx::TextureAtlas::liveArea()};
  });
}

}  // namespace

std::shared_ptr<platform::Application> ChayIos::createApplication() {
  platform::Properties props = docCauHinh();
  caiDatLog(props);
  datTenClient();
  Tls::setDatTen(std::make_shared<SniSetter>());
  game::WebLinks::install();
  game::GameNetPrograms::install();
  // every native is in place before the MIDlet loads its first program
  natives::install();
  midp::InputState::setSendSuppressionToggle([] { return net::NetSession::toggleDoNotSend(); });
  UngDung::setNenTang(std::make_shared<IosPlatformServices>());
  wireFrameStats();
  auto app = std::make_shared<platform::Application>(std::make_shared<UngDung>(std::make_shared<MidletFactory>()),
                                                     cauHinhUngDung());
  std::weak_ptr<platform::Application> weak = app;
  app->setLowMemoryHandler([weak] {
    auto a = weak.lock();
    didReceiveMemoryWarning(a.get());
  });
  return app;
}

platform::ApplicationConfiguration ChayIos::cauHinhUngDung() {
  platform::ApplicationConfiguration c;
  c.landscape = true;
  c.portrait = false;
  c.preferredFps = 60;
  c.depthBuffer = false;
  c.accelerometer = false;
  c.compass = false;
  c.audio = true;
  c.physicalPixels = true;
  c.hideStatusBar = true;
  c.hideHomeIndicator = true;
  c.preventScreenDimming = true;
  return c;
}

platform::Properties ChayIos::docCauHinh() {
  platform::Properties props;
  try {
    std::ifstream in(platform::Files::bundleRoot() / "app.properties");
    if (in) props.load(in);
  } catch (...) {
    // what was read so far stays
  }
  return props;
}

void ChayIos::caiDatLog(const platform::Properties& props) {
  if (props.get("QXN-IM-LOG") == std::optional<std::string>("1")) {
    Log::out().setStream(std::make_shared<NullOutputStream>());
    return;
  }
  ghiLogRaTep();
}

std::string ChayIos::dongDauLog() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[96];
  if (std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Z %Y", &local) == 0) date[0] = '\0';
  std::string system = "?", machine = "?";
  struct utsname u {};
  if (::uname(&u) == 0) {
    system = std::string(u.sysname) + " " + u.release;
    machine = u.machine;
  }
  return std::string("[log] ") + date + " | " + system + " | " + machine;
}

void ChayIos::ghiLogRaTep() {
  try {
    fs::path docs = platform::Files::homeRoot() / "Documents";
    fs::create_directories(docs);
    fs::path log = docs / "qxn-log.txt";
    fs::path old = docs / "qxn-log-cu.txt";
    std::error_code ec;
    if (fs::exists(log, ec)) {
      fs::remove(old, ec);
      fs::rename(log, old, ec);
    }
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error(log.string() + ": " + std::strerror(errno));
    auto tee = std::make_shared<Tee>(Log::out().stream(), fd);
    Log::out().setStream(tee);
    Log::err().setStream(tee);
    Log::out().println(dongDauLog());
  } catch (const std::exception& e) {
    Log::out().println(std::string("[log] khong mo duoc tep log: ") + e.what());
  }
}

ChayIos::BundleInfo ChayIos::bundleInfo() {
  auto value = [](const char* v) -> std::optional<std::string> {
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  return {value(QXN_BUNDLE_ID), value(QXN_VERSION), value(QXN_BUILD_VALUE)};
}

std::string ChayIos::tenClient(const BundleInfo& info) {
  return "QXN-iOS/" + info.shortVersion.value_or("null") + " (" + info.identifier.value_or("null") + "; " +
         info.build.value_or("null") + ")";
}

void ChayIos::datTenClient() {
  std::string name = tenClient(bundleInfo());
  net::WsBridge::tenClient = name;
  net::KhoTaiVe::tenClient = name;
  Log::out().println("[log] client " + name);
}

void ChayIos::didReceiveMemoryWarning(platform::Application*) {
  UngDung::epGomBoNho();
  Log::out().println("[bonho] iOS bao thieu bo nho -> ep GC dau khung ke");
}

}  // namespace qxn::app
