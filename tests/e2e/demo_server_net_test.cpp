// The demo game server against the client's own WebSocket bridge and framing, over ws:// and wss:// (its test CA
// made at start): the world messages of a scenario arrive as the client reads them, answers follow the messages
// that trigger them, and the server logs every message it received.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "midp/midlet.h"
#include "net/framing.h"
#include "net/net_message.h"
#include "net/ws_bridge.h"
#include "platform/properties.h"
#include "platform/tls_socket.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace qxn::net {
namespace {

// The tests below read frames in the order these entries stand in, so adding, removing or moving
// an on_connect entry means changing the reads to match. The repeat entry runs twice, and its x
// goes from 10 by steps of 20, giving 10 and then 30. The 7-byte file with chunk 3 becomes three
// frames of 3, 3 and 1 bytes.
const char* kScenario = R"({
  "on_connect": [
    {"msg": "map_enter", "area": 1, "layer": 0, "x": 320, "y": 240},
    {"msg": "unit_view", "kind": 3, "id": 7, "uid": 1007, "resource": 57},
    {"msg": "unit_views", "units": [{"kind": 1, "id": 5, "uid": 1005}, {"kind": 3, "id": 8, "uid": 1008,
                                     "leaving": true}]},
    {"msg": "unit_update", "kind": 1, "uid": 1005, "map": 5, "layer": 2, "x": 200, "y": 100,
     "move": {"angle": 90, "start": 1000, "speed": 8}, "hp": 150, "mp": 20, "state": 1, "fifth": 9},
    {"msg": "unit_event3", "uid": 1007, "b": 2, "c": 3},
    {"msg": "unit_event7", "uid": 1007, "b": 1, "c": 2, "d": -1, "e": 4, "f": 5, "g": 6},
    {"msg": "file", "name": "hero.png", "version": 3, "hex": "00112233445566", "chunk": 3},
    {"repeat": 2, "every": 0, "do": [{"msg": "unit_update", "kind": 3, "uid": 1007,
      "x": {"from": 10, "step": 20}, "y": 40, "move": {"angle": 0, "start": 0, "speed": 4, "end": [60, 40]}}]}
  ],
  "on_message": [
    {"cmd": 105, "times": 1, "do": [{"wait": 10}, {"msg": "state_effect", "uid": 1005, "state": 4},
                                    {"send": 999, "fields": [["str", "xin chào"], ["i16", -2], ["u8", 255]]}]},
    {"cmd": 106, "do": [{"close": true}]}
  ]
})";

// Writes two lowercase digits per byte, high half first and with no separators, so 0xC1 gives
// "c1". Expected values can then be written as one adjacent literal per field, which the compiler
// joins into a single string.
std::string hexOf(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) s += std::string{digits[b >> 4], digits[b & 15]};
  return s;
}

// Each test starts its own server process and keeps its scenario, log and certificates in its own
// temporary directory. The client side is set up through static calls, which is why TearDown has
// to undo it.
class DemoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unnamed stream is destroyed at the end of this statement, which closes the file before a
    // server can be started on it.
    std::ofstream(dir_.path() / "scenario.json") << kScenario;
  }
  void TearDown() override {
    // configure() sets these through static functions, so without this the next test would begin
    // with the address of a server that has gone.
    midp::MIDlet::setProperties(nullptr);
    WsBridge::resetForTests();
  }
  // The caller owns the process and must check running() before relying on the port. With scenario
  // false no scenario option is passed at all, even though SetUp has written the file.
  std::unique_ptr<test::PeerProcess> start(bool secure, bool scenario = true) {
    std::vector<std::string> args = {"--log", (dir_.path() / "server.log").string()};
    if (scenario) {
      args.push_back("--scenario");
      args.push_back((dir_.path() / "scenario.json").string());
    }
    if (secure) {
      args.push_back("--tls");
      args.push_back("--certs");
      args.push_back((dir_.path() / "ca").string());
    }
    return std::make_unique<test::PeerProcess>(std::string(QXN_DEMO_DIR) + "/server.py", args);
  }
  // A ws:// server on this scenario text, with the client's properties pointed at it.
  std::unique_ptr<test::PeerProcess> startOn(const char* scenario) {
    // Replaces the scenario SetUp wrote. The file has to be complete before start(), which passes
    // its path to the server.
    std::ofstream(dir_.path() / "scenario.json", std::ios::trunc) << scenario;
    auto peer = start(false);
    // Skipped when the server did not start; the caller's own ASSERT on running() then reports
    // that with the server's output.
    if (peer->running()) configure("ws://127.0.0.1:" + std::to_string(peer->port()) + "/");
    return peer;
  }
  // Flushes after the one frame, so that a test which goes on to wait for the answer is not
  // waiting on a request still held on this side.
  static void send(OutputStream& out, NetMessage& m) {
    std::vector<uint8_t> frame = Framing::outgoingFrame(m);
    out.write(frame.data(), frame.size());
    out.flush();
  }
  // Called before a WsBridge is built and only once the server runs, because the address contains
  // the port the server reports.
  static void configure(const std::string& url) {
    auto p = std::make_shared<platform::Properties>();
    p->set("QXN-WS", url);
    midp::MIDlet::setProperties(p);
    WsBridge::resetForTests();
  }
  test::TempDir dir_;
};

