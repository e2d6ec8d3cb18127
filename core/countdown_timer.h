#pragma once
// The game's countdowns: records in one process-wide table keyed by id, each on the server-synchronised clock or
// on the wall clock. Queries answer -1 for an absent id. Safe from any thread.
#include <cstdint>
#include <functional>

namespace qxn::core {

class CountdownTimer {
 public:
  // Duration |d| ms; d > 0 runs on the server clock, d <= 0 on the wall clock. Returns the new id (1, 2, 3 ...).
  static int32_t create(int32_t duration);
  // create(duration), then set(id, start, duration).
  static int32_t createAt(int32_t start, int32_t duration);
  // Start and duration of an existing timer (the duration as given); the clock kind stays. Absent id: nothing.
  static void set(int32_t id, int32_t start, int32_t duration);
  static void remove(int32_t id);
  static void clearAll();
  // Keeps exactly the timers whose elapsed time is below their duration (once per game tick). Server-clock timers
  // are measured with the wrapping 32-bit difference, wall-clock timers with the 64-bit one.
  static void purgeExpired();
  // elapsed x 100 / duration, or -(elapsed x 100) for a duration of -1; ArithmeticError for a duration of 0.
  static int32_t percentElapsed(int32_t id);
  // (duration - elapsed) / 1000, truncated toward zero.
  static int32_t remainingSeconds(int32_t id);
  static int32_t remainingMs(int32_t id);
  static int32_t elapsedMs(int32_t id);

  // The server clock of kind-0 timers (ms, 32 bits). The network manager installs its estimate; until then, and
  // after an empty function, the low 32 bits of the wall clock stand in.
  static void setServerClock(std::function<int32_t()> clock);
  // Tests: no timers, ids from 1 again, the stand-in server clock.
  static void resetForTests();
};

}  // namespace qxn::core
