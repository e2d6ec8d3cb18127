#include "world/unit_mover.h"

#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::world {

std::array<int32_t, 2> UnitMover::beginSegment() { return {view_.direction(), view_.quadrant()}; }
void UnitMover::step() {}
void UnitMover::finishSegment(bool) { active_ = false; }
void UnitMover::applyTurn(std::array<int32_t, 2> turn) {
  view_.setDirection(turn[0]);
  view_.setFacing(turn[0]);
  view_.setQuadrant(turn[1]);
}
int32_t UnitMover::actionOffset() const { return view_.direction(); }

}  // namespace qxn::world
