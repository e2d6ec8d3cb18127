#pragma once
// The other unit kinds: other players (type 1), NPCs (types 3, 5 and 6) and map exits (type 99).
#include <cstdint>
#include <memory>
#include <string>

#include "world/unit.h"

namespace qxn::world {

class OtherPlayer : public Unit {
 public:
  OtherPlayer(int32_t id, int32_t uid);
  // With the "game_netplayer" program bound, after 10005 (uid) and 10010.
  static std::shared_ptr<OtherPlayer> create(int32_t id, int32_t uid);
  // Kept when it leaves the view while scripts pin it.
  bool pinned() const { return pinned_; }
  void setPinned(bool v) { pinned_ = v; }
  // Monotonic ms of the last world-view record.
  int64_t lastSeen() const { return lastSeen_; }
  void setLastSeen(int64_t ms) { lastSeen_ = ms; }
  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return true; }

 protected:
  bool pinned_ = false;
  int64_t lastSeen_ = 0;
};

class Npc : public Unit {
 public:
  Npc(int8_t type, int32_t id, int32_t uid);
  // Kinds 3, 5 and 6, with the "game_npc" program bound and its resource "<n>.ctn", after 10005.
  static std::shared_ptr<Npc> create(int8_t kind, int32_t id, int32_t uid, int32_t resource);
  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override;
};

class MapExit : public Unit {
 public:
  MapExit(int32_t index, const std::u16string& name, int32_t param1, int32_t param2);
  // An exit of the exit table's entry, with the "game_exit" program bound when it is loaded.
  static std::shared_ptr<MapExit> create(const std::u16string& name, int32_t param1, int32_t param2, int32_t index);
  int32_t param1() const { return param1_; }
  int32_t param2() const { return param2_; }
  bool inside() const override { return inside_; }
  void setInside(bool v) override { inside_ = v; }
  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return false; }

 protected:
  int32_t param1_ = 0, param2_ = 0;
  bool inside_ = false;
};

}  // namespace qxn::world
