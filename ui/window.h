// Stand-in for the widget toolkit's window until it is built: a container at the top of a tree, with the
// screen size its windows are laid out in, its dirty and focus state and the width clamp setBounds reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "ui/widget_container.h"

namespace qxn::ui {

class Window : public WidgetContainer {
 public:
  static inline std::atomic<int32_t> screenWidth{0};
  static inline std::atomic<int32_t> screenHeight{0};
  // The widest width setBounds allows without clampWidth: the screen width at start, changed by natives.
  static inline std::atomic<int32_t> widthLimit{2147483647};

  bool dirty = true;
  bool clampWidth = false;
  std::weak_ptr<Widget> focused;

  virtual void invalidateWindow() { dirty = true; }
  std::shared_ptr<Widget> focusedWidget() const { return focused.lock(); }

 protected:
  Window(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
         bool modal, std::u16string name)
      : WidgetContainer(owner, kind, std::move(props), std::move(name)), modal_(modal) {}
  friend class Widget;

 private:
  [[maybe_unused]] bool modal_;  // read by the windows once they are built
};

}  // namespace qxn::ui
