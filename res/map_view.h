// Stand-in for the map view until it is built: the class fields and calls the game screen uses.
#pragma once
#include <atomic>
#include <cstdint>

namespace qxn::res {

class MapView {
 public:
  virtual ~MapView() = default;
  // Drawn by the map view; written by the keep-alive reply handling (0..3).
  static inline std::atomic<int32_t> latencyLevel{0};
  // The shake step's offsets by which the map view shifts its drawing.
  static inline std::atomic<int32_t> shakeX{0};
  static inline std::atomic<int32_t> shakeY{0};
  // The visible tile columns and rows from the screen size.
  virtual void layoutViewport();
  virtual void onScreenResize();
  // Drops the layer data while a UI covers the world; rebuilds it when uncovered.
  virtual void release();
  virtual void restore();
};

}  // namespace qxn::res
