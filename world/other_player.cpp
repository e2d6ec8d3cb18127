/*
 * Keeps another player's unit alive for as long as world-view records keep arriving. A record
 * refreshes the monotonic stamp, and the tick compares that stamp with the time-out, then queues
 * the unit for removal. A pin suspends the check, and releasing it out of view removes the unit
 * directly.
 */
#include "world/other_player.h"

#include "script/object.h"
#include "world/game_world.h"
#include "world/unit_kinds.h"
#include "world/unit_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {

OtherPlayer::OtherPlayer(int32_t id, int32_t uid)
    : Unit(OTHER_PLAYER, id, uid), lastSeen_(WorldClock::current().monoMillis()) {}

std::shared_ptr<OtherPlayer> OtherPlayer::create(int32_t id, int32_t uid) {
  auto player = Unit::make<OtherPlayer>(id, uid);
  unit_kinds::bindProgram(*player, u"game_netplayer");
  player->gameCommand(CMD_CREATED, script::makeInt(uid));
  player->gameCommand(CMD_READY, nullptr);
  // Stamped after the two commands, so the time they take does not count as silence.
  player->markSeen();
  return player;
}

void OtherPlayer::markSeen() { lastSeen_ = WorldClock::current().monoMillis(); }

void OtherPlayer::setTargetLocked(bool v) {
  Unit::setTargetLocked(v);
  unit_kinds::noticeTargetLock(*this);
}

void OtherPlayer::setPinned(bool v) {
  pinned_ = v;
  if (v || !outOfView_) return;
  if (auto world = GameWorld::instance()) world->removeUnit(shared_from_this(), false);
}

void OtherPlayer::update() {
  Unit::update();
  view().update();
  layoutFollowers();
  // Queued once: a player whose animation still plays waits in the removals, and its hook must run once.
  if (pinned_ || timedOut_ || wasRemoved()) return;
  const int64_t silent = WorldClock::current().monoMillis() - lastSeen_;
  // Silence equal to the time-out still keeps the player: at 5000 ms it stays, at 5001 it goes.
  if (silent <= WorldSettings::otherPlayerTimeoutMs.load()) return;
  std::shared_ptr<GameWorld> world = GameWorld::instance();
  if (!world) return;
  // Set once a world is found; without one, the next tick tries again.
  timedOut_ = true;
  world->removeUnitLater(shared_from_this());
}

void OtherPlayer::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  unit_kinds::draw(*this, g, cameraX, cameraY);
}

}  // namespace qxn::world
