#include "platform/clock.h"

#include <chrono>
#include <mutex>
#include <vector>

namespace qxn::platform {
namespace {
std::mutex gMutex;
std::shared_ptr<Clock> gClock;
// Replaced clocks stay alive: a thread may still hold the reference it got from get().
std::vector<std::shared_ptr<Clock>> gRetired;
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
  std::lock_guard lock(gMutex);
  if (!gClock) gClock = std::make_shared<SystemClock>();
  return *gClock;
}

void Clock::install(std::shared_ptr<Clock> clock) {
  std::lock_guard lock(gMutex);
  if (gClock) gRetired.push_back(gClock);
  gClock = std::move(clock);
}

void Clock::reset() { install(nullptr); }

}  // namespace qxn::platform
