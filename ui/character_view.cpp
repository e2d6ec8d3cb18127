/*
 * Shows one unit's icon in a widget and holds the process-wide table that finds units and makes
 * those icons. Showing a unit replaces the view's icon in that table and takes the widget's size
 * from it; painting then places and draws the icon. A mutex guards the table pointer, not calls on
 * the table.
 */
#include "ui/character_view.h"

#include <mutex>

#include "core/int32_ops.h"
#include "gfx/graphics.h"
#include "ui/widget_style.h"

namespace qxn::ui {

namespace {
std::mutex tableMutex;
std::shared_ptr<UnitTable>& tableSlot() {
  static std::shared_ptr<UnitTable> table;
  return table;
}
}  // namespace

// Returns its own shared pointer, so a table in use outlives a later install().
std::shared_ptr<UnitTable> UnitTable::get() {
  std::lock_guard lock(tableMutex);
  return tableSlot();
}

void UnitTable::install(std::shared_ptr<UnitTable> table) {
  std::lock_guard lock(tableMutex);
  tableSlot() = std::move(table);
}

void CharacterView::showUnitAt(int32_t type, int32_t id, int32_t animation) {
  auto table = UnitTable::get();
  showUnit(table ? table->findUnit(type, id) : nullptr, animation);
}

void CharacterView::showUnit(const script::Ref& unit, int32_t animation) {
  // A unit that was not found leaves the previous icon in place.
  if (!unit) return;
  auto table = UnitTable::get();
  if (!table) return;
  // The old icon leaves the table before the new one is made, so when createIcon() returns null
  // the view has no icon.
  if (icon_) table->removeIcon(icon_->iconId());
  icon_ = table->createIcon(unit, animation);
  if (!icon_) return;
  table->addIcon(icon_);
  auto bounds = icon_->frameBounds();
  p(5) = bounds[2];
  p(6) = bounds[3];
}

void CharacterView::setVisible(bool v) {
  shown_ = v;
  if (icon_) icon_->setOverlayVisible(v);
}

void CharacterView::paintContent() {
  if (!shown_ || !icon_) return;
  auto g = paintGraphics();
  if (!g) return;
  DefaultFontAfter restoreFont(*g);
  // The position is the middle of the bottom edge: a box at (100, 50), 40 wide and 60 high, gives
  // (120, 110).
  icon_->setPosition(core::wrapAdd(core::wrapAdd(p(31), p(7)), p(5) / 2),
                     core::wrapAdd(core::wrapAdd(p(32), p(8)), p(6)));
  icon_->draw(*g, 0, 0);
}

std::shared_ptr<Widget> CharacterView::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto c = create<CharacterView>(vm, 0, copyProperties(), name());
  copySettingsTo(*c);
  c->icon_ = icon_;  // the same icon: both views draw one copy of the unit
  c->shown_ = shown_;
  return c;
}

}  // namespace qxn::ui
