#pragma once
// The scroll state a container carries beside its children: range and position in pixels, where the layout
// places it, and a tick count advanced each cycle while its container shows it.
#include "ui/widget.h"
#include "ui/widget_kinds.h"

namespace qxn::ui {

class SideBar : public Widget, public TickingWidget {
 public:
  static constexpr int32_t kNotPlaced = 0, kCentred = 1, kRightEdge = 2;

  virtual void resetPosition() { scrollPosition_ = 0, ticks_ = 0, scrollRange_ = 0; }
  virtual void setPlacement(int32_t v) { placement_ = v; }
  int32_t placement() const { return placement_; }
  virtual int32_t scrollRange() const { return scrollRange_; }
  virtual void setScrollRange(int32_t v) { scrollRange_ = v; }
  virtual int32_t scrollPosition() const { return scrollPosition_; }
  virtual void setScrollPosition(int32_t v) { scrollPosition_ = v; }
  virtual int32_t getTicks() const { return ticks_; }
  void tick() override { ++ticks_; }
  bool isRunning() const override { return running_; }
  void setRunning(bool v) override { running_ = v; }
  void setTickParam(int32_t) override {}
  // The range is not copied: a clone starts with nothing to scroll.
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;

 protected:
  using Widget::Widget;
  friend class Widget;

 private:
  int32_t scrollRange_ = 0, scrollPosition_ = 0, ticks_ = 0, placement_ = kNotPlaced;
  bool running_ = false;
};

}  // namespace qxn::ui
