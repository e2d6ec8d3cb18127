#pragma once
// Every time the world reads: durations and time-outs on the monotonic clock, the wall clock only where a time is
// shown, the server clock for moves, and the logical tick. Tests install their own clock.
#include <cstdint>
#include <memory>

namespace qxn::world {

class WorldClock {
 public:
  virtual ~WorldClock() = default;
  // Monotonic ms: time-outs and lifetimes.
  virtual int64_t monoMillis() = 0;
  // Wall clock ms since the epoch.
  virtual int64_t wallMillis() = 0;
  // The server clock estimate, wrapping 32-bit ms (compare with wrapSub).
  virtual int32_t serverTime() = 0;
  // ms since the network manager started, wrapping.
  virtual int32_t uptimeMillis() = 0;
  // The logical tick counter.
  virtual int32_t tick() = 0;

  // The installed clock, else the process's default (platform clock, network manager, tick counter).
  static WorldClock& current();
  static void install(std::shared_ptr<WorldClock> clock);
  static void reset();
};

// Over the platform clock, NetManager and the loop's tick counter.
class DefaultWorldClock : public WorldClock {
 public:
  int64_t monoMillis() override;
  int64_t wallMillis() override;
  int32_t serverTime() override;
  int32_t uptimeMillis() override;
  int32_t tick() override;
};

}  // namespace qxn::world
