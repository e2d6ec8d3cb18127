#pragma once
// Map packages for the map view's suites, benchmark and fuzz target, built from a readable description; and a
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

// A map object kind: one frame of w x h at (dx, dy) from the object's position, shown for each tick count of
// `ticks` (one step each, moved right by the step number), and its blocking boxes (x, y, w, h).
struct ObjectKind {
  int w = 16, h = 16, dx = -8, dy = -16;
  std::vector<int> ticks = {1};
  std::vector<std::array<int, 4>> boxes;
  int image = 0;  // the source image its frame names (the NPC set has one: others are bad references)
};

struct MapLayout {
  int key = 7;
  int cellWidth = 48, cellHeight = 48;
  bool terrain = false;
  int width = -1, height = -1;  // pixels; -1: the grid's size
  std::vector<std::vector<int>> grid;  // tile index bytes, or terrain layer per cell (-1 none)
  // Tile grid: (frame, attribute) per tile index; the tile image set has `tileFrames` frames.
  std::vector<std::pair<int, int>> tileTable = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  int tileFrames = 4;
  // Terrain grid: per layer, the frames' (category, weight) and their attribute bytes.
  std::vector<std::vector<std::pair<int, int>>> terrainLayers;
  std::vector<std::vector<int>> terrainAttributes;
  int32_t seed = 1;
  int base = -1;
  std::vector<ObjectKind> kinds;
  std::array<std::vector<std::array<int, 3>>, 3> layers;  // (kind, x, y)
  std::vector<ExitDesc> exits;
  bool withNpcArchive = true;
  // Fuzzing: changes an entry's bytes (the stage before it is compressed) before it goes into the archive.
  std::function<void(const std::string& entry, Bytes& bytes)> mutate;
};

inline uint32_t fixturePixel(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37) & 0xFF) << 16 | static_cast<uint32_t>((y * 59) & 0xFF) << 8 |
         static_cast<uint32_t>(((x / 8 + y / 8) * 23 + 40) & 0xFF);
}
inline uint32_t fixtureSprite(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 11 + 128) & 0xFF) << 16 | static_cast<uint32_t>((y * 13) & 0xFF) << 8 |
         static_cast<uint32_t>((x * y) & 0xFF);
}

// A packed image set of `frames` frames of w x h side by side on one picture.
inline Bytes stripSet(int frames, int w, int h, uint32_t (*argb)(int, int) = fixturePixel) {
  RebuildZibDesc d;
  for (int i = 0; i < frames; ++i) d.frames.push_back({i * w, 0, w, h});
  d.pngs = {pngOf(std::max(1, frames * w), h, argb)};
  return rebuildZib(d);
}

inline Bytes npcArchive(const std::vector<ObjectKind>& kinds) {
  ByteWriter c;
  c.u16(1 << 14 | static_cast<int>(kinds.size()));
  int x = 0;
  std::vector<std::array<int, 4>> frames;
  for (const auto& k : kinds) {
    c.u8(1);
    uint32_t part = 0u << 27 | static_cast<uint32_t>(frames.size()) << 19 | (static_cast<uint32_t>(k.dx) & 0xFF) << 8 |
                    (static_cast<uint32_t>(k.dy) & 0xFF);
    c.i32(static_cast<int32_t>(part));
    frames.push_back({k.image << 14 | x, 0, k.w, k.h});
    x += k.w;
  }
  c.u8(static_cast<int>(kinds.size()));
  for (size_t i = 0; i < kinds.size(); ++i) {
    c.u8(static_cast<int>(kinds[i].ticks.size()));
    for (size_t s = 0; s < kinds[i].ticks.size(); ++s)
      c.i32(static_cast<int32_t>(static_cast<uint32_t>(i) << 24 | (static_cast<uint32_t>(s) & 0x3FF) << 14 |
                                 static_cast<uint32_t>(kinds[i].ticks[s] & 15)));
  }
  c.u8(1).utf("npc.zib");
  int height = 1;
  for (const auto& k : kinds) height = std::max(height, k.h);
  RebuildZibDesc d;
  d.frames = frames;
  d.pngs = {pngOf(std::max(1, x), height, fixtureSprite)};
  return archive("npc", 2, {{"anim", c.bytes()}, {"npc.zib", rebuildZib(d)}});
}

