/*
 * Builds a map stage from a layout and stands in for the world behind the map view. A test fills
 * the public fields of FakeWorld and its FakeUnits, lets the view query them through the world
 * interfaces, then reads back what the view left there: draw counts, commands, flags, exits. Most
 * answers come straight from a field, so a test can change one between two calls and the next
 * query sees it.
 */
#pragma once
// Map stages for the map view's suites, benchmark and fuzz target (the package writer is in tools/content); and a
// fake world with fake units, exits and own role that record what the view does to them.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "res/map_package.h"
#include "res/map_stage.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "world/map_units.h"
#include "world/map_view.h"

namespace qxn::test {

// Packs the layout into a package in memory and returns its area 0, so the stage comes through the
// package reader and not from hand-filled structures.
inline std::shared_ptr<res::MapStageData> stageOf(const MapLayout& m) {
  auto pkg = std::make_shared<res::MapPackage>(mapPackage(m));
  return pkg->areaData(0);
}

// ---- the world's side ----

class FakeUnit : public world::MapOwnRole {
 public:
  FakeUnit(int32_t type, int32_t x, int32_t y, std::string name = {}) : type_(type), x_(x), y_(y), name(std::move(name)) {}
  int32_t type() const override { return type_; }
  int32_t uid() const override { return uidValue; }
  int32_t x() const override { return x_; }
  int32_t y() const override { return y_; }
  // A square of 8 centred on the position: a unit at (100, 50) gives {96, 46, 8, 8}.
  world::MapRect pickRect() const override { return {x_ - 4, y_ - 4, 8, 8}; }
  // The frame stands on the position, centred across and with its bottom edge at y: with the
  // default 20 by 40, a unit at (100, 50) gives {90, 10, 20, 40}.
  world::MapRect frameBounds() const override { return {x_ - frameW / 2, y_ - frameH, frameW, frameH}; }
  int32_t mapId() const override { return map; }
  int32_t layer() const override { return layerValue; }
  bool ownedByOwnRole() const override { return ownPet; }
  void draw(gfx::Graphics& g, int32_t cx, int32_t cy) override {
    ++draws;
    // Units that share one log add their names in the order they are drawn, which lets a test
    // check depth order.
    if (log) log->push_back(name);
    // The position is recorded relative to (cx, cy), and only when the target is a
    // RecordingGraphics; with another Graphics the draw is still counted and logged.
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("unit:" + name, {x_ - cx, y_ - cy});
  }
  void setOverLimit(bool v) override { overLimit = v; }
  bool isTargetLocked() const override { return locked; }
  bool scriptFlag() const override { return selectable; }
  bool viewOff() const override { return viewOffValue; }
  int32_t npcValue() const override { return value; }
  bool blocking() const override { return blocks; }
  void setVisible(bool v) override { visible = v; }
  void gameCommand(int32_t c) override { commands.push_back(c); }
  bool inside() const override { return insideValue; }
  void setInside(bool v) override { insideValue = v; }
  bool minimapMarker() const override { return marker; }
  std::vector<int32_t> minimapColours() const override { return colours; }
  std::u16string minimapIconName() const override { return icon; }
  int32_t minimapIconFrame() const override { return iconFrame; }
  // Own role.
  int32_t rangeValue(int set, int index) const override { return ranges[static_cast<size_t>(set * 5 + index)]; }
  // Being a key is what counts: an entry whose value is false still makes the unit a friend.
  bool isFriend(const world::MapUnit& u) const override { return friends.count(&u) != 0; }
  bool isSelectModeOff() const override { return selectModeOff; }
  // Counts each call, even when there was no target to drop.
  void clearTarget() override { target.reset(); ++clears; }
  std::shared_ptr<world::MapUnit> currentTarget() const override { return target; }

  void moveTo(int32_t x, int32_t y) { x_ = x, y_ = y; }

  int32_t type_, x_, y_;
  std::string name;
  int32_t uidValue = 0, map = 7, layerValue = 0, frameW = 20, frameH = 40, value = -1, iconFrame = 0;
  bool ownPet = true, overLimit = false, locked = false, selectable = true, viewOffValue = false, blocks = false;
  bool visible = false, insideValue = false, marker = false, selectModeOff = true;
  std::vector<int32_t> colours, commands;
  std::u16string icon;
  // Two sets of five, one after the other: set 1, index 2 reads slot 7. Set must be 0 or 1 and
  // index 0 to 4.
  std::array<int32_t, 10> ranges{};
  std::map<const world::MapUnit*, bool> friends;
  std::shared_ptr<world::MapUnit> target;
  int draws = 0, clears = 0;
  // Not owned: the vector must outlive the draws of the unit. Null turns the log off.
  std::vector<std::string>* log = nullptr;
};

class FakeWorld : public world::MapViewWorld {
 public:
  const UnitList& units() const override { return unitList; }
  const UnitList& exits() const override { return exitList; }
  const UnitList& transientUnits() const override { return transient; }
  std::shared_ptr<world::MapOwnRole> ownRole() const override { return own; }
  void replaceExits(const std::vector<world::MapExitEntry>& entries) override {
    exitList.clear();
    // The entries are kept whole as well, since the units made below take only param1 and param2,
    // as x and y.
    madeExits = entries;
    for (const auto& e : entries) exitList.push_back(std::make_shared<FakeUnit>(9, e.param1, e.param2, "exit"));
  }
  // As with friends, a uid is pinned by being a key, whatever its value.
  bool isPinned(int32_t uid) const override { return pinned.count(uid) != 0; }
  std::optional<int32_t> questState(int32_t id) const override {
    auto it = quests.find(id);
    // An unlisted quest gives nullopt, which stays distinct from a listed quest in state 0.
    return it == quests.end() ? std::nullopt : std::optional<int32_t>(it->second);
  }
  bool focusing() const override { return focus; }
  int32_t otherPlayerLimit() const override { return playerLimit; }
  int32_t targetSearchRadius() const override { return radius; }
  int32_t targetSlack() const override { return slack; }
  int32_t focusDistance() const override { return focusDistanceValue; }

  // The pointer returned is the one the list holds, so a test can set more fields after adding.
  // Exits, transient units and the own role do not pass through here; they are set in their
  // fields.
  std::shared_ptr<FakeUnit> add(int32_t type, int32_t x, int32_t y, std::string name = {}) {
    auto u = std::make_shared<FakeUnit>(type, x, y, std::move(name));
    unitList.push_back(u);
    return u;
  }

  UnitList unitList, exitList, transient;
  std::shared_ptr<FakeUnit> own;
  std::vector<world::MapExitEntry> madeExits;
  std::map<int32_t, bool> pinned;
  std::map<int32_t, int32_t> quests;
  bool focus = true;
  int32_t playerLimit = 0, radius = 100000, slack = 100000, focusDistanceValue = 0;
};

}  // namespace qxn::test
