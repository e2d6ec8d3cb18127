#pragma once
// A world clock that moves only when told; installed for its lifetime.
#include <atomic>
#include <cstdint>
#include <memory>

#include "world/world_clock.h"

namespace qxn::test {

class ManualWorldClock : public world::WorldClock {
 public:
  std::atomic<int64_t> mono{0}, wall{0};
  std::atomic<int32_t> server{0}, uptime{0}, ticks{0};

  int64_t monoMillis() override { return mono; }
  int64_t wallMillis() override { return wall; }
  int32_t serverTime() override { return server; }
  int32_t uptimeMillis() override { return uptime; }
  int32_t tick() override { return ticks; }

  // Moves every clock but the tick by ms.
  void advance(int64_t ms) {
    mono += ms;
    wall += ms;
    server = static_cast<int32_t>(static_cast<uint32_t>(server.load()) + static_cast<uint32_t>(ms));
    uptime = static_cast<int32_t>(static_cast<uint32_t>(uptime.load()) + static_cast<uint32_t>(ms));
  }

  // Installs a new clock and uninstalls it when the guard goes.
  struct Installed {
    std::shared_ptr<ManualWorldClock> clock = std::make_shared<ManualWorldClock>();
    Installed() { world::WorldClock::install(clock); }
    ~Installed() { world::WorldClock::reset(); }
    ManualWorldClock* operator->() const { return clock.get(); }
  };
};

}  // namespace qxn::test
