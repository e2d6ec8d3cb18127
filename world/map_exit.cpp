#include "world/map_exit.h"

#include <string>

#include "platform/errors.h"
#include "res/map_stage.h"
#include "script/object.h"
#include "world/game_world.h"
#include "world/unit_kinds.h"
#include "world/unit_view.h"

namespace qxn::world {

MapExit::MapExit(int32_t index, int32_t uid, const std::u16string& name, int32_t first, int32_t second)
    : Unit(MAP_EXIT, index, uid), first_(first), second_(second) {
  Unit::setName(name);
}

std::shared_ptr<MapExit> MapExit::create(const std::u16string& name, int32_t first, int32_t second, int32_t index) {
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  std::shared_ptr<const res::MapStageData> stage = world ? world->stageData() : nullptr;
  const size_t size = stage ? stage->exitUid.size() : 0;
  if (index < 0 || static_cast<size_t>(index) >= size)
    throw IndexError("exit " + std::to_string(index) + " of a table of " + std::to_string(size));
  auto exit = Unit::make<MapExit>(index, int32_t{stage->exitUid[static_cast<size_t>(index)]}, name, first, second);
  unit_kinds::bindProgram(*exit, u"game_exit");
  auto values = script::makeIntArray(2);
  values->data[0] = first;
  values->data[1] = second;
  exit->gameCommand(CMD_CREATED, values);
  exit->gameCommand(CMD_READY, nullptr);
  return exit;
}

void MapExit::update() {
  Unit::update();
  view().update();
}

void MapExit::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  unit_kinds::draw(*this, g, cameraX, cameraY);
}

}  // namespace qxn::world