TEST_F(DemoServer, ScenarioOverWsAndWss) {
  // Each pass has a fresh server and bridge, so the connection is number 1 in the log lines of
  // both passes.
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "wss" : "ws");
    auto peer = start(secure);
    ASSERT_TRUE(peer->running()) << peer->output();
    if (secure) {
      ASSERT_TRUE(peer->waitForLines("CA "));
      // The CA is made when the server starts, so the client can only learn it from the server's
      // output. It must be trusted before the bridge connects; substr(3) drops the "CA " prefix.
      platform::TlsSocket::addTrustedCertificates(peer->linesStartingWith("CA ").front().substr(3));
    }
    const std::string url = std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(peer->port()) + "/";
    configure(url);
    WsBridge bridge(url);
    auto in = bridge.openDataInputStream();
    auto out = bridge.openOutputStream();
    // The preamble is six raw bytes sent ahead of the first frame, and the server logs them as the
    // same hex digits. The temporary holding them lives until write() returns.
    out->write(Framing::preambleBytes(0x1A2B3C4D5E6F).data(), 6);
    out->flush();

    // Takes exactly one frame per call, so one frame too many or too few from the server shifts
    // the checks that follow it.
    auto next = [&] { return Framing::readFrame(*in); };
    NetMessage enter = next();
    EXPECT_EQ(enter.commandId(), 134);
    EXPECT_EQ(enter.readInt(), 1);
    EXPECT_EQ(enter.readInt(), 0);
    EXPECT_EQ(enter.readInt(), 320);
    EXPECT_EQ(enter.readInt(), 240);
    NetMessage view = next();
    EXPECT_EQ(view.commandId(), 193);
    // The payload starts with the two-byte command id, 193 = 00c1. Then come the kind in one byte,
    // the id and uid in four each (1007 = 3ef) and the resource in two (57 = 0039).
    EXPECT_EQ(hexOf(view.payload()), "00c1" "03" "00000007" "000003ef" "0039");
    NetMessage views = next();
    // After the count, each unit is a kind byte, an id and a uid. A leaving unit has the top bit
    // of its kind byte set, so kind 3 becomes 83.
    EXPECT_EQ(hexOf(views.payload()), "00c2" "02" "01" "00000005" "000003ed" "83" "00000008" "000003f0");
    NetMessage update = next();
    // head: kind 1, position, move, bars, state and fifth groups; map word with the layer bit; halved values
    EXPECT_EQ(hexOf(update.payload()), "00c3" "f9" "000003ed" "8005" "00000002" "0064" "0032"
                                       "2d" "000003e8" "04" "96" "14" "0001" "09");
    NetMessage e3 = next();
    EXPECT_EQ(hexOf(e3.payload()), "00ba" "000003ef" "00000002" "00000003");
    NetMessage e7 = next();
    // Here d and e are single bytes while the other values are ints, so d = -1 appears as ff.
    EXPECT_EQ(hexOf(e7.payload()), "00bb" "000003ef" "00000001" "00000002" "ff" "04" "00000005" "00000006");
    // a file of 7 bytes in chunks of 3: name, version, total, offset, data
    for (int offset : {0, 3, 6}) {
      NetMessage chunk = next();
      EXPECT_EQ(chunk.commandId(), 2382);
      EXPECT_EQ(chunk.readString(), u"hero.png");
      EXPECT_EQ(chunk.readInt(), 3);
      EXPECT_EQ(chunk.readInt(), 7);
      EXPECT_EQ(chunk.readInt(), offset);
      std::vector<uint8_t> data = chunk.readByteArray();
      // Two hex digits stand for one byte, hence the doubling: offset 3 with 3 bytes compares
      // "334455", and offset 6 with the last byte compares "66".
      EXPECT_EQ(hexOf(data), std::string("00112233445566").substr(2 * offset, 2 * data.size()));
    }
    for (int x : {10, 30}) {
      NetMessage walk = next();
      // The head c3 is kind 3 with only the position and move groups. No layer was given, so the
      // map word is 0000 and no layer int follows. The x values 10 and 30 halve to 05 and 0f, and
      // the end point 60, 40 to 001e and 0014.
      EXPECT_EQ(hexOf(walk.payload()), "00c3" "c3" "000003ef" "0000" + hexOf(std::vector<uint8_t>{
                                           0, static_cast<uint8_t>(x / 2)}) + "0014" "00" "00000000" "02" "001e0014");
    }

    NetMessage step(105);
    // The rule for 105 looks only at the command; the value is there for the log check below,
    // where 77 shows as 0000004d.
    step.writeInt(77);
    std::vector<uint8_t> frame = Framing::outgoingFrame(step);
    out->write(frame.data(), frame.size());
    out->flush();
    NetMessage effect = next();
    EXPECT_EQ(hexOf(effect.payload()), "0cd7" "000003ed" "00000004");
    NetMessage text = next();
    EXPECT_EQ(text.commandId(), 999);
    EXPECT_EQ(text.readString(), u"xin ch\u00E0o");
    // The fields arrive in the order the rule lists them. -2 needs the signed read and 255 the
    // unsigned one, as a signed byte would give -1.
    EXPECT_EQ(text.readShort(), -2);
    EXPECT_EQ(text.readUnsignedByte(), 255);

    NetMessage bye(106);
    frame = Framing::outgoingFrame(bye);
    out->write(frame.data(), frame.size());
    out->flush();
    EXPECT_THROW(next(), std::exception);  // the server's close ends the stream
    bridge.close();

    // Waits for the close to be logged before counting lines, so a line still on its way cannot be
    // missed.
    ASSERT_TRUE(peer->waitForLines("CLOSED 1"));
    ASSERT_EQ(peer->linesStartingWith("PREAMBLE 1").size(), 1u) << peer->output();
    EXPECT_EQ(peer->linesStartingWith("PREAMBLE 1").front(), "PREAMBLE 1 1a2b3c4d5e6f");
    ASSERT_EQ(peer->linesStartingWith("RECV 1").size(), 2u) << peer->output();
    EXPECT_EQ(peer->linesStartingWith("RECV 1").front(), "RECV 1 105 0000004d");
    EXPECT_EQ(peer->linesStartingWith("RECV 1 106").size(), 1u);
    EXPECT_EQ(peer->linesStartingWith("ERROR").size(), 0u) << peer->output();
  }
  // both runs are in the log file too
  std::ifstream log(dir_.path() / "server.log");
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration. Stream buffer iterators also keep the spaces and line ends that formatted reading
  // would skip.
  std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("RECV 1 105 0000004d"), std::string::npos);
}

