/*
 * Moves a view by interpolating between the two ends of a segment. startSegment stores the ends
 * and the speed, and beginSegment must follow it to work out length, times and turn. step then
 * places the view afresh from the segment's start, so rounding does not add up over the ticks.
 * Other units finish in step when their arrival time has passed or they are dead, the own role
 * only when dead. finishSegment goes on with a chained segment or ends the motion.
 */
#include "world/unit_mover.h"

#include <algorithm>
#include <limits>
#include <span>

#include "core/geometry.h"
#include "core/int32_ops.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

void UnitMover::startSegment(int32_t endX, int32_t endY, int32_t speed) {
  startX_ = view_.x();
  startY_ = view_.y();
  endX_ = endX;
  endY_ = endY;
  speed_ = speed;
}

std::array<int32_t, 2> UnitMover::beginSegment() {
  turn_ = {view_.direction(), view_.quadrant()};
  length_ = saturate(core::Geometry::distance(startX_, startY_, endX_, endY_));
  // Under one pixel the turn stays as it is, and the times and the walked distance are not reset.
  if (length_ < 1) return turn_;
  const int32_t now = WorldClock::current().serverTime();
  startTime_ = arrivalTime_ = now;
  view_.setWalked(0);
  const int32_t percent = view_.speedPercent();
  if (speed_ != 0 && percent >= -99) {
    // A speed that the percent brings down to 0 leaves the arrival at the start, as a speed of 0 does.
    const int64_t effective = (int64_t{100} + percent) * speed_ / 100;
    // 100 pixels at speed 150 with 20 percent: the effective speed is 180, and 100 * 1000 / 180
    // puts the arrival 555 after now.
    if (effective != 0) arrivalTime_ = core::wrapAdd(now, saturate(int64_t{length_} * 1000 / effective));
  }
  core::Geometry::facingFromDelta(turn_[0], turn_[1], startX_, startY_, endX_, endY_, std::span<int32_t>(turn_));
  return turn_;
}

void UnitMover::placeAlong(int64_t traveled) {
  if (length_ == 0) {
    view_.setPosition(endX_, endY_);
    return;
  }
  // |end - start| < 2^32 and |traveled| <= 2^31: the products stay inside 64 bits.
  const int64_t t = saturate(traveled);
  // Multiplying before dividing keeps the fraction: from (100, 0) to (40, 80) the length is 100,
  // and 25 pixels along is (85, 20).
  view_.setPosition(saturate(startX_ + (int64_t{endX_} - startX_) * t / length_),
                    saturate(startY_ + (int64_t{endY_} - startY_) * t / length_));
}

void UnitMover::step() {
  std::shared_ptr<Unit> owner = unit();
  if (!owner) return;
  if (owner->typeByte() != Unit::OWN_ROLE) {
    const int32_t now = WorldClock::current().serverTime();
    // The wrapped difference keeps the comparison right when the clock overflows between the two
    // times.
    if (core::wrapSub(now, arrivalTime_) > 0 || owner->isDead()) {
      // Placed on the end first, because a chained segment starts from the view's position.
      view_.setPosition(endX_, endY_);
      finishSegment(true);
      return;
    }
    if (view_.x() == endX_ && view_.y() == endY_) return;
    placeAlong(int64_t{core::wrapSub(now, startTime_)} * speed_ / 1000);
    // The flag is not set here: while it stays false, each step that gets this far turns towards
    // the end and plays the walk again.
    if (!walkStarted_) {
      std::array<int32_t, 2> t{};
      core::Geometry::facingFromDelta(view_.direction(), view_.quadrant(), view_.x(), view_.y(), endX_, endY_, t);
      applyTurn(t);
      view_.playAction(core::wrapAdd(walkCode_, actionOffset()));
    }
    return;
  }
  if (owner->isDead()) {
    view_.setPosition(endX_, endY_);
    finishSegment(true);
    return;
  }
  view_.setWalked(saturate(int64_t{view_.walked()} + view_.stepPixels()));
  placeAlong(std::min(view_.walked(), length_));
  if (!walkStarted_) {
    std::array<int32_t, 2> t{};
    core::Geometry::facingFromDelta(view_.direction(), view_.quadrant(), view_.x(), view_.y(), endX_, endY_, t);
    applyTurn(t);
    view_.playAction(core::wrapAdd(walkCode_, view_.direction()));
  }
}

void UnitMover::finishSegment(bool playIdle) {
  if (chainPending_) {
    // Cleared before the next segment starts, so that segment's own finish takes the ending below;
    // the final angle waits until then.
    chainPending_ = false;
    startSegment(chainX_, chainY_, chainSpeed_);
    active_ = true;
    applyTurn(beginSegment());
    view_.playAction(core::wrapAdd(walkCode_, actionOffset()));
    return;
  }
  active_ = false;
  if (hasFinalAngle_) {
    const int64_t ahead = WorldSettings::lookAheadDistance.load();
    // The angle becomes a point ahead of the view, because the facing is worked out from two
    // points. Distance 50 with a cosine value of 5000 gives 25 pixels.
    const int32_t tx = saturate(view_.x() + ahead * core::Geometry::cosDeg(finalAngle_) / 10000);
    const int32_t ty = saturate(view_.y() + ahead * core::Geometry::sinDeg(finalAngle_) / 10000);
    std::array<int32_t, 2> t{};
    core::Geometry::facingFromDelta(view_.direction(), view_.quadrant(), view_.x(), view_.y(), tx, ty, t);
    applyTurn(t);
  }
  if (playIdle && animationUnit()) view_.playAction(core::wrapAdd(idleCode_, actionOffset()));
}

void UnitMover::applyTurn(std::array<int32_t, 2> turn) {
  view_.setDirection(turn[0]);
  view_.setFacing(turn[0]);
  view_.setQuadrant(turn[1]);
}

int32_t UnitMover::actionOffset() const {
  std::shared_ptr<Unit> by = animationUnit();
  // Without its animation unit (a follower whose owner is gone) the unit plays by direction.
  if (!by || by->isReady()) return view_.direction();
  return view_.quadrant();
}

}  // namespace qxn::world
