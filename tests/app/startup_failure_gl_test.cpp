// The client against a bundle whose mirror list is empty, so the store cannot bring the game data up to date:
// in process, the launcher's application shows the failure screen (read back, saved as a PNG and checked); as
// its own process, the binary logs the reason and keeps drawing frames until it is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "app/chay_ios.h"
#include "app/ung_dung.h"
#include "gfx/frame_stats.h"
#include "midp/display.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "support/screen_shot.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qxn::app::UngDung;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The built bundle with an app.properties that names no mirror.
fs::path bundleWithoutMirrors(const fs::path& dir) {
  fs::path bundle = dir / "bundle";
  fs::copy(qxn::platform::Files::bundleRoot(), bundle, fs::copy_options::recursive);
  std::ofstream(bundle / "app.properties", std::ios::trunc)
      << "QXN-WS=wss://gw1.talvor.vn/ws\nQXN-KHO=\nQXN-IM-LOG=0\n";
  return bundle;
}

using qxn::test::waitFor;

TEST(StartupFailureGlTest, LauncherShowsTheFailureScreenWhenNoMirrorIsConfigured) {
  qxn::test::TempDir dir;
  fs::path bundle = bundleWithoutMirrors(dir.path());
  qxn::platform::Files::setBundleRoot(bundle);
  qxn::platform::Files::setHomeRoot(dir.path() / "home");
  qxn::midp::Display::resetForTests();
  UngDung::resetForTests();

  std::shared_ptr<qxn::platform::Application> app = qxn::app::ChayIos::createApplication();
  std::optional<qxn::test::Shot> shot;
  std::thread driver([&] {
    struct Exit {
      qxn::platform::Application& app;
      ~Exit() { app.exit(); }
    } exitAtEnd{*app};
    ASSERT_TRUE(waitFor([] { return UngDung::startFailed.load(); }));
    const int64_t f0 = app->getFrameId();
    ASSERT_TRUE(waitFor([&] { return app->getFrameId() >= f0 + 2; }));
    auto saved = std::make_shared<std::promise<bool>>();
    auto result = saved->get_future();
    fs::path file = dir.path() / "loi.png";
    app->postRunnable([&, saved] {
      bool ok = false;
      try {
        ok = qxn::test::saveSurfacePng(*UngDung::host()->screenSurface(), file);
      } catch (...) {
      }
      saved->set_value(ok);
    });
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(result.get());
    shot = qxn::test::loadPng(file);
  });
  EXPECT_EQ(app->run(), 0);
  driver.join();
  qxn::platform::Log::reset();

  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 1520);
  ASSERT_EQ(shot->height, 720);
  // The retry button at (650, 430, 220, 64): white outline, grey inside, black outside.
  for (auto [x, y] : {std::pair{650, 430}, {869, 430}, {650, 493}, {869, 493}, {760, 430}, {760, 493}})
    EXPECT_EQ(shot->rgb(x, y), 0xFFFFFFu) << x << "," << y;
  for (auto [x, y] : {std::pair{651, 431}, {868, 492}, {700, 450}})
    EXPECT_EQ(shot->rgb(x, y), 0x3A3A3Au) << x << "," << y;
  for (auto [x, y] : {std::pair{649, 430}, {870, 493}, {650, 494}, {10, 10}})
    EXPECT_EQ(shot->rgb(x, y), 0u) << x << "," << y;
  // The failure text on its row above the button, and the button's label inside it.
  auto inkIn = [&](int x0, int y0, int x1, int y1, uint32_t background) {
    int ink = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) ink += shot->rgb(x, y) != background;
    return ink;
  };
  EXPECT_GT(inkIn(380, 290, 1140, 350, 0), 50);
  EXPECT_EQ(inkIn(0, 0, 1520, 280, 0), 0);
  EXPECT_GT(inkIn(660, 440, 860, 484, 0x3A3A3A), 20);
  // Where the progress bar stands while loading, (380, 370, 760, 8), the failure screen has none.
  for (int x = 380; x < 1140; x += 37) EXPECT_EQ(shot->rgb(x, 374), 0u) << x;
  EXPECT_FALSE(UngDung::gameStarted);
  EXPECT_EQ(UngDung::statusText(), UngDung::TEXT_FAILED);

  std::string log = readFile(dir.path() / "home" / "Documents" / "qxn-log.txt");
  // The start-up thread's two lines, in order; the GL thread's screen line may fall between them.
  const size_t begun = log.find("[kho] bat dau\n");
  ASSERT_NE(begun, std::string::npos) << log;
  EXPECT_NE(log.find("\n[kho] LOI khong phai URL http/https: /manifest.tsv?t=", begun), std::string::npos) << log;

  qxn::midp::Display::resetForTests();
  UngDung::resetForTests();
  qxn::platform::Files::setBundleRoot({});
  qxn::platform::Files::setHomeRoot({});
}

TEST(StartupFailureGlTest, BinaryLogsWhyAndKeepsDrawing) {
  qxn::test::TempDir dir;
  fs::path bundle = bundleWithoutMirrors(dir.path());
  fs::path home = dir.path() / "home";
  std::vector<std::string> env = {"QXN_HOME=" + home.string(), "QXN_BUNDLE=" + bundle.string(),
                                  "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("QXN_HOME=", 0) != 0 && s.rfind("QXN_BUNDLE=", 0) != 0 && s.rfind("SDL_", 0) != 0) env.push_back(s);
  }
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  const char* argv[] = {QXN_CLIENT_BINARY, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, QXN_CLIENT_BINARY, nullptr, nullptr, const_cast<char**>(argv), envp.data()), 0);
  fs::path log = home / "Documents" / "qxn-log.txt";
  bool failed = waitFor([&] { return readFile(log).find("[kho] LOI ") != std::string::npos; }, 30s);
  std::this_thread::sleep_for(500ms);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = readFile(log);
  EXPECT_NE(text.find("[kho] LOI khong phai URL http/https: /manifest.tsv?t="), std::string::npos) << text;
  EXPECT_EQ(text.find("[qxn] khong khoi dong duoc game"), std::string::npos) << text;
  EXPECT_NE(text.find("[man] "), std::string::npos) << text;
}

}  // namespace
