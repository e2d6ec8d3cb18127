#pragma once
// Work that other threads hand to the game thread: the loader thread builds a map view or reads a role message
// and posts what changes the world, so the world is only ever changed between ticks. The game loop runs the
// queue at the start of each tick, before the script programs' cycle.
#include <cstddef>
#include <functional>

namespace qxn::core {

class GameThreadTasks {
 public:
  // Safe from any thread. The task runs at the next drain, in posting order.
  static void post(std::function<void()> task);
  // Game thread: runs every task posted before the call (tasks they post wait for the next drain). A task that
  // throws is logged; the rest still run. Answers the number run.
  static size_t runAll();
  static size_t pending();
  // Tests: drops what is queued.
  static void clear();
};

}  // namespace qxn::core
