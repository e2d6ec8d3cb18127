// The demo run as a user starts it (demo/run, which scripts/demo ends in), headless with the timed test actions:
// the store syncs from the demo mirror, the demo's first program reaches the registry, the client is pointed at the
// demo server over ws:// and wss://, and both peers are gone when the client has exited.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qxn::test {
namespace {

TEST(DemoRun, HeadlessRunOverWsAndWss) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    TempDir dir;
    const auto& d = dir.path();
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("QXN_DEMO_LOGS", (d / "logs").c_str(), 1);
    ::setenv("QXN_HOME", (d / "home").c_str(), 1);
    ::setenv("QXN_DEMO_TLS", secure ? "1" : "0", 1);
    auto out = d / "run.txt";
    int status = runProcess({std::string(QXN_SOURCE_DIR) + "/demo/run", QXN_CLIENT, QXN_DEMO_CONTENT,
                             "-Dqxn.thoat=5", "-Dqxn.chup=" + (d / "shot").string() + ",4"},
                            out);
    ::unsetenv("QXN_DEMO_TLS");
    ::unsetenv("QXN_DEMO_LOGS");
    ::unsetenv("QXN_HOME");
    std::string text = readText(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[kho\] xong (\d+)/\1 )"))) << text;
    EXPECT_NE(text.find("[ADDUI] game_init type=1"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[cauhinh] QXN-WS=") + (secure ? "wss" : "ws") + "://127.0.0.1:"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("[VMSYS-ERR]"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(d / "shot-4s.png"));
    EXPECT_NE(readText(d / "logs" / "mirror.log").find("/manifest.tsv"), std::string::npos);
    EXPECT_NE(readText(d / "logs" / "server.out").find("PORT "), std::string::npos);
    if (secure) {
      EXPECT_TRUE(std::filesystem::exists(d / "logs" / "ca" / "ca.pem"));
    }
    // both peers were stopped and reaped by the runner
    EXPECT_NE(text.find("[demo] client ended (0); peers stopped"), std::string::npos) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\(pid (\d+)\), server .* \(pid (\d+)\))"))) << text;
    for (int i : {1, 2}) EXPECT_NE(::kill(std::stoi(m[i].str()), 0), 0) << m[i].str();
  }
}

}  // namespace
}  // namespace qxn::test
