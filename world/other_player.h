#pragma once
// Another player near the own role (type 1), bound to "game_netplayer". It leaves the world when no world-view
// record has come for longer than the script-set time-out, unless scripts pin it.
#include <cstdint>
#include <memory>

#include "world/unit.h"

namespace qxn::world {

class OtherPlayer : public Unit {
 public:
  OtherPlayer(int32_t id, int32_t uid);
  // With the "game_netplayer" program bound, after 10005 (uid) and 10010; last seen now.
  static std::shared_ptr<OtherPlayer> create(int32_t id, int32_t uid);

  void setTargetLocked(bool v) override;
  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return true; }

  // Clearing the pin while out of view removes the player from the world at once.
  virtual void setPinned(bool v);
  virtual bool isPinned() const { return pinned_; }
  bool pinned() const { return isPinned(); }
  // The map view's over-limit flag (beyond the other-player drawing limit), for the scripts.
  virtual bool auxFlag() const { return auxFlag_; }
  void setOverLimit(bool v) override { auxFlag_ = v; }

  // Monotonic ms of the last world-view record for this player.
  int64_t lastSeen() const { return lastSeen_; }
  void setLastSeen(int64_t ms) { lastSeen_ = ms; }
  // A world-view record came now.
  void markSeen();
  // Queued for removal by the time-out.
  bool timedOut() const { return timedOut_; }

 protected:
  bool pinned_ = false;
  bool auxFlag_ = false;
  int64_t lastSeen_ = 0;
  bool timedOut_ = false;
};

}  // namespace qxn::world
