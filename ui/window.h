// Stand-in for the widget toolkit's window until it is built: the screen size its windows are laid out in.
#pragma once
#include <atomic>
#include <cstdint>

namespace qxn::ui {

class Window {
 public:
  static inline std::atomic<int32_t> screenWidth{0};
  static inline std::atomic<int32_t> screenHeight{0};
};

}  // namespace qxn::ui
