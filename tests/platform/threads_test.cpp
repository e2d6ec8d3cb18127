/*
 * Checks the bounded queue and the named threads. The queue is tried first from one thread, where
 * a full or empty state can be set up exactly, and then between a producer and a consumer. The
 * naming test holds a thread alive with a flag while it looks for it in the list of live threads.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using qxn::platform::BlockingQueue;

// With room for two, the third offer fails at once instead of waiting, and the rejected 3 does not
// turn up later: after 1 and 2 the timed poll ends empty.
TEST(BlockingQueue, BoundedOfferAndTimedPoll) {
  BlockingQueue<int> q(2);
  EXPECT_TRUE(q.offer(1));
  EXPECT_TRUE(q.offer(2));
  EXPECT_FALSE(q.offer(3));
  EXPECT_EQ(q.poll(0ms), 1);
  EXPECT_EQ(q.take(), 2);
  EXPECT_FALSE(q.poll(20ms).has_value());
}

TEST(BlockingQueue, HandsOverBetweenThreadsInOrder) {
  BlockingQueue<int> q(4);
  constexpr int kCount = 10000;
  std::thread producer = qxn::platform::startThread("producer", [&] {
    // put waits while four items are queued, so the producer cannot run ahead, and a lost or
    // swapped item would show as a wrong number in the consumer's loop.
    for (int i = 0; i < kCount; ++i) q.put(i);
  });
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(q.take(), i);
  producer.join();
}

// The thread stores its name before it sets started, and the test reads that string after the
// join, so the plain string needs no lock. The listing has to happen before release, while the
// thread still exists.
TEST(Threads, NamesAreVisibleInsideAndListed) {
  std::atomic<bool> release{false};
  std::string seen;
  std::atomic<bool> started{false};
  std::thread t = qxn::platform::startThread("qxn-thu", [&] {
    seen = qxn::platform::currentThreadName();
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  while (!started) std::this_thread::sleep_for(1ms);
  bool listed = false;
  for (auto& i : qxn::platform::liveThreads()) listed |= i.name == "qxn-thu";
  release = true;
  t.join();
  EXPECT_EQ(seen, "qxn-thu");
  EXPECT_TRUE(listed);
}
