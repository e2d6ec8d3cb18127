/*
 * Holds the registry of units on the current map and drives it: lookup, update, camera, drawing
 * and step limits. A unit sits in parallel lists and in two indexes, one by uid and one by type
 * and id, which adding and removing change together. Queued removals are carried out at the start
 * of update, before the lists are walked. Many script and network operations only forward to the
 * quest, sync, program and map view classes. The instance, enter parameters, own role, map package
 * and record queue have a mutex each; the unit lists have none.
 */
#include "world/game_world.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/game_util.h"
#include "core/geometry.h"
#include "core/int32_ops.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_registry.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "ui/character_view.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_icon.h"
#include "world/unit_state_effect.h"
#include "world/unit_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"
#include "world/world_unit_table.h"

namespace qxn::world {
namespace {
std::mutex gInstanceMutex;
std::shared_ptr<GameWorld> gInstance;
std::mutex gEnterMutex;
constexpr std::array<int32_t, 4> kNoEnter{0, -1, 0, 0};
std::array<int32_t, 4> gEnter = kNoEnter;

// Keeps the low 16 bits with their sign, so 40000 becomes -25536. Camera values beyond the 16-bit
// range wrap.
int16_t cut(int64_t v) { return static_cast<int16_t>(v); }

// Unlike cut, this holds a value at the nearest end of the int range instead of wrapping it.
int32_t clampToInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// One camera axis: the own role centred in the frame, held inside the map, a map narrower than the frame centred.
int32_t cameraAxis(int32_t position, int32_t frame, int32_t map, bool roundDown) {
  // For a frame of 400 on a map of 1000, position 500 gives 300, position 100 gives -100 and is
  // raised to 0, and position 900 gives 700 and is lowered to the limit 600.
  int32_t c = cut(int64_t{position} - frame / 2);
  if (c < 0) c = 0;
  const int32_t limit = cut(int64_t{map} - frame);
  c = std::min(c, limit);
  // A negative limit means the map is narrower than the frame and replaces the value found so far.
  // For a limit of -99 the shift gives -50 and the division -49, so the two roundings differ for
  // odd negative limits.
  if (limit < 0) c = roundDown ? cut(limit >> 1) : cut(limit / 2);
  return c;
}

template <class List>
bool contains(const List& list, const Unit* u) {
  return std::any_of(list.begin(), list.end(), [u](const auto& e) { return e.get() == u; });
}
}  // namespace

GameWorld::GameWorld() = default;
GameWorld::~GameWorld() = default;

std::shared_ptr<GameWorld> GameWorld::create() {
  auto w = std::make_shared<GameWorld>();
  // Published before the program is loaded, so whatever the load calls can already get this world
  // through instance().
  setInstance(w);
  // Without its program the world still runs; its commands are skipped.
  if (script::VMGame::find(u"game_world") || script::VMGame::load(u"game_world", script::VMGame::kPlain) > 0) {
    // load answers only a number, so the program is looked up again to reach its VM.
    if (auto program = script::VMGame::find(u"game_world")) w->vm_ = program->vm();
  }
  if (!w->vm_) platform::Log::out().println("[WORLD] no program game_world");
  Quest::setWorldVm(w->vm_);
  w->sceneLayer_ = std::make_shared<SceneLayer>();
  w->sceneLayer_->init();
  ui::UnitTable::install(std::make_shared<WorldUnitTable>());
  return w;
}

std::shared_ptr<GameWorld> GameWorld::instance() {
  std::lock_guard lock(gInstanceMutex);
  return gInstance;
}

void GameWorld::setInstance(std::shared_ptr<GameWorld> world) {
  std::lock_guard lock(gInstanceMutex);
  gInstance = std::move(world);
}

// The registered units move into a local that lives until the method returns. Clearing the lists
// and indexes therefore destroys none of them halfway, and the local lets go of them after the
// instance lock is released. The units' onRemoved hooks are not called on this path.
void GameWorld::reset() {
  // Everything goes, so no unit, removal, record or camera of this world reaches the next one.
  Units units = std::move(units_);
  units_.clear();
  mapUnits_.clear();
  players_.clear();
  uidIndex_.clear();
  keyIndex_.clear();
  pendingRemovals_.clear();
  exits_.clear();
  mapExits_.clear();
  icons_.clear();
  transientUnits_.clear();
  mapTransients_.clear();
  pinnedPlayers_.reset();
  {
    std::lock_guard lock(queueMutex_);
    worldView_.clear();
  }
  {
    std::lock_guard lock(packageMutex_);
    pendingPackageBytes_.reset();
    mapPackage_.reset();
    packageAreaId_ = -1;
  }
  stageData_.reset();
  mapView_.reset();
  edgeRects_.reset();
  setOwnRole(nullptr);
  cameraX_ = cameraY_ = drawCameraX_ = drawCameraY_ = 0;
  loading_ = false;
  secondFlag_ = true;
  {
    std::lock_guard lock(gEnterMutex);
    gEnter = kNoEnter;
  }
  WorldSync::clearCachedDetails();
  ui::UnitTable::install(nullptr);
  std::lock_guard lock(gInstanceMutex);
  // Only this world's own entry is dropped; if another world has been installed meanwhile, it
  // stays.
  if (gInstance.get() == this) gInstance.reset();
}

void GameWorld::setMapEnterParams(int32_t area, int32_t layer, int32_t x, int32_t y) {
  std::lock_guard lock(gEnterMutex);
  // The order matters to enterMap, which reads index 1 as the layer and indexes 2 and 3 as the
  // position.
  gEnter = {area, layer, x, y};
}

std::array<int32_t, 4> GameWorld::mapEnterParams() {
  std::lock_guard lock(gEnterMutex);
  return gEnter;
}

void GameWorld::enterMap(std::shared_ptr<const res::MapStageData> stage, std::shared_ptr<MapView> view,
                         std::array<int32_t, 4> enter) {
  try {
    mapView_.reset();
    // Must run before stageData_ is replaced: it picks the NPCs to remove by the key of the stage
    // being left.
    clearOldMapUnits();
    if (WorldSettings::loadMode == 1) res::AnimationRegistry::performPendingReleases();
    stageData_ = std::move(stage);
    mapView_ = std::move(view);
    // shared_from_this needs a world that is already owned by a shared_ptr, as create() makes it.
    if (mapView_) mapView_->attach(shared_from_this());
    setMapPackage(nullptr);
    if (auto own = ownRoleUnit()) {
      // The walk of the old map ends before the role gets its new map, layer and position, so the
      // old path does not go on from there.
      own->stopPath();
      own->view().setMapId(stageData_ ? stageData_->stageKey : -1);
      own->view().setLayer(enter[1]);
      own->clearTarget();
      own->view().setPosition(enter[2], enter[3]);
    }
    // The rectangles were built from the old map's size; the next call of mapEdgeRects builds them
    // anew.
    edgeRects_.reset();
    UnitStateEffect::requestOwn();
    if (sceneLayer_) sceneLayer_->setState(SceneLayer::stateWaiting);
    notifyPrograms(MAP_ENTERED_EVENT, nullptr, u"game_panel", u"GameNotify");
  } catch (...) {
    // The failure stops here and does not reach the caller. Steps already done, such as the new
    // stage and view, stay in place.
    logFailure("enterMap", std::current_exception());
  }
}

void GameWorld::reinjectMessage(const std::shared_ptr<net::NetMessage>& m) {
  if (!m) return;
  // The message is finished, rewound and marked unhandled before it is handed over, because the
  // receive path gets it as if it had just arrived.
  m->finish();
  m->rewind();
  m->setHandled(false);
  net::NetManager::onMessageReceived(m);
}

std::shared_ptr<OwnRole> GameWorld::ownRoleUnit() const {
  std::lock_guard lock(ownRoleMutex_);
  // The copy is made under the lock and keeps the role alive for the caller, even if setOwnRole
  // replaces it right afterwards.
  return ownRole_;
}

void GameWorld::setOwnRole(std::shared_ptr<OwnRole> role) {
  std::lock_guard lock(ownRoleMutex_);
  ownRole_ = std::move(role);
}

std::shared_ptr<const std::vector<uint8_t>> GameWorld::pendingPackageBytes() const {
  std::lock_guard lock(packageMutex_);
  return pendingPackageBytes_;
}

void GameWorld::setPendingPackageBytes(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  std::lock_guard lock(packageMutex_);
  pendingPackageBytes_ = std::move(bytes);
}

std::shared_ptr<res::MapPackage> GameWorld::mapPackage() const {
  std::lock_guard lock(packageMutex_);
  return mapPackage_;
}

void GameWorld::setMapPackage(std::shared_ptr<res::MapPackage> package) {
  std::lock_guard lock(packageMutex_);
  // Read before the move empties package. A null package leaves the last area id as it was;
  // reset() is what sets it to -1.
  if (package) packageAreaId_ = package->areaId;
  mapPackage_ = std::move(package);
}

// Type and id together form the key, so units of different types may carry the same id.
int64_t GameWorld::unitKey(int32_t type, int32_t id) { return core::GameUtil::packPair(type, id); }

void GameWorld::logFailure(const char* where, std::exception_ptr failure) {
  std::string line = std::string("[EXC@GameWorld:") + where + "] " + platform::Log::escape(errorText(failure));
  void* frames[32];
  const int n = backtrace(frames, 32);
  // backtrace_symbols answers one allocated block for all the names, so a single free releases it.
  // It may also be null, in which case the line is logged without a trace.
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  // Starts at 1 to leave out the frame of logFailure itself.
  for (int i = 1; i < n && symbols; ++i) line += std::string("\n\tat ") + symbols.get()[i];
  platform::Log::err().println(line);
}

// ---- registry ----

void GameWorld::addUnit(const std::shared_ptr<Unit>& unit) {
  if (!unit) return;
  // units_, mapUnits_ and players_ are parallel: one index means the same unit in all three. Code
  // that inserts, erases or swaps in one must do the same in the others.
  units_.push_back(unit);
  mapUnits_.push_back(unit);
  // Null for a unit that is no OtherPlayer; the entry keeps the indexes aligned and spares the
  // sort a cast for each unit.
  players_.push_back(dynamic_cast<OtherPlayer*>(unit.get()));
  // A later unit with the same key or uid takes over the index entry, while the earlier one stays
  // in the lists.
  keyIndex_[unitKey(unit->type(), unit->id())] = unit;
  uidIndex_[unit->uid()] = unit;
}

void GameWorld::eraseFromList(Units& list, UnitList& mirror, const std::shared_ptr<Unit>& unit) {
  auto it = std::find(list.begin(), list.end(), unit);
  if (it != list.end()) {
    // While update() walks the lists, a removed unit is kept here, so that it is not destroyed in
    // the middle of its own update.
    if (walking_) graveyard_.push_back(*it);
    // The offset has to be taken before list.erase, which invalidates the iterator. Only units_
    // has players_ beside it.
    if (&list == &units_) players_.erase(players_.begin() + (it - list.begin()));
    list.erase(it);
  }
  auto m = std::find_if(mirror.begin(), mirror.end(), [&](const auto& e) { return e.get() == unit.get(); });
  if (m != mirror.end()) mirror.erase(m);
}

void GameWorld::eraseIndexEntries(const std::shared_ptr<Unit>& unit, bool keepSharedKey) {
  const int64_t key = unitKey(unit->type(), unit->id());
  std::shared_ptr<Unit> twin;
  if (keepSharedKey) {
    // Say two units share type 2 and id 7, and the key index names the second. Removing the second
    // with keepSharedKey points the key at the first; without it, the key finds nothing although
    // the first is still registered.
    for (const auto& u : units_) {
      if (u != unit && u->type() == unit->type() && u->id() == unit->id()) {
        twin = u;
        break;
      }
    }
  }
  auto k = keyIndex_.find(key);
  // The entry may already name another unit that was added later with the same key; then it is not
  // this unit's to erase.
  if (k != keyIndex_.end() && k->second == unit) {
    // A shared key stays findable: it now names the unit that keeps it.
    if (twin)
      k->second = twin;
    else
      keyIndex_.erase(k);
  }
  auto u = uidIndex_.find(unit->uid());
  if (u != uidIndex_.end() && u->second == unit) uidIndex_.erase(u);
}

// The argument must not refer to a pointer stored inside the registry: erasing moves or destroys
// those elements, and the lines after it still read unit. The calls in this class pass temporaries
// or elements of separate local lists.
void GameWorld::removeUnit(const std::shared_ptr<Unit>& unit, bool keepSharedKey) {
  // A unit that is not registered (none, or removed before) is left alone: its hook runs once.
  if (!unit || !contains(units_, unit.get())) return;
  // Both directions of the attachment are undone first, so neither an owner nor a child keeps a
  // link to a unit that has left the registry.
  if (auto owner = unit->owner()) owner->removeChild(unit);
  unit->detachChildren();
  eraseIndexEntries(unit, keepSharedKey);
  eraseFromList(units_, mapUnits_, unit);
  if (auto own = ownRoleUnit(); own && own->target() == unit) own->clearTarget();
  // The hook comes last and sees a world in which the unit is already out of the lists and no
  // longer the own role's target.
  unit->onRemoved();
}

void GameWorld::removeUnitLater(const std::shared_ptr<Unit>& unit) {
  // Queuing a unit twice does no harm: the second removeUnit finds it unregistered and returns.
  if (unit) pendingRemovals_.push_back(unit);
}

void GameWorld::removeOtherPlayerLater(int32_t uid) {
  // The uid is resolved now, so the queue holds this very player even if the uid names another one
  // by the time of the removal.
  if (auto p = findOtherPlayer(uid)) pendingRemovals_.push_back(p);
}

void GameWorld::removeUnitById(int32_t, int32_t uid, bool) { removeUnit(findUnit(uid), false); }

std::shared_ptr<Unit> GameWorld::findUnit(int32_t uid) const {
  auto it = uidIndex_.find(uid);
  return it == uidIndex_.end() ? nullptr : it->second;
}

std::shared_ptr<Unit> GameWorld::findUnitByKey(int32_t type, int32_t id) const {
  auto it = keyIndex_.find(unitKey(type, id));
  return it == keyIndex_.end() ? nullptr : it->second;
}

std::shared_ptr<Unit> GameWorld::findUnitByKeyOrUid(int32_t type, int32_t id, int32_t uid) const {
  // A positive uid decides alone: when it is unknown the answer is null, with no second try by
  // type and id.
  return uid > 0 ? findUnit(uid) : findUnitByKey(type, id);
}

// Null both for an unknown uid and for a unit of another class, as the cast fails.
std::shared_ptr<Npc> GameWorld::findNpc(int32_t uid) const { return std::dynamic_pointer_cast<Npc>(findUnit(uid)); }

std::shared_ptr<OtherPlayer> GameWorld::findOtherPlayer(int32_t uid) const {
  return std::dynamic_pointer_cast<OtherPlayer>(findUnit(uid));
}

std::shared_ptr<Npc> GameWorld::findNpcByKey(int32_t type, int32_t id) const {
  return std::dynamic_pointer_cast<Npc>(findUnitByKey(type, id));
}

std::shared_ptr<OtherPlayer> GameWorld::findOtherPlayerById(int32_t id) const {
  return std::dynamic_pointer_cast<OtherPlayer>(findUnitByKey(Unit::OTHER_PLAYER, id));
}

void GameWorld::clearOldMapUnits() {
  // Units are collected first and removed afterwards, because removeUnit erases from the list this
  // loop walks. Pinned players stay registered and are only marked out of view.
  Units gone;
  for (size_t i = 0; i < units_.size(); ++i) {
    const std::shared_ptr<Unit>& u = units_[i];
    const int32_t type = u->type();
    if (type == Unit::OTHER_PLAYER) {
      auto* p = dynamic_cast<OtherPlayer*>(u.get());
      if (p && p->pinned())
        u->setOutOfView(true);
      else
        gone.push_back(u);
    } else if ((type == Unit::NPC_A || type == Unit::NPC_B) && stageData_ && (u->id() >> 12) == stageData_->stageKey) {
      // The id without its low 12 bits must equal the stage key: for key 5 these are the ids 20480
      // to 24575. NPCs with other ids remain registered.
      gone.push_back(u);
    }
  }
  for (const auto& u : gone) removeUnit(u, false);
  exits_.clear();
  mapExits_.clear();
  icons_.clear();
  clearOwnTarget();
}

void GameWorld::processRemovals() {
  if (pendingRemovals_.empty()) return;
  Units queued;
  // The queue is emptied by the swap before any hook runs, so a hook may call removeUnitLater
  // without disturbing the loops below.
  queued.swap(pendingRemovals_);
  Units ready, waiting;
  // canBeRemoved is asked of the whole queue before the first removal, so no removal in this pass
  // affects the answers.
  for (const auto& u : queued) (u->canBeRemoved() ? ready : waiting).push_back(u);
  // The shared key is kept here, since a newer unit with the same type and id may have been
  // registered while this one waited.
  for (const auto& u : ready) removeUnit(u, true);
  // Units queued by the removal hooks wait for the next pass with the others.
  waiting.insert(waiting.end(), pendingRemovals_.begin(), pendingRemovals_.end());
  pendingRemovals_.swap(waiting);
}

void GameWorld::sortOtherPlayers() {
  // The positions other players hold, with their last-seen times; then the swap pass on those alone. Players
  // already newest first are left as they are (the pass would swap nothing).
  sortPositions_.clear();
  bool sorted = true;
  for (size_t i = 0; i < units_.size(); ++i) {
    if (!players_[i] || units_[i]->type() != Unit::OTHER_PLAYER) continue;
    const int64_t seen = players_[i]->lastSeen();
    // Comparing with the previous player is enough: if no neighbour is newer than the one before
    // it, the whole sequence is in order.
    if (!sortPositions_.empty() && seen > sortPositions_.back().second) sorted = false;
    sortPositions_.push_back({i, seen});
  }
  if (sorted) return;
  const size_t n = sortPositions_.size();
  // Only positions held by players trade places. With player A seen at 10, an NPC, and player B
  // seen at 30, the list becomes B, NPC, A. The recorded times are swapped too, while the recorded
  // positions stay, so later comparisons match the moved units.
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a + 1; b < n; ++b) {
      if (sortPositions_[b].second > sortPositions_[a].second) {
        const size_t i = sortPositions_[a].first, j = sortPositions_[b].first;
        std::swap(units_[i], units_[j]);
        std::swap(mapUnits_[i], mapUnits_[j]);
        std::swap(players_[i], players_[j]);
        std::swap(sortPositions_[a].second, sortPositions_[b].second);
      }
    }
  }
}

