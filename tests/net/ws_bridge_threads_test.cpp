// Closing the WebSocket bridge never waits on its own reader or on a stuck writer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/ws_bridge.h"
#include "platform/threads.h"
#include "support/wait.h"
#include "ws_fake_transport.h"

namespace qxn::net {
namespace {

using Clock = std::chrono::steady_clock;

// Looks through the process's live threads by name, so it can't tell one bridge's reader from
// another's. A reader left from an earlier round would keep it true, which is why the looping
// tests wait for false before the next round.
bool readerRunning() {
  for (const auto& t : platform::liveThreads())
    if (t.name == "WsBridge-doc") return true;
  return false;
}

TEST(WsBridgeClose, WithAFullQueueReturnsAtOnce) {
  for (int round = 0; round < 3; ++round) {
    auto t = std::make_shared<test::FakeTransport>(3);
    auto bridge = std::make_shared<WsBridge>(t, "ws://fake/");
    // Each frame is 3 bytes, a 2-byte header and 1 of payload, and the transport hands out at most
    // 3 per read. 257 messages taken are therefore 771 bytes consumed, with 43 frames left unread.
    for (int i = 0; i < 300; ++i) t->feed(test::serverFrame(2, {static_cast<uint8_t>(i)}));
    // the reader is blocked putting the 257th message
    ASSERT_TRUE(test::waitFor([&] { return t->consumed() == 257 * 3; }));
    auto in = bridge->openInputStream();
    const auto start = Clock::now();
    bridge->close();  // what a receiver does on its error path
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    // Messages queued before the close are still served, then the end.
    int served = 0;
    while (in->read() >= 0) ++served;
    EXPECT_LE(served, 256);
    EXPECT_TRUE(test::waitFor([] { return !readerRunning(); }));
  }
}

TEST(WsBridgeClose, ConsumerBlockedOnAnEmptyQueueWakes) {
  auto t = std::make_shared<test::FakeTransport>();
  WsBridge bridge(t, "ws://fake/");
  auto in = bridge.openInputStream();
  // Starts at -2 so that the -1 checked below can only have come from read().
  std::atomic<int> result{-2};
  std::thread consumer([&] { result = in->read(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bridge.close();
  consumer.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(t->frames().size(), 1u);  // the close frame
  EXPECT_EQ(t->frames()[0].opcode, 8);
  EXPECT_TRUE(t->frames()[0].payload.empty());
}

TEST(WsBridgeClose, DuringABlockedWriteReturnsAndFailsTheWrite) {
  for (int round = 0; round < 3; ++round) {
    auto t = std::make_shared<test::FakeTransport>();
    t->blockWrites();
    auto bridge = std::make_shared<WsBridge>(t, "ws://fake/");
    auto out = bridge->openOutputStream();
    std::atomic<bool> failed{false};
    std::thread sender([&] {
      try {
        // The error may surface in write() or in flush(), depending on where the bytes reach the
        // transport; either one counts.
        out->write(std::vector<uint8_t>(1000, 7).data(), 1000);
        out->flush();
      } catch (const std::exception&) {
        failed = true;
      }
    });
    // Closing before the sender is inside the transport's write would test an ordinary close
    // instead.
    ASSERT_TRUE(test::waitFor([&] { return t->writeBlocked(); }));
    const auto start = Clock::now();
    bridge->close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    sender.join();
    EXPECT_TRUE(failed);
    // The fake counts a write on entry, before it blocks or throws, so even a failed attempt at a
    // close frame would make this 2.
    EXPECT_EQ(t->writes(), 1);  // the close frame was skipped
    EXPECT_TRUE(test::waitFor([] { return !readerRunning(); }));
  }
}

TEST(WsBridgeClose, ConcurrentClosesSendOneCloseFrame) {
  auto t = std::make_shared<test::FakeTransport>();
  auto bridge = std::make_shared<WsBridge>(t, "ws://fake/");
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([&] { bridge->close(); });
  for (auto& c : closers) c.join();
  EXPECT_EQ(t->frames().size(), 1u);
  // The closers have joined, so this drops the test's last reference before the wait for the
  // reader.
  bridge.reset();
  EXPECT_TRUE(test::waitFor([] { return !readerRunning(); }));
}

}  // namespace
}  // namespace qxn::net
