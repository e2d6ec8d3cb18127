#include "world/game_world.h"

#include <algorithm>

#include "core/stand_in_trace.h"
#include "net/net_message.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "script/script_vm.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_icon.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {
std::mutex gInstanceMutex;
std::shared_ptr<GameWorld> gInstance;
std::mutex gEnterMutex;
std::array<int32_t, 4> gEnter{0, -1, 0, 0};
}  // namespace

GameWorld::GameWorld() = default;
GameWorld::~GameWorld() = default;

std::shared_ptr<GameWorld> GameWorld::create() {
  auto w = std::make_shared<GameWorld>();
  setInstance(w);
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

void GameWorld::reset() {
  core::StandInTrace::note("GameWorld::reset");
  std::lock_guard lock(gInstanceMutex);
  if (gInstance.get() == this) gInstance.reset();
}

void GameWorld::setMapEnterParams(int32_t area, int32_t layer, int32_t x, int32_t y) {
  std::lock_guard lock(gEnterMutex);
  gEnter = {area, layer, x, y};
}

std::array<int32_t, 4> GameWorld::mapEnterParams() {
  std::lock_guard lock(gEnterMutex);
  return gEnter;
}

void GameWorld::enterMap(std::shared_ptr<const res::MapStageData> stage, std::shared_ptr<MapView> view) {
  stageData_ = std::move(stage);
  mapView_ = std::move(view);
}

void GameWorld::reinjectMessage(const std::shared_ptr<net::NetMessage>&) {}

std::shared_ptr<OwnRole> GameWorld::ownRoleUnit() const {
  std::lock_guard lock(ownRoleMutex_);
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
  packageAreaId_ = package ? package->areaId : -1;
  mapPackage_ = std::move(package);
}

int64_t GameWorld::unitKey(int32_t type, int32_t id) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 |
                              static_cast<uint64_t>(static_cast<int64_t>(id)));
}

void GameWorld::addUnit(const std::shared_ptr<Unit>& unit) {
  if (!unit) return;
  units_.push_back(unit);
  mapUnits_.push_back(unit);
  keyIndex_[unitKey(unit->type(), unit->id())] = unit;
  uidIndex_[unit->uid()] = unit;
}

void GameWorld::removeUnit(const std::shared_ptr<Unit>&, bool) {}
void GameWorld::removeUnitLater(const std::shared_ptr<Unit>& unit) {
  if (unit) pendingRemovals_.push_back(unit);
}
void GameWorld::removeOtherPlayerLater(int32_t) {}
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
  return uid > 0 ? findUnit(uid) : findUnitByKey(type, id);
}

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

void GameWorld::clearOldMapUnits() {}
void GameWorld::processRemovals() {}
void GameWorld::sortOtherPlayers() {}

void GameWorld::addIcon(const std::shared_ptr<UnitIcon>& icon) {
  if (icon) icons_[icon->iconId()] = icon;
}
void GameWorld::removeIcon(int32_t iconId) { icons_.erase(iconId); }
void GameWorld::addTransientUnit(const std::shared_ptr<Unit>& unit) {
  if (!unit) return;
  transientUnits_.push_back(unit);
  mapTransients_.push_back(unit);
}

void GameWorld::update() { core::StandInTrace::note("GameWorld::update"); }
void GameWorld::updateCamera() { core::StandInTrace::note("GameWorld::updateCamera"); }
void GameWorld::updateDrawCamera() {}
void GameWorld::draw(gfx::Graphics&, int32_t, int32_t) { core::StandInTrace::note("GameWorld::draw"); }
int32_t GameWorld::allowedStep(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t step, int32_t, int32_t) {
  return std::max(step, 0);
}
std::optional<std::array<int32_t, 4>> GameWorld::mapEdgeRects(int32_t) { return std::nullopt; }

void GameWorld::dispatchMessage(net::NetMessage& m) {
  core::StandInTrace::note("GameWorld::dispatchMessage");
  WorldSync::dispatch(m);
}

void GameWorld::queueWorldView(std::shared_ptr<net::NetMessage> m) {
  std::lock_guard lock(queueMutex_);
  worldView_.push_back(std::move(m));
}

std::shared_ptr<net::NetMessage> GameWorld::takeWorldView() {
  std::lock_guard lock(queueMutex_);
  if (worldView_.empty()) return nullptr;
  std::shared_ptr<net::NetMessage> m = std::move(worldView_.front());
  worldView_.pop_front();
  return m;
}

