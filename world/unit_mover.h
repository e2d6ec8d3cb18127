#pragma once
// Walks a unit's view along a straight segment, optionally chained to a second one: other units on the server
// clock, the own role by the distance its speed gives each tick. Also picks the facing and the action played at
// the start and the end of a segment. One per view, living inside it.
#include <array>
#include <cstdint>
#include <memory>

namespace qxn::world {

class Unit;
class UnitView;

class UnitMover {
 public:
  explicit UnitMover(UnitView& view) : view_(view) {}
  UnitMover(const UnitMover&) = delete;
  UnitMover& operator=(const UnitMover&) = delete;
  void bind(const std::shared_ptr<Unit>& unit) { unit_ = unit; }

  // Measures the segment and answers the new {direction, quadrant}.
  std::array<int32_t, 2> beginSegment();
  // One tick of segment motion.
  void step();
  void finishSegment(bool playIdle);
  // The turn applied to the view: direction and facing, and quadrant.
  void applyTurn(std::array<int32_t, 2> turn);
  // The direction when the animation unit plays by direction, else the quadrant.
  int32_t actionOffset() const;

  bool isActive() const { return active_; }
  bool walkStarted() const { return walkStarted_; }
  void setWalkStarted(bool v) { walkStarted_ = v; }
  int32_t walkCode() const { return walkCode_; }
  int32_t idleCode() const { return idleCode_; }
  void setCodes(int32_t walk, int32_t idle) {
    walkCode_ = walk;
    idleCode_ = idle;
  }
  std::shared_ptr<Unit> unit() const { return unit_.lock(); }
  std::shared_ptr<Unit> animationUnit() const { return animationUnit_.lock(); }
  int32_t startX() const { return startX_; }
  int32_t startY() const { return startY_; }
  int32_t endX() const { return endX_; }
  int32_t endY() const { return endY_; }
  int32_t startTime() const { return startTime_; }
  int32_t arrivalTime() const { return arrivalTime_; }
  int32_t speed() const { return speed_; }
  int32_t length() const { return length_; }
  bool chainPending() const { return chainPending_; }
  int32_t chainX() const { return chainX_; }
  int32_t chainY() const { return chainY_; }
  int32_t chainSpeed() const { return chainSpeed_; }
  bool hasFinalAngle() const { return hasFinalAngle_; }
  int32_t finalAngle() const { return finalAngle_; }
  const std::array<int32_t, 2>& turn() const { return turn_; }

 private:
  friend class UnitView;
  // Starts a segment from the view's position; the view's moveTo and the chained segment use it.
  void startSegment(int32_t endX, int32_t endY, int32_t speed);
  // Puts the view at the point `traveled` pixels along the segment (the end for a segment of length 0).
  void placeAlong(int64_t traveled);
  std::weak_ptr<Unit> unit_;
  int32_t startX_ = 0, startY_ = 0;
  int32_t endX_ = 0, endY_ = 0;
  int32_t startTime_ = 0;
  int32_t arrivalTime_ = 0;
  int32_t speed_ = 0;
  int32_t length_ = 0;
  bool chainPending_ = false;
  int32_t chainX_ = 0, chainY_ = 0;
  int32_t chainSpeed_ = 0;
  bool hasFinalAngle_ = false;
  int32_t finalAngle_ = 0;
  bool active_ = false;
  std::weak_ptr<Unit> animationUnit_;
  int32_t walkCode_ = 0;
  int32_t idleCode_ = 0;
  bool walkStarted_ = false;
  std::array<int32_t, 2> turn_{};
  UnitView& view_;
};

}  // namespace qxn::world
