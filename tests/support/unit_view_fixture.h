#pragma once
// What the unit view's and mover's suites, fuzz target and benchmark stand a view on: a unit of any type that
// draws its view, animation sets whose animations have known bounds and record their steps, a plate image set of
// known frame sizes, a map view that records the overlays and answers the grid sweeps, and a world whose step
// probes go to that map view. Header only: the users link the world library and the recording Graphics.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::test {

// A unit of the given type whose draw is its view's, whose direction mode is told, and whose icon values resolve
// through `resolve` when set (else through the unit's own script).
class ViewTestUnit : public world::Unit {
 public:
  ViewTestUnit(int8_t type, int32_t id, int32_t uid) : Unit(type, id, uid) {}
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override { view().draw(g, cameraX, cameraY); }
  bool isReady() override { return ready; }
  int32_t resolveValue(int32_t command, int32_t value) override {
    resolved.push_back({command, value});
    return resolve ? resolve(value) : Unit::resolveValue(command, value);
  }
  void setBarValues(int32_t hp, int32_t hpMax, int32_t mp, int32_t mpMax) {
    hp_ = hp;
    hpMax_ = hpMax;
    mp_ = mp;
    mpMax_ = mpMax;
  }
  void setDeadFlag(bool v) { dead_ = v; }

  bool ready = true;
  std::function<int32_t(int32_t)> resolve;
  std::vector<std::array<int32_t, 2>> resolved;
};

inline std::shared_ptr<ViewTestUnit> makeViewUnit(int8_t type, int32_t uid = 1) {
  return world::Unit::make<ViewTestUnit>(type, uid, uid);
}

// `count` animations of one step lasting `ticks` ticks, without image sets. Animation a has bounds `bounds` moved
// right by a; its steps draw as "step"(animation, tick, x, y) on a recording Graphics.
class UnitAnimations : public res::AnimationSet {
 public:
  UnitAnimations(int count, std::array<int32_t, 4> bounds, int ticks = 2)
      : AnimationSet(std::nullopt, bytesOf(count, ticks)), bounds_(bounds) {}
  std::array<int32_t, 4> animationBounds(int32_t a) override {
    return {bounds_[0] + a, bounds_[1], bounds_[2], bounds_[3]};
  }
  void drawStepWithOverrides(gfx::Graphics& g, int animation, int tick, int x, int y, const Overrides&,
                             const ImageSets&) override {
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("step", {animation, tick, x, y}, this);
  }

  static Bytes bytesOf(int count, int ticks) {
    ByteWriter w;
    w.u16(1 << 14 | 1).u8(0).u8(count);
    for (int a = 0; a < count; ++a) w.u8(1).i32(ticks & 0xF);
    w.u8(0);
    return w.bytes();
  }

 private:
  std::array<int32_t, 4> bounds_;
};

// A playing player bound to a set of `count` animations of the given bounds.
inline std::shared_ptr<res::AnimationPlayer> playingPlayer(const std::string& name, int count = 40,
                                                           std::array<int32_t, 4> bounds = {-10, -40, 20, 40}) {
  auto p = std::make_shared<res::AnimationPlayer>(name);
  p->setAnimationSet(std::make_shared<UnitAnimations>(count, bounds));
  p->setPlaying(true);
  return p;
}

// Frame f is widths[f] x heights[f]; frames draw as "frame"(frame, x, y, transform, anchor).
class PlateImageSet : public res::ImageSet {
 public:
  PlateImageSet(std::vector<int32_t> widths, std::vector<int32_t> heights)
      : ImageSet(onePixel()), widths_(std::move(widths)), heights_(std::move(heights)) {}
  int32_t frameWidth(int32_t f) override { return widths_.at(static_cast<size_t>(f)); }
  int32_t frameHeight(int32_t f) override { return heights_.at(static_cast<size_t>(f)); }
  void drawFrameAnchored(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor) override {
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("frame", {frame, x, y, transform, anchor}, this);
  }

 private:
  static const Bytes& onePixel() {
    static const Bytes png = pngOf(1, 1, [](int, int) -> uint32_t { return 0xFF000000u; });
    return png;
  }
  std::vector<int32_t> widths_, heights_;
};

// A map view of nothing that records the overlays it is handed and answers the grid sweeps with `sweep`
// (the step itself when unset), counting them.
class RecordingMapView : public world::MapView {
 public:
  struct Overlay {
    std::string kind;  // "text", "image", "lines"
    std::u16string text;
    std::vector<int32_t> args;
    bool upper = false;
  };
  void addTextOverlay(std::u16string text, int32_t x, int32_t y, int32_t colour, int32_t outlineColour,
                      int32_t anchor, bool outlined, bool upper) override {
    overlays.push_back({"text", std::move(text), {x, y, colour, outlineColour, anchor, outlined ? 1 : 0}, upper});
  }
  void addImageOverlay(std::shared_ptr<res::ImageSet>, int32_t frame, int32_t x, int32_t y, int32_t anchor,
                       bool upper) override {
    overlays.push_back({"image", {}, {frame, x, y, anchor}, upper});
  }
  void addStringListOverlay(std::vector<std::optional<std::u16string>> lines, int32_t x, int32_t y,
                            bool upper) override {
    Overlay o{"lines", {}, {x, y}, upper};
    for (const auto& l : lines) o.text += (l ? *l : u"<none>") + u"|";
    overlays.push_back(std::move(o));
  }
  int32_t sweepAgainstGrid(int32_t toX, int32_t toY, int32_t width, int32_t height, int32_t direction, int32_t step,
                           int32_t x, int32_t y, int32_t limit) const override {
    sweeps.push_back({toX, toY, width, height, direction, step, x, y, limit});
    return sweep ? sweep(direction, step) : step;
  }

  std::vector<Overlay> overlays;
  // (direction, step) -> the distance allowed.
  std::function<int32_t(int32_t, int32_t)> sweep;
  mutable std::vector<std::array<int32_t, 9>> sweeps;
};

// A world whose step probes are its map view's grid sweeps alone (no map edge, no units).
class ProbeWorld : public world::GameWorld {
 public:
  int32_t allowedStep(int32_t boxX, int32_t boxY, int32_t boxW, int32_t boxH, int32_t direction, int32_t step,
                      int32_t x, int32_t y) override {
    if (!mapView()) return 0;
    return mapView()->sweepAgainstGrid(boxX, boxY, boxW, boxH, direction, step, x, y, step);
  }
};

// Installs a probe world with a recording map view as the world instance for its lifetime.
struct InstalledProbeWorld {
  std::shared_ptr<ProbeWorld> world = std::make_shared<ProbeWorld>();
  std::shared_ptr<RecordingMapView> view = std::make_shared<RecordingMapView>();
  InstalledProbeWorld() {
    world->setMapView(view);
    world::GameWorld::setInstance(world);
  }
  ~InstalledProbeWorld() { world::GameWorld::setInstance(nullptr); }
  InstalledProbeWorld(const InstalledProbeWorld&) = delete;
  InstalledProbeWorld& operator=(const InstalledProbeWorld&) = delete;
};

}  // namespace qxn::test
