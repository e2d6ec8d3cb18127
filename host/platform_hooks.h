#pragma once
// The few points where the game asks something of the device it runs on: the game loop's frame wait, the zoom
// width override and the world-scaling switch. A diagnostic watch (process property "qxn.goloi") prints the game
// loop's last error text whenever it changes.
#include <cstdint>
#include <optional>
#include <string>

namespace qxn::host {

class PlatformHooks {
 public:
  // Game thread, once per loop pass: the watch when it is on, then the host's frame wait.
  static void frameWait(int32_t frameTime);
  static void watchSystemError();
  static bool worldScalingEnabled() { return true; }
  static int32_t zoomSizeOverride(int32_t /*zoomLevel*/, int32_t tableWidth) { return tableWidth; }

  static bool systemErrorWatch();
  // Tests: the watch switch read again from the process properties, no error seen.
  static void resetForTests();
};

}  // namespace qxn::host
