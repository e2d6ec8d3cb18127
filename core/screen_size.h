#pragma once
// The game screen's size in its own pixels. The game screen writes it; drawing code on lower floors reads it.
#include <atomic>
#include <cstdint>

namespace qxn::core {

struct ScreenSize {
  static inline std::atomic<int32_t> width{0};
  static inline std::atomic<int32_t> height{0};
};

}  // namespace qxn::core
