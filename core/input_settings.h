#pragma once
// Game-screen state that the key and touch state reads from below the game: the last pointer position dispatched
// to the world and the debug access code (its key sequence, the position reached in it and the debug flag). The
// game screen writes these; the input dispatcher thread steps the code.
#include <atomic>
#include <cstdint>
#include <vector>

namespace qxn::core {

struct InputSettings {
  // -1: no position yet.
  static inline std::atomic<int32_t> pointerX{-1};
  static inline std::atomic<int32_t> pointerY{-1};
  static inline std::atomic<int32_t> debugKeyPosition{0};
  static inline std::atomic<bool> debugMode{false};
  // '*', '#', '*', '#', '0', '0'
  static const std::vector<int32_t>& debugKeySequence() {
    static const std::vector<int32_t> sequence = {42, 35, 42, 35, 48, 48};
    return sequence;
  }
};

}  // namespace qxn::core
