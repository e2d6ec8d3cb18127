/*
 * Turns input into movement, target choice and reports for the player's own unit. A tick advances
 * the unit and its view, reads the steering, fires, retargets, gives up a running path if keys
 * took over, reports, and finally hands the new move state to the unit. The target is held weakly,
 * and the selections pass their choice to setTarget, which tells the scene and both units. The
 * select mode decides whether automatic retargeting may replace that choice.
 */
#include "world/own_role.h"

#include <cmath>
#include <cstdlib>

#include "core/geometry.h"
#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "midp/input_state.h"
#include "platform/errors.h"
#include "res/resource_manager.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/quest.h"
#include "world/scene_layer.h"
#include "world/unit_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"
#include "world/world_sync.h"

namespace qxn::world {

namespace {

constexpr const char16_t* kSelectModeVar = u"varSelectMode";
constexpr const char16_t* kLastAttackerVar = u"varLastAttacker";

constexpr OwnRole::Reports kWorldReports{&WorldSync::sendMove, &WorldSync::sendState, &Quest::raiseEvent};

std::shared_ptr<MapView> worldMapView() {
  auto w = GameWorld::instance();
  return w ? w->mapView() : nullptr;
}

// The map view's finders answer map units; only units can be targets.
std::shared_ptr<Unit> asUnit(const std::shared_ptr<MapUnit>& u) { return std::dynamic_pointer_cast<Unit>(u); }

bool isTargetKind(int32_t type) {
  return type == Unit::OTHER_PLAYER || type == Unit::NPC_A || type == Unit::NPC_B;
}

}  // namespace

OwnRole::Reports OwnRole::reports = kWorldReports;
void OwnRole::resetReports() { reports = kWorldReports; }

// One flat array holds both sets, the first five values being set 0. The elements are atomic one
// by one, not as a group.
std::array<std::atomic<int32_t>, 10> OwnRole::tuning_{32, 16, 0, 0, 0, 40, 16, 120, 0, 0};

OwnRole::OwnRole(int32_t id) : Unit(OWN_ROLE, id, id) {}

std::shared_ptr<OwnRole> OwnRole::create(int32_t id, const std::u16string& name) {
  auto program = script::VMGame::find(u"game_role");
  // Checked before the role is made, so a missing program leaves nothing half built. Name and
  // program are then in place before the first command goes out.
  if (!program || !program->vm()) throw StateError("no program game_role");
  auto role = Unit::make<OwnRole>(id);
  role->setName(name);
  role->bindVm(program->vm());
  role->gameCommand(CMD_CREATED, script::makeInt(id));
  role->gameCommand(CMD_READY, nullptr);
  role->nameKnown_ = true;
  role->minReportInterval_ = WorldSettings::minReportIntervalMs.load();
  if (auto manager = res::ResourceManager::current()) manager->clearChangedNames();
  return role;
}

// ---- target ----

void OwnRole::sceneCommand(int32_t command, const script::Ref& argument) {
  auto w = GameWorld::instance();
  if (std::shared_ptr<SceneLayer> scene = w ? w->sceneLayer() : nullptr) scene->gameCommand(command, argument);
}

void OwnRole::setTarget(const std::shared_ptr<Unit>& u) {
  std::shared_ptr<Unit> previous = target();
  // Choosing the same unit again sends nothing and leaves the select mode alone.
  if (previous == u) return;
  // A new target ends SELECT_MODE_1. If SELECT_MODE_2 was entered from it, the current mode stays
  // and the remembered one becomes free, so restoreSelectMode later lands on SELECT_FREE instead
  // of the ended mode.
  if (selectMode_ == SELECT_MODE_2 && previousSelectMode_ == SELECT_MODE_1) {
    previousSelectMode_ = SELECT_FREE;
  } else if (selectMode_ == SELECT_MODE_1) {
    selectMode_ = SELECT_FREE;
  }
  // The scene gets type, id and uid, or three times -1 when there is no target or its kind is not
  // one of the target kinds.
  auto shown = std::make_shared<script::IntArray>(std::vector<int32_t>{-1, -1, -1});
  if (u && isTargetKind(u->type())) shown->data = {u->type(), u->id(), u->uid()};
  sceneCommand(SCENE_TARGET, shown);
  if (previous) previous->gameCommand(CMD_SELECTED, script::makeInt(0));
  if (u) u->gameCommand(CMD_SELECTED, script::makeInt(1));
  // Stored last: while the commands above run, target() still answers the previous unit.
  target_ = u;
}

// Unlike setTarget(nullptr), this frees the select mode from whatever it was, even when there was
// no target.
void OwnRole::clearTarget() {
  if (std::shared_ptr<Unit> previous = target()) {
    sceneCommand(SCENE_TARGET, std::make_shared<script::IntArray>(std::vector<int32_t>{-1, -1, -1}));
    previous->gameCommand(CMD_SELECTED, script::makeInt(0));
  }
  target_.reset();
  selectMode_ = SELECT_FREE;
}

std::shared_ptr<MapUnit> OwnRole::currentTarget() const { return target(); }
// -1 also covers a target that has since been destroyed, as the weak pointer then locks to null.
int32_t OwnRole::targetType() const {
  auto t = target();
  return t ? t->type() : -1;
}
int32_t OwnRole::targetId() const {
  auto t = target();
  return t ? t->id() : -1;
}
int32_t OwnRole::targetUid() const {
  auto t = target();
  return t ? t->uid() : -1;
}
std::optional<std::u16string> OwnRole::targetName() const {
  auto t = target();
  if (!t) return std::nullopt;
  return t->name();
}

// ---- selections ----

void OwnRole::targetUnitByUid(int32_t uid) {
  auto w = GameWorld::instance();
  std::shared_ptr<Unit> u = w ? w->findUnit(uid) : nullptr;
  if (!u || u.get() == this) return;
  // A target-locked unit keeps its place; a request for another uid is dropped.
  if (std::shared_ptr<Unit> current = target(); current && current->isTargetLocked()) return;
  setTarget(u);
  selectMode_ = SELECT_FREE;
}

void OwnRole::selectTargetByUid(int32_t uid) {
  auto w = GameWorld::instance();
  std::shared_ptr<Unit> u = w ? w->findUnit(uid) : nullptr;
  // The map view may answer null for a unit that cannot be selected. That null, like an unknown
  // uid, reaches setTarget and drops the current target, whereas targetUnitByUid would keep it.
  if (std::shared_ptr<MapView> map = worldMapView(); map && u) u = asUnit(map->selectableOrNull(u));
  setTarget(u);
}

void OwnRole::selectNearestTarget() {
  std::shared_ptr<Unit> chosen;
  if (std::shared_ptr<MapView> map = worldMapView()) {
    // An NPC target has priority; the step to the next target after the current one is the
    // fallback.
    chosen = asUnit(map->findNpcTarget());
    if (!chosen) chosen = asUnit(map->nextTargetAfter(target()));
  }
  setTarget(chosen);
  movedSinceCycle_ = false;
}

std::shared_ptr<Unit> OwnRole::selectNextTarget() {
  std::shared_ptr<MapView> map = worldMapView();
  std::shared_ptr<Unit> chosen = map ? asUnit(map->findTargetInUnitList()) : nullptr;
  setTarget(chosen);
  movedSinceCycle_ = false;
  return chosen;
}

void OwnRole::cycleTarget() {
  std::shared_ptr<Unit> chosen;
  if (std::shared_ptr<MapView> map = worldMapView()) {
    std::shared_ptr<Unit> current = target();
    std::shared_ptr<Unit> found;
    if (movedSinceCycle_) found = asUnit(map->findTarget(false));
    // After a move the nearby order may be stale, so a fresh search comes first. If it finds the
    // current target again, the choice steps on to the next one, otherwise the key would seem to
    // do nothing.
    chosen = movedSinceCycle_ && found != current ? found : asUnit(map->nextTargetAfter(current));
  }
  setTarget(chosen);
  movedSinceCycle_ = false;
}

void OwnRole::selectAttackerOrNext() {
  if (core::GlobalVars::getInt(kSelectModeVar) == 0) {
    cycleTarget();
    return;
  }
  const int32_t attacker = core::GlobalVars::getInt(kLastAttackerVar);
  if (attacker == 0) {
    cycleTarget();
    return;
  }
  // Taken out before use, so one recorded attacker serves one selection.
  core::GlobalVars::remove(kLastAttackerVar);
  targetUnitByUid(attacker);
}

void OwnRole::autoRetarget() {
  // Both modes hold the chosen target against automatic changes.
  if (selectMode_ == SELECT_MODE_1 || selectMode_ == SELECT_MODE_2) return;
  std::shared_ptr<Unit> current = target();
  // A living target beyond the drop distance is released before the search, so the map view no
  // longer sees it as the current target.
  if (current && current.get() != this && !current->isDead() &&
      core::Geometry::distance(current->view().x(), current->view().y(), view().x(), view().y()) >
          WorldSettings::targetDropDistance.load())
    setTarget(nullptr);
  std::shared_ptr<MapView> map = worldMapView();
  setTarget(map ? asUnit(map->findTarget(true)) : nullptr);
}

void OwnRole::setSelectMode(int32_t mode) {
  // Setting the same mode twice must not overwrite the remembered one: 1, 2, 2 and then a restore
  // still gives 1.
  if (mode == selectMode_) return;
  previousSelectMode_ = selectMode_;
  selectMode_ = mode;
}

void OwnRole::restoreSelectMode() {
  if (selectMode_ == SELECT_MODE_2) selectMode_ = previousSelectMode_;
}

// ---- the map view's values ----

void OwnRole::setTuning(const std::array<int32_t, 10>& values) {
  for (size_t i = 0; i < values.size(); ++i) tuning_[i] = values[i];
}

int32_t OwnRole::rangeValue(int set, int index) const {
  if (set < 0 || set > 1 || index < 0 || index > 4) return 0;
  // Set 1, index 2 reads element 1 * 5 + 2 = 7, which is 120 by default.
  return tuning_[static_cast<size_t>(set * 5 + index)].load();
}

bool OwnRole::isFriend(const MapUnit& unit) const {
  const auto* u = dynamic_cast<const Unit*>(&unit);
  return u && u->camp() == camp() && u->type() == OTHER_PLAYER && !u->isTargetLocked();
}

bool OwnRole::isSelectModeOff() const { return core::GlobalVars::getInt(kSelectModeVar) == 0; }

// ---- reporting ----

void OwnRole::reportPosition(bool moving, bool reported, int32_t direction) {
  const int32_t now = WorldClock::current().uptimeMillis();
  // Wrapping subtraction keeps the interval right when the 32-bit clock rolls over: from
  // 2147483600 to -2147483600 is 96 ms.
  const int32_t elapsed = core::wrapSub(now, lastReportTime_);
  const std::array<int32_t, 3> p = view().pointBehind(0);
  const int64_t dx = std::llabs(int64_t{p[1]} - lastReportX_), dy = std::llabs(int64_t{p[2]} - lastReportY_);
  const bool viewMoving = view().isMoving();
  // Bit 0 of the state word means moving and bit 2 reported. A role that was both has 5, and
  // stopping leaves 4. The masks also cut the word to 16 bits.
  if (viewMoving != moving) stateWord_ = moving ? stateWord_ | 1 : stateWord_ & 0xFFFE;
  if (reportedFlag_ != reported) {
    stateWord_ = reported ? stateWord_ | 4 : stateWord_ & 0xFFFB;
    reports.state(direction, p[1], p[2], reported);
    // The elapsed time was taken earlier, so a move report can still follow in this same call.
    lastReportTime_ = now;
  }
  bool send = false;
  if (forcedReport_ && elapsed > WorldSettings::forcedReportIntervalMs.load()) {
    send = true;
  } else {
    const int64_t d = WorldSettings::reportDistance.load();
    // Distance, age, a start or stop, or a turn asks for a report, but the minimum interval still
    // holds it back. With a distance of 48 and a minimum of 200 ms, a step of 50 waits at 150 ms
    // and goes out at 201.
    if (dx > d || dy > d || elapsed > WorldSettings::reportIntervalMs.load() || viewMoving != moving ||
        view().direction() != direction)
      send = elapsed > minReportInterval_;
  }
  // A stop skips the intervals so that the final position is reported without delay. The flag
  // changes only with a sent report, so one stop does this once.
  if (wasMovingAtReport_ && !moving) send = true;
  if (!send) return;
  wasMovingAtReport_ = moving;
  reports.move(direction, p[1], p[2], stateWord_);
  reports.questEvent(2);
  lastReportTime_ = now;
  lastReportX_ = p[1];
  lastReportY_ = p[2];
}

// ---- the tick ----

OwnRole::Steering OwnRole::readSteering() {
  using midp::InputState;
  Steering s{view().direction()};
  if (!moveControlEnabled_) return s;
  auto pressed = [](int32_t slot) { return InputState::isPressed(slot, false); };
  // The first slot of each line works by itself; the second slot and the pad direction count only
  // while the pad is active.
  bool down = pressed(1) || ((pressed(19) || padDirection_ == 0) && padActive_);
  bool left = pressed(2) || ((pressed(15) || padDirection_ == 2) && padActive_);
  bool right = pressed(3) || ((pressed(17) || padDirection_ == 1) && padActive_);
  bool up = pressed(0) || ((pressed(13) || padDirection_ == 3) && padActive_);
  // Opposite keys cancel out: up and down together leave neither, just as left and right do below.
  if (up) {
    up = !down;
    down = false;
  }
  if (left && right) left = right = false;
  // On a diagonal the horizontal part leads and the vertical part goes second: down with left
  // gives direction 2, second 0.
  if ((down || up) && (left || right)) {
    s.direction = left ? 2 : 1;
    s.second = down ? 0 : 3;
    s.moving = true;
  } else if (down || left || right || up) {
    s.direction = down ? 0 : left ? 2 : right ? 1 : 3;
    s.moving = true;
  }
  if (InputState::joystickActive.load() && s.moving) {
    const double jx = InputState::joystickDirX.load(), jy = InputState::joystickDirY.load();
    // The facing is vertical only within about 22.5 degrees of the vertical axis. (0.3, 0.9) gives
    // 0, since 0.9 exceeds 0.72; (0.5, 0.9) gives 1, since 0.9 is below 1.21.
    if (std::abs(jy) > 2.414 * std::abs(jx)) {
      s.direction = jy > 0 ? 0 : 3;
    } else {
      s.direction = jx < 0 ? 2 : 1;
    }
    s.second = -1;
    s.vector = true;
    view().setWalkVector(true, jx, jy);
  }
  return s;
}

void OwnRole::update() {
  Unit::update();
  view().update();
  // Keys are ignored here; the view's own movement is still reported.
  if (scriptPathActive_ || script::VMGame::loadState() != -1) {
    reportPosition(view().isMoving(), reportedFlag_, view().direction());
    return;
  }
  // A script run by the commands below may change the flags; the report and the move state take them as they
  // stood at the start of the tick.
  const bool reported = reportedFlag_, local = localFlag_;
  const Steering s = readSteering();
  view().setSecondaryDirection(s.second);
  // Without this, the last joystick heading would stay in force after a change to keys or a stop.
  if (!s.vector) view().setWalkVector(false, 0, 0);
  if (std::shared_ptr<Unit> t = target(); fireKeyEnabled_ && t && midp::InputState::isPressed(FIRE_SLOT, true))
    t->gameCommand(CMD_FIRE, nullptr);
  if (s.moving) movedSinceCycle_ = true;
  if (view().isMoving() || pathActive_) autoRetarget();
  if (s.moving) {
    if (pathActive_) {
      // Held before stopPath, so the payload is still at hand for the command whatever that call
      // does to the member.
      std::shared_ptr<script::IntArray> payload = arrivalPayload_;
      stopPath();
      if (payload) gameCommand(CMD_PATH_GIVEN_UP, payload);
    }
    // The view still shows the previous tick, so this goes out when key movement starts from rest.
    if (!view().isMoving() && moveControlEnabled_) sceneCommand(SCENE_KEYS_TOOK_OVER, nullptr);
  }
  // Must come before setMoveState: the report finds starts, stops and turns by comparing the new
  // steering with the view's old state.
  reportPosition(s.moving, reported, s.direction);
  setMoveState(s.direction, s.moving, reported, local);
}

void OwnRole::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  drawEffects(g, cameraX, cameraY, true);
  view().draw(g, cameraX, cameraY);
  drawEffects(g, cameraX, cameraY, false);
}

}  // namespace qxn::world