TEST_F(DemoServer, LoginAndFileRulesAnswerOnlyWhatTheyMatch) {
  // The server takes the name from the login message's string and puts it in place of {name}. The
  // second rule answers a file request only if the message contains the file name.
  auto peer = startOn(R"({"on_message": [
    {"cmd": 1001, "login": true, "do": [{"send": 1002, "fields": [["i8", 1], ["str", "Welcome, {name}!"]]}]},
    {"cmd": 2381, "contains": "hero.png", "do": [{"msg": "file", "name": "hero.png", "hex": "0102"}]}]})");
  ASSERT_TRUE(peer->running()) << peer->output();
  WsBridge bridge("ws://127.0.0.1:" + std::to_string(peer->port()) + "/");
  auto in = bridge.openDataInputStream();
  auto out = bridge.openOutputStream();
  // a string that claims more bytes than the message holds: refused, not answered
  NetMessage broken(1001);
  // 40 is the length prefix of a string whose bytes never follow. The connection must survive it,
  // since the valid login goes over the same one.
  broken.writeShort(40);
  send(*out, broken);
  NetMessage login(1001);
  login.writeString(u"Thảo");
  send(*out, login);
  // The broken login came first, so had it been answered, that answer would be read here instead.
  NetMessage answer = Framing::readFrame(*in);
  EXPECT_EQ(answer.commandId(), 1002);
  EXPECT_EQ(answer.readByte(), 1);
  EXPECT_EQ(answer.readString(), u"Welcome, Thảo!");
  // a file rule answers only the request that names its file
  for (const char16_t* name : {u"other.png", u"hero.png"}) {
    // The file name is the second string of the request. other.png is asked for first, so the rule
    // has to pass over one message and still answer the next.
    NetMessage request(2381);
    request.writeString(u"NewUI_AndroidLarge");
    request.writeString(name);
    send(*out, request);
  }
  NetMessage file = Framing::readFrame(*in);
  EXPECT_EQ(file.commandId(), 2382);
  EXPECT_EQ(file.readString(), u"hero.png");
  bridge.close();
  ASSERT_TRUE(peer->waitForLines("CLOSED 1")) << peer->output();
  EXPECT_EQ(peer->linesStartingWith("LOGIN 1"), std::vector<std::string>{"LOGIN 1 Th\\u1ea3o"}) << peer->output();
  EXPECT_EQ(peer->linesStartingWith("ERROR 1 login: string past the message's end").size(), 1u) << peer->output();
  EXPECT_EQ(peer->linesStartingWith("SEND 1 1002").size(), 1u) << peer->output();
  EXPECT_EQ(peer->linesStartingWith("RECV 1 2381").size(), 2u) << peer->output();
  // The counts come from the server's log because the client cannot tell an answer that was never
  // sent from one that is late.
  EXPECT_EQ(peer->linesStartingWith("SEND 1 2382").size(), 1u) << peer->output();
}

