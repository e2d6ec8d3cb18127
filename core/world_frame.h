#pragma once
// The frame the world is drawn into before it is scaled up to the screen; its width sets the zoom. The game screen
// writes it; the map view, the camera, scene picking and the screen effect read it. Beside it the loop's values that
// the world's units read and raise: the tick count, the draw interpolation and the flag that a drawn position
// moved between ticks.
#include <atomic>
#include <cstdint>

namespace qxn::core {

struct WorldFrame {
  // The widest zoom level on the 1520 x 720 screen.
  static inline std::atomic<int32_t> width{1196};
  static inline std::atomic<int32_t> height{567};
  // Logical 80 ms ticks since the loop began (wrapping).
  static inline std::atomic<int32_t> logicTicks{0};
  // How far this frame lies between the last tick and the next, 0..100.
  static inline std::atomic<int32_t> interpolationPercent{100};
  // Raised by units whose drawn position moved (or who walked) since the last paint; the loop clears it.
  static inline std::atomic<bool> paintChanged{false};
};

}  // namespace qxn::core
