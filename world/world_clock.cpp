/*
 * Keeps the process-wide clock slot behind one mutex and falls back to a default clock when the
 * slot is empty. The default stores nothing and forwards each reading to the platform clock, the
 * network manager or the loop's tick counter.
 */
#include "world/world_clock.h"

#include <mutex>

#include "core/world_frame.h"
#include "net/net_manager.h"
#include "platform/clock.h"

namespace qxn::world {
namespace {
std::mutex gMutex;
std::shared_ptr<WorldClock> gInstalled;
}  // namespace

WorldClock& WorldClock::current() {
  static DefaultWorldClock defaultClock;
  std::lock_guard lock(gMutex);
  return gInstalled ? *gInstalled : defaultClock;
}

void WorldClock::install(std::shared_ptr<WorldClock> clock) {
  std::lock_guard lock(gMutex);
  gInstalled = std::move(clock);
}

// Installing null empties the slot, so the next current() returns the default clock again.
void WorldClock::reset() { install(nullptr); }

int64_t DefaultWorldClock::monoMillis() { return platform::Clock::get().monotonicMillis(); }
int64_t DefaultWorldClock::wallMillis() { return platform::Clock::get().wallMillis(); }
int32_t DefaultWorldClock::serverTime() { return net::NetManager::serverTime(); }
int32_t DefaultWorldClock::uptimeMillis() { return net::NetManager::uptimeMillis(); }
int32_t DefaultWorldClock::tick() { return core::WorldFrame::logicTicks.load(); }

}  // namespace qxn::world
