// The stacks of all threads: a thread blocked elsewhere answers with its own stack, not the caller's.
#include "platform/thread_stacks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/threads.h"
#include "support/wait.h"

namespace qxn::platform {
namespace {

TEST(ThreadStacks, EveryThreadAnswersWithItsOwnStack) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> waiting{false};
  std::thread blocked = startThread("qxn-cho-thu", [&] {
    char c;
    waiting = true;
    [[maybe_unused]] auto n = ::read(fds[0], &c, 1);  // stays here until the test writes
  });
  ASSERT_TRUE(test::waitFor([&] { return waiting.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const auto started = std::chrono::steady_clock::now();
  std::vector<ThreadStack> stacks = allThreadStacks(12, std::chrono::seconds(2));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  auto find = [&](const std::string& name) {
    return std::find_if(stacks.begin(), stacks.end(), [&](const ThreadStack& t) { return t.name == name; });
  };
  auto other = find("qxn-cho-thu");
  ASSERT_NE(other, stacks.end());
  EXPECT_TRUE(other->answered);
  EXPECT_EQ(other->state, "SLEEPING");
  ASSERT_FALSE(other->frames.empty());
  EXPECT_LE(other->frames.size(), 12u);
  // It was caught inside its read, wherever that is in the C library.
  EXPECT_TRUE(std::any_of(other->frames.begin(), other->frames.begin() + std::min<size_t>(4, other->frames.size()),
                          [](const std::string& f) { return f.find("read") != std::string::npos; }))
      << other->frames.front();
  int answered = 0;
  for (const ThreadStack& t : stacks) answered += t.answered && !t.frames.empty();
  EXPECT_GE(answered, 2);  // the caller too

  [[maybe_unused]] auto n = ::write(fds[1], "x", 1);
  blocked.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace qxn::platform