inline Bytes mapPackage(const MapLayout& m) {
  StageDesc d;
  d.key = m.key;
  int rows = static_cast<int>(m.grid.size()), columns = rows ? static_cast<int>(m.grid[0].size()) : 0;
  d.width = m.width >= 0 ? m.width : columns * m.cellWidth;
  d.height = m.height >= 0 ? m.height : rows * m.cellHeight;
  d.gridKind = m.terrain ? 1 : 0;
  d.seed = m.seed;
  d.base = m.base;
  d.grid = m.grid;
  d.layers = m.layers;
  d.exits = m.exits;
  Bytes stage = stageFile(d);
  if (m.mutate) m.mutate("0.m", stage);
  std::vector<std::pair<std::string, Bytes>> entries = {
      {"0.stg", stageHeader(m.cellWidth, m.cellHeight, m.cellWidth, m.cellHeight, 0, "Area")}, {"0.m", gzip(stage)}};
  if (!m.terrain) {
    entries.push_back({"tile.zib", stripSet(m.tileFrames, m.cellWidth, m.cellHeight)});
    entries.push_back({"tile.ts", pairTable(m.tileTable)});
  }
  for (size_t l = 0; l < m.terrainLayers.size(); ++l) {
    int frames = static_cast<int>(m.terrainLayers[l].size());
    entries.push_back({"l" + std::to_string(l) + ".ldf",
                       terrainSet(stripSet(frames, m.cellWidth, m.cellHeight), m.terrainLayers[l])});
    std::vector<std::pair<int, int>> attrs;
    for (int f = 0; f < frames; ++f)
      attrs.push_back({0, l < m.terrainAttributes.size() && static_cast<size_t>(f) < m.terrainAttributes[l].size()
                              ? m.terrainAttributes[l][static_cast<size_t>(f)]
                              : 0});
    entries.push_back({"l" + std::to_string(l) + ".ts", pairTable(attrs)});
  }
  if (m.withNpcArchive && !m.kinds.empty()) entries.push_back({"npc.anp", npcArchive(m.kinds)});
  std::vector<std::vector<std::array<int, 4>>> boxes;
  for (const auto& k : m.kinds) boxes.push_back(k.boxes);
  entries.push_back({"npc.col", npcCol(boxes)});
  if (m.mutate)
    for (auto& [name, bytes] : entries)
      if (name != "0.m") m.mutate(name, bytes);
  return archive("pkg", 1, entries);
}

inline std::shared_ptr<res::MapStageData> stageOf(const MapLayout& m) {
  auto pkg = std::make_shared<res::MapPackage>(mapPackage(m));
  return pkg->areaData(0);
}

inline std::vector<std::vector<int>> gridOf(int rows, int columns, int value = 0) {
  return std::vector<std::vector<int>>(static_cast<size_t>(rows), std::vector<int>(static_cast<size_t>(columns), value));
}

// ---- the world's side ----

class FakeUnit : public world::MapOwnRole {
 public:
  FakeUnit(int32_t type, int32_t x, int32_t y, std::string name = {}) : type_(type), x_(x), y_(y), name(std::move(name)) {}
  int32_t type() const override { return type_; }
  int32_t uid() const override { return uidValue; }
  int32_t x() const override { return x_; }
  int32_t y() const override { return y_; }
  world::MapRect pickRect() const override { return {x_ - 4, y_ - 4, 8, 8}; }
  world::MapRect frameBounds() const override { return {x_ - frameW / 2, y_ - frameH, frameW, frameH}; }
  int32_t mapId() const override { return map; }
  int32_t layer() const override { return layerValue; }
  bool ownedByOwnRole() const override { return ownPet; }
  void draw(gfx::Graphics& g, int32_t cx, int32_t cy) override {
    ++draws;
    if (log) log->push_back(name);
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
  bool isFriend(const world::MapUnit& u) const override { return friends.count(&u) != 0; }
  bool isSelectModeOff() const override { return selectModeOff; }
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
  std::array<int32_t, 10> ranges{};
  std::map<const world::MapUnit*, bool> friends;
  std::shared_ptr<world::MapUnit> target;
  int draws = 0, clears = 0;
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
    madeExits = entries;
    for (const auto& e : entries) exitList.push_back(std::make_shared<FakeUnit>(9, e.param1, e.param2, "exit"));
  }
  bool isPinned(int32_t uid) const override { return pinned.count(uid) != 0; }
  std::optional<int32_t> questState(int32_t id) const override {
    auto it = quests.find(id);
    return it == quests.end() ? std::nullopt : std::optional<int32_t>(it->second);
  }
  bool focusing() const override { return focus; }
  int32_t otherPlayerLimit() const override { return playerLimit; }
  int32_t targetSearchRadius() const override { return radius; }
  int32_t targetSlack() const override { return slack; }
  int32_t focusDistance() const override { return focusDistanceValue; }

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
