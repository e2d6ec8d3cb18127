#include "world/world_unit_table.h"

#include "world/game_world.h"
#include "world/unit.h"
#include "world/unit_icon.h"

namespace qxn::world {

script::Ref WorldUnitTable::findUnit(int32_t type, int32_t id) {
  auto w = GameWorld::instance();
  return w ? w->findUnitByKey(type, id) : nullptr;
}
std::shared_ptr<ui::UnitIcon> WorldUnitTable::createIcon(const script::Ref&, int32_t) { return nullptr; }
void WorldUnitTable::addIcon(const std::shared_ptr<ui::UnitIcon>&) {}
void WorldUnitTable::removeIcon(int32_t iconId) {
  if (auto w = GameWorld::instance()) w->removeIcon(iconId);
}

}  // namespace qxn::world
