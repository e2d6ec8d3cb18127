#pragma once
// The frame the world is drawn into before it is scaled up to the screen; its width sets the zoom. The game screen
// writes it; the map view, the camera, scene picking and the screen effect read it.
#include <atomic>
#include <cstdint>

namespace qxn::core {

struct WorldFrame {
  // The widest zoom level on the 1520 x 720 screen.
  static inline std::atomic<int32_t> width{1196};
  static inline std::atomic<int32_t> height{567};
};

}  // namespace qxn::core