// Rules of one command told apart by the bytes the message begins with (a unit's details by its uid).
TEST_F(DemoServer, MatchRuleAnswersOnlyTheMessagesItBeginsWith) {
  // The match is hex for the first bytes of the message body: 7d1 is 2001 and 7d2 is 2002. One
  // rule uses capital digits and the other small ones, so both spellings are covered.
  auto peer = startOn(R"({"on_message": [
    {"cmd": 196, "match": "000007D1", "do": [{"send": 197, "fields": [["i32", 2001], ["str", "Bram"]]}]},
    {"cmd": 196, "match": "000007d2", "do": [{"send": 197, "fields": [["i32", 2002], ["str", "Cole"]]}]}]})");
  ASSERT_TRUE(peer->running()) << peer->output();
  WsBridge bridge("ws://127.0.0.1:" + std::to_string(peer->port()) + "/");
  auto in = bridge.openDataInputStream();
  auto out = bridge.openOutputStream();
  // Asks in the reverse of the rules' order with the unmatched uid in the middle, so an answer to
  // 2003 would turn up between the other two.
  for (int32_t uid : {2002, 2003, 2001}) {
    NetMessage ask(196);
    ask.writeInt(uid);
    send(*out, ask);
  }
  // 2003 matches no rule: the answers are Cole's, then Bram's
  for (auto [uid, name] : {std::pair{2002, u"Cole"}, std::pair{2001, u"Bram"}}) {
    NetMessage answer = Framing::readFrame(*in);
    EXPECT_EQ(answer.commandId(), 197);
    EXPECT_EQ(answer.readInt(), uid);
    EXPECT_EQ(answer.readString(), name);
  }
  bridge.close();
  ASSERT_TRUE(peer->waitForLines("CLOSED 1")) << peer->output();
  EXPECT_EQ(peer->linesStartingWith("SEND 1 197").size(), 2u) << peer->output();
}

TEST_F(DemoServer, BrokenFrameEndsTheConnection) {
  auto peer = start(false, false);
  ASSERT_TRUE(peer->running()) << peer->output();
  const std::string url = "ws://127.0.0.1:" + std::to_string(peer->port()) + "/";
  configure(url);
  WsBridge bridge(url);
  auto in = bridge.openDataInputStream();
  auto out = bridge.openOutputStream();
  // a frame start, then a frame whose length leaves no room for a command id
  const uint8_t frames[] = {0x55, 0x41, 0, 0, 0, 8, 0, 105, 0x55, 0x41, 0, 0, 0, 6};
  // The length counts the whole frame: two marker bytes, four of length and two of command id make
  // 8, so the first frame is a complete 105 with an empty body and 6 is too short. Both go in one
  // write, so the server must handle the good frame before it rejects the next.
  out->write(frames, sizeof frames);
  out->flush();
  ASSERT_TRUE(peer->waitForLines("ERROR 1 frame length 6")) << peer->output();
  EXPECT_THROW(Framing::readFrame(*in), std::exception);  // the server closed the connection
  EXPECT_TRUE(peer->waitForLines("CLOSED 1"));
  ASSERT_EQ(peer->linesStartingWith("RECV 1").size(), 1u) << peer->output();
  // The trailing space is what remains of the log line when the body is empty.
  EXPECT_EQ(peer->linesStartingWith("RECV 1").front(), "RECV 1 105 ");
  bridge.close();
}

}  // namespace
}  // namespace qxn::net
