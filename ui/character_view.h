#pragma once
// A widget that shows a game unit: a copy of the unit made into a unit icon, drawn centred on the widget's bottom
// edge. The world lives above this floor: it installs its unit table, which finds units and makes and keeps the
// icons.
#include <memory>

#include "ui/widget.h"
#include "ui/widget_kinds.h"

namespace qxn::ui {

class UnitTable {
 public:
  virtual ~UnitTable() = default;
  // The unit under (type, id) in the world's unit table; null when there is none.
  virtual script::Ref findUnit(int32_t type, int32_t id) = 0;
  // A copy of the unit playing the given animation index; null when the unit has no current animation.
  virtual std::shared_ptr<UnitIcon> createIcon(const script::Ref& unit, int32_t animation) = 0;
  // The world's icon table, keyed by the icon's id.
  virtual void addIcon(const std::shared_ptr<UnitIcon>& icon) = 0;
  virtual void removeIcon(int32_t iconId) = 0;

  // Null until the world installs one: then no unit is found.
  static std::shared_ptr<UnitTable> get();
  static void install(std::shared_ptr<UnitTable> table);
};

class CharacterView : public Widget, public ContentPainter {
 public:
  virtual void showUnitAt(int32_t type, int32_t id, int32_t animation);
  virtual void showUnit(const script::Ref& unit, int32_t animation);
  virtual std::shared_ptr<UnitIcon> getIcon() const { return icon_; }
  // Only whether the icon is drawn: the widget itself stays visible to the walks and hit tests.
  void setVisible(bool v) override;
  void paintContent() override;
  std::shared_ptr<Widget> cloneFor(const std::shared_ptr<script::VMGame>& vm) const override;
  bool isShown() const { return shown_; }

 protected:
  using Widget::Widget;
  friend class Widget;

 private:
  std::shared_ptr<UnitIcon> icon_;
  bool shown_ = false;
};

}  // namespace qxn::ui
