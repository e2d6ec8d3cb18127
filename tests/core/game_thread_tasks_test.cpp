/*
 * Posts tasks to the static queue and drains it twice, checking the order, a task that throws and
 * a task posted in mid-drain.
 */
#include "core/game_thread_tasks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace qxn::core {
namespace {

TEST(GameThreadTasksTest, RunsInOrderSurvivesAThrowAndLeavesLaterPostsForTheNextDrain) {
  GameThreadTasks::clear();
  std::vector<int> ran;
  GameThreadTasks::post([&] { ran.push_back(1); });
  GameThreadTasks::post([] { throw std::runtime_error("hong"); });
  GameThreadTasks::post([&] {
    ran.push_back(2);
    GameThreadTasks::post([&] { ran.push_back(3); });
  });
  // The throwing task still counts, giving 3; the nested post waits, leaving 1 pending.
  EXPECT_EQ(GameThreadTasks::runAll(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(GameThreadTasks::pending(), 1u);
  EXPECT_EQ(GameThreadTasks::runAll(), 1u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace qxn::core
