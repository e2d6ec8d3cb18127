#pragma once
// A unit icon and a world unit table for the widget tests: the icon records its draws into a RecordingGraphics;
// the table holds units by (type, id), makes icons for units that have an animation and keeps the icon table.
#include <array>
#include <map>
#include <memory>
#include <utility>

#include "support/recording_graphics.h"
#include "ui/character_view.h"

namespace qxn::test {

struct FakeIcon : script::HostObject, ui::UnitIcon {
  explicit FakeIcon(int32_t id = 0, std::array<int32_t, 4> bounds = {0, 0, 0, 0}) : id(id), bounds(bounds) {}
  void drawAnimation(gfx::Graphics& g, int32_t x, int32_t y) override {
    dynamic_cast<RecordingGraphics&>(g).record("iconAnimation", {x, y});
  }
  void draw(gfx::Graphics& g, int32_t dx, int32_t dy) override {
    dynamic_cast<RecordingGraphics&>(g).record("icon", {dx, dy});
  }
  int32_t iconId() const override { return id; }
  void setPosition(int32_t px, int32_t py) override { x = px, y = py; }
  std::array<int32_t, 4> frameBounds() override { return bounds; }
  void setOverlayVisible(bool v) override { overlay = v; }

  int32_t id, x = 0, y = 0;
  std::array<int32_t, 4> bounds;
  bool overlay = true;
};

// A unit of the table: its animation index decides whether an icon can be made of it (-1: none).
struct FakeUnit : script::HostObject {
  explicit FakeUnit(std::array<int32_t, 4> bounds, bool animated = true) : bounds(bounds), animated(animated) {}
  std::array<int32_t, 4> bounds;
  bool animated;
};

struct FakeUnitTable : ui::UnitTable {
  script::Ref findUnit(int32_t type, int32_t id) override {
    auto it = units.find({type, id});
    return it == units.end() ? nullptr : it->second;
  }
  std::shared_ptr<ui::UnitIcon> createIcon(const script::Ref& unit, int32_t animation) override {
    auto* u = dynamic_cast<FakeUnit*>(unit.get());
    lastAnimation = animation;
    if (!u || !u->animated) return nullptr;
    return std::make_shared<FakeIcon>(++nextIconId, u->bounds);
  }
  void addIcon(const std::shared_ptr<ui::UnitIcon>& icon) override { icons[icon->iconId()] = icon; }
  void removeIcon(int32_t id) override { icons.erase(id); }

  std::map<std::pair<int32_t, int32_t>, script::Ref> units;
  std::map<int32_t, std::shared_ptr<ui::UnitIcon>> icons;
  int32_t nextIconId = 100, lastAnimation = -1;
};

}  // namespace qxn::test
