// The demo run as a user starts it (demo/run, which scripts/demo ends in), headless with the timed test actions:
// the store syncs from the demo mirror, "game_init" shows the login window, a name is typed into its field, the
// tap on its button connects to the demo server over ws:// (and wss://) and logs in, the server's greeting is shown,
// its role message starts the world (client setup, then the loader's jobs: world, own role, map package, map entry
// on the enter values the server sent) and the units the server then sends come into the world, named by the
// server's details, under the scene panel and beside the minimap, and the panel's badge, which only the server
// has, arrives in file chunks; the Elder's quest marks him, taps on the Elder and the wolf bring a quest step and
// hits rising over the wolf, and the exit at the path's end leads into area 2 and back; there a tap on the scene
// panel greets in chat and another player answers, heals the own role and marks the wolf with a state effect; the
// screen at each step matches its golden picture, and both peers are gone when the client has exited.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "support/golden.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qxn::test {
namespace {

// The steps' times in seconds after the host was made: the login is up well before the first (the store syncs
// from loopback in under a second, a few under load), and each answer has arrived a second or more before the
// next shot. The server sends the role message 4 s after the greeting; the world's start-up takes a few ticks.
constexpr const char* kShots = "4,6,9,16,26,35,47,49";
constexpr const char* kTyped = "5:Aria";
// the form's "Connect" button, then a point on the map east of the own role (the world program walks it there);
// once the camera has followed it, the Elder (a tap on an NPC talks to it), then the wolf (the server hits it),
// then the path's east end, where the exit to area 2 is (the own role walks onto it); in area 2 along its path
// and back onto the exit there; back in area 1 the scene panel's plate (a tap on it greets in chat)
constexpr const char* kTap =
    "7:760:446,17:1100:300,24:381:325,25:788:325,27:1500:420,36:255:358,40:155:358,48:140:56";
constexpr const char* kQuit = "50";
// Up to 0.5 % of the screen may differ (the field's caret blinks, the units walk on their server clock).
constexpr long kMaxOff = 1520L * 720 / 200;

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// One headless run of demo/run in its own folder, with one more setting for the runner when given: the client's
// exit status and what the run printed.
std::pair<int, std::string> runDemo(const std::filesystem::path& d, const char* quit, const char* shots,
                                    const char* typed, const char* taps, const char* setting = nullptr,
                                    const std::string& value = "") {
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::setenv("QXN_DEMO_LOGS", (d / "logs").c_str(), 1);
  ::setenv("QXN_HOME", (d / "home").c_str(), 1);
  if (setting) ::setenv(setting, value.c_str(), 1);
  auto out = d / "run.txt";
  int status = runProcess({std::string(QXN_SOURCE_DIR) + "/demo/run", QXN_CLIENT, QXN_DEMO_CONTENT,
                           std::string("-Dqxn.thoat=") + quit, "-Dqxn.chup=" + (d / "shot").string() + "," + shots,
                           std::string("-Dqxn.go=") + typed, std::string("-Dqxn.bam=") + taps},
                          out);
  if (setting) ::unsetenv(setting);
  ::unsetenv("QXN_DEMO_LOGS");
  ::unsetenv("QXN_HOME");
  return {status, readText(out)};
}

TEST(DemoRun, HeadlessLoginOverWsAndWss) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    TempDir dir;
    const auto& d = dir.path();
    const auto [status, out] = runDemo(d, kQuit, kShots, kTyped, kTap, "QXN_DEMO_TLS", secure ? "1" : "0");
    const std::string& text = out;
    EXPECT_EQ(status, 0) << text;
    // the store holds the mirror's every file, the generated content with them
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[kho\] xong (\d+)/\1 )"))) << text;
    EXPECT_NE(text.find("[ADDUI] game_init type=1"), std::string::npos) << text;
    EXPECT_NE(text.find("[SHOWGW] vm=game_init gw=Window#"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("[cauhinh] QXN-WS=") + (secure ? "wss" : "ws") + "://127.0.0.1:"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[RESUME] owner=game_init val=1"), std::string::npos) << text;  // connected
    EXPECT_NE(text.find("recv: 1002"), std::string::npos) << text;
    // the world's start-up: each loader job ready in turn, the program "game_world" with the world, the package
    // of the store built, and the map entered (the keys after the role's depend on when its figure's files come)
    auto at = [&text](const std::string& pattern) {
      std::smatch m;
      return std::regex_search(text, m, std::regex(pattern)) ? static_cast<size_t>(m.position(0)) : std::string::npos;
    };
    for (const char* line :
         {R"(\[ALOAD\] key=1 type=4 )", R"(\[ADDUI\] game_world type=0)", R"(\[ACHECK-T\] key=1 type=4)",
          R"(\[ALOAD\] key=2 type=5 )", R"(\[ACHECK-T\] key=2 type=5)", R"(\[ALOAD\] key=\d+ type=101 name=demo\.pkg)",
          R"(\[NOTIFY\] name=demo\.pkg type=0 )", R"(\[X-PKG\] dung GamePackage )", R"(\[X-PKG\] xong area=1)",
          R"(\[ACHECK-T\] key=\d+ type=6)", R"(\[ALOAD\] key=\d+ type=7 )", R"(\[ACHECK-T\] key=\d+ type=7)"})
      EXPECT_NE(at(line), std::string::npos) << line << "\n" << text;
    EXPECT_LT(at(R"(\[ACHECK-T\] key=\d+ type=6)"), at(R"(\[ALOAD\] key=\d+ type=7 )")) << text;
    // the server's units once the map is entered: the two NPCs come into view
    EXPECT_NE(text.find("走入视野:id=3001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("走入视野:id=3002\n"), std::string::npos) << text;
    // each unit program asked for its figure and got it; attaching it is checked by the absence of native errors
    for (const char* line : {"[READY] role.ctn anims=4", "[READY] player.ctn anims=4", "[READY] npc.ctn anims=4"})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // the scene panel's plate and image font come from the store; the map view got its minimap tables in time
    for (const char* line :
         {"load Resource from data database : panel.zib", "load Resource from data database : font.zib"})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("no minimap"), std::string::npos) << text;
    // the badge only the server has: asked for, received in chunks and handed to "game_world" as a file
    for (const char* line : {"download new Resource : badge.png", "[RECVRES] name=badge.png ver=2 ",
                             "[NOTIFY] name=badge.png type=4 "})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("[EXC@"), std::string::npos) << text;
    EXPECT_EQ(text.find("[WORLD]"), std::string::npos) << text;  // no failure of the world's loader side
    EXPECT_EQ(text.find("[VMSYS-ERR]"), std::string::npos) << text;
    EXPECT_EQ(text.find("[SYSMISS]"), std::string::npos) << text;
    // under the sanitizer presets: no report (UBSan's do not change the exit status)
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime error:"), std::string::npos) << text;

    // the server saw one connection and the login with the typed name, and answered it
    std::string server = readText(d / "logs" / "server.log");
    EXPECT_NE(server.find("CONN 1\n"), std::string::npos) << server;
    EXPECT_NE(server.find("RECV 1 1001 000441726961\n"), std::string::npos) << server;
    EXPECT_NE(server.find("LOGIN 1 Aria\n"), std::string::npos) << server;
    EXPECT_NE(server.find("SEND 1 1002 "), std::string::npos) << server;
    EXPECT_NE(server.find("SEND 1 1003 "), std::string::npos) << server;
    EXPECT_NE(server.find("SEND 1 134 "), std::string::npos) << server;
    // the map entry's state request brings the units, and each new unit's details are asked for by its uid
    EXPECT_NE(server.find("RECV 1 3286 000003e9\n"), std::string::npos) << server;
    for (const char* uid : {"000007d1", "000007d2", "000007d3", "00000bb9", "00000bba"})
      EXPECT_NE(server.find(std::string("RECV 1 196 ") + uid + "\n"), std::string::npos) << uid << "\n" << server;
    // the badge's request names it; it went out in chunks of 128 bytes
    EXPECT_NE(server.find("RECV 1 2381 00124e657755495f416e64726f69644c61726765000962616467652e706e67\n"),
              std::string::npos)
        << server;
    EXPECT_GE(countOf(server, "SEND 1 2382 "), 3u) << server;
    // and answered with their names (197), which their plates show
    EXPECT_EQ(countOf(server, "SEND 1 197 "), 6u) << server;  // with the court's guard
    // the tap on the map walks the own role, which reports its moves
    EXPECT_NE(server.find("RECV 1 105 "), std::string::npos) << server;
    // the Elder's quest: offered by name (1005) and loaded from the store, the tap on the Elder talks to him
    // (1006), the server's step (1007) sets the quest's progress, which the client reports (174: quest 7, elements
    // 1, 0, 2), and the quest's step variable goes to 1 (162: quest 7, address 0, value 1)
    EXPECT_NE(text.find("[ASYNLOAD] type=0 res=quest_elder.etf"), std::string::npos) << text;
    for (const char* line : {"SEND 1 1005 ", "RECV 1 1006 00000bb9\n", "SEND 1 1007 ", "RECV 1 174 00000007010000\n",
                             "RECV 1 162 000000070000000000000001\n"})
      EXPECT_NE(server.find(line), std::string::npos) << line << "\n" << server;
    // the tap on the wolf: the server reports hits on it (186), which rise over it as red numbers
    EXPECT_NE(server.find("RECV 1 1006 00000bba\n"), std::string::npos) << server;
    EXPECT_GE(countOf(server, "SEND 1 186 "), 3u) << server;
    // the own role on the exit asks for it (1004: the exit's uid 1); the server sends the area's NPCs away and
    // the enter values of area 2 (134), and the client enters that map on the loader's jobs again; the court's
    // guard comes into view there
    EXPECT_NE(server.find("RECV 1 1004 00000001\n"), std::string::npos) << server;
    EXPECT_EQ(countOf(text, "[ASYNLOAD] type=7 "), 3u) << text;
    EXPECT_LT(text.find("走出视野:id=3001\n"), text.find("走入视野:id=3003\n")) << text;
    EXPECT_NE(server.find("RECV 1 196 00000bbb\n"), std::string::npos) << server;
    // the way back (1004 with uid 2) into area 1, where the Elder and the wolf come into view again and are named
    // from the client's detail cache: their details are not asked for a second time
    EXPECT_NE(server.find("RECV 1 1004 00000002\n"), std::string::npos) << server;
    EXPECT_EQ(countOf(server, "SEND 1 134 "), 3u) << server;
    EXPECT_EQ(countOf(text, "走入视野:id=3001\n"), 2u) << text;
    EXPECT_EQ(countOf(server, "RECV 1 196 00000bb9\n"), 1u) << server;
    // the greeting: the own role's line goes to the server (1008: "Hello!"), which brings Bram into view to
    // answer it (1009), heals the own role (187) and gives the wolf a state effect (3287); both lines show in the
    // chat lines and over their speakers, the heal rises over the own role and the orbs circle over the wolf
    for (const char* line : {"RECV 1 1008 000648656c6c6f21\n", "SEND 1 1009 ", "SEND 1 187 ", "SEND 1 3287 "})
      EXPECT_NE(server.find(line), std::string::npos) << line << "\n" << server;
    EXPECT_LT(server.find("RECV 1 1008 "), server.find("SEND 1 1009 ")) << server;
    EXPECT_EQ(server.find("ERROR"), std::string::npos) << server;

    // the login window with its rich-text welcome line, the typed name, the greeting; in the world the scene panel
    // (the own role's name, the gold in the scene's image font, the area and cell, the badge the server sent) and
    // the minimap with the units' markers; last the chat lines, the bubbles, the heal and the wolf's orbs
    const std::filesystem::path golden = QXN_E2E_GOLDEN;
    expectLikeGolden(d / "shot-4s.png", golden / "login.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-6s.png", golden / "typed.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-9s.png", golden / "logged_in.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-16s.png", golden / "in_world.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-26s.png", golden / "npcs_tapped.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-35s.png", golden / "area2.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-47s.png", golden / "back_in_area1.png", 48, kMaxOff);
    expectLikeGolden(d / "shot-49s.png", golden / "chat.png", 48, kMaxOff);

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

// The server drops the connection a few seconds into the world (scenario_drop.json, its own run so that the main
// run's timeline stays as it is): "game_world" shows its "DisConnected" message over the world, then the client
// resets and "game_init" shows the login window again, from which a second login enters a new world (the run ends
// before the server drops that connection too, 6 s after its login).
constexpr const char* kDropShots = "15,20";
constexpr const char* kDropTyped = "5:Aria,21:Bob";
constexpr const char* kDropTaps = "7:760:446,22:760:446";
constexpr const char* kDropQuit = "26";

TEST(DemoRun, DroppedConnectionShowsTheMessageThenTheLoginAgain) {
  TempDir dir;
  const auto& d = dir.path();
  const auto [status, out] = runDemo(d, kDropQuit, kDropShots, kDropTyped, kDropTaps, "QXN_DEMO_SCENARIO",
                                     std::string(QXN_DEMO_CONTENT) + "/scenario_drop.json");
  const std::string& text = out;
  EXPECT_EQ(status, 0) << text;
  // in the world when the server dropped the connection; "game_world" asked for the reset, which brought the
  // start-up program and its login window back
  EXPECT_NE(text.find("[ADDUI] game_world type=0"), std::string::npos) << text;
  EXPECT_NE(text.find("[net] loi nhan: "), std::string::npos) << text;
  EXPECT_NE(text.find("[qxn] reset vm=game_world kieu=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Log reset client type:0\n"), std::string::npos) << text;
  EXPECT_EQ(countOf(text, "[ADDUI] game_init type=1"), 2u) << text;
  EXPECT_EQ(countOf(text, "[SHOWGW] vm=game_init gw=Window#"), 2u) << text;
  // the second login: a new world, its package built and its map entered
  EXPECT_EQ(countOf(text, "[ADDUI] game_world type=0"), 2u) << text;
  EXPECT_EQ(countOf(text, "[X-PKG] xong area=1"), 2u) << text;
  for (const char* bad : {"[EXC@", "[WORLD]", "[VMSYS-ERR]", "[SYSMISS]", "Sanitizer", "runtime error:"})
    EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;

  // the first connection logged in and was closed by the server before the second one came, from the login
  // window, with the second name
  std::string server = readText(d / "logs" / "server.log");
  EXPECT_NE(server.find("LOGIN 1 Aria\n"), std::string::npos) << server;
  EXPECT_NE(server.find("SEND 1 134 "), std::string::npos) << server;
  EXPECT_LT(server.find("CLOSED 1\n"), server.find("CONN 2\n")) << server;
  EXPECT_NE(server.find("LOGIN 2 Bob\n"), std::string::npos) << server;
  EXPECT_NE(server.find("SEND 2 134 "), std::string::npos) << server;
  EXPECT_NE(server.find("RECV 2 3286 "), std::string::npos) << server;  // the new world's map entry
  EXPECT_EQ(server.find("CONN 3"), std::string::npos) << server;
  EXPECT_EQ(server.find("ERROR"), std::string::npos) << server;

  const std::filesystem::path golden = QXN_E2E_GOLDEN;
  expectLikeGolden(d / "shot-15s.png", golden / "disconnected.png", 48, kMaxOff);
  expectLikeGolden(d / "shot-20s.png", golden / "login_again.png", 48, kMaxOff);
  EXPECT_NE(text.find("[demo] client ended (0); peers stopped"), std::string::npos) << text;
}

}  // namespace
}  // namespace qxn::test
