// Segments (plain, packed, predicted and chained, on the server clock or the own role's walked distance), the
// actions they play, free walking (tick distance, diagonals, vectors, probes and side slides) and the open
// divisions and odd inputs that must neither crash nor wander.
#include "world/unit_mover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/world_frame.h"
#include "support/capture_stream.h"
#include "support/manual_world_clock.h"
#include "support/unit_view_fixture.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

class UnitMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorldSettings::reset();
    clock->server = 1000;
    player = test::playingPlayer("body");
    view.addAnimation(player);
    view.setPosition(0, 0);
  }
  void TearDown() override { WorldSettings::reset(); }
  void plain(int32_t x, int32_t y, int32_t speed, int32_t packedEnd = -1) {
    view.moveTo(x, y, 4, 8, false, 0, 0, speed, unit, false, packedEnd);
  }
  void at(int32_t serverTime) {
    clock->server = serverTime;
    view.update();
  }
  std::array<int32_t, 2> position() const { return {view.x(), view.y()}; }
  int32_t action() const { return player->currentAnimation(); }

  // The animation files log their parse.
  test::StdioCapture stdio;
  test::ManualWorldClock::Installed clock;
  std::shared_ptr<test::ViewTestUnit> unit = test::makeViewUnit(Unit::OTHER_PLAYER);
  UnitView& view = unit->view();
  UnitMover& mover = view.mover();
  std::shared_ptr<res::AnimationPlayer> player;
};

TEST_F(UnitMoverTest, APackedEndPointIsTheHalvedWireFormDoubled) {
  view.setDirection(3);
  plain(7, 7, 100, 100 << 16 | 50);
  EXPECT_TRUE(mover.isActive());
  EXPECT_EQ(mover.endX(), 200);
  EXPECT_EQ(mover.endY(), 100);
  EXPECT_EQ(mover.length(), 223);
  EXPECT_EQ(mover.startTime(), 1000);
  EXPECT_EQ(mover.arrivalTime(), 1000 + 2230);
  // Turned right (quadrant down-right) and walking: code 4 + direction 1.
  EXPECT_EQ(view.direction(), 1);
  EXPECT_EQ(view.facing(), 1);
  EXPECT_EQ(view.quadrant(), 2);
  EXPECT_EQ(action(), 5);

  at(1000 + 1115);
  EXPECT_EQ(position(), (std::array<int32_t, 2>{200 * 111 / 223, 100 * 111 / 223}));
  at(3230);
  EXPECT_TRUE(mover.isActive());
  at(3231);
  EXPECT_EQ(position(), (std::array<int32_t, 2>{200, 100}));
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(action(), 9) << "the idle code with the direction";
}

TEST_F(UnitMoverTest, ActionsFollowTheAnimationUnitsDirectionMode) {
  auto leader = test::makeViewUnit(Unit::NPC_A, 2);
  leader->ready = false;
  view.moveTo(-100, -10, 4, 20, false, 0, 0, 100, leader, false, -1);
  // Left and up-left: by quadrant 1, not direction 2.
  EXPECT_EQ(view.direction(), 2);
  EXPECT_EQ(view.quadrant(), 1);
  EXPECT_EQ(action(), 5);
  at(100000);
  EXPECT_EQ(action(), 21);
  // Right and down-right: quadrant 2. A follower whose leader is gone plays no idle action.
  view.moveTo(0, 0, 4, 20, false, 0, 0, 100, leader, false, -1);
  EXPECT_EQ(action(), 6);
  leader.reset();
  at(200000);
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(action(), 6);
}

TEST_F(UnitMoverTest, LookAheadZeroIsAPlainMoveThatStillWalksOnArrival) {
  WorldSettings::lookAheadDistance = 0;
  view.moveTo(300, 0, 4, 8, true, 0, 0, 100, unit, false, -1);
  EXPECT_FALSE(mover.chainPending());
  EXPECT_EQ(mover.endX(), 300);
  EXPECT_EQ(mover.idleCode(), 4);
  at(5000);
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(action(), 5);
}

