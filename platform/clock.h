#pragma once
// Clocks behind one interface, so that tests can drive time.
#include <atomic>
#include <cstdint>
#include <memory>

namespace qxn::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t wallMillis() = 0;      // ms since the epoch (the Java currentTimeMillis)
  virtual int64_t monotonicNanos() = 0;  // for durations
  int64_t monotonicMillis() { return monotonicNanos() / 1000000; }

  // The process clock; tests install a ManualClock and restore with reset().
  static Clock& get();
  static void install(std::shared_ptr<Clock> clock);
  static void reset();
};

class SystemClock : public Clock {
 public:
  int64_t wallMillis() override;
  int64_t monotonicNanos() override;
};

// A clock that moves only when told.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t wallStartMillis = 0) : wall_(wallStartMillis), mono_(0) {}
  int64_t wallMillis() override { return wall_.load(); }
  int64_t monotonicNanos() override { return mono_.load(); }
  void advanceMillis(int64_t ms) {
    wall_ += ms;
    mono_ += ms * 1000000;
  }
  void setWallMillis(int64_t ms) { wall_ = ms; }

 private:
  std::atomic<int64_t> wall_, mono_;
};

}  // namespace qxn::platform
