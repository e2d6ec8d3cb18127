// The game connection end to end: the network manager's connect and send, the WebSocket bridge and a
// python3-websockets game server on loopback that logs what it receives and sends frames on command.
#include <gtest/gtest.h>

#include <thread>

#include "fake_programs.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/threads.h"
#include "support/capture_stream.h"
#include "support/peer_process.h"
#include "support/wait.h"

namespace qxn::net {
namespace {

using test::PeerProcess;

// Each test gets its own server process, so connection numbers in the server's output start at 1.
// SetUp() needs the running server's port before it can configure the endpoint.
class GameServer : public ::testing::Test {
 protected:
  void SetUp() override {
    programs = test::installFakePrograms();
    ASSERT_TRUE(server.running()) << server.output();
    base = "ws://127.0.0.1:" + std::to_string(server.port()) + "/";
    configure(base);
  }
  void TearDown() override {
    NetManager::resetForTests();
    // Workers end on their own threads some time after the reset, so the properties and the bridge
    // are cleared only once none is alive.
    EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0; }));
    midp::MIDlet::setProperties(nullptr);
    WsBridge::resetForTests();
  }
  // Resetting the bridge after the property is set makes the next connection start from the new
  // endpoints; a test may call this again halfway.
  static void configure(const std::string& endpoints) {
    auto p = std::make_shared<platform::Properties>();
    p->set("QXN-WS", endpoints);
    midp::MIDlet::setProperties(p);
    WsBridge::resetForTests();
  }
  // Messages received so far, in order.
  std::vector<std::shared_ptr<NetMessage>>& receivedUntil(size_t n) {
    // takeReceived() hands out each message once, so every poll adds to the member list, and n
    // counts from the start of the test. On a timeout the list comes back short, so callers have
    // to check its size.
    test::waitFor([&] {
      for (auto& m : NetManager::takeReceived()) received.push_back(m);
      return received.size() >= n;
    }, std::chrono::seconds(5));
    return received;
  }

  test::StdioCapture log;
  PeerProcess server{"game_server.py", {}};
  std::string base;
  std::shared_ptr<test::FakePrograms> programs;
  std::vector<std::shared_ptr<NetMessage>> received;
};

TEST_F(GameServer, OutgoingFrame) {
  NetManager::connect("ignored");
  auto m = std::make_shared<NetMessage>(int16_t{101});
  m->writeInt(7);
  EXPECT_EQ(NetManager::sendMessage(m), -1);
  ASSERT_TRUE(server.waitForLines("RECV 1 "));
  // The length counts the whole frame: 55 41, four length bytes, command 0065 and the int make 2 +
  // 4 + 2 + 4 = 12, or 0c.
  EXPECT_EQ(server.linesStartingWith("RECV 1 ").front(), "RECV 1 55410000000c006500000007");
  // The line is logged by another thread and may come after the server has already seen the frame,
  // hence the wait.
  EXPECT_TRUE(test::waitFor([&] { return log.out().find("send: 101\n") != std::string::npos; }));
  EXPECT_NE(log.out().find("url = " + base + "\n"), std::string::npos);
}

// The second header byte sets the width of the length: 41 has four bytes, 42 two and 43 one. In 55
// 43 06 00 66 07 the 06 covers all 2 + 1 + 2 + 1 bytes. Message boundaries mean nothing to the
// parser, which must join and split by these lengths alone.
TEST_F(GameServer, IncomingFramesJoinedAndSplit) {
  NetManager::connect("");
  ASSERT_TRUE(server.waitForLines("CONN 1"));
  server.say("send 554200060066 5543060066 07");                 // the second frame split over two messages
  server.say("send 55430600650155430700ff0102");                 // two frames in one message
  server.say("send 5541 0000000c 00c8 00000009");                // one frame over three messages
  auto& all = receivedUntil(5);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0]->commandId(), 102);
  EXPECT_EQ(all[0]->payload().size(), 2u);
  EXPECT_EQ(all[1]->commandId(), 102);
  EXPECT_EQ(all[1]->readByte(), 7);
  EXPECT_EQ(all[2]->commandId(), 101);
  EXPECT_EQ(all[2]->readByte(), 1);
  EXPECT_EQ(all[3]->commandId(), 255);
  EXPECT_EQ(all[3]->readShort(), 0x0102);
  EXPECT_EQ(all[4]->commandId(), 200);
  EXPECT_EQ(all[4]->readInt(), 9);
  EXPECT_NE(log.out().find("recv: 102\n"), std::string::npos);
  EXPECT_NE(log.out().find("recv: 255\n"), std::string::npos);
  EXPECT_EQ(programs->disconnects(), 0u);
}

// The hex digits behind # are sent as raw bytes in a message of their own, ahead of the first
// frame. The frame after them has no fields, so its length is 2 + 4 + 2 = 8.
TEST_F(GameServer, PreambleFromTheEndpointSuffix) {
  configure(base + "#1A2B3C4D5E6F");
  NetManager::connect("");
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
  ASSERT_TRUE(server.waitForLines("RECV 1 ", 2));
  auto lines = server.linesStartingWith("RECV 1 ");
  EXPECT_EQ(lines[0], "RECV 1 1a2b3c4d5e6f");
  EXPECT_EQ(lines[1], "RECV 1 5541000000080001");
  EXPECT_NE(log.out().find("[wsbridge] dung cua " + base + " "), std::string::npos);  // opened without the suffix
}

