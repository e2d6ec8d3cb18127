// What a unit decides about moving: server moves, planned paths (optionally chasing a unit), script paths,
// followers, the move flags and turning. The stepping itself is the view's and its mover's.
#include <algorithm>
#include <array>
#include <memory>

#include "core/geometry.h"
#include "platform/errors.h"
#include "script/object.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::world {

namespace {

std::shared_ptr<MapView> worldMapView() {
  auto w = GameWorld::instance();
  return w ? w->mapView() : nullptr;
}

std::shared_ptr<Unit> worldUnit(int32_t uid) {
  auto w = GameWorld::instance();
  return w ? w->findUnit(uid) : nullptr;
}

// Waypoints are 16-bit pairs: larger values wrap, as they always have.
std::array<int16_t, 2> point16(int64_t x, int64_t y) {
  // Keeps the low 16 bits: 40000 becomes -25536.
  return {static_cast<int16_t>(static_cast<uint16_t>(x)), static_cast<int16_t>(static_cast<uint16_t>(y))};
}

bool standsOn(const UnitView& v, int32_t x, int32_t y) { return v.x() == x && v.y() == y; }

}  // namespace

// ---- server moves ----

void Unit::moveTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, bool predict, int32_t angle,
                  int32_t startTime, int32_t speed, int32_t packedEnd) {
  auto w = GameWorld::instance();
  std::shared_ptr<OwnRole> own = w ? w->ownRoleUnit() : nullptr;
  // The walk is handed to the view only when the own role is on the same map. Otherwise, and also
  // without a world or an own role, the unit is put at x -1000 with no walk.
  if (own && own->view().mapId() == view_->mapId()) {
    view_->moveTo(x, y, walkCode, idleCode, predict, angle, startTime, speed, shared_from_this(), true, packedEnd);
  } else {
    view_->setPosition(-1000, y);
  }
}

// ---- planned paths ----

void Unit::givePathUp() {
  // Tells the script that a walk was abandoned, handing back the payload given with it. The field
  // is emptied before the command goes out, so a second call sends nothing.
  if (type_ != OWN_ROLE || !arrivalPayload_) return;
  std::shared_ptr<script::IntArray> payload = std::move(arrivalPayload_);
  arrivalPayload_.reset();
  gameCommand(CMD_PATH_GIVEN_UP, payload);
}

bool Unit::planPath(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t range, int32_t speed,
                    int32_t chaseUid, std::shared_ptr<script::IntArray> payload, bool chase) {
  // Nothing has been changed yet, so a direct call on a locked unit leaves its path alone. walkTo
  // and chaseUnit have already stopped the old path by the time they get here.
  if (!locks_.empty()) return false;
  givePathUp();
  stopPath();
  std::shared_ptr<MapView> map = worldMapView();
  // The search runs on half cells; a half cell under a pixel would divide by zero.
  const int32_t hw = map ? map->halfCellWidth() : 0, hh = map ? map->halfCellHeight() : 0;
  if (hw < 1 || hh < 1) return false;
  auto cells = map->findPath(fromX / hw, fromY / hh, toX / hw, toY / hh, type_);
  if (chase) pathActive_ = chasing_ = true;
  if (!cells) return false;
  pathActive_ = true;
  arriveRange_ = range;
  pathSpeed_ = speed;
  currentWaypoint_.reset();
  chaseUid_ = chaseUid;
  arrivalPayload_ = std::move(payload);
  // The search answers from its first step to the goal: the start is the unit's own point, the goal the exact one.
  waypoints_.clear();
  waypoints_.reserve(cells->size() + 1);
  waypoints_.push_back(point16(fromX, fromY));
  auto debug = std::make_shared<WorldSettings::CellPath>();
  debug->reserve(cells->size());
  for (size_t i = 0; i < cells->size(); ++i) {
    const auto& c = (*cells)[i];
    debug->push_back(point16(c[0], c[1]));
    // Cells become the pixel at their centre: with a half cell 16 wide, column 5 gives 5 * 16 + 8
    // = 88. The last cell is left out because the exact goal, added after the loop, takes its
    // place.
    if (i + 1 < cells->size())
      waypoints_.push_back(point16(int64_t{c[0]} * hw + hw / 2, int64_t{c[1]} * hh + hh / 2));
  }
  waypoints_.push_back(point16(toX, toY));
  WorldSettings::setDebugPath(std::move(debug));
  return true;
}