TEST_F(UnitMoverTest, AMoveOntoItsOwnPointKeepsTheTimesAndTheTurn) {
  view.setDirection(3);
  plain(100, 0, 100);
  EXPECT_EQ(mover.arrivalTime(), 2000);
  clock->server = 1500;
  plain(0, 0, 50);
  EXPECT_EQ(mover.length(), 0);
  EXPECT_EQ(mover.startTime(), 1000);
  EXPECT_EQ(mover.arrivalTime(), 2000);
  EXPECT_EQ(view.direction(), 1);
  at(2000);
  EXPECT_TRUE(mover.isActive());
  EXPECT_EQ(position(), (std::array<int32_t, 2>{0, 0}));
  at(2001);
  EXPECT_FALSE(mover.isActive());
}

TEST_F(UnitMoverTest, PredictedMovesCatchUpThenWalkTheChainedSegment) {
  WorldSettings::lookAheadDistance = 500;
  // Started 500 ms ago at 100 px/s heading +x: the unit is at 150 now and 150 ahead of it after the catch-up.
  view.moveTo(100, 0, 4, 8, true, 0, 500, 100, unit, true, -1);
  EXPECT_EQ(mover.endX(), 300);
  EXPECT_EQ(mover.speed(), 200);
  EXPECT_TRUE(mover.chainPending());
  EXPECT_EQ(mover.chainX(), 650);
  EXPECT_EQ(mover.chainSpeed(), 100);
  EXPECT_EQ(mover.arrivalTime(), 1000 + 1500);
  EXPECT_EQ(mover.idleCode(), 4);
  at(2501);
  EXPECT_TRUE(mover.isActive());
  EXPECT_FALSE(mover.chainPending());
  EXPECT_EQ(mover.startX(), 300);
  EXPECT_EQ(mover.endX(), 650);
  EXPECT_EQ(mover.arrivalTime(), 2501 + 3500);
  at(2501 + 3501);
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(position(), (std::array<int32_t, 2>{650, 0}));

  // A unit already on the predicted point walks straight ahead.
  view.setPosition(150, 0);
  clock->server = 1000;
  view.moveTo(100, 0, 4, 8, true, 0, 500, 100, unit, false, -1);
  EXPECT_FALSE(mover.chainPending());
  EXPECT_EQ(mover.endX(), 650);
  EXPECT_EQ(mover.speed(), 100);
}

TEST_F(UnitMoverTest, TheFinalAngleIsNormalisedAndTurnsAtTheEnd) {
  WorldSettings::lookAheadDistance = 50;
  struct Case {
    int32_t angle, normalised, direction;
  };
  for (Case c : {Case{-90, 270, 3}, Case{-720, 0, 1}, Case{450, 90, 0}, Case{INT32_MIN, 232, 3},
                 Case{INT32_MAX, 127, 0}}) {
    SCOPED_TRACE(c.angle);
    clock->server = 1000;
    view.setPosition(0, 0);
    view.moveTo(10, 0, 4, 8, false, c.angle, 0, 100, unit, true, -1);
    EXPECT_EQ(mover.finalAngle(), c.normalised);
    at(100000);
    EXPECT_FALSE(mover.isActive());
    EXPECT_EQ(view.direction(), c.direction);
  }
}

TEST_F(UnitMoverTest, TheOwnRoleWalksByItsTickDistance) {
  auto own = test::makeViewUnit(Unit::OWN_ROLE, 5);
  UnitView& v = own->view();
  auto p = test::playingPlayer("body");
  v.addAnimation(p);
  v.setPosition(0, 0);
  v.setSpeed(100);
  v.walkTo(80, 0, 12, 16, 100, own);
  for (int i = 1; i <= 11; ++i) {
    v.update();
    EXPECT_EQ(v.x(), std::min(8 * i, 80));
  }
  EXPECT_EQ(v.walked(), 88);
  EXPECT_TRUE(v.mover().isActive()) << "the path logic ends the own role's segments";
  EXPECT_EQ(p->currentAnimation(), 13);
  v.mover().finishSegment(true);
  EXPECT_EQ(p->currentAnimation(), 17);
}

