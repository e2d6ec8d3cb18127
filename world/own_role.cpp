#include "world/own_role.h"

#include "platform/errors.h"
#include "script/vm_game.h"
#include "world/unit_view.h"

namespace qxn::world {

OwnRole::OwnRole(int32_t id) : Unit(OWN_ROLE, id, id) {}

std::shared_ptr<OwnRole> OwnRole::create(int32_t id, const std::u16string& name) {
  auto program = script::VMGame::find(u"game_role");
  if (!program || !program->vm()) throw StateError("no program game_role");
  auto role = Unit::make<OwnRole>(id);
  role->setName(name);
  role->bindVm(program->vm());
  role->gameCommand(CMD_CREATED, script::makeInt(id));
  role->gameCommand(CMD_READY, nullptr);
  return role;
}

void OwnRole::setTarget(const std::shared_ptr<Unit>& target) { target_ = target; }
void OwnRole::clearTarget() { target_.reset(); }
std::shared_ptr<MapUnit> OwnRole::currentTarget() const { return target_.lock(); }
void OwnRole::selectNearestTarget() {}
int32_t OwnRole::rangeValue(int, int) const { return 0; }
bool OwnRole::isFriend(const MapUnit&) const { return false; }
bool OwnRole::isSelectModeOff() const { return false; }
void OwnRole::update() {
  Unit::update();
  view().update();
}
void OwnRole::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  drawEffects(g, cameraX, cameraY, true);
  view().draw(g, cameraX, cameraY);
  drawEffects(g, cameraX, cameraY, false);
}

}  // namespace qxn::world