size_t GameWorld::worldViewCount() const {
  std::lock_guard lock(queueMutex_);
  return worldView_.size();
}

void GameWorld::gameCommand(int32_t, const script::Ref&) { core::StandInTrace::note("GameWorld::gameCommand"); }
void GameWorld::notifyPrograms(int32_t, const script::Ref&, const std::u16string&, const std::u16string&) {}
void GameWorld::notifyProgramList(int32_t, const script::Ref&, const std::vector<std::u16string>&,
                                  const std::u16string&) {}
script::Ref GameWorld::getData(const std::u16string& name) { return dataTable_.get(name); }
void GameWorld::putData(const std::u16string& name, script::Ref value) { dataTable_.put(name, std::move(value)); }
void GameWorld::removeData(const std::u16string& name) { dataTable_.remove(name); }

std::shared_ptr<UnitIcon> GameWorld::createIconByKey(int32_t, int32_t, int32_t) { return nullptr; }
std::shared_ptr<UnitIcon> GameWorld::createIconByKeyOrUid(int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void GameWorld::setQuestProgress(int32_t, const std::vector<int32_t>&) {}
std::shared_ptr<UnitIcon> GameWorld::createIcon(const std::shared_ptr<Unit>&, int32_t) { return nullptr; }
void GameWorld::setMapDrawOptionFlag(bool) {}
void GameWorld::setTextEffectMode(int32_t) {}
void GameWorld::sendToMapView(net::NetMessage&) {}
void GameWorld::setMinimapTimerFlag(bool) {}
void GameWorld::setMinimapScale(int32_t) {}
GameWorld::Units GameWorld::otherPlayers() const { return {}; }
int32_t GameWorld::distanceToTarget() const { return -1; }
void GameWorld::attachUnit(int32_t, int32_t) {}
void GameWorld::detachOwnRole() {}
bool GameWorld::isTargetLocked() const { return false; }
int32_t GameWorld::mapId() const { return stageData_ ? stageData_->stageKey : -1; }
void GameWorld::touchNpc(const std::shared_ptr<Unit>&) {}
std::u16string GameWorld::mapName() const { return {}; }
int32_t GameWorld::panelLineCountA() const { return 0; }
int32_t GameWorld::panelLineCountB() const { return 0; }
int32_t GameWorld::unitDistance(const std::shared_ptr<Unit>&, const std::shared_ptr<Unit>&) const { return -1; }
std::array<int32_t, 2> GameWorld::minimapSize() const { return {0, 0}; }
bool GameWorld::isPinnedPlayer(int32_t) const { return false; }
int32_t GameWorld::createQuestWithScript(int32_t, int32_t, int32_t, int32_t, const std::vector<uint8_t>&) {
  return -1;
}
void GameWorld::createQuest(int32_t, int32_t, int32_t, int32_t) {}
void GameWorld::removeQuest(int32_t) {}
int32_t GameWorld::attachQuestScript(int32_t, const std::vector<uint8_t>&) { return -1; }
void GameWorld::setQuestVmValue(int32_t, int32_t, int32_t) {}
std::u16string GameWorld::expandQuestText(int32_t, const std::u16string& text) { return text; }
void GameWorld::setQuestState(int32_t, int32_t) {}
int32_t GameWorld::questState(int32_t) { return -1; }
void GameWorld::removeFirstQuestOfKind1() {}
std::vector<int32_t> GameWorld::randomPoints(int32_t, int32_t, int32_t, int32_t, int32_t) { return {}; }
bool GameWorld::isPlayable() const { return false; }

std::shared_ptr<MapOwnRole> GameWorld::ownRole() const { return ownRoleUnit(); }
void GameWorld::replaceExits(const std::vector<MapExitEntry>&) {}
std::optional<int32_t> GameWorld::questState(int32_t id) const { return Quest::state(id); }
int32_t GameWorld::otherPlayerLimit() const { return 0; }
int32_t GameWorld::targetSearchRadius() const { return 0; }
int32_t GameWorld::targetSlack() const { return 0; }
int32_t GameWorld::focusDistance() const { return 0; }

void GameWorld::eraseIndexEntries(const std::shared_ptr<Unit>&, bool) {}
void GameWorld::eraseFromList(Units&, UnitList&, const std::shared_ptr<Unit>&) {}
void GameWorld::clearOwnTarget() {}

}  // namespace qxn::world