bool Unit::walkTo(int32_t range, int32_t x, int32_t y, int32_t speed, std::shared_ptr<script::IntArray> payload,
                  bool chase) {
  // The stop below would drop the payload before the plan could give the old walk up.
  givePathUp();
  stopPath();
  auto w = GameWorld::instance();
  std::shared_ptr<MapView> map = w ? w->mapView() : nullptr;
  if (type_ == OWN_ROLE && map && map->cellWidth() >= 1 && map->cellHeight() >= 1) {
    // A tap in a unit's cell (or else an exit's) walks onto that unit.
    const int32_t cw = map->cellWidth(), ch = map->cellHeight();
    const int32_t column = x / cw, row = y / ch;
    // Both points are reduced to whole cells: with cells 32 wide, a unit at x 70 and a tap at x 90
    // are both in column 2.
    auto inCell = [&](const Unit& u) { return u.view().x() / cw == column && u.view().y() / ch == row; };
    bool snapped = false;
    const GameWorld::Units& units = w->unitList();
    // Units are tried before exits, and the first match in list order wins, so a unit standing in
    // an exit's cell hides the exit.
    for (size_t i = 0; i < units.size() && !snapped; ++i) {
      std::shared_ptr<Unit> u = units[i];
      if (u && inCell(*u)) {
        x = u->view().x();
        y = u->view().y();
        snapped = true;
      }
    }
    const auto& exits = w->exitList();
    for (size_t i = 0; i < exits.size() && !snapped; ++i) {
      std::shared_ptr<Unit> e = exits[i];
      if (e && inCell(*e)) {
        x = e->view().x();
        y = e->view().y();
        snapped = true;
      }
    }
    // A range of 0 turns off the early stop in followPath, so the walk goes right up to the point
    // of the unit or exit.
    if (snapped) range = 0;
  }
  // The old path has been stopped by now, so a false answer here still leaves the unit without
  // one.
  if (!map) return false;
  if (speed < 0) speed = view_->speed();
  return planPath(view_->x(), view_->y(), x, y, range, speed, -1, std::move(payload), chase);
}

bool Unit::chaseUnit(int32_t range, int32_t speed, const std::shared_ptr<Unit>& target,
                     std::shared_ptr<script::IntArray> payload, bool chase) {
  givePathUp();
  stopPath();
  if (!worldMapView()) return false;
  // Reached only with a map: without one the call has already answered false, whatever the target.
  // The old path is gone in either case.
  if (!target) throw NullError("chase without a target");
  if (speed < 0) speed = view_->speed();
  // The position is only the target's present one; the uid lets followPath measure against the
  // target as it moves.
  return planPath(view_->x(), view_->y(), target->view().x(), target->view().y(), range, speed, target->uid(),
                  std::move(payload), chase);
}

// Takes one decision about the path: drops the points already reached, heads for the next one, or,
// when none is left, handles the chase or the arrival. It returns as soon as a walk is under way,
// so it has to be called again as the view moves.
void Unit::followPath() {
  // Reached waypoints are consumed in a loop: a run of equal points costs no stack.
  while (!waypoints_.empty()) {
    int64_t goalX = waypoints_.back()[0], goalY = waypoints_.back()[1];
    // A chased unit that is still in the world replaces the last waypoint as the goal; once it
    // cannot be found, the planned end counts again.
    if (chaseUid_ >= 0)
      if (std::shared_ptr<Unit> target = worldUnit(chaseUid_)) {
        goalX = target->view().x();
        goalY = target->view().y();
      }
    // With a range of 30 the walk ends 30 pixels or less from the goal. With 0 this test is
    // skipped and the unit has to stand on each waypoint in turn.
    if (arriveRange_ >= 1 && core::Geometry::distance(view_->x(), view_->y(), static_cast<int32_t>(goalX),
                                                      static_cast<int32_t>(goalY)) <= arriveRange_) {
      view_->mover().finishSegment(true);
      waypoints_.clear();
      break;
    }
    const std::array<int16_t, 2> next = waypoints_.front();
    if (standsOn(*view_, next[0], next[1])) {
      waypoints_.erase(waypoints_.begin());
      continue;
    }
    // The walk to this point has already been started; starting it again on each call would begin
    // a new segment every time.
    if (currentWaypoint_ == next) return;
    view_->walkTo(next[0], next[1], pathWalkAction_, pathIdleAction_, pathSpeed_, shared_from_this());
    currentWaypoint_ = next;
    return;
  }
  // A chase does not end by arriving. Within range the unit waits with its path still active and
  // no arrival command; further away it plans again to the target's present point. It stops when
  // the target can no longer be found.
  if (chasing_) {
    std::shared_ptr<Unit> target = chaseUid_ >= 0 ? worldUnit(chaseUid_) : nullptr;
    if (!target) {
      stopPath();
      return;
    }
    const int32_t tx = target->view().x(), ty = target->view().y();
    if (core::Geometry::distance(view_->x(), view_->y(), tx, ty) <= arriveRange_) return;
    // The arguments go by value, which matters here: planPath calls stopPath, which resets these
    // same fields before the new plan stores them.
    planPath(view_->x(), view_->y(), tx, ty, arriveRange_, pathSpeed_, chaseUid_, arrivalPayload_, chasing_);
    return;
  }
  // Copied first because stopPath drops the payload. The command goes out after the stop, so that
  // a walk begun in answer to it is not wiped.
  std::shared_ptr<script::IntArray> payload = arrivalPayload_;
  stopPath();
  if (payload) gameCommand(CMD_ARRIVED, payload);
}

