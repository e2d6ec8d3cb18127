/*
 * Builds the view of one map stage, keeps a sorted list of what is visible and paints it.
 * construct turns stage and package into cells, objects, exits, collision and minimap, logging
 * failures instead of passing them on; attach then links a world and hands it the exits. update
 * collects and sorts the visible entries, and draw paints backdrop, ground, effects, that list and
 * the overlays, so update has to come first for the list to match the camera. release and restore
 * drop and rebuild the terrain grid and the minimap. The object animations and the map picture are
 * shared by the process behind one mutex.
 */
#include "world/map_view.h"

#include <algorithm>
#include <limits>

#include "core/game_util.h"
#include "core/world_frame.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/map_package.h"
#include "res/map_stage.h"

namespace qxn::world {
namespace {

std::mutex gStaticsMutex;
std::shared_ptr<res::AnimationSet> gObjectAnimations;
// The package the NPC animations came from.
std::weak_ptr<const res::MapPackage> gAnimationsPackage;
std::shared_ptr<gfx::Image> gMapPicture;

int32_t frameWidth() { return core::WorldFrame::width.load(); }
int32_t frameHeight() { return core::WorldFrame::height.load(); }

// Saturates instead of wrapping: the results serve as sort keys and rectangles, and a wrapped key
// would jump to the other end of the list.
int32_t clampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool visible(const MapRect& r, int32_t cx, int32_t cy, int32_t w, int32_t h) {
  return core::GameUtil::rectsOverlap(r[0], r[1], r[2], r[3], cx, cy, w, h);
}

// Keys are y then x for draw entries, with a layer bias for objects, and a distance with 0 for
// targets.
bool entryGreater(const MapView::Entry& a, const MapView::Entry& b) {
  return a.key > b.key || (a.key == b.key && a.key2 > b.key2);
}

}  // namespace

MapView::MapView() { released_ = false; }

MapView::MapView(std::shared_ptr<const res::MapStageData> stage, ByteSource bytes) : stage_(std::move(stage)) {
  construct(std::move(bytes));
}

MapView::~MapView() = default;

// Prints each distinct text once while fewer than 64 are remembered. After that a new text is
// still printed but not stored, so it can repeat.
void MapView::logOnce(const std::string& what) {
  if (std::find(logged_.begin(), logged_.end(), what) != logged_.end()) return;
  if (logged_.size() < 64) logged_.push_back(what);
  platform::Log::out().println("[MAPVIEW] stage=" + std::to_string(stageKey_) + " " + what);
}

// Failures cost as little as possible: ground errors lose the ground, animation or box errors
// leave objects that draw or block nothing, and the outer catch ends the build with what exists so
// far. The steps are ordered by need, cell size and grid first, then ground, animations and boxes,
// and last the tables and lists sized from them.
void MapView::construct(ByteSource bytes) {
  bytes_ = std::move(bytes);
  try {
    if (!stage_) throw NullError("no stage");
    stageKey_ = stage_->stageKey;
    mapWidth_ = stage_->mapWidth;
    mapHeight_ = stage_->mapHeight;
    terrainMode_ = stage_->terrainMode;
    const auto& package = stage_->package;
    if (!package) throw NullError("stage without package");
    if (terrainMode_ == 0) {
      cellWidth_ = package->tileWidth;
      cellHeight_ = package->tileHeight;
    } else if (terrainMode_ == 1) {
      cellWidth_ = package->terrainCellWidth;
      cellHeight_ = package->terrainCellHeight;
    } else {
      throw FormatError("grid kind " + std::to_string(terrainMode_));
    }
    if (cellWidth_ < 1 || cellHeight_ < 1) throw FormatError("cell size below 1");
    if (stage_->cellGrid.empty() || stage_->cellGrid[0].empty()) throw ArgumentError("stage without rows");
    rows_ = static_cast<int32_t>(stage_->cellGrid.size());
    // The first row sets the column count for the whole grid.
    columns_ = static_cast<int32_t>(stage_->cellGrid[0].size());
    // Ground content: a failure here leaves the view without ground but with its objects and collision.
    try {
      if (terrainMode_ == 0) {
        tiles_ = package->tileImageSet();
        auto table = package->tileAttributes();
        tileCells_.reserve(static_cast<size_t>(rows_));
        for (const auto& row : stage_->cellGrid) {
          // Longer rows are cut and shorter ones padded with tile 0, so each stored row can be
          // indexed with a column below columns_.
          std::vector<uint8_t> cells(static_cast<size_t>(columns_), 0);
          for (size_t c = 0; c < cells.size() && c < row.size(); ++c) cells[c] = static_cast<uint8_t>(row[c]);
          tileCells_.push_back(std::move(cells));
        }
        int frames = tiles_ ? tiles_->frameCount() : 0;
        // Covers the whole range of a byte, so a cell value can index these tables unchecked.
        // Values past the package's tables keep frame -1.
        for (int i = 0; i < 256; ++i) {
          tileFrame_[i] = -1;
          auto n = static_cast<size_t>(i);
          if (n < table.second.size()) {
            tileAttribute_[i] = static_cast<uint8_t>(table.second[n]);
            // The top two attribute bits are the transform, 0 to 3: 0xC6 >> 6 is 3.
            tileTransform_[i] = tileAttribute_[i] >> 6;
          }
          if (n < table.first.size()) {
            int frame = static_cast<uint8_t>(table.first[n]);
            // Without a tile set frames is 0, so the first test fails and tiles_ is not
            // dereferenced.
            if (frame < frames && tiles_->frameDrawable(frame)) tileFrame_[i] = frame;
          }
        }
        bool bad = false;
        for (const auto& row : tileCells_)
          for (uint8_t c : row)
            if (tileFrame_[c] < 0) bad = true;
        if (bad) logOnce("tile without a frame in the tile set: drawn as nothing");
      } else {
        terrainSets_ = package->terrainTileSets();
        terrainAttributes_ = package->allLayerAttributes();
        // A cell's slot names frames 0..30 of a set: those a draw would not find stay unmarked.
        for (const auto& s : terrainSets_) {
          uint32_t mask = 0;
          for (int f = 0; s && f < 31; ++f)
            if (s->frameDrawable(f)) mask |= uint32_t{1} << f;
          // A null set still adds its mask of 0, which keeps terrainFrames_ parallel to
          // terrainSets_.
          terrainFrames_.push_back(mask);
        }
        terrainGrid_ = stage_->buildTerrainGrid(terrainSets_);
      }
    } catch (const std::exception& e) {
      // Half-built ground is thrown away, so hasGround answers false.
      tiles_.reset();
      tileCells_.clear();
      terrainGrid_.clear();
      logOnce(std::string("ground not built: ") + e.what());
    }
    released_ = false;
    // NPC animations and boxes: a package without them has objects that draw and block nothing.
    std::string noAnimations;
    {
      // The lock is held during loading, so another view being built from the same package waits
      // and reuses the result.
      std::lock_guard lock(gStaticsMutex);
      // The loader below this floor cannot raise the flag itself: a package other than the last one counts too.
      bool samePackage = !gAnimationsPackage.expired() && !gAnimationsPackage.owner_before(package) &&
                         !package.owner_before(gAnimationsPackage);
      // owner_before compares ownership, not addresses: when neither pointer orders before the
      // other, both share one owner. A new package that happens to reuse an old address is
      // therefore not mistaken for it.
      if (reloadObjectAnimations.load() || !samePackage) {
        gObjectAnimations.reset();
        // Noted before loading, so a package whose load fails is not tried again for each new
        // view; it takes the reload flag or another package to load again.
        gAnimationsPackage = package;
        try {
          gObjectAnimations = package->npcAnimations();
        } catch (const std::exception& e) {
          noAnimations = e.what();
        }
        reloadObjectAnimations = false;
      }
      // The view keeps its own reference, so it goes on with these animations when a later view
      // replaces the shared ones.
      animations_ = gObjectAnimations;
    }
    try {
      objectBoxes_ = package->npcBoxes();
    } catch (const std::exception& e) {
      noAnimations += noAnimations.empty() ? e.what() : std::string(", ") + e.what();
    }
    // Needs animations_ and objectBoxes_ from above and fills objects_ and exitTable_, whose sizes
    // the lists below depend on.
    buildTables();
    if (!noAnimations.empty() && !(objects_[0].empty() && objects_[1].empty() && objects_[2].empty()))
      logOnce("objects without NPC animations or boxes: " + noAnimations);
    size_t objects = objects_[0].size() + objects_[1].size() + objects_[2].size();
    // The 100 are spare room for units; ensureCapacity and pushEntry enlarge the list when that is
    // not enough.
    drawList_.assign(exitTable_.size() + objects + 100, Entry{});
    primaryTargets_.assign(exitTable_.size() + 100, Entry{});
    secondaryTargets_.assign(exitTable_.size() + 100, Entry{});
    halfCellWidth_ = cellWidth_ >> 1;
    halfCellHeight_ = cellHeight_ >> 1;
    // Collision works on half cells: 40 columns of 32 pixels become 80 of 16.
    collisionColumns_ = 2 * columns_;
    collisionRows_ = 2 * rows_;
    buildCollision();
    layoutViewport();
    if (mapWidth_ < frameWidth() || mapHeight_ < frameHeight()) loadPatchImage();
  } catch (const std::exception& e) {
    released_ = false;
    logOnce(std::string("view stopped early: ") + e.what());
  }
  // Last, so that bad minimap tables never cost the view its collision.
  if (columns_ > 0 && rows_ > 0) buildMinimap();
  // Outside the try, so the frame size is recorded even when the view stopped early.
  viewFrameWidth = frameWidth();
  viewFrameHeight = frameHeight();
}

void MapView::buildTables() {
  int animationCount = animations_ ? animations_->animationCount() : 0;
  kindBounds_.assign(static_cast<size_t>(animationCount), MapRect{0, 0, 0, 0});
  kindDuration_.assign(static_cast<size_t>(animationCount), 0);
  // Package data: a kind whose animation names a frame or image its sets lack draws nothing, checked here once so
  // that no draw of the paint can fail on it.
  std::vector<bool> drawable(static_cast<size_t>(animationCount), false);
  for (int k = 0; k < animationCount; ++k) {
    // One try per kind: a bad animation costs just its own kind, whose drawable flag stays false.
    try {
      kindBounds_[static_cast<size_t>(k)] = animations_->animationBounds(k);
      kindDuration_[static_cast<size_t>(k)] = animations_->durationOf(k);
      drawable[static_cast<size_t>(k)] = animations_->animationDrawable(k);
      if (!drawable[static_cast<size_t>(k)])
        logOnce("NPC animation refers to frames its image sets lack: drawn as nothing");
    } catch (const std::exception& e) {
      logOnce(std::string("animation bounds: ") + e.what() + ": drawn as nothing");
    }
  }
  const res::MapStageData::Layer* layers[3] = {&stage_->layer1, &stage_->layer2, &stage_->layer3};
  bool badKind = false, noBoxes = false;
  for (int l = 0; l < 3; ++l) {
    const auto& rows = *layers[l];
    // The four arrays are read in parallel, so the shortest sets the count: lengths 10, 10, 9 and
    // 10 give 9 objects.
    size_t n = std::min({rows[0].size(), rows[1].size(), rows[2].size(), rows[3].size()});
    objects_[static_cast<size_t>(l)].reserve(n);
    for (size_t i = 0; i < n; ++i) {
      MapObject o{rows[0][i], rows[1][i], rows[2][i], rows[3][i], false};
      bool known = o.kind >= 0 && o.kind < animationCount;
      if (!known) badKind = true;
      // valid promises a kind that is in range for kindBounds_ and kindDuration_; objectBounds and
      // the drawing code index by it without another check.
      o.valid = known && drawable[static_cast<size_t>(o.kind)];
      // The third layer is left out, so a missing box there is not logged.
      if (l < 2 && (o.kind < 0 || static_cast<size_t>(o.kind) >= objectBoxes_.size())) noBoxes = true;
      objects_[static_cast<size_t>(l)].push_back(o);
    }
  }
  if (badKind) logOnce("object kind without an NPC animation: drawn as nothing");
  if (noBoxes) logOnce("object kind without NPC boxes: blocks nothing");
  size_t exits = std::min({stage_->exitName.size(), stage_->exitParam1.size(), stage_->exitParam2.size()});
  for (size_t i = 0; i < exits; ++i)
    exitTable_.push_back({stage_->exitName[i], stage_->exitParam1[i], stage_->exitParam2[i], static_cast<int32_t>(i)});
}

std::vector<MapExitEntry> MapView::exitEntries() const { return exitTable_; }

// Passing null unlinks the view. Otherwise the world's exit list is replaced by this stage's
// table.
void MapView::attach(const std::shared_ptr<MapViewWorld>& world) {
  world_ = world;
  if (world) world->replaceExits(exitTable_);
}

bool MapView::hasGround() const { return terrainMode_ == 0 ? !tileCells_.empty() : !terrainGrid_.empty(); }

// ---- statics ----

std::shared_ptr<gfx::Image> MapView::mapPicture() {
  std::lock_guard lock(gStaticsMutex);
  return gMapPicture;
}

void MapView::setMapPicture(std::shared_ptr<gfx::Image> picture) {
  std::lock_guard lock(gStaticsMutex);
  gMapPicture = std::move(picture);
}

std::shared_ptr<res::AnimationSet> MapView::objectAnimations() {
  std::lock_guard lock(gStaticsMutex);
  return gObjectAnimations;
}

// One table for the process, made on first use: effects outlive the view that added them and are
// drawn by whichever view paints.
core::OrderedMap<int32_t, std::shared_ptr<MapEffect>>& MapView::effects() {
  static core::OrderedMap<int32_t, std::shared_ptr<MapEffect>> table;
  return table;
}

void MapView::resetStaticsForTests() {
  {
    std::lock_guard lock(gStaticsMutex);
    gObjectAnimations.reset();
    gAnimationsPackage.reset();
    gMapPicture.reset();
  }
  viewFrameWidth = 0;
  viewFrameHeight = 0;
  // Raised so that the next view loads its animations again.
  reloadObjectAnimations = true;
  animateObjects = true;
  hideForeignPets = false;
  minimapShown = false;
  latencyLevel = 1;
  mapPictureScaleNum = 1;
  mapPictureScaleDen = 1;
  scriptFlag = false;
  for (auto& v : scriptInts) v = 0;
  effects().clear();
  setMinimapTables({}, {});
}

// ---- capacity, draw list, sort ----

void MapView::ensureCapacity() {
  auto w = world();
  size_t units = w ? w->units().size() : 0;
  size_t transient = w ? w->transientUnits().size() : 0;
  size_t exits = exitTable_.size();
  size_t objects = objects_[0].size() + objects_[1].size() + objects_[2].size();
  size_t drawNeed = exits + objects + units + transient + 2;
  // assign discards the old entries, which suits update: it calls buildDrawList next, and that
  // starts from length 0.
  if (drawList_.size() < drawNeed) drawList_.assign(drawNeed, Entry{});
  size_t targetNeed = units + 2 + exits;
  // Both target lists are resized together and receive the same pushes, so the size of one stands
  // for both.
  if (primaryTargets_.size() < targetNeed) {
    primaryTargets_.assign(targetNeed, Entry{});
    secondaryTargets_.assign(targetNeed, Entry{});
  }
}

// length counts the used entries, while the vector's size is just room. Taking the larger of
// doubling and length + 16 lets an empty list grow too, from 0 to 16.
void MapView::pushEntry(std::vector<Entry>& list, size_t& length, Entry e) {
  if (length >= list.size()) list.resize(std::max<size_t>(list.size() * 2, length + 16));
  list[length++] = e;
}

// Shell sort in place, ascending. Entries equal in both keys may change places. The gaps are
// walked down to index 0, and the result is sorted just when the last gap is 1.
void MapView::sortEntries(std::span<Entry> entries) {
  int64_t n = static_cast<int64_t>(entries.size());
  int k = 17;
  // Picks the starting gap by list length: for 90 entries it is the first one above 10 from index
  // 7 on. Index 17 is used when none of these qualifies.
  for (int i = 7; i <= 16; ++i)
    if (shellGaps[static_cast<size_t>(i)] > n / 9) {
      k = i;
      break;
    }
  for (; k >= 0; --k) {
    int64_t d = shellGaps[static_cast<size_t>(k)];
    for (int64_t j = d; j < n; ++j) {
      Entry lifted = entries[static_cast<size_t>(j)];
      int64_t i = j;
      // Greater entries move up by one gap until the lifted entry fits.
      while (i >= d && entryGreater(entries[static_cast<size_t>(i - d)], lifted)) {
        entries[static_cast<size_t>(i)] = entries[static_cast<size_t>(i - d)];
        i -= d;
      }
      entries[static_cast<size_t>(i)] = lifted;
    }
  }
}

// Moves the kind's bounds to the object's position: {-8, -20, 16, 24} at 100, 200 becomes {92,
// 180, 16, 24}. An invalid object returns false and leaves out untouched.
bool MapView::objectBounds(const MapObject& o, MapRect& out) const {
  if (!o.valid) return false;
  const MapRect& b = kindBounds_[static_cast<size_t>(o.kind)];
  out = {b[0] + o.x, b[1] + o.y, b[2], b[3]};
  return true;
}

// Enters a unit near the own role in both target lists. The two keys differ in the range set
// subtracted from the distance, and a larger range value moves the unit forward: distance 80 with
// value 30 gives key 50. Keys can be negative.
void MapView::addTargets(const MapUnit& unit, const MapOwnRole* own, int32_t kind, int32_t index, int32_t radius,
                         MapViewWorld& world) {
  if (!own) return;
  int64_t distance = core::GameUtil::distance(unit.x(), unit.y(), own->x(), own->y());
  // The radius is held against the plain distance, before any range value is taken off.
  if (distance > radius) return;
  // Exits have no range value, so both lists get the same key.
  if (kind == EXIT) {
    Entry e{EXIT, index, clampToInt(distance), 0};
    pushEntry(primaryTargets_, primaryLength_, e);
    pushEntry(secondaryTargets_, secondaryLength_, e);
    return;
  }
  bool locked = unit.isTargetLocked();
  int slot;
  if (kind == NPC) {
    slot = locked ? 0 : 1;
  } else {
    // A lock counts before a pin: a unit that is both uses slot 2, not 4.
    slot = locked ? 2 : world.isPinned(unit.uid()) ? 4 : 3;
  }
  pushEntry(primaryTargets_, primaryLength_, {kind, index, clampToInt(distance - own->rangeValue(0, slot)), 0});
  pushEntry(secondaryTargets_, secondaryLength_,
            {kind, index, clampToInt(distance - own->rangeValue(1, slot)), 0});
}

// Collects what overlaps the camera rectangle. The key is y, so things lower on the map are
// painted later and cover those behind them. Entries hold indices into the world's lists rather
// than pointers, so a list reordered between update and draw would show other units in these
// places.
void MapView::buildDrawList(MapViewWorld* world, int32_t cx, int32_t cy) {
  drawListLength_ = 0;
  primaryLength_ = 0;
  secondaryLength_ = 0;
  int32_t w = frameWidth(), h = frameHeight();
  std::shared_ptr<MapOwnRole> own = world ? world->ownRole() : nullptr;
  int32_t radius = world ? world->targetSearchRadius() : 0;
  // The own role is listed without a visibility test.
  if (own) pushEntry(drawList_, drawListLength_, {OWN_ROLE, 0, own->y(), own->x()});
  if (world) {
    const auto& exits = world->exits();
    for (size_t i = 0; i < exits.size(); ++i) {
      const auto& e = exits[i];
      if (!e || !visible(e->frameBounds(), cx, cy, w, h)) continue;
      auto index = static_cast<int32_t>(i);
      pushEntry(drawList_, drawListLength_, {EXIT, index, e->y(), e->x()});
      addTargets(*e, own.get(), EXIT, index, radius, *world);
    }
  }
  // Shifts layers by map heights. With a height of 1000, an object at y 300 gets key -1700, 300 or
  // 1300: the first layer sorts before units on the map, the second among them by y, the third
  // after them.
  static constexpr int64_t kBias[3] = {-2, 0, 1};
  for (int l = 0; l < 3; ++l) {
    const auto& layer = objects_[static_cast<size_t>(l)];
    for (size_t i = 0; i < layer.size(); ++i) {
      MapRect b;
      if (!objectBounds(layer[i], b) || !visible(b, cx, cy, w, h)) continue;
      pushEntry(drawList_, drawListLength_,
                {OBJECT_LOWER + l, static_cast<int32_t>(i), clampToInt(layer[i].y + kBias[l] * mapHeight_),
                 layer[i].x});
    }
  }
  if (world) {
    const auto& units = world->units();
    int32_t limit = world->otherPlayerLimit();
    int32_t players = 0;
    // Without an own role, units on layer 0 are shown.
    int32_t ownLayer = own ? own->layer() : 0;
    for (size_t i = 0; i < units.size(); ++i) {
      const auto& u = units[i];
      if (!u) continue;
      int32_t type = u->type();
      if (type != 1 && type != 3 && type != 5 && type != 6) continue;
      if (type == 6 && hideForeignPets.load() && !u->ownedByOwnRole()) continue;
      if (!visible(u->pickRect(), cx, cy, w, h) || u->mapId() != stageKey_ || u->layer() != ownLayer) continue;
      int32_t kind;
      if (type == 1) {
        // The limit counts visible players in list order, not by distance. With a limit of 20 the
        // 21st is flagged and becomes neither a draw entry nor a target.
        if (limit > 0 && players >= limit) {
          u->setOverLimit(true);
          continue;
        }
        u->setOverLimit(false);
        ++players;
        kind = OTHER_PLAYER;
      } else {
        kind = type == 6 ? PET : NPC;
      }
      auto index = static_cast<int32_t>(i);
      pushEntry(drawList_, drawListLength_, {kind, index, u->y(), u->x()});
      addTargets(*u, own.get(), kind, index, radius, *world);
    }
    // Transient units are tested for visibility alone, not for map or layer, and do not become
    // targets.
    const auto& transient = world->transientUnits();
    for (size_t i = 0; i < transient.size(); ++i) {
      const auto& u = transient[i];
      if (!u || !visible(u->pickRect(), cx, cy, w, h)) continue;
      pushEntry(drawList_, drawListLength_, {TRANSIENT, static_cast<int32_t>(i), u->y(), u->x()});
    }
  }
  // Sorts just the used part; the slots behind it may hold entries of earlier updates.
  sortEntries({drawList_.data(), drawListLength_});
  sortEntries({primaryTargets_.data(), primaryLength_});
  sortEntries({secondaryTargets_.data(), secondaryLength_});
  drawListBuilt_ = true;
}

void MapView::update(int32_t cameraX, int32_t cameraY) {
  auto w = world();
  ensureCapacity();
  buildDrawList(w.get(), cameraX, cameraY);
  autoTargetCheck();
  if (minimapShown.load() && !released_) {
    auto settings = minimapSettings();
    if (settings && settings->size() >= 3) {
      int32_t t = gfx::TextSettings::tickCount.load();
      // minimapBlink_ holds the tick of the next change and the phase. Setting 1 is the ticks per
      // phase and setting 2 the number of phases: with 10 and 2 the phase alternates between 0 and
      // 1 about every 10 ticks. The unsigned addition wraps without signed overflow.
      if (t >= minimapBlink_[0]) {
        minimapBlink_[0] = static_cast<int32_t>(static_cast<uint32_t>(t) + static_cast<uint32_t>((*settings)[1]));
        if (++minimapBlink_[1] >= (*settings)[2]) minimapBlink_[1] = 0;
      }
    }
  }
}

// ---- paint ----

void MapView::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  int32_t t = gfx::TextSettings::tickCount.load();
  // Lets object animations advance once per tick, even if the same tick is painted again.
  tickChanged_ = t != lastTick_;
  lastTick_ = t;
  int32_t vw = viewFrameWidth.load(), vh = viewFrameHeight.load();
  int32_t clipX = 0, clipW = vw, clipY = 0, clipH = vh;
  // A map narrower than the frame limits the clip to its own area: with cameraX -40 it starts at
  // screen column 40.
  if (mapWidth_ < vw) {
    clipX = -cameraX;
    clipW = mapWidth_;
  }
  if (mapHeight_ < vh) {
    clipY = -cameraY;
    clipH = mapHeight_;
  }
  g.setClip(clipX, clipY, clipW, clipH);
  drawPatch(g, cameraX, cameraY);
  drawGround(g, cameraX, cameraY);
  drawEffects(g, cameraX, cameraY);
  auto w = world();
  drawSorted(g, w.get(), cameraX, cameraY);
  drawOverlays(g);
  if (minimapShown.load()) {
    auto settings = minimapSettings();
    // Setting 12 is the right edge and 13 the top: an edge of 240 with a width of 64 starts at
    // 176.
    if (settings && settings->size() >= 14)
      drawMinimap(g, (*settings)[12] - minimapWidth_, (*settings)[13]);
  }
  g.setClip(0, 0, frameWidth(), frameHeight());
}

