// The stacks of all threads: a thread waiting elsewhere answers with its own stack, not the caller's.
#include "platform/thread_stacks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace qxn::platform {
namespace {

TEST(ThreadStacks, EveryThreadAnswersWithItsOwnStack) {
  std::mutex mutex;
  std::condition_variable wake;
  bool waiting = false, release = false;
  std::thread blocked = startThread("qxn-cho-thu", [&] {
    std::unique_lock lock(mutex);
    waiting = true;
    wake.notify_all();
    wake.wait(lock, [&] { return release; });  // stays here until the test lets it go
  });
  {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return waiting; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const auto started = std::chrono::steady_clock::now();
  std::vector<ThreadStack> stacks = allThreadStacks(12, std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  wake.notify_all();
  blocked.join();

  EXPECT_LT(took, std::chrono::seconds(3));
  auto other = std::find_if(stacks.begin(), stacks.end(), [](const ThreadStack& t) { return t.name == "qxn-cho-thu"; });
  ASSERT_NE(other, stacks.end());
  EXPECT_TRUE(other->answered);
  EXPECT_EQ(other->state, "SLEEPING");
  ASSERT_FALSE(other->frames.empty());
  EXPECT_LE(other->frames.size(), 12u);
  // It was caught inside its wait, not where the caller was.
  EXPECT_TRUE(std::any_of(other->frames.begin(), other->frames.end(),
                          [](const std::string& f) { return f.find("cond") != std::string::npos; }))
      << other->frames.front();
  int answered = 0;
  for (const ThreadStack& t : stacks) answered += t.answered && !t.frames.empty();
  EXPECT_GE(answered, 2);  // the caller too
}

}  // namespace
}  // namespace qxn::platform
