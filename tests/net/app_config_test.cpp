/*
 * Checks how the configuration is put together from app.properties in the bundle root and the
 * process properties laid over it, and what a load writes to the log. The bundle root and the
 * process properties are process-wide state, so the fixture points the root at a temporary
 * directory and resets the properties around each test. A test writes the file if it needs one,
 * attaches a log capture, calls load(), then compares the returned table and the captured lines.
 * The capture must exist before load(), because the line with the two keys is written during that
 * call.
 */
#include "net/app_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

using qxn::net::AppConfig;
using qxn::platform::Files;
using qxn::platform::ProcessProperties;

namespace {

class AppConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessProperties::reset();
    Files::setBundleRoot(dir_.path());
  }
  void TearDown() override {
    Files::setBundleRoot({});
    ProcessProperties::reset();
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before load() can read it.
  void writeFile(const std::string& text) { std::ofstream(dir_.path() / "app.properties", std::ios::binary) << text; }

  qxn::test::TempDir dir_;
};

// One comment line and four keys, hence the size of 4 expected below. The blank after the comma in
// QXN-KHO belongs to the value.
const char* kFile =
    "# game endpoints and mirrors\n"
    "QXN-WS=wss://a.example/ws,ws://b.example:8080/ws\n"
    "QXN-KHO=https://m1.example/data/, https://m2.example\n"
    "QXN-IM-LOG=0\n"
    "Private-Server=socket://10.0.0.1:9000\n";

}  // namespace

TEST_F(AppConfigTest, ReadsTheBundleFileAndLogsBothKeys) {
  writeFile(kFile);
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  auto p = AppConfig::load();
  EXPECT_EQ(p.get("QXN-WS", ""), "wss://a.example/ws,ws://b.example:8080/ws");
  EXPECT_EQ(p.get("Private-Server", ""), "socket://10.0.0.1:9000");
  EXPECT_EQ(p.size(), 4u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[cauhinh] QXN-WS=wss://a.example/ws,ws://b.example:8080/ws "
                                                  "QXN-KHO=https://m1.example/data/, https://m2.example"});
}

TEST_F(AppConfigTest, NonEmptyProcessPropertiesOverrideAndEmptyOnesKeepTheFile) {
  writeFile(kFile);
  ProcessProperties::set("qxn.ws", "ws://127.0.0.1:9001");
  // Set but empty counts as not set, so QXN-KHO keeps the file's value.
  ProcessProperties::set("qxn.kho", "");
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  auto p = AppConfig::load();
  EXPECT_EQ(p.get("QXN-WS", ""), "ws://127.0.0.1:9001");
  EXPECT_EQ(p.get("QXN-KHO", ""), "https://m1.example/data/, https://m2.example");
  EXPECT_TRUE(log.hasLine("[cauhinh] QXN-WS=ws://127.0.0.1:9001 QXN-KHO=https://m1.example/data/, https://m2.example"));

  // Each load starts from the file again: emptying qxn.ws brings the file's list back.
  ProcessProperties::set("qxn.ws", "");
  ProcessProperties::set("qxn.kho", " http://m3 ");  // taken as it stands, blanks included
  p = AppConfig::load();
  EXPECT_EQ(p.get("QXN-WS", ""), "wss://a.example/ws,ws://b.example:8080/ws");
  EXPECT_EQ(p.get("QXN-KHO", ""), " http://m3 ");
}

TEST_F(AppConfigTest, WithoutAFileTheKeysAreMissingUnlessOverridden) {
  {
    qxn::test::CapturedLog log(qxn::platform::Log::out());
    auto p = AppConfig::load();
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[cauhinh] QXN-WS=null QXN-KHO=null"});
  }
  ProcessProperties::set("qxn.kho", "http://m/");
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  auto p = AppConfig::load();
  EXPECT_EQ(p.get("QXN-KHO", ""), "http://m/");
  // get() with an empty default could not tell a missing key from an empty one.
  EXPECT_FALSE(p.contains("QXN-WS"));
  EXPECT_TRUE(log.hasLine("[cauhinh] QXN-WS=null QXN-KHO=http://m/"));
}

TEST_F(AppConfigTest, ABrokenFileIsLoggedAndWhatWasReadStays) {
  // The G is no hex digit, so parsing stops there: the key before it stays, the key after it is
  // never reached.
  writeFile("QXN-WS=ws://x\nbad=\\u12G4\nQXN-KHO=never\n");
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  auto p = AppConfig::load();
  EXPECT_EQ(p.get("QXN-WS", ""), "ws://x");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[cauhinh] app.properties doc hong: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[cauhinh] QXN-WS=ws://x QXN-KHO=null");
}