// Resets the path without telling the script. The payload is simply dropped, so a caller that owes
// a notice calls givePathUp first, as walkTo does, or keeps a copy.
void Unit::stopPath() {
  pathActive_ = chasing_ = false;
  arriveRange_ = 0;
  chaseUid_ = -1;
  pathSpeed_ = view_->speed();
  waypoints_.clear();
  currentWaypoint_.reset();
  arrivalPayload_.reset();
  // A dead unit must not go back to its idle action.
  view_->mover().finishSegment(!dead_);
  busy_ = false;
  WorldSettings::setDebugPath(nullptr);
}

// ---- script paths ----

void Unit::setScriptPath(bool appendFinal, int32_t speed, int32_t x, int32_t y, const std::vector<int32_t>& points) {
  clearScriptPath();
  scriptPath_.reserve(points.size() / 2 + 1);
  // Takes the values in pairs and ignores an odd one at the end: {10, 20, 30} gives the single
  // point (10, 20).
  for (size_t i = 0; i + 1 < points.size(); i += 2) scriptPath_.push_back({points[i], points[i + 1]});
  if (appendFinal) scriptPath_.push_back({x, y});
  // Set after clearScriptPath, which puts the speed back to the view's own.
  scriptPathSpeed_ = speed;
  scriptPathActive_ = true;
}

void Unit::followScriptPath() {
  size_t reached = 0;
  // Counts the leading points the unit already stands on, so that they are erased in one go.
  while (reached < scriptPath_.size() && standsOn(*view_, scriptPath_[reached][0], scriptPath_[reached][1]))
    ++reached;
  scriptPath_.erase(scriptPath_.begin(), scriptPath_.begin() + static_cast<std::ptrdiff_t>(reached));
  // A new walk starts only when the front point differs from the one being walked to, so repeated
  // calls leave a running walk alone.
  if (!scriptPath_.empty() && scriptPathTarget_ != scriptPath_.front()) {
    const std::array<int32_t, 2> next = scriptPath_.front();
    view_->walkTo(next[0], next[1], pathWalkAction_, pathIdleAction_, scriptPathSpeed_, shared_from_this());
    scriptPathTarget_ = next;
  }
  // Also ends a path that was set without any points, on the first call.
  if (scriptPath_.empty()) clearScriptPath();
}

void Unit::clearScriptPath() {
  scriptPath_.clear();
  scriptPathTarget_.reset();
  scriptPathActive_ = false;
  scriptPathSpeed_ = view_->speed();
}

void Unit::jumpToPathEnd() {
  // The last point has to be read before the path is cleared; an empty path leaves the unit where
  // it is.
  if (!scriptPath_.empty()) view_->setPosition(scriptPath_.back()[0], scriptPath_.back()[1]);
  clearScriptPath();
}

// ---- followers ----