TEST_F(UnitMoverTest, TheWalkActionWaitsForAnAnimation) {
  auto bare = test::makeViewUnit(Unit::NPC_B, 9);
  UnitView& v = bare->view();
  v.setPosition(0, 0);
  v.walkTo(0, 100, 4, 8, 100, bare);
  EXPECT_FALSE(v.mover().walkStarted());
  clock->server = 1100;
  v.update();
  EXPECT_FALSE(v.mover().walkStarted());
  auto p = test::playingPlayer("late");
  v.addAnimation(p);
  clock->server = 1200;
  v.update();
  EXPECT_TRUE(v.mover().walkStarted());
  EXPECT_EQ(p->currentAnimation(), 4);
  EXPECT_EQ(v.y(), 20);
}

TEST_F(UnitMoverTest, TickDistancesCarryTheirHundredths) {
  view.setMoving(true);
  view.setDirection(1);
  struct Case {
    int16_t speed, percent;
    std::vector<int32_t> steps;
  };
  for (const Case& c : {Case{100, 0, {8, 8, 8}}, Case{30, 0, {2, 2, 3, 2, 3}}, Case{100, -50, {4, 4}},
                        Case{10, 25, {1, 1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.speed);
    view.setSpeed(c.speed);
    view.setSpeedPercent(c.percent);
    for (int32_t expected : c.steps) {
      const int32_t before = view.x();
      core::WorldFrame::paintChanged = false;
      view.update();
      EXPECT_EQ(view.x() - before, expected);
      EXPECT_TRUE(core::WorldFrame::paintChanged.load());
    }
  }
}

TEST_F(UnitMoverTest, DiagonalsAndVectors) {
  view.setMoving(true);
  view.setDirection(0);
  view.setSecondaryDirection(1);
  view.setSpeed(13);  // one pixel a tick
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{1, 1}));
  view.setSpeed(125);  // ten
  view.setPosition(0, 0);
  view.update();
  EXPECT_EQ(view.stepPixels(), 10);
  EXPECT_EQ(position(), (std::array<int32_t, 2>{7, 7}));

  // A vector walks its whole pixels and carries the rest; the carries reset when vector walking starts again.
  view.setPosition(0, 0);
  view.setSpeed(100);
  view.setWalkVector(true, 0.3, -0.6);
  std::vector<std::array<int32_t, 2>> seen;
  for (int i = 0; i < 3; ++i) {
    view.update();
    seen.push_back(position());
  }
  EXPECT_EQ(seen, (std::vector<std::array<int32_t, 2>>{{2, -4}, {4, -9}, {7, -14}}));
  view.setWalkVector(true, 0.3, -0.6);
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{9, -19}));
  view.setWalkVector(false, 0, 0);
  view.setWalkVector(true, 0.3, -0.6);
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{11, -23}));
  // Less than a pixel on both axes moves nothing.
  view.setWalkVector(true, 0.01, 0.01);
  view.setPosition(0, 0);
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{0, 0}));
}

class UnitProbeTest : public UnitMoverTest {
 protected:
  void SetUp() override {
    UnitMoverTest::SetUp();
    view.setMoving(true);
    view.setCollisionCheck(true);
    view.setDirection(1);
    view.setSpeed(100);
    view.setPosition(100, 100);
  }
  std::vector<std::array<int32_t, 9>>& sweeps() { return installed.view->sweeps; }
  test::InstalledProbeWorld installed;
};

TEST_F(UnitProbeTest, AFreePrimaryMovesAsFarAsTheProbeAllows) {
  installed.view->sweep = [](int32_t, int32_t step) { return step - 3; };
  view.update();
  ASSERT_EQ(sweeps().size(), 1u);
  EXPECT_EQ(sweeps()[0], (std::array<int32_t, 9>{100, 96, 16, 8, 1, 8, 92, 96, 8}));
  EXPECT_EQ(position(), (std::array<int32_t, 2>{105, 100}));
}

