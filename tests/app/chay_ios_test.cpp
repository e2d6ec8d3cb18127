// The launcher: configuration, the logging switch, the log file with its rotation and first line, the client name.
#include "app/chay_ios.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/tee.h"
#include "core/input_settings.h"
#include "gfx/frame_stats.h"
#include "midp/input_state.h"
#include "net/kho_tai_ve.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/nen_tang.h"
#include "platform/platform_services.h"
#include "platform/tls.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::app {

using gfx::FrameStats;
using platform::DefaultPlatformServices;
using platform::IosPlatformServices;
using platform::SniSetter;
using platform::Tls;

namespace {

namespace fs = std::filesystem;

using Recorder = qxn::test::CaptureStream;

// When readAll yields nothing the result is an empty string, the same as for an empty file. A
// check that some text is absent would therefore pass on a file that does not exist, so the tests
// pair it with a check for text that must be there.
std::string readFile(const fs::path& p) {
  auto bytes = platform::Files::readAll(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Gives a test its own home, bundle and console recorder, and points the process-wide log and file
// roots at them. Code under test finds its files through those globals, so SetUp has to run before
// any ChayIos call.
class ChayIosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console = std::make_shared<Recorder>();
    // Just the standard output log goes to the recorder. The error log keeps its own stream, which
    // is why its text is looked for in the log file and not in console.
    platform::Log::out().setStream(console);
    platform::Files::setHomeRoot(home.path());
    platform::Files::setBundleRoot(bundle.path());
  }
  // Runs before the home and bundle members are destroyed, so the global roots stop naming those
  // folders first. The two client names are statics that datTenClient and createApplication
  // overwrite; without the restore a later test would start with the iOS name.
  void TearDown() override {
    platform::Log::reset();
    platform::Files::setHomeRoot({});
    platform::Files::setBundleRoot({});
    net::WsBridge::tenClient = "QXN-Android";
    net::KhoTaiVe::tenClient = "QXN-Android";
    UngDung::resetForTests();
  }
  fs::path logFile() const { return home.path() / "Documents" / "qxn-log.txt"; }
  fs::path oldLogFile() const { return home.path() / "Documents" / "qxn-log-cu.txt"; }
  // A new process: the streams it starts with.
  void newStart() {
    // The reset drops whatever streams an earlier caiDatLog or ghiLogRaTep installed. The recorder
    // itself is not emptied, so console keeps the text of earlier starts in the same test.
    platform::Log::reset();
    platform::Log::out().setStream(console);
  }

  test::TempDir home, bundle;
  std::shared_ptr<Recorder> console;
};

TEST_F(ChayIosTest, ConfigurationIsReadFromTheBundleAndMissingMeansEmpty) {
  EXPECT_EQ(ChayIos::docCauHinh().size(), 0u);
  writeFile(bundle.path() / "app.properties", "# comment\nQXN-IM-LOG = 1 \nQXN-KHO:https://a/\n");
  platform::Properties p = ChayIos::docCauHinh();
  EXPECT_EQ(p.get("QXN-IM-LOG"), "1 ");
  EXPECT_EQ(p.get("QXN-KHO"), "https://a/");
}

TEST_F(ChayIosTest, OnlyExactlyOneMutesTheLog) {
  struct Case {
    const char* file;
    // The muted case has to stay first. console keeps its text from case to case, so after an
    // unmuted case has printed "after set-up" the check that this text is absent would fail. The
    // nullptr entry stands for a bundle without app.properties.
    bool muted;
  } cases[] = {{"QXN-IM-LOG=1\n", true},     {"QXN-IM-LOG=1 \n", false}, {"QXN-IM-LOG=true\n", false},
               {"QXN-IM-LOG=0\n", false},    {"OTHER=1\n", false},       {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    fs::remove(bundle.path() / "app.properties");
    if (c.file) writeFile(bundle.path() / "app.properties", c.file);
    // Removing the folder also removes the qxn-log-cu.txt left by the case before. That file holds
    // the same "previous run" text and would satisfy the rotation check even if this case had
    // moved nothing.
    fs::remove_all(home.path() / "Documents");
    fs::create_directories(home.path() / "Documents");
    writeFile(logFile(), "previous run\n");
    newStart();
    auto errBefore = platform::Log::err().stream();

    ChayIos::caiDatLog(ChayIos::docCauHinh());
    platform::Log::out().println("after set-up");

    if (c.muted) {
      EXPECT_NE(std::dynamic_pointer_cast<NullOutputStream>(platform::Log::out().stream()), nullptr);
      EXPECT_EQ(platform::Log::err().stream(), errBefore);  // standard error still reaches the console
      EXPECT_EQ(readFile(logFile()), "previous run\n");   // neither written nor rotated
      EXPECT_FALSE(fs::exists(oldLogFile()));
      EXPECT_EQ(console->text().find("after set-up"), std::string::npos);
    } else {
      EXPECT_EQ(readFile(oldLogFile()), "previous run\n");
      std::string log = readFile(logFile());
      // rfind with position 0 can match nowhere but at the start, so a result of 0 means the log
      // begins with this text.
      EXPECT_EQ(log.rfind("[log] ", 0), 0u);
      EXPECT_NE(log.find("after set-up\n"), std::string::npos);
      EXPECT_NE(console->text().find("after set-up\n"), std::string::npos);
    }
  }
}

TEST_F(ChayIosTest, SecondStartMovesTheFirstLogAside) {
  ChayIos::ghiLogRaTep();
  platform::Log::out().println("run one");
  platform::Log::err().println("run one error");
  // Without this the second ghiLogRaTep would start from the streams of the first run and not from
  // the plain console.
  newStart();
  ChayIos::ghiLogRaTep();
  platform::Log::out().println("run two");

  std::string first = readFile(oldLogFile());
  std::string second = readFile(logFile());
  EXPECT_NE(first.find("run one\n"), std::string::npos);
  EXPECT_NE(first.find("run one error\n"), std::string::npos);  // standard error goes to the file too
  EXPECT_EQ(second.find("run one"), std::string::npos);
  EXPECT_NE(second.find("run two\n"), std::string::npos);

  std::string firstLine = second.substr(0, second.find('\n'));
  // regex_match needs the whole line to fit: free text, then a bar, two words, a bar and one last
  // word. A trailing space or a second word at the end would fail it.
  EXPECT_TRUE(std::regex_match(firstLine, std::regex(R"(\[log\] \S.* \| \S+ \S+ \| \S+)"))) << firstLine;
}

TEST_F(ChayIosTest, ALogThatCannotBeOpenedLeavesOneLineAndNoFile) {
  // A plain file takes the name of the Documents folder, so no log file can be created beneath it.
  // The failure has to be reported on the stream already in place, and that stream must still be
  // the recorder itself, with no tee around it.
  writeFile(home.path() / "Documents", "a file where the folder should be");
  ChayIos::ghiLogRaTep();
  EXPECT_EQ(console->text().rfind("[log] khong mo duoc tep log: ", 0), 0u) << console->text();
  EXPECT_EQ(platform::Log::out().stream(), console);
}

TEST_F(ChayIosTest, ClientNameWritesNullForAMissingValue) {
  // The values are given as identifier, version and a third value, while the name puts the version
  // first: {"id", "1.0", "77"} becomes "QXN-iOS/1.0 (id; 77)". An absent value is written as the
  // word null, so the shape of the name does not change.
  EXPECT_EQ(ChayIos::tenClient({"vn.talvor.qxn", "6.4.2", std::nullopt}), "QXN-iOS/6.4.2 (vn.talvor.qxn; null)");
  EXPECT_EQ(ChayIos::tenClient({std::nullopt, std::nullopt, std::nullopt}), "QXN-iOS/null (null; null)");
  EXPECT_EQ(ChayIos::tenClient({"id", "1.0", "77"}), "QXN-iOS/1.0 (id; 77)");
  EXPECT_EQ(ChayIos::bundleInfo().shortVersion, "6.4.2");
}

TEST_F(ChayIosTest, ClientNameGoesToBothNetworkClientsAndTheLog) {
  ChayIos::datTenClient();
  std::string name = ChayIos::tenClient(ChayIos::bundleInfo());
  EXPECT_EQ(net::WsBridge::tenClient, name);
  EXPECT_EQ(net::KhoTaiVe::tenClient, name);
  EXPECT_EQ(console->text(), "[log] client " + name + "\n");
}

TEST_F(ChayIosTest, CreateApplicationSetsUpInItsOrder) {
  writeFile(bundle.path() / "app.properties", "QXN-IM-LOG=0\n");
  // A different services object is installed beforehand, so the cast to IosPlatformServices
  // further down succeeds only if createApplication replaces it.
  struct OtherServices : DefaultPlatformServices {};
  UngDung::setNenTang(std::make_shared<OtherServices>());
  auto app = ChayIos::createApplication();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->getType(), platform::ApplicationType::Desktop);
  EXPECT_EQ(app->configuration().preferredFps, 60);
  EXPECT_TRUE(app->configuration().landscape);
  EXPECT_FALSE(app->configuration().depthBuffer);
  EXPECT_NE(std::dynamic_pointer_cast<IosPlatformServices>(UngDung::nenTang()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<SniSetter>(Tls::datTen()), nullptr);
  // The debug access code flips the game connection's send switch.
  for (int32_t k : core::InputSettings::debugKeySequence()) midp::InputState::keyDown(k);
  EXPECT_TRUE(net::NetSession::doNotSend);
  // doNotSend is process-wide and would stay true for later tests. The keys fed in above were
  // pressed without a release, so the input state is cleared as well.
  net::NetSession::doNotSend = false;
  midp::InputState::resetForTests();
  std::string log = readFile(logFile());
  // The leading newline in the pattern means the client line cannot be the first one. It shows
  // that the log file was opened, with its own first line, before the client name was set.
  size_t clientLine = log.find("\n[log] client QXN-iOS/6.4.2 (");
  EXPECT_EQ(log.rfind("[log] ", 0), 0u);
  EXPECT_NE(clientLine, std::string::npos) << log;
}

TEST_F(ChayIosTest, MemoryWarningForcesACollectionAndSaysSo) {
  // The counter is process-wide and not reset by the fixture, so the test compares it with its
  // value before the call.
  const int32_t warnings = FrameStats::canhBao.load();
  ChayIos::didReceiveMemoryWarning(nullptr);
  EXPECT_EQ(FrameStats::canhBao.load(), warnings + 1);  // the next heap watch collects
  EXPECT_EQ(console->text(), "[bonho] iOS bao thieu bo nho -> ep GC dau khung ke\n");
}

}  // namespace
}  // namespace qxn::app