TEST_F(GameServer, ZeroPreambleSendsNothingAndABadSuffixFails) {
  configure(base + "#0");
  NetManager::connect("");
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
  ASSERT_TRUE(server.waitForLines("RECV 1 "));
  EXPECT_EQ(server.linesStartingWith("RECV 1 ").front(), "RECV 1 5541000000080001");
  // Without this close the next job would find a current session and succeed at once, never
  // looking at the bad suffix.
  NetManager::closeSession();

  configure(base + "#xyz");
  NetManager job("", NetManager::KIND_CONNECT, test::vmToken(), false);
  job.run();
  EXPECT_EQ(job.state(), NetManager::STATE_FAILED);
  EXPECT_EQ(programs->resumes().back().second, 0);
  // Both script calls come from the failed job, since closing a session on purpose raises nothing.
  EXPECT_EQ(programs->disconnects(), 2u);
  EXPECT_EQ(server.linesStartingWith("CONN ").size(), 1u);  // nothing opened
}

TEST_F(GameServer, ProtocolErrorsRaiseDisconnectedOnce) {
  size_t conn = 0;
  // The first frame claims 4 bytes, but marker, length and command already need 5. The second has
  // an unknown kind, 44, and the third does not begin with 55.
  for (const char* frame : {"55430400", "554400060066", "564100000006"}) {
    SCOPED_TRACE(frame);
    // The manager itself is not reset between rounds, so a raise in a later round also shows that
    // a new connection makes raising possible again.
    programs->clear();
    NetManager::connect("");
    ASSERT_TRUE(server.waitForLines("CONN ", ++conn));
    server.say(std::string("send ") + frame);
    ASSERT_TRUE(test::waitFor([&] { return programs->disconnects() >= 2; }));
    EXPECT_TRUE(test::waitFor([] { return NetManager::session() == nullptr; }));
    EXPECT_TRUE(server.waitForLines("CLOSED " + std::to_string(conn)));
    // The other worker may fail a little later, when the session closes. The pause gives it time
    // to raise a second pair of calls, which the exact list would reveal.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(programs->calls(), (std::vector<std::string>{"game_world", "game_init_once"}));
  }
}

TEST_F(GameServer, ServerDropRaisesOnceAndLaterSendsWarn) {
  for (const char* how : {"close", "drop"}) {
    SCOPED_TRACE(how);
    programs->clear();
    NetManager::connect("");
    server.say(how);
    ASSERT_TRUE(test::waitFor([&] { return programs->disconnects() >= 2; }));
    EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0; }));
    NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
    NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
    EXPECT_EQ(programs->disconnects(), 2u);
    // The captured output covers both rounds: two sends warn in the first, and two more make 4 in
    // the second. Neither raises again, because the lost connection has been reported already.
    EXPECT_EQ(test::countOf(log.out(), "==============warning: connection is null. request not sent"),
              std::string(how) == "close" ? 2 : 4);
  }
}

TEST_F(GameServer, CloseWhileTheReceiverIsBlockedRaisesNothing) {
  NetManager::connect("");
  ASSERT_TRUE(server.waitForLines("CONN 1"));
  // Gives the receiver time to block in its read. The close must wake it, and a read that ends
  // this way must not count as a lost connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  NetManager::closeSession();
  ASSERT_TRUE(server.waitForLines("CLOSED 1"));
  EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0; }));
  EXPECT_EQ(programs->disconnects(), 0u);
}

TEST_F(GameServer, DoNotSendDropsAndSaysSo) {
  NetManager::connect("");
  NetSession::doNotSend = true;
  SequenceCounter::resetForTests();
  EXPECT_EQ(NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{101}, true)), 1);
  // The flag is looked at when the message leaves the queue, not in sendMessage(), which still
  // returns sequence number 1. Clearing it before this line is logged could let message 101 go
  // out.
  EXPECT_TRUE(test::waitFor([&] { return log.out().find("drop: 101\n") != std::string::npos; }));
  NetSession::doNotSend = false;
  NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{7}));
  ASSERT_TRUE(server.waitForLines("RECV 1 "));
  EXPECT_EQ(server.linesStartingWith("RECV 1 ").size(), 1u);
  EXPECT_EQ(server.linesStartingWith("RECV 1 ").front(), "RECV 1 5541000000080007");
  EXPECT_EQ(log.out().find("send: 101\n"), std::string::npos);
}

TEST_F(GameServer, ConcurrentConnectsMakeOneConnection) {
  std::vector<std::thread> jobs;
  std::vector<std::unique_ptr<NetManager>> made;
  // All jobs are created before any thread starts, because the threads keep references to these
  // elements and a growing vector would move them.
  for (int i = 0; i < 3; ++i) made.push_back(std::make_unique<NetManager>("", NetManager::KIND_CONNECT, test::vmToken(i), false));
  for (auto& job : made) jobs.emplace_back([&job] { job->run(); });
  for (auto& j : jobs) j.join();
  // Whichever job connects first, the others count as successful too, and each resumes its own
  // token.
  for (auto& job : made) EXPECT_EQ(job->state(), NetManager::STATE_DONE);
  EXPECT_EQ(programs->resumes().size(), 3u);
  ASSERT_TRUE(server.waitForLines("CONN "));
  // A surplus connection could reach the server late, so the count is taken after a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.linesStartingWith("CONN ").size(), 1u);
}

}  // namespace
}  // namespace qxn::net