void MapView::drawPatch(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  if (!patchImageSet_ || patchImageSet_->frameCount() < 1) return;
  // The backdrop reaches beyond the map, so it is painted with the full frame as clip, and the
  // caller's clip is put back for the ground.
  int kx = g.getClipX(), ky = g.getClipY(), kw = g.getClipWidth(), kh = g.getClipHeight();
  g.setClip(0, 0, frameWidth(), frameHeight());
  int32_t fw = patchImageSet_->frameWidth(0), fh = patchImageSet_->frameHeight(0);
  // Centres the picture on the map: 800 pixels over a 600-pixel map start 100 to the left of it.
  patchImageSet_->drawFrameAnchored(g, 0, -((fw - mapWidth_) >> 1) - cameraX, -((fh - mapHeight_) >> 1) - cameraY, 0,
                                    gfx::Graphics::TOP | gfx::Graphics::LEFT);
  g.setClip(kx, ky, kw, kh);
}

// Stores a screen rectangle with a margin of 8 pixels: x 100 and width 32 with camera 60 become 32
// and 48. Listed rectangles that it overlaps are united with it, and it is added as well.
// drawSorted uses the list to see which objects lie over something already drawn.
void MapView::recordBounds(const MapRect& r, int32_t cx, int32_t cy) {
  MapRect s{clampToInt(int64_t{r[0]} - cx - 8), clampToInt(int64_t{r[1]} - cy - 8), clampToInt(int64_t{r[2]} + 16),
            clampToInt(int64_t{r[3]} + 16)};
  for (auto& listed : drawnUnitRects_)
    if (core::GameUtil::rectsOverlap(listed[0], listed[1], listed[2], listed[3], s[0], s[1], s[2], s[3]))
      core::GameUtil::unionRect(listed, s);
  drawnUnitRects_.push_back(s);
}