TEST_F(UnitProbeTest, ABlockedPrimaryWithEqualSidesProbesUpToTheLimit) {
  installed.view->sweep = [](int32_t d, int32_t) { return d == 1 ? 0 : 5; };
  struct Case {
    int32_t limit, increment;
    std::vector<int32_t> sideSteps;
  };
  for (const Case& c : {Case{10, 1, {8, 16, 24, 32, 40, 48, 56, 64, 72, 80}}, Case{3, 1, {8, 16, 24}},
                        Case{10, 4, {8, 40, 72}}, Case{0, 1, {}}, Case{2, 0, {8, 16}}}) {
    SCOPED_TRACE(c.limit * 100 + c.increment);
    WorldSettings::sideProbeLimit = c.limit;
    WorldSettings::sideProbeStep = c.increment;
    sweeps().clear();
    view.update();
    ASSERT_EQ(sweeps().size(), 1 + 2 * c.sideSteps.size());
    for (size_t k = 0; k < c.sideSteps.size(); ++k) {
      EXPECT_EQ(sweeps()[1 + 2 * k][4], 3) << "up first";
      EXPECT_EQ(sweeps()[2 + 2 * k][4], 0);
      EXPECT_EQ(sweeps()[1 + 2 * k][5], c.sideSteps[k]);
    }
    EXPECT_EQ(position(), (std::array<int32_t, 2>{100, 100}));
  }
}

TEST_F(UnitProbeTest, ABlockedPrimarySlidesTowardTheFreerSide) {
  struct Case {
    int32_t direction, first, second;
    std::array<int32_t, 2> end;
  };
  // Sides of right are up then down; of down left then right. The slide is at most half the step (8 / 2).
  for (Case c : {Case{1, 5, 2, {100, 96}}, Case{1, 0, 3, {100, 103}}, Case{0, 1, 2, {102, 100}},
                 Case{0, 0, 0, {100, 100}}}) {
    SCOPED_TRACE(c.direction * 100 + c.first * 10 + c.second);
    const std::array<int32_t, 2> sides = c.direction == 1 ? std::array<int32_t, 2>{3, 0} : std::array<int32_t, 2>{2, 1};
    installed.view->sweep = [&](int32_t d, int32_t) { return d == sides[0] ? c.first : d == sides[1] ? c.second : 0; };
    view.setPosition(100, 100);
    view.setDirection(c.direction);
    sweeps().clear();
    view.update();
    EXPECT_EQ(sweeps().size(), 3u);
    EXPECT_EQ(position(), c.end);
  }
}

TEST_F(UnitProbeTest, TheSecondaryDirectionMovesOnItsOwnProbe) {
  view.setSecondaryDirection(0);
  installed.view->sweep = [](int32_t d, int32_t) { return d == 0 ? 4 : d == 1 ? 3 : 0; };
  view.update();
  // Both probed from the rectangle before either move: 5 px each way at step 8.
  ASSERT_EQ(sweeps().size(), 2u);
  EXPECT_EQ(sweeps()[0][4], 1);
  EXPECT_EQ(sweeps()[0][5], 5);
  EXPECT_EQ(sweeps()[1][4], 0);
  EXPECT_EQ(sweeps()[1][1], 96 + 5);
  EXPECT_EQ(position(), (std::array<int32_t, 2>{103, 104}));
}

