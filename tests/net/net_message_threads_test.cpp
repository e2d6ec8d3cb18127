/*
 * Eight threads create numbered messages at once, and together they must receive each number from
 * 1 to 16000 exactly once. Every thread fills its own list, which needs no lock, and the lists are
 * merged after the join.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_message.h"

using qxn::net::NetMessage;

TEST(NetMessageThreads, SequenceNumbersAreDistinctAcrossThreads) {
  qxn::net::SequenceCounter::resetForTests();
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < kEach; ++i) {
        NetMessage m(static_cast<int16_t>(t), true);
        if (i % 3 == 0) NetMessage plain(static_cast<int16_t>(t));  // takes no number
        seen[t].push_back(m.sequence());
      }
    });
  for (auto& th : threads) th.join();
  std::vector<int32_t> all;
  for (auto& s : seen) {
    // Within one thread later messages get larger numbers, even with other threads' numbers in
    // between.
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    all.insert(all.end(), s.begin(), s.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int32_t>(i + 1));
}