void MapView::drawObjectLive(gfx::Graphics& g, MapObject& o, int32_t cx, int32_t cy, bool advance) {
  animations_->drawStep(g, o.kind, o.position, o.x - cx, o.y - cy);
  if (!advance) return;
  int32_t p = o.position;
  // Advances on even ticks alone, so when each tick is painted, a duration of 6 lasts 12 ticks.
  if ((gfx::TextSettings::tickCount.load() & 1) == 0) ++p;
  if (p >= kindDuration_[static_cast<size_t>(o.kind)]) p = 0;
  o.position = p;
}

void MapView::drawSorted(gfx::Graphics& g, MapViewWorld* world, int32_t cx, int32_t cy) {
  drawnUnitRects_.clear();
  // Live objects are drawn in full. With a buffer image, an object that does not animate is
  // repainted just inside the rectangles of things drawn before it, which may have covered it.
  bool live = !buffered || !bufferImage_;
  bool animate = animateObjects.load();
  auto drawUnit = [&](const std::shared_ptr<MapUnit>& u) {
    if (!u) return;
    u->draw(g, cx, cy);
    recordBounds(u->frameBounds(), cx, cy);
  };
  auto at = [](const MapViewWorld::UnitList& list, int32_t index) -> std::shared_ptr<MapUnit> {
    // The lists can have shrunk since update, so an index past the end gives null and drawUnit
    // skips it.
    return index >= 0 && static_cast<size_t>(index) < list.size() ? list[static_cast<size_t>(index)] : nullptr;
  };
  for (size_t n = 0; n < drawListLength_; ++n) {
    const Entry e = drawList_[n];
    switch (e.kind) {
      case OWN_ROLE:
        if (world) drawUnit(world->ownRole());
        break;
      case EXIT:
        if (world) drawUnit(at(world->exits(), e.index));
        break;
      case NPC:
      case OTHER_PLAYER:
      case PET:
        if (world) drawUnit(at(world->units(), e.index));
        break;
      case TRANSIENT:
        if (world) drawUnit(at(world->transientUnits(), e.index));
        break;
      case OBJECT_LOWER:
      case OBJECT_MIDDLE:
      case OBJECT_UPPER: {
        auto& layer = objects_[static_cast<size_t>(e.kind - OBJECT_LOWER)];
        if (e.index < 0 || static_cast<size_t>(e.index) >= layer.size()) break;
        MapObject& o = layer[static_cast<size_t>(e.index)];
        MapRect b;
        if (!objectBounds(o, b)) break;
        if ((animate && kindDuration_[static_cast<size_t>(o.kind)] > 1) || live) {
          recordBounds(b, cx, cy);
          drawObjectLive(g, o, cx, cy, tickChanged_);
          break;
        }
        // The lower layer sorts before the units on the map, so it has none of them to cover.
        if (e.kind == OBJECT_LOWER) break;
        MapRect s{b[0] - cx, b[1] - cy, b[2], b[3]};
        std::vector<MapRect> hits;
        for (const auto& r : drawnUnitRects_)
          if (core::GameUtil::rectsOverlap(r[0], r[1], r[2], r[3], s[0], s[1], s[2], s[3])) hits.push_back(r);
        if (hits.empty()) break;
        for (size_t i = 0; i < hits.size(); ++i) {
          g.setClip(hits[i][0], hits[i][1], hits[i][2], hits[i][3]);
          drawObjectLive(g, o, cx, cy, i + 1 < hits.size() && !animate && tickChanged_);
        }
        g.setClip(0, 0, frameWidth(), frameHeight());
        break;
      }
      default:
        break;
    }
  }
}