// The divisions the moves leave open and the inputs scripts and servers can send: the stated results, and no
// undefined behaviour under the sanitizers.
TEST_F(UnitMoverTest, OpenDivisionsAndOddInputs) {
  WorldSettings::lookAheadDistance = 20;
  // Catch-up time 0 (1 px at 2000 px/s): the first segment ends at the first step and the chained one follows.
  view.moveTo(1, 0, 4, 8, true, 0, 1000, 2000, unit, false, -1);
  EXPECT_EQ(mover.speed(), 0);
  EXPECT_TRUE(mover.chainPending());
  at(1000);
  EXPECT_EQ(position(), (std::array<int32_t, 2>{1, 0}));
  EXPECT_TRUE(mover.isActive());
  EXPECT_EQ(mover.endX(), 21);
  EXPECT_EQ(mover.arrivalTime(), 1000 + 20 * 1000 / 2000);

  // Both speeds 0: the same, and the chained segment of speed 0 arrives at the step after.
  auto other = test::makeViewUnit(Unit::NPC_A, 3);
  UnitView& v = other->view();
  v.addAnimation(test::playingPlayer("b"));
  v.setPosition(0, 0);
  v.moveTo(10, 0, 4, 8, true, 0, 1000, 0, other, false, -1);
  clock->server = 1000;
  v.update();
  EXPECT_EQ(v.x(), 10);
  EXPECT_TRUE(v.mover().isActive());
  EXPECT_EQ(v.mover().arrivalTime(), v.mover().startTime());
  clock->server = 1001;
  v.update();
  EXPECT_FALSE(v.mover().isActive());
  EXPECT_EQ(v.x(), 30);

  // Speed 1 at -99 % (effective 0) and at -100 %: the arrival stays at the start.
  for (int16_t percent : {int16_t{-99}, int16_t{-100}, int16_t{-32768}}) {
    SCOPED_TRACE(percent);
    view.setSpeedPercent(percent);
    view.setPosition(0, 0);
    clock->server = 5000;
    plain(100, 0, 1);
    EXPECT_EQ(mover.arrivalTime(), 5000);
    at(5001);
    EXPECT_FALSE(mover.isActive());
  }
  view.setSpeedPercent(0);

  // A segment across the server clock's wrap walks.
  view.setPosition(0, 0);
  clock->server = std::numeric_limits<int32_t>::max() - 100;
  plain(100, 0, 100);
  EXPECT_LT(mover.arrivalTime(), 0);
  clock->advance(500);
  view.update();
  EXPECT_TRUE(mover.isActive());
  EXPECT_EQ(view.x(), 50);
  clock->advance(501);
  view.update();
  EXPECT_FALSE(mover.isActive());

  // Extreme speeds, points and start times saturate instead of overflowing.
  view.setPosition(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  view.moveTo(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 4, 8, true, 45,
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), unit, true, -1);
  at(std::numeric_limits<int32_t>::max());
  // A negative speed predicted behind a slow segment, far off: the catch-up time and distance clamp.
  view.setPosition(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  plain(0, 0, 1);
  view.moveTo(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 4, 8, true, 45, 0,
              std::numeric_limits<int32_t>::min(), unit, false, -1);
  EXPECT_TRUE(mover.chainPending());
  view.moveTo(5, 5, 4, 8, false, 0, 0, std::numeric_limits<int32_t>::min(), unit, false, -1);
  at(0);
  mover.finishSegment(false);
  EXPECT_FALSE(mover.isActive());

  // Direction 7: free walking moves nothing, nor does a step of it.
  view.setPosition(10, 10);
  view.setMoving(true);
  view.setSpeed(100);
  view.setDirection(7);
  view.setSecondaryDirection(-1);
  view.update();
  view.setSecondaryDirection(7);
  view.setDirection(0);
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{10, 15}));

  // A vector of (NaN, 1e30): no x at all, y as far as it goes.
  view.setPosition(10, 10);
  view.setWalkVector(true, std::nan(""), 1e30);
  view.update();
  view.update();
  EXPECT_EQ(position(), (std::array<int32_t, 2>{10, std::numeric_limits<int32_t>::max()}));
  view.setWalkVector(true, -INFINITY, INFINITY);
  view.update();
  view.update();
  EXPECT_EQ(view.x(), std::numeric_limits<int32_t>::min());

  // A move without an animation unit is refused before it changes anything.
  EXPECT_THROW(view.moveTo(1, 1, 0, 0, false, 0, 0, 1, nullptr, false, -1), NullError);
}

TEST_F(UnitMoverTest, DeadUnitsNeitherStartNorWalkSegments) {
  plain(100, 0, 100);
  unit->setDeadFlag(true);
  at(1100);
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(position(), (std::array<int32_t, 2>{100, 0}));
  view.setPosition(0, 0);
  plain(50, 50, 100);
  EXPECT_FALSE(mover.isActive());
  EXPECT_EQ(mover.endX(), 100);
}

}  // namespace
}  // namespace qxn::world
