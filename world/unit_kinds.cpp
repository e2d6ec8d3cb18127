/*
 * Stateless helpers that act on the unit passed in, so different kinds of unit can bind a program,
 * draw in layers and report a target lock in the same way.
 */
#include "world/unit_kinds.h"

#include "script/object.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::world::unit_kinds {

void bindProgram(Unit& unit, const std::u16string& program) {
  if (auto p = script::VMGame::find(program)) unit.bindVm(p->vm());
}

void draw(Unit& unit, gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  unit.drawEffects(g, cameraX, cameraY, true);
  unit.view().draw(g, cameraX, cameraY);
  unit.drawEffects(g, cameraX, cameraY, false);
}

void noticeTargetLock(Unit& unit) {
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  std::shared_ptr<OwnRole> own = world ? world->ownRoleUnit() : nullptr;
  // Compares the objects themselves, not their ids; without a world, an own role or a target
  // nothing matches and nothing is sent.
  if (own && own->target().get() == &unit) unit.gameCommand(Unit::CMD_SELECTED, script::makeInt(1));
}

}  // namespace qxn::world::unit_kinds
