// The game connection's workers over a WebSocket bridge on an in-memory transport: a protocol error while the
// receive queue is full, both workers failing at once, and a close while the receiver waits.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_programs.h"
#include "net/framing.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/threads.h"
#include "support/capture_stream.h"
#include "support/wait.h"
#include "ws_fake_transport.h"

namespace qxn::net {
namespace {

bool bridgeReaderRunning() {
  for (const auto& t : platform::liveThreads())
    if (t.name == "WsBridge-doc") return true;
  return false;
}

class SessionThreads : public ::testing::Test {
 protected:
  void SetUp() override { programs = test::installFakePrograms(); }
  void TearDown() override {
    NetManager::resetForTests();
    EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0 && !bridgeReaderRunning(); }));
  }
  // A started connection over a fresh transport, made current.
  std::shared_ptr<test::FakeTransport> open(size_t chunk = 1 << 20) {
    auto t = std::make_shared<test::FakeTransport>(chunk);
    auto session = std::make_shared<NetSession>(std::make_shared<WsBridge>(t, "ws://fake/"));
    NetManager::setSession(session);
    session->start();
    return t;
  }
  std::shared_ptr<test::FakePrograms> programs;
  test::StdioCapture log;
};

const std::vector<uint8_t> kKeepAliveReply = {0x55, 0x42, 0x00, 0x06, 0x00, 0x66};

TEST_F(SessionThreads, ProtocolErrorWithAFullReceiveQueue) {
  for (int round = 0; round < 3; ++round) {
    programs->clear();
    NetManager::disconnectRaised = false;
    // The receiver takes at most one frame per two busy pauses, so the bridge's queue fills up first.
    NetSession::frameBusy = true;
    auto t = open();
    std::vector<uint8_t> stream = test::serverFrame(2, kKeepAliveReply);
    auto bad = test::serverFrame(2, {0x55, 0x44, 0x00, 0x06, 0x00, 0x66});
    stream.insert(stream.end(), bad.begin(), bad.end());
    for (int i = 0; i < 300; ++i) {
      auto f = test::serverFrame(2, kKeepAliveReply);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    const auto start = std::chrono::steady_clock::now();
    t->feed(stream);
    ASSERT_TRUE(test::waitFor([&] { return programs->disconnects() == 2; }, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(NetManager::session(), nullptr);
    EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0 && !bridgeReaderRunning(); },
                              std::chrono::seconds(2)));
    EXPECT_EQ(programs->disconnects(), 2u);
    NetSession::frameBusy = false;
  }
}

TEST_F(SessionThreads, BothWorkersFailingRaiseOnce) {
  for (int round = 0; round < 10; ++round) {
    programs->clear();
    NetManager::disconnectRaised = false;
    auto t = open();
    for (int i = 0; i < 20; ++i) NetManager::sendMessage(std::make_shared<NetMessage>(int16_t{1}));
    t->close();  // reads and writes fail together
    ASSERT_TRUE(test::waitFor([&] { return programs->disconnects() >= 2; }));
    EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0; }));
    EXPECT_EQ(programs->calls(), (std::vector<std::string>{"game_world", "game_init_once"}));
  }
}

TEST_F(SessionThreads, CloseWhileTheReceiverWaitsRaisesNothing) {
  auto t = open();
  t->feed(test::serverFrame(2, kKeepAliveReply));
  ASSERT_TRUE(test::waitFor([] { return !NetManager::takeReceived().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the receiver is blocked in its next read
  NetManager::closeSession();
  EXPECT_TRUE(test::waitFor([] { return NetSession::liveWorkers() == 0; }));
  EXPECT_EQ(programs->disconnects(), 0u);
  EXPECT_TRUE(t->closed());
}

}  // namespace
}  // namespace qxn::net
