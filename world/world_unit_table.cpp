/*
 * Forwards the toolkit's calls to whichever world is current at that moment. Without one, lookups
 * return null and icon changes do nothing; creating an icon needs only the unit.
 */
#include "world/world_unit_table.h"

#include "world/game_world.h"
#include "world/unit.h"
#include "world/unit_icon.h"

namespace qxn::world {

script::Ref WorldUnitTable::findUnit(int32_t type, int32_t id) {
  auto w = GameWorld::instance();
  return w ? w->findUnitByKey(type, id) : nullptr;
}

std::shared_ptr<ui::UnitIcon> WorldUnitTable::createIcon(const script::Ref& unit, int32_t animation) {
  auto source = std::dynamic_pointer_cast<Unit>(unit);
  return source ? UnitIcon::create(source, animation) : nullptr;
}

void WorldUnitTable::addIcon(const std::shared_ptr<ui::UnitIcon>& icon) {
  auto w = GameWorld::instance();
  // The toolkit passes its base type, and an icon that is not this namespace's UnitIcon is
  // silently ignored.
  auto own = std::dynamic_pointer_cast<UnitIcon>(icon);
  if (w && own) w->addIcon(own);
}

void WorldUnitTable::removeIcon(int32_t iconId) {
  if (auto w = GameWorld::instance()) w->removeIcon(iconId);
}

}  // namespace qxn::world
