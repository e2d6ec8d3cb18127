/*
 * Gives other players, NPCs and map exits their plain unit behaviour. An update advances the unit
 * first and its view second, and drawing goes through one shared helper. Map exits also look up a
 * script program when created.
 */
#include "world/other_units.h"

#include "script/vm_game.h"
#include "world/unit_view.h"

namespace qxn::world {

namespace {
// Paint order makes the layers: effects asked for with true lie under the view's picture, those
// asked for with false lie over it.
void drawUnit(Unit& u, gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  u.drawEffects(g, cameraX, cameraY, true);
  u.view().draw(g, cameraX, cameraY);
  u.drawEffects(g, cameraX, cameraY, false);
}
}  // namespace

OtherPlayer::OtherPlayer(int32_t id, int32_t uid) : Unit(OTHER_PLAYER, id, uid) {}
std::shared_ptr<OtherPlayer> OtherPlayer::create(int32_t id, int32_t uid) { return Unit::make<OtherPlayer>(id, uid); }
void OtherPlayer::update() {
  Unit::update();
  view().update();
}
void OtherPlayer::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) { drawUnit(*this, g, cameraX, cameraY); }

Npc::Npc(int8_t type, int32_t id, int32_t uid) : Unit(type, id, uid) {}
std::shared_ptr<Npc> Npc::create(int8_t kind, int32_t id, int32_t uid, int32_t) {
  return Unit::make<Npc>(kind, id, uid);
}
void Npc::update() {
  Unit::update();
  view().update();
}
void Npc::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) { drawUnit(*this, g, cameraX, cameraY); }
bool Npc::isReady() { return true; }

// The index serves as both id and uid, so a uid lookup for an exit takes its index.
MapExit::MapExit(int32_t index, const std::u16string& name, int32_t param1, int32_t param2)
    : Unit(MAP_EXIT, index, index), param1_(param1), param2_(param2) {
  name_ = name;
}

std::shared_ptr<MapExit> MapExit::create(const std::u16string& name, int32_t param1, int32_t param2, int32_t index) {
  auto exit = Unit::make<MapExit>(index, name, param1, param2);
  // Without the program the exit is still returned, just unbound.
  if (auto program = script::VMGame::find(u"game_exit")) exit->bindVm(program->vm());
  return exit;
}
void MapExit::update() {
  Unit::update();
  view().update();
}
void MapExit::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) { drawUnit(*this, g, cameraX, cameraY); }

}  // namespace qxn::world
