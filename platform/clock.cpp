#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qxn::platform {
namespace {
struct State {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
  // Replaced clocks stay alive: a thread may still hold the reference it got from get().
  std::vector<std::shared_ptr<Clock>> retired;
};
State& state() {
  // Never destroyed: detached threads read the clock while the process runs its exit handlers.
  static auto* s = new State();
  return *s;
}
}  // namespace

int64_t SystemClock::wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::monotonicNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

Clock& Clock::get() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.clock) s.clock = std::make_shared<SystemClock>();
  return *s.clock;
}

void Clock::install(std::shared_ptr<Clock> clock) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.clock) s.retired.push_back(s.clock);
  s.clock = std::move(clock);
}

void Clock::reset() { install(nullptr); }

}  // namespace qxn::platform