void Unit::layoutFollowers() {
  std::vector<std::shared_ptr<Unit>> live;
  live.reserve(children_.size());
  // Followers that are gone are left out here, so those behind them move up to fill their places
  // in the formation.
  for (const std::weak_ptr<Unit>& c : children_)
    if (auto child = c.lock()) live.push_back(std::move(child));
  const size_t n = live.size();
  const int32_t d = view_->direction();
  // A direction outside the four has no formation.
  if (n == 0 || d < 0 || d > 3) return;
  struct Side {
    int32_t sx, sy, cx, cy;
    bool swap;
  };
  // Indexed by the leader's direction. sx and sy say on which side of the leader the formation
  // begins, cx and cy which way it spreads from there, and swap exchanges the two grid
  // coordinates.
  static constexpr std::array<Side, 4> kSides{Side{-1, -1, +1, -1, false}, Side{-1, +1, -1, -1, true},
                                              Side{+1, -1, +1, +1, true}, Side{+1, +1, -1, +1, false}};
  const Side& side = kSides[static_cast<size_t>(d)];
  int32_t a = 20, b = 20;
  // Two followers stand closer on one axis. With the leader at (100, 200), direction 0 begins at
  // (90, 180) and direction 1, which swaps, at (80, 210).
  if (n == 2) (side.swap ? b : a) = 10;
  const int32_t ox = view_->x(), oy = view_->y();
  const int64_t baseX = int64_t{ox} + a * side.sx, baseY = int64_t{oy} + b * side.sy;
  std::shared_ptr<MapView> map = worldMapView();
  const size_t cells = core::Geometry::kGridPoints.size() / 2;
  // Followers beyond the number of grid points are given no place and no walk.
  for (size_t k = 0; k < n && k < cells; ++k) {
    Unit& c = *live[k];
    UnitView& cv = c.view();
    // A follower on another map is skipped but still uses up its place.
    if (cv.mapId() != view_->mapId()) continue;
    // One follower on the leader's own point ends the regrouping and this whole pass; those after
    // it are placed by a later call.
    if (standsOn(cv, ox, oy)) {
      regrouping_ = false;
      return;
    }
    const int32_t ca = core::Geometry::kGridPoints[2 * k], cb = core::Geometry::kGridPoints[2 * k + 1];
    const int32_t tx = static_cast<int32_t>(baseX + int64_t{side.swap ? cb : ca} * side.cx);
    const int32_t ty = static_cast<int32_t>(baseY + int64_t{side.swap ? ca : cb} * side.cy);
    if (standsOn(cv, tx, ty)) continue;
    // Without a map there is no blocked cell to be stranded on.
    const bool stranded = map && !map->isWalkable(cv.x(), cv.y());
    // One follower on a blocked cell starts the regrouping: it and those after it walk to the
    // leader's own point, also in later calls, until one of them stands there.
    if (stranded || regrouping_) {
      cv.walkTo(ox, oy, c.walkAction_, c.idleAction_, cv.speed(), shared_from_this());
      regrouping_ = true;
    } else {
      cv.walkTo(tx, ty, c.walkAction_, c.idleAction_, cv.speed(), shared_from_this());
    }
  }
}

// ---- move state and turning ----

void Unit::setMoveState(int32_t direction, bool moving, bool reported, bool local) {
  bool changed = false;
  if (view_->direction() != direction) {
    view_->setDirection(direction);
    view_->setFacing(direction);
    changed = true;
  }
  if (view_->isMoving() != moving || localFlag_ != local) {
    localFlag_ = local;
    view_->setMoving(moving);
    changed = true;
  }
  if (reportedFlag_ != reported) {
    reportedFlag_ = reported;
    changed = true;
  }
  // The commands go out after all the fields are stored, so the script sees the finished state,
  // and repeating the same state sends nothing.
  if (!changed) return;
  gameCommand(CMD_MOVE_STATE, nullptr);
  gameCommand(CMD_MOVE_STATE_AGAIN, nullptr);
}

// Passes false for moving, so the view's moving flag is cleared too.
void Unit::setReportedFlag(bool v) { setMoveState(view_->direction(), false, v, localFlag_); }

// Unlike setMoveState, this sends no command.
void Unit::turnTo(int32_t direction) {
  view_->setDirection(direction);
  view_->setFacing(direction);
}

// A negative facing means looking the way the unit is heading.
void Unit::setFacing(int32_t facing) { view_->setFacing(facing < 0 ? view_->direction() : facing); }

void Unit::faceUnit(int32_t uid, bool notify) {
  std::shared_ptr<Unit> target = worldUnit(uid);
  if (!target) return;
  std::array<int32_t, 2> turn{};
  core::Geometry::facingFromDelta(view_->direction(), view_->quadrant(), view_->x(), view_->y(), target->view().x(),
                                  target->view().y(), turn);
  // A moving unit keeps its direction and only looks towards the target, so its heading still fits
  // the walk.
  if (!view_->isMoving()) view_->setDirection(turn[0]);
  view_->setFacing(turn[0]);
  view_->setQuadrant(turn[1]);
  if (notify) gameCommand(CMD_MOVE_STATE, nullptr);
}

void Unit::setMoveParams(int32_t walk, int32_t idle, int32_t pathWalk, int32_t pathIdle, int32_t rest,
                         int32_t pathRest) {
  walkAction_ = walk;
  idleAction_ = idle;
  pathWalkAction_ = pathWalk;
  pathIdleAction_ = pathIdle;
  restAction_ = rest;
  pathRestAction_ = pathRest;
  // The mover gets only the plain pair; the path pair is handed over with each walk that
  // followPath and followScriptPath start.
  view_->mover().setCodes(walk, idle);
}

}  // namespace qxn::world
