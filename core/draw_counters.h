#pragma once
// Counters that drawing code raises and the debug overlay shows: frames drawn from image sets and palette images
// decoded. Kept here so the image sets below the game screen can raise them.
#include <atomic>
#include <cstdint>

namespace qxn::core {

struct DrawCounters {
  static inline std::atomic<int32_t> imageDrawCount{0};
  static inline std::atomic<int32_t> paletteDecodeCount{0};
  static void reset() {
    imageDrawCount = 0;
    paletteDecodeCount = 0;
  }
};

}  // namespace qxn::core