void GameWorld::addIcon(const std::shared_ptr<UnitIcon>& icon) {
  // An icon with the same id replaces the earlier one.
  if (icon) icons_[icon->iconId()] = icon;
}

void GameWorld::removeIcon(int32_t iconId) { icons_.erase(iconId); }

void GameWorld::addTransientUnit(const std::shared_ptr<Unit>& unit) {
  if (!unit) return;
  // Transient units are in neither units_ nor the indexes, so the find methods do not see them.
  // They live until their path ends, which update() checks after each of their updates.
  transientUnits_.push_back(unit);
  mapTransients_.push_back(unit);
}

void GameWorld::clearOwnTarget() {
  if (auto own = ownRoleUnit()) own->clearTarget();
}

// ---- per tick and per frame ----

void GameWorld::update() {
  processRemovals();
  if (core::checkedRem(WorldClock::current().tick(), 10) == 0) sortOtherPlayers();
  if (mapView_) mapView_->update(cameraX_, cameraY_);
  // A guard object, so that walking_ is cleared and the graveyard emptied even when an update
  // throws.
  struct Walk {
    GameWorld& w;
    explicit Walk(GameWorld& w) : w(w) { w.walking_ = true; }
    ~Walk() {
      w.walking_ = false;
      w.graveyard_.clear();
    }
  } walk(*this);
  // Walks go by index with the size read again at each step: an update may remove units (kept alive meanwhile).
  for (size_t i = 0; i < units_.size(); ++i) {
    // A copy, not a reference: the update may add or remove units, which can move the list's
    // elements.
    std::shared_ptr<Unit> u = units_[i];
    u->update();
  }
  iconWalk_.clear();
  // The icons are copied out because an icon's update may add or erase icons, which could
  // invalidate an iterator into icons_. An icon removed during the pass is still updated in it.
  for (const auto& [id, icon] : icons_) iconWalk_.push_back(icon);
  for (const auto& icon : iconWalk_) icon->update();
  iconWalk_.clear();
  for (size_t i = 0; i < exits_.size(); ++i) {
    std::shared_ptr<MapExit> e = exits_[i];
    e->update();
  }
  for (size_t i = 0; i < transientUnits_.size();) {
    std::shared_ptr<Unit> u = transientUnits_[i];
    u->update();
    if (!u->pathActive()) {
      // The hook may change the transient list itself, hence the check below that this unit is
      // still at index i. After the erase i is not raised, as the next unit has moved into its
      // place.
      u->onRemoved();
      if (i < transientUnits_.size() && transientUnits_[i] == u) {
        transientUnits_.erase(transientUnits_.begin() + static_cast<std::ptrdiff_t>(i));
        mapTransients_.erase(mapTransients_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else {
      ++i;
    }
  }
  Quest::update();
  if (sceneLayer_) sceneLayer_->update();
}

void GameWorld::updateCamera() {
  auto own = ownRoleUnit();
  if (!own || !stageData_) return;
  // The tick camera follows the role's logical position and rounds down when centring a small map;
  // updateDrawCamera follows the drawn position and rounds towards zero.
  cameraX_ = cameraAxis(own->view().x(), core::WorldFrame::width, stageData_->mapWidth, true);
  cameraY_ = cameraAxis(own->view().y(), core::WorldFrame::height, stageData_->mapHeight, true);
}

void GameWorld::updateDrawCamera() {
  auto own = ownRoleUnit();
  if (!own || !stageData_) {
    // Without a role or a stage the drawn camera falls back to the last tick camera.
    drawCameraX_ = cameraX_;
    drawCameraY_ = cameraY_;
    return;
  }
  drawCameraX_ = cameraAxis(own->view().drawX(), core::WorldFrame::width, stageData_->mapWidth, false);
  drawCameraY_ = cameraAxis(own->view().drawY(), core::WorldFrame::height, stageData_->mapHeight, false);
}

void GameWorld::draw(gfx::Graphics& g, int32_t fromLayer, int32_t toLayer) {
  if (!mapView_) return;
  updateDrawCamera();
  {
    // Scale and clip come back also when the view throws; the failure then goes on to the paint.
    struct Restore {
      gfx::Graphics& g;
      ~Restore() {
        g.setTargetScale(1, 1);
        g.setClip(0, 0, core::ScreenSize::width, core::ScreenSize::height);
      }
    } restore{g};
    const int32_t frame = core::WorldFrame::width;
    // A frame width of 0 or less is replaced by 1, so the second value of the scale is at least 1.
    g.setTargetScale(core::ScreenSize::width, frame > 0 ? frame : 1);
    mapView_->draw(g, drawCameraX_, drawCameraY_);
  }
  // Runs after the block above has ended, so the particles and the scene layer are drawn with
  // scale 1 and the full-screen clip.
  ParticleEmitter::drawPass(g, 0);
  if (sceneLayer_) sceneLayer_->draw(g, fromLayer, toLayer);
}

std::optional<std::array<int32_t, 4>> GameWorld::mapEdgeRects(int32_t direction) {
  if (direction < 0 || direction > 3 || !stageData_) return std::nullopt;
  if (!edgeRects_) {
    const int32_t w = stageData_->mapWidth, h = stageData_->mapHeight;
    // The bounds reach far beyond the map, yet their difference, 0x3FFFFFFF, still fits in an int.
    constexpr int32_t lo = -0x20000000, hi = 0x1FFFFFFF;
    // Each row holds left, top, right and bottom. For a map of 800 by 600, direction 0 starts at y
    // 599, direction 1 starts at x 799, direction 2 ends at x 0 and direction 3 ends at y 0.
    const std::array<std::array<int32_t, 4>, 4> corners{{
        {lo, core::wrapSub(h, 1), hi, hi},
        {core::wrapSub(w, 1), lo, hi, hi},
        {lo, lo, 0, hi},
        {lo, lo, hi, 0},
    }};
    std::array<std::array<int32_t, 4>, 4> rects{};
    for (size_t i = 0; i < 4; ++i) {
      const auto& c = corners[i];
      // Turns two corners into position and size: direction 2 gets the width 0 - lo, which is
      // 0x20000000.
      rects[i] = {c[0], c[1], core::wrapSub(c[2], c[0]), core::wrapSub(c[3], c[1])};
    }
    edgeRects_ = rects;
  }
  return (*edgeRects_)[static_cast<size_t>(direction)];
}

int32_t GameWorld::allowedStep(int32_t boxX, int32_t boxY, int32_t boxW, int32_t boxH, int32_t direction,
                               int32_t step, int32_t x, int32_t y) {
  int32_t limit;
  std::optional<std::array<int32_t, 4>> e = mapEdgeRects(direction);
  if (!e) {
    // With no edge rectangle, for a bad direction or no stage, a positive step becomes 0.
    limit = std::min(0, step);
  } else {
    const auto& r = *e;
    // The first gap is measured from the box's own place. If it is positive the edge does not
    // shorten the step; otherwise the step is cut to the gap measured from (x, y). A step of 8
    // with a second gap of 5 gives 5, and with a second gap of -3 gives 0.
    const int32_t gap = core::Geometry::edgeGap(r[0], r[1], r[2], r[3], boxX, boxY, boxW, boxH, direction);
    if (gap > 0) {
      limit = std::max(step, 0);
    } else {
      limit = core::Geometry::edgeGap(r[0], r[1], r[2], r[3], x, y, boxW, boxH, direction);
      limit = std::max(std::min(limit, step), 0);
    }
  }
  if (!mapView_) return limit;
  // The limits are chained: the grid sweep receives the edge's limit, and the unit sweep receives
  // the grid's. Without a map view the edge limit is final.
  limit = mapView_->sweepAgainstGrid(boxX, boxY, boxW, boxH, direction, step, x, y, limit);
  return mapView_->sweepAgainstUnits(boxX, boxY, boxW, boxH, direction, step, x, y, limit);
}

// ---- messages ----

void GameWorld::dispatchMessage(net::NetMessage& m) { WorldSync::dispatch(*this, m); }

void GameWorld::applyWorldView(net::NetMessage& m) {
  // A record that fails ends its own message only: the drain goes on with the next.
  try {
    switch (m.commandId()) {
      case 193: WorldSync::onUnitView(*this, m); break;
      case 194: WorldSync::onUnitViewList(*this, m); break;
      case 195: WorldSync::onUnitUpdate(*this, m); break;
      default: break;  // nothing else belongs in the queue
    }
  } catch (...) {
    logFailure("applyWorldView", std::current_exception());
  }
}

void GameWorld::queueWorldView(std::shared_ptr<net::NetMessage> m) {
  std::lock_guard lock(queueMutex_);
  worldView_.push_back(std::move(m));
}

std::shared_ptr<net::NetMessage> GameWorld::takeWorldView() {
  std::lock_guard lock(queueMutex_);
  if (worldView_.empty()) return nullptr;
  // One record is taken per call, oldest first, and returned after the lock is gone, so new
  // records can be queued while it is applied.
  std::shared_ptr<net::NetMessage> m = std::move(worldView_.front());
  worldView_.pop_front();
  return m;
}

size_t GameWorld::worldViewCount() const {
  std::lock_guard lock(queueMutex_);
  return worldView_.size();
}

// ---- scripts ----

void GameWorld::gameCommand(int32_t command, const script::Ref& argument) {
  // The local copy keeps the VM alive for the length of the call.
  std::shared_ptr<script::ScriptVM> vm = vm_;
  if (!vm) return;
  // Held from the registration of the objects to the end of the call, so no other holder of the
  // monitor gets in between.
  std::lock_guard lock(vm->monitor());
  const int32_t self = vm->registerObject(shared_from_this());
  const int32_t arg = vm->registerObject(argument);
  // The script function receives integers: a handle for the world, the command, and a handle for
  // the argument.
  const int32_t args[3] = {self, command, arg};
  vm->callByName(u"GameCommand", args);
}

void GameWorld::notifyPrograms(int32_t event, const script::Ref& argument, const std::u16string& programNames,
                               const std::u16string& functionName) {
  // Several programs are named in one string with line breaks between them; "a\nb" notifies a and
  // then b.
  notifyProgramList(event, argument, core::GameUtil::split(programNames, u'\n'), functionName);
}

void GameWorld::notifyProgramList(int32_t event, const script::Ref& argument, const std::vector<std::u16string>& names,
                                  const std::u16string& functionName) {
  notifyNamedPrograms(event, argument, names, functionName);
}

void GameWorld::notifyNamedPrograms(int32_t event, const script::Ref& argument,
                                    const std::vector<std::u16string>& names, const std::u16string& functionName) {
  // A name with no loaded program or no VM is passed over, and the remaining names are still
  // served.
  for (const std::u16string& name : names)
    if (std::shared_ptr<script::VMGame> program = script::VMGame::find(name); program && program->vm())
      program->callFunction(functionName, std::vector<script::Ref>{script::makeInt(event), argument});
}

script::Ref GameWorld::getData(const std::u16string& name) { return dataTable_.get(name); }
void GameWorld::putData(const std::u16string& name, script::Ref value) { dataTable_.put(name, std::move(value)); }
void GameWorld::removeData(const std::u16string& name) { dataTable_.remove(name); }

// ---- the world natives' operations ----

std::shared_ptr<UnitIcon> GameWorld::createIcon(const std::shared_ptr<Unit>& unit, int32_t mode) {
  if (!unit) return nullptr;
  std::shared_ptr<UnitIcon> icon = UnitIcon::create(unit, mode);
  if (icon) icons_[icon->iconId()] = icon;
  return icon;
}

std::shared_ptr<UnitIcon> GameWorld::createIconByKey(int32_t type, int32_t id, int32_t mode) {
  return createIcon(findUnitByKey(type, id), mode);
}

std::shared_ptr<UnitIcon> GameWorld::createIconByKeyOrUid(int32_t type, int32_t id, int32_t uid, int32_t mode) {
  return createIcon(findUnitByKeyOrUid(type, id, uid), mode);
}

void GameWorld::setQuestProgress(int32_t quest, const std::vector<int32_t>& values) {
  auto q = Quest::find(quest, true);
  // An unknown quest is an error here, whereas setQuestState ignores it and questState answers -1.
  if (!q) throw NullError("no quest " + std::to_string(quest));
  q->setProgress(values);
}

void GameWorld::setMapDrawOptionFlag(bool flag) {
  // The flag is static, so views created later use it too. The present view's buffer is marked
  // stale because it was made under the old setting.
  MapView::animateObjects = flag;
  if (mapView_) mapView_->markBufferStale();
}

void GameWorld::setTextEffectMode(int32_t value) { gfx::TextSettings::textEffectMode = value; }

void GameWorld::sendToMapView(net::NetMessage& m) {
  m.finish();
  m.rewind();
  MapView::setMinimapTables(m);
}

void GameWorld::setMinimapTimerFlag(bool flag) { MapView::minimapShown = flag; }

void GameWorld::setMinimapScale(int32_t value) {
  MapView::setMinimapBase(value);
  // The base value is static as well; the rebuild applies it to the minimap of the view now in
  // use.
  if (mapView_) mapView_->buildMinimap();
}

GameWorld::Units GameWorld::otherPlayers() const {
  // The result is a separate list of owning pointers in registry order, so a caller may remove
  // units while going through it. Pinned players that are out of view are included.
  Units out;
  for (const auto& u : units_)
    if (u->type() == Unit::OTHER_PLAYER) out.push_back(u);
  return out;
}

int32_t GameWorld::distanceToTarget() const {
  auto own = ownRoleUnit();
  std::shared_ptr<Unit> target = own ? own->target() : nullptr;
  // -1 stands for no role or no target, so callers must test for it before comparing distances.
  if (!target) return -1;
  return unitDistance(own, target);
}

void GameWorld::attachUnit(int32_t ownerUid, int32_t childUid) {
  std::shared_ptr<Unit> owner = findUnit(ownerUid), child = findUnit(childUid);
  // Nothing happens unless both uids name registered units.
  if (owner && child) owner->attachChild(child);
}

void GameWorld::detachOwnRole() {
  auto own = ownRoleUnit();
  if (!own) return;
  if (auto owner = own->owner()) owner->removeChild(own);
}

bool GameWorld::isTargetLocked() const {
  auto own = ownRoleUnit();
  std::shared_ptr<Unit> target = own ? own->target() : nullptr;
  return target && target->isTargetLocked();
}

int32_t GameWorld::mapId() const { return stageData_ ? stageData_->stageKey : -1; }

void GameWorld::touchNpc(const std::shared_ptr<Unit>& unit) {
  if (unit) Quest::touchNpc(unit->id(), unit->uid());
}

std::u16string GameWorld::mapName() const {
  if (!stageData_) return {};
  const std::u16string& name = stageData_->stageName;
  // Only the part before the first bar is the name: "Town|3" gives "Town". Without a bar, find
  // answers npos and substr takes the whole string.
  return name.substr(0, name.find(u'|'));
}

int32_t GameWorld::panelLineCountA() const { return sceneLayer_ ? sceneLayer_->panelLineCountA() : 0; }
int32_t GameWorld::panelLineCountB() const { return sceneLayer_ ? sceneLayer_->panelLineCountB() : 0; }

int32_t GameWorld::unitDistance(const std::shared_ptr<Unit>& a, const std::shared_ptr<Unit>& b) const {
  if (!a || !b) return -1;
  // The distance is computed in a wider type and held at the int limit, so a great distance does
  // not turn negative.
  return clampToInt(core::Geometry::distance(a->view().x(), a->view().y(), b->view().x(), b->view().y()));
}

std::array<int32_t, 2> GameWorld::minimapSize() const {
  return mapView_ ? mapView_->minimapSize() : std::array<int32_t, 2>{0, 0};
}

bool GameWorld::isPinnedPlayer(int32_t uid) const {
  auto* pinned = script::objectIf<script::MapObject>(pinnedPlayers_);
  // The lookup uses an integer key, so the map must have been filled with integer uids. If
  // pinnedPlayers_ is unset or not a map, nobody counts as pinned.
  return pinned && pinned->map.get(script::ScriptKey(script::makeInt(uid))) != nullptr;
}

int32_t GameWorld::createQuestWithScript(int32_t a, int32_t b, int32_t c, int32_t d,
                                         const std::vector<uint8_t>& bytes) {
  try {
    Quest::replace(a, b, c, d, bytes);
    return 1;
  } catch (...) {
    // The exception is turned into the result -1, so the caller sees a failure as a number and not
    // as a throw.
    logFailure("quest", std::current_exception());
    return -1;
  }
}

void GameWorld::createQuest(int32_t a, int32_t b, int32_t c, int32_t d) { Quest::createWithoutScript(a, b, c, d); }
void GameWorld::removeQuest(int32_t id) { Quest::remove(id); }

int32_t GameWorld::attachQuestScript(int32_t id, const std::vector<uint8_t>& bytes) {
  try {
    Quest::attachScript(id, bytes);
    return 1;
  } catch (...) {
    logFailure("quest", std::current_exception());
    return -1;
  }
}

void GameWorld::setQuestVmValue(int32_t id, int32_t address, int32_t value) { Quest::setVmValue(id, address, value); }

std::u16string GameWorld::expandQuestText(int32_t id, const std::u16string& text) {
  // Text that cannot be expanded becomes an empty string here; questText keeps the two cases
  // apart.
  return Quest::expandText(id, text).value_or(std::u16string());
}

std::optional<std::u16string> GameWorld::questText(int32_t id, const std::u16string& text) {
  return Quest::expandText(id, text);
}

void GameWorld::setQuestState(int32_t id, int32_t state) {
  // The state is cut to 8 bits with its sign, so 200 is stored as -56. An unknown quest is
  // ignored.
  if (auto q = Quest::find(id, true)) q->setState(static_cast<int8_t>(state));
}
int32_t GameWorld::questState(int32_t id) {
  auto q = Quest::find(id, true);
  return q ? q->state() : -1;
}
void GameWorld::removeFirstQuestOfKind1() { Quest::removeFirstKind1(); }

std::vector<int32_t> GameWorld::randomPoints(int32_t x, int32_t y, int32_t low, int32_t high, int32_t n) {
  // Checked before the allocation: a negative count would turn into a huge size in the conversion
  // below.
  if (n < 0 || n > MAX_RANDOM_POINTS) throw IndexError("random point count " + std::to_string(n));
  const int32_t range = core::wrapSub(high, low);
  std::vector<int32_t> out(static_cast<size_t>(n) * 2);
  // Both axes use the same offsets. For x 100, low -5 and high 5 the base is 95, to which a draw
  // over the range 0 to 10 is added.
  const int32_t baseX = core::wrapAdd(x, low), baseY = core::wrapAdd(y, low);
  // The points are stored as x, y pairs, so n points fill 2n elements.
  for (size_t i = 0; i < out.size(); i += 2) {
    out[i] = core::wrapAdd(baseX, core::GameUtil::randomRange(0, range));
    out[i + 1] = core::wrapAdd(baseY, core::GameUtil::randomRange(0, range));
  }
  return out;
}

bool GameWorld::isPlayable() const {
  return script::VMGame::isSceneUncovered(true) && mapView_ && ownRoleUnit();
}

// ---- MapViewWorld ----

std::shared_ptr<MapOwnRole> GameWorld::ownRole() const { return ownRoleUnit(); }

void GameWorld::replaceExits(const std::vector<MapExitEntry>& entries) {
  exits_.clear();
  mapExits_.clear();
  for (const MapExitEntry& e : entries) {
    // An entry outside the stage's table makes no exit; the others still do.
    std::shared_ptr<MapExit> exit;
    try {
      exit = MapExit::create(e.name, e.param1, e.param2, e.index);
    } catch (...) {
      logFailure("replaceExits", std::current_exception());
      continue;
    }
    // Added to both lists only once the exit exists, so a failed entry leaves them equally long.
    exits_.push_back(exit);
    mapExits_.push_back(exit);
  }
}

std::optional<int32_t> GameWorld::questState(int32_t id) const {
  auto q = Quest::find(id, true);
  // The optional separates a missing quest from one whose state is -1, which the other questState
  // cannot do.
  return q ? std::optional<int32_t>(q->state()) : std::nullopt;
}
// This and the next three read the settings on each call, so a changed setting holds from the next
// call on.
int32_t GameWorld::otherPlayerLimit() const { return WorldSettings::mapViewValue; }
int32_t GameWorld::targetSearchRadius() const { return WorldSettings::targetDistanceLimit; }
int32_t GameWorld::targetSlack() const { return WorldSettings::targetPriorityLimit; }
int32_t GameWorld::focusDistance() const { return WorldSettings::mapTargetLimit; }

}  // namespace qxn::world
