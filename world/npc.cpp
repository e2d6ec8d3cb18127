#include "world/npc.h"

#include <string>

#include "res/animation_player.h"
#include "script/object.h"
#include "script/vm_game.h"
#include "world/unit_kinds.h"
#include "world/unit_view.h"

namespace qxn::world {

namespace {
std::string resourceOf(int32_t n) { return std::to_string(n) + ".ctn"; }
}  // namespace

Npc::Npc(int8_t type, int32_t id, int32_t uid) : Unit(type, id, uid) {}

std::shared_ptr<Npc> Npc::create(int8_t kind, int32_t id, int32_t uid, int32_t resource) {
  auto npc = Unit::make<Npc>(kind, id, uid);
  unit_kinds::bindProgram(*npc, u"game_npc");
  npc->gameCommand(CMD_CREATED, script::makeInt(uid));
  npc->resourceName_ = resourceOf(resource);
  return npc;
}

void Npc::setTargetLocked(bool v) {
  Unit::setTargetLocked(v);
  unit_kinds::noticeTargetLock(*this);
}

void Npc::setResource(int32_t n) {
  resourceName_ = resourceOf(n);
  gameCommand(CMD_READY, nullptr);
}

bool Npc::isReady() { return !resourceName_.empty() && view().hasAnimation(resourceName_); }

int32_t Npc::animationCount() const {
  if (resourceName_.empty()) return 0;
  std::shared_ptr<res::AnimationPlayer> player = view().animation(resourceName_);
  // a player still waiting for its set has no count yet
  return player && player->animationSet() ? player->animationCount() : 0;
}

void Npc::update() {
  if (readyPending_) {
    readyPending_ = false;
    gameCommand(CMD_READY, nullptr);
  }
  Unit::update();
  view().update();
}

void Npc::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  if (!drawnOnce_) {
    drawnOnce_ = true;
    // The paint runs on the GL thread while the game thread waits; unit commands belong to the game thread.
    if (script::VMGame::onGameThread()) {
      gameCommand(CMD_READY, nullptr);
    } else {
      readyPending_ = true;
    }
  }
  unit_kinds::draw(*this, g, cameraX, cameraY);
}

}  // namespace qxn::world
