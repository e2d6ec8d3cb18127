#pragma once
// What the unit suites share: the world fixture's kind programs, units of a test kind, effect players that record where they are drawn, a map view that
// records its animation overlays, and small animation sets. Header only.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/ctn_fixture.h"
#include "script/object.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/recording_graphics.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::test {

// The world fixture's kind programs, with the commands of all their "GameCommand" calls in order.
class UnitPrograms : public WorldFixture {
 public:
  static std::shared_ptr<script::ScriptVM> vmOf(const std::u16string& name) {
    auto program = script::VMGame::find(name);
    return program ? program->vm() : nullptr;
  }
  std::vector<int32_t> commands() const {
    std::vector<int32_t> out;
    for (const WorldCall& c : calls())
      if (c.function == "GameCommand") out.push_back(c.number);
    return out;
  }
};

// A unit of a test kind, drawn as every kind draws; its frame bounds may be fixed.
class ProbeUnit : public world::Unit {
 public:
  ProbeUnit(int8_t type, int32_t id, int32_t uid) : Unit(type, id, uid) {}
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override {
    drawEffects(g, cameraX, cameraY, true);
    view().draw(g, cameraX, cameraY);
    drawEffects(g, cameraX, cameraY, false);
  }
  bool isReady() override { return ready; }
  world::MapRect frameBounds() const override { return bounds ? *bounds : Unit::frameBounds(); }
  void update() override {
    Unit::update();
    view().update();
  }
  bool ready = true;
  std::optional<world::MapRect> bounds;
};

// An effect player that records each draw as "effect"(x, y) and each frame as "frame0"(frame, x, y), stamped
// with the clip of the moment.
class DrawnPlayer : public res::AnimationPlayer {
 public:
  explicit DrawnPlayer(std::string name) : AnimationPlayer(std::move(name)) {}
  void draw(gfx::Graphics& g, int x, int y) override {
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("effect", {x, y}, this);
  }
  void drawFrame(gfx::Graphics& g, int frame, int x, int y) override {
    if (!isPlaying()) return;
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("frame0", {frame, x, y}, this);
  }
};

// A map view of nothing that keeps the animation overlays handed to it.
class OverlayMapView : public world::MapView {
 public:
  struct Overlay {
    const res::AnimationPlayer* player;
    int32_t x, y;
    bool upper;
  };
  void addAnimationOverlay(std::shared_ptr<res::AnimationPlayer> player, int32_t x, int32_t y, bool upper) override {
    overlays.push_back({player.get(), x, y, upper});
  }
  std::vector<Overlay> overlays;
};

// A set of `count` animations, animation a one step of frame 0 lasting ticks + a ticks, bounds of frame 0 only.
inline std::shared_ptr<res::AnimationSet> tickSet(int ticks, int count = 1) {
  res::CtnDesc d;
  d.frames = {{{res::v1Part(0, 0, 0, 0, 0), 0}}};
  for (int a = 0; a < count; ++a) d.anims.push_back({res::stepWord(0, 0, 0, ticks + a)});
  return std::make_shared<res::AnimationSet>(std::nullopt, res::ctn(d));
}

inline std::shared_ptr<res::AnimationPlayer> boundPlayer(const std::string& name, int ticks = 3, int count = 1) {
  auto p = std::make_shared<res::AnimationPlayer>(name);
  p->setAnimationSet(tickSet(ticks, count));
  return p;
}

}  // namespace qxn::test