// ---- lifecycle ----

void MapView::onScreenResize() {
  viewFrameWidth = frameWidth();
  viewFrameHeight = frameHeight();
  layoutViewport();
  if (mapWidth_ < frameWidth() || mapHeight_ < frameHeight()) loadPatchImage();
}

// The backdrop is optional. The old one is dropped first, so a missing source, absent data or a
// failed read or decode leaves patchImageSet_ null and drawPatch does nothing.
void MapView::loadPatchImage() {
  patchImageSet_.reset();
  if (!bytes_) return;
  std::string name = "patch_" + std::to_string(stageKey_) + ".png";
  std::optional<std::vector<uint8_t>> data;
  try {
    data = bytes_(name);
  } catch (const std::exception& e) {
    logOnce("backdrop " + name + ": " + e.what());
    return;
  }
  if (!data) return;
  try {
    patchImageSet_ = std::make_shared<res::ImageSet>(std::span<const uint8_t>(*data));
  } catch (const std::exception& e) {
    logOnce("backdrop " + name + ": " + e.what());
  }
}

// Frees the rebuildable data; a second call does nothing. tileCells_ and terrainSets_ stay, so
// terrain mode 0 keeps its ground and restore has the sets for mode 1.
void MapView::release() {
  if (released_) return;
  released_ = true;
  terrainGrid_.clear();
  // clear keeps the capacity, so this asks for the memory itself to be given back.
  terrainGrid_.shrink_to_fit();
  minimapPixels_.clear();
  minimapPixels_.shrink_to_fit();
  minimapImage_.reset();
  minimapBlink_ = {0, 0};
}

void MapView::restore() {
  if (!released_) return;
  // If the rebuild throws, the grid stays empty, hasGround answers false and the rest of the view
  // is still restored.
  if (terrainMode_ == 1 && stage_ && !terrainSets_.empty()) {
    try {
      terrainGrid_ = stage_->buildTerrainGrid(terrainSets_);
    } catch (const std::exception& e) {
      logOnce(std::string("ground not rebuilt: ") + e.what());
    }
  }
  if (columns_ > 0 && rows_ > 0) buildMinimap();
  released_ = false;
  bufferStale_ = true;
}

}  // namespace qxn::world
