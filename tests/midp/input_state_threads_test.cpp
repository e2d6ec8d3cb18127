// The dispatcher thread presses and releases a key a million times, each time waiting for the game thread to look
// at it; the game thread rolls and polls with consume. Every press is seen by the roll after it, and a consumed
// slot never reads pressed again in that tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "midp/input_state.h"

namespace qxn::midp {
namespace {

TEST(InputStateThreadsTest, NoPressIsLostOrRevived) {
  InputState::resetForTests();
  constexpr int32_t kPresses = 1000000;
  std::atomic<int64_t> rolls{0}, seenAt{0}, seen{0}, revived{0};
  std::atomic<bool> stop{false};

  std::thread game([&] {
    while (!stop.load()) {
      const int64_t number = rolls.load() + 1;
      InputState::roll();
      rolls.store(number);
      if (InputState::isPressed(4, true)) {
        seenAt.store(number);
        seen++;
      }
      if (InputState::isPressed(4, false)) revived++;
    }
  });
  int64_t late = 0, lost = 0;
  for (int32_t i = 1; i <= kPresses && lost == 0; i++) {
    InputState::keyDown(-5);
    InputState::keyUp(-5);
    // the roll under way may have begun before the press; the one after it must see it
    const int64_t before = rolls.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.load() < i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (seen.load() < i)
      lost++;
    else if (seenAt.load() > before + 2)
      late++;
  }
  stop = true;
  game.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(late, 0);
  EXPECT_EQ(seen.load(), kPresses);  // each press seen once
  EXPECT_EQ(revived.load(), 0);
  InputState::resetForTests();
}

}  // namespace
}  // namespace qxn::midp
