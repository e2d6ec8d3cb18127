// A unit's movement decisions: server moves, planned walks and chases on generated stages, script paths,
// followers, the move flags and turning, and the idle timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/geometry.h"
#include "paths_fixture.h"
#include "platform/errors.h"
#include "script/object.h"
#include "world/other_units.h"
#include "world/unit.h"

namespace qxn::test {
namespace {

using world::Unit;

// Copies the values into a shared script array of their own, so a test can compare the payload
// later by value, without keeping a pointer to it.
std::shared_ptr<script::IntArray> payload(std::vector<int32_t> v) {
  return std::make_shared<script::IntArray>(std::move(v));
}

// Each test loads a stage if it needs one, makes its unit, and then alternates between ticking and
// reading the command log. Reading the log empties it, so each expectation covers just what
// happened since the previous read.
class UnitPathsTest : public ::testing::Test, public PathWorld {
 protected:
  // Ticks the own role until done() holds (checked after each tick), at most `cap` ticks; answers the ticks run.
  int tickRole(const std::function<bool()>& done, int cap = 2000) {
    // The clock moves on by 50 before each update, so 2000 ticks cover 100000 on the clock. done()
    // is first asked after an update, so at least one tick runs even if the condition already
    // held.
    for (int i = 1; i <= cap; ++i) {
      clock->advance(50);
      walker->update();
      if (done()) return i;
    }
    // ADD_FAILURE marks the test failed but does not leave it, so a walk that never ends still
    // returns here and the caller's later expectations run too.
    ADD_FAILURE() << "not done after " << cap << " ticks";
    return cap;
  }
  std::vector<std::string> commandsLogged() {
    std::vector<std::string> out;
    // take() hands over the log and empties it. Entries of other kinds are dropped along with it,
    // so calling this also resets the log for the next check.
    for (std::string& e : take())
      if (e.rfind("cmd ", 0) == 0) out.push_back(std::move(e));
    return out;
  }
  // The int array the last call of that command carried.
  std::vector<int32_t> lastArgument(int32_t command) {
    // Works on the recorded calls, not the log, so it still finds an argument after
    // commandsLogged() has drained the log. A call of that command without an int array is passed
    // over in favour of an older one, and the empty result stands both for no such call and for an
    // empty array.
    auto all = calls();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->number == command)
        if (auto* a = script::objectIf<script::IntArray>(it->argument)) return a->data;
    return {};
  }
  bool at(int32_t x, int32_t y) const { return walker->view().x() == x && walker->view().y() == y; }
  // A unit of the own role's kind (it steps by its speed and snaps onto units) without the own role's keys,
  // reports and targets.
  std::shared_ptr<ProbeUnit> makeWalker(int32_t x, int32_t y) {
    walker = makeUnit(x, y, 1, Unit::OWN_ROLE);
    walker->bindVm(vmOf(u"game_role"));
    return walker;
  }
  // Null until makeWalker() runs. tickRole() and at() dereference it unchecked, so a test must
  // make its walker before using either.
  std::shared_ptr<ProbeUnit> walker;
};

// ---- server moves ----

TEST_F(UnitPathsTest, AServerMoveWalksOnTheOwnRolesMapAndParksAUnitOfAnotherMap) {
  // The own role has to exist first, because its map decides whether a server move walks or parks
  // the unit.
  makeRole(100, 100);
  auto u = makeUnit(200, 200, 70);
  u->moveTo(400, 300, 5, 6, false, 0, 0, 100, -1);
  EXPECT_TRUE(u->view().mover().isActive());
  EXPECT_EQ(u->view().mover().endX(), 400);
  // Ends the first segment so that the inactive mover checked below can only be the result of the
  // second move.
  u->view().mover().finishSegment(false);
  u->view().setMapId(9);
  u->moveTo(400, 300, 5, 6, false, 0, 0, 100, -1);
  EXPECT_FALSE(u->view().mover().isActive());
  // Parking puts x at -1000 and takes y straight from the requested target, so a move to (400,
  // 300) leaves the unit at (-1000, 300) at once, with no segment.
  EXPECT_EQ((u->position()), (std::array<int32_t, 2>{-1000, 300}));
}

// ---- planned walks ----

TEST_F(UnitPathsTest, ARangeZeroWalkReachesThePointAndArrivesOnTheNextTick) {
  useStage(openStage(10, 12));
  makeWalker(24, 24);
  ASSERT_TRUE(walker->walkTo(0, 300, 200, -1, payload({7, 8}), false));
  // The path starts at the unit's own position and ends at the exact pixel asked for, not at a
  // cell centre.
  EXPECT_EQ(walker->waypoints().front(), (std::array<int16_t, 2>{24, 24}));
  EXPECT_EQ(walker->waypoints().back(), (std::array<int16_t, 2>{300, 200}));
  EXPECT_NE(world::WorldSettings::debugPath(), nullptr);
  // The tick that lands on the point does not yet arrive: the path stays active and nothing is
  // sent. The extra update below finds the unit already there, sends the arrival with its payload
  // and clears the debug path.
  tickRole([&] { return at(300, 200); });
  EXPECT_TRUE(walker->pathActive());
  EXPECT_TRUE(commandsLogged().empty());
  walker->update();
  EXPECT_FALSE(walker->pathActive());
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10120"});
  EXPECT_EQ(lastArgument(Unit::CMD_ARRIVED), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(world::WorldSettings::debugPath(), nullptr);
}

TEST_F(UnitPathsTest, AWalkAroundAWallHasItsMiddleWaypointsOnSubCellCentres) {
  MapLayout m = openStage(10, 12);
  // Blocks column 5 in rows 0 to 8 and leaves row 9 as the way through. The walk goes from column
  // 2 to column 8 along the top row, so it has to come down to y = 9 * 48 = 432 or below.
  for (int r = 0; r < 9; ++r) m.grid[static_cast<size_t>(r)][5] = 1;
  useStage(m);
  makeWalker(2 * 48 + 24, 24);
  const int32_t toX = 8 * 48 + 24, toY = 24;
  ASSERT_TRUE(walker->walkTo(0, toX, toY, 200, nullptr, false));
  const auto w = walker->waypoints();
  ASSERT_GE(w.size(), 3u);
  bool under = false;
  // The first and last waypoints are skipped because they are the exact start and goal. Those in
  // between lie on sub-cells of half a cell, 24 pixels, whose centres leave 12 when divided by 24,
  // as 444 = 18 * 24 + 12 does.
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    EXPECT_EQ(w[i][0] % 24, 12) << i;
    EXPECT_EQ(w[i][1] % 24, 12) << i;
    under = under || w[i][1] >= 9 * 48;
  }
  EXPECT_TRUE(under) << "the way round passes under the wall";
  EXPECT_EQ(w.back(), (std::array<int16_t, 2>{toX, toY}));
  tickRole([&] { return !walker->pathActive(); });
  EXPECT_TRUE(at(toX, toY));
}

TEST_F(UnitPathsTest, AWalkWithARangeStopsWithinItAndArrivesThatTick) {
  useStage(openStage(10, 12));
  makeWalker(24, 24);
  const int32_t toX = 24 + 48 * 8, toY = 24;
  ASSERT_TRUE(walker->walkTo(50, toX, toY, -1, payload({1}), false));
  int64_t before = 0;
  // On the arriving tick the callback returns before it updates the distance, so `before` keeps
  // the value of the last tick that was still walking. That makes the equality below prove that
  // arriving takes no step.
  tickRole([&] {
    if (!walker->pathActive()) return true;
    before = core::Geometry::distance(walker->view().x(), walker->view().y(), toX, toY);
    EXPECT_TRUE(commandsLogged().empty());
    return false;
  });
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10120"});
  const int64_t left = core::Geometry::distance(walker->view().x(), walker->view().y(), toX, toY);
  EXPECT_LE(left, 50);
  EXPECT_EQ(left, before) << "the arriving tick does not step on";
  EXPECT_FALSE(walker->view().mover().isActive());
}

TEST_F(UnitPathsTest, TheOwnRoleSnapsOntoAUnitInTheTappedCell) {
  // entered, so that the world's stage holds the exit table the exits are made from
  MapLayout layout = openStage(10, 12);
  layout.exits = {{3, 0, 0, 0, "east"}, {9, 0, 0, 0, "gate"}};
  std::shared_ptr<res::MapStageData> stage = stageOf(layout);
  map = std::make_shared<world::MapView>(stage);
  world->enterMap(stage, map, {0, 0, 0, 0});
  makeWalker(24, 24);
  makeUnit(5 * 48 + 7, 3 * 48 + 40, 70);
  // The tap at (270, 146) and the unit at (247, 184) share column 5 and row 3. The goal therefore
  // becomes the unit's own position and the range of 30 drops to 0.
  ASSERT_TRUE(walker->walkTo(30, 5 * 48 + 30, 3 * 48 + 2, -1, nullptr, false));
  EXPECT_EQ(walker->arriveRange(), 0);
  EXPECT_EQ(walker->waypoints().back(), (std::array<int16_t, 2>{5 * 48 + 7, 3 * 48 + 40}));
  // without a unit there, onto an exit in the cell
  world->replaceExits({{u"gate", 0, 0, 1}});
  // Puts the exit at (339, 105), in column 7 and row 2, the same cell as the tap at (376, 136)
  // below.
  world->exitList().front()->view().setPosition(7 * 48 + 3, 2 * 48 + 9);
  ASSERT_TRUE(walker->walkTo(30, 7 * 48 + 40, 2 * 48 + 40, -1, nullptr, false));
  EXPECT_EQ(walker->arriveRange(), 0);
  EXPECT_EQ(walker->waypoints().back(), (std::array<int16_t, 2>{7 * 48 + 3, 2 * 48 + 9}));
  // another kind keeps its point and range
  auto other = makeUnit(24, 24, 71);
  other->bindVm(vmOf(u"game_npc"));
  // The tap is the one that snapped for the walker, and unit 70 still stands in that cell, so only
  // the kind of the walking unit explains the different goal.
  ASSERT_TRUE(other->walkTo(30, 5 * 48 + 30, 3 * 48 + 2, -1, nullptr, false));
  EXPECT_EQ(other->arriveRange(), 30);
  EXPECT_EQ(other->waypoints().back(), (std::array<int16_t, 2>{5 * 48 + 30, 3 * 48 + 2}));
}

TEST_F(UnitPathsTest, ASecondWalkGivesTheFirstUpWithItsPayloadBeforePlanning) {
  useStage(openStage(10, 12));
  makeWalker(24, 24);
  ASSERT_TRUE(walker->walkTo(0, 300, 200, -1, payload({1, 2}), false));
  EXPECT_TRUE(commandsLogged().empty());
  ASSERT_TRUE(walker->walkTo(0, 100, 300, -1, payload({3}), false));
  // The command carries the first walk's payload, while the unit already holds the second one's.
  // The old payload must be sent before planning overwrites it.
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10121"});
  EXPECT_EQ(lastArgument(Unit::CMD_PATH_GIVEN_UP), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(walker->arrivalPayload()->data, std::vector<int32_t>{3});
  // a plan without a payload in progress sends nothing
  walker->stopPath();
  ASSERT_TRUE(walker->planPath(24, 24, 300, 300, 0, 90, -1, nullptr, false));
  ASSERT_TRUE(walker->planPath(24, 24, 200, 300, 0, 90, -1, nullptr, false));
  EXPECT_TRUE(commandsLogged().empty());
}

TEST_F(UnitPathsTest, LocksRefuseAPlanAndChangeNothing) {
  useStage(openStage(10, 12));
  makeWalker(24, 24);
  ASSERT_TRUE(walker->walkTo(0, 300, 200, -1, payload({1}), false));
  const auto before = walker->waypoints();
  walker->addLock(3);
  // The lock is tested before the running walk is given up. In the other order the walk would lose
  // its payload and send a command although no new plan replaces it.
  EXPECT_FALSE(walker->planPath(24, 24, 100, 100, 0, 90, -1, nullptr, false));
  EXPECT_TRUE(walker->pathActive());
  EXPECT_EQ(walker->waypoints(), before);
  EXPECT_EQ(walker->arrivalPayload()->data, std::vector<int32_t>{1});
  EXPECT_TRUE(commandsLogged().empty());
  walker->removeLock(3);
  EXPECT_TRUE(walker->planPath(24, 24, 100, 100, 0, 90, -1, nullptr, false));
}

TEST_F(UnitPathsTest, WithoutAMapViewOrWithHalfCellsUnderAPixelWalksAndChasesStopAndFail) {
  useStage(openStage(10, 12));
  makeWalker(24, 24);
  auto target = makeUnit(300, 300, 70);
  ASSERT_TRUE(walker->walkTo(0, 300, 200, -1, nullptr, false));
  world->setMapView(nullptr);
  // A failed walk does not leave the earlier one running: the path to (300, 200) is stopped as
  // well.
  EXPECT_FALSE(walker->walkTo(0, 100, 100, -1, nullptr, false));
  EXPECT_FALSE(walker->pathActive());
  EXPECT_FALSE(walker->chaseUnit(0, -1, target, nullptr, true));
  EXPECT_FALSE(walker->pathActive());

  // cells of one pixel: half cells of none
  useStage(openStage(40, 40, 1));
  ASSERT_EQ(map->halfCellWidth(), 0);
  EXPECT_FALSE(walker->walkTo(0, 10, 10, -1, nullptr, false));
  EXPECT_FALSE(walker->chaseUnit(0, -1, target, nullptr, true));
  EXPECT_FALSE(walker->pathActive());
  EXPECT_FALSE(walker->isChasing());
  // A null target throws rather than returning false, even on this stage where any chase would
  // fail.
  EXPECT_THROW(walker->chaseUnit(0, -1, nullptr, nullptr, true), NullError);
}

TEST_F(UnitPathsTest, AChaseReplansWaitsInRangeAndStopsWhenItsTargetGoes) {
  useStage(openStage(12, 12));
  makeWalker(24, 24);
  auto target = makeUnit(300, 24, 70);
  ASSERT_TRUE(walker->chaseUnit(40, -1, target, payload({5}), true));
  EXPECT_EQ(walker->chaseUid(), 70);
  // Once within 40 of the target the waypoints are emptied but the chase stays active. It keeps
  // waiting there without sending an arrival, as the five further updates confirm.
  tickRole([&] { return walker->waypoints().empty(); });
  for (int i = 0; i < 5; ++i) walker->update();
  EXPECT_TRUE(walker->pathActive());
  EXPECT_TRUE(walker->isChasing());
  EXPECT_LE(core::Geometry::distance(walker->view().x(), walker->view().y(), 300, 24), 40);
  EXPECT_TRUE(commandsLogged().empty());

  // Moves the target out of range, so one update is enough to plan again to its new position. The
  // chase keeps its target and payload {5} across the new plan.
  target->view().setPosition(300, 400);
  walker->update();
  // each plan of the own role's kind gives the one before up, the chase's own re-plans included
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10121"});
  ASSERT_FALSE(walker->waypoints().empty());
  EXPECT_EQ(walker->waypoints().back(), (std::array<int16_t, 2>{300, 400}));
  EXPECT_EQ(walker->chaseUid(), 70);
  EXPECT_EQ(walker->arrivalPayload()->data, std::vector<int32_t>{5});

  // The removal itself sends this command, before any further tick. The path then runs out without
  // an arrival.
  world->removeUnit(target, false);
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10180"});
  tickRole([&] { return !walker->pathActive(); });
  EXPECT_TRUE(commandsLogged().empty()) << "no arrival without the target";
}

TEST_F(UnitPathsTest, AChaseWithoutAWayStopsOnItsNextTick) {
  MapLayout m = openStage(10, 12);
  m.grid[5][5] = 1;
  useStage(m);
  makeWalker(24, 24);
  auto target = makeUnit(5 * 48 + 4, 5 * 48 + 4, 70);
  // False here means that no way was found, not that the unit is idle. The path and the chase flag
  // stay set with the target uid at -1 until the next update clears the path, so a caller must not
  // take the result as the state.
  EXPECT_FALSE(walker->chaseUnit(0, -1, target, nullptr, true));
  EXPECT_TRUE(walker->pathActive());
  EXPECT_TRUE(walker->isChasing());
  EXPECT_EQ(walker->chaseUid(), -1);
  walker->update();
  EXPECT_FALSE(walker->pathActive());
}

// ---- script paths ----

TEST_F(UnitPathsTest, ScriptPathsTakeWholePairsAndTheFinalPoint) {
  makeWalker(0, 0);
  // Five values make two pairs and the odd 5 is dropped. The point (9, 9) is appended only when
  // the first argument is true, as the second call shows.
  walker->setScriptPath(false, 40, 9, 9, {1, 2, 3, 4, 5});
  EXPECT_EQ(walker->scriptPath(), (std::vector<std::array<int32_t, 2>>{{1, 2}, {3, 4}}));
  EXPECT_TRUE(walker->scriptPathActive());
  walker->setScriptPath(true, 40, 9, 9, {1, 2, 3, 4, 5});
  EXPECT_EQ(walker->scriptPath(), (std::vector<std::array<int32_t, 2>>{{1, 2}, {3, 4}, {9, 9}}));
  walker->jumpToPathEnd();
  EXPECT_TRUE(at(9, 9));
  EXPECT_FALSE(walker->scriptPathActive());
  EXPECT_TRUE(walker->scriptPath().empty());
  walker->jumpToPathEnd();  // an empty path only clears
  EXPECT_TRUE(at(9, 9));
}

TEST_F(UnitPathsTest, AScriptPathIsWalkedPointByPointAndARunOfReachedPointsCostsNoStack) {
  useStage(openStage(10, 12));
  makeWalker(100, 100);
  // All the copies must be consumed within a single update, leaving the two real points. Handling
  // each reached point by a nested call would go 200000 levels deep, so this has to stay a loop.
  std::vector<int32_t> points(400000, 100);  // 200000 copies of where the role stands
  points.insert(points.end(), {180, 100, 180, 160});
  walker->setScriptPath(false, 200, 0, 0, points);
  walker->update();
  EXPECT_EQ(walker->scriptPath().size(), 2u);
  tickRole([&] { return !walker->scriptPathActive(); });
  EXPECT_TRUE(at(180, 160));
  EXPECT_TRUE(commandsLogged().empty()) << "a script path arrives silently";
}

// ---- followers ----

struct Formation {
  int32_t direction;
  std::vector<std::array<int32_t, 2>> cells;  // offsets from the owner
};

TEST_F(UnitPathsTest, FollowersTakeTheirFormationCellsBehindTheOwner) {
  // Rows lie 20 behind the owner and their places are 20 apart. Two followers stand at -10 and 10,
  // three at -20, 0 and 20. Direction 0 looks down, so behind is a smaller y; direction 3 looks
  // up, so behind is a larger one. A fourth follower opens a second row at 40, in the first column
  // and not centred.
  const std::vector<Formation> cases = {
      {0, {{-10, -20}, {10, -20}}},
      {0, {{-20, -20}, {0, -20}, {20, -20}}},
      {1, {{-20, 20}, {-20, 0}, {-20, -20}}},
      {3, {{20, 20}, {0, 20}, {-20, 20}, {20, 40}}},
  };
  useStage(openStage(20, 20));
  for (const Formation& f : cases) {
    SCOPED_TRACE(f.direction);
    auto owner = makeUnit(400, 400, 100);
    owner->view().setDirection(f.direction);
    std::vector<std::shared_ptr<ProbeUnit>> children;
    for (size_t k = 0; k < f.cells.size(); ++k) {
      children.push_back(makeUnit(700, 700 + static_cast<int32_t>(k), 200 + static_cast<int32_t>(k)));
      ASSERT_TRUE(owner->attachChild(children.back()));
    }
    // Checked only after the last child is attached, because the places depend on how many
    // followers there are and earlier ones are sent elsewhere as more join.
    for (size_t k = 0; k < f.cells.size(); ++k) {
      const auto& m = children[k]->view().mover();
      EXPECT_EQ(m.endX(), 400 + f.cells[k][0]) << k;
      EXPECT_EQ(m.endY(), 400 + f.cells[k][1]) << k;
    }
    // The next case uses the same uids again, so the units must leave the world first.
    for (auto& c : children) world->removeUnit(c, false);
    world->removeUnit(owner, false);
  }
}

TEST_F(UnitPathsTest, AFollowerOnABlockedCellGathersAllOnTheOwnerUntilOneReachesIt) {
  MapLayout m = openStage(20, 20);
  // The cell covers 672 to 719 on both axes, so the follower at (677, 677) stands inside the
  // blocked cell.
  m.grid[14][14] = 1;
  useStage(m);
  auto owner = makeUnit(400, 400, 100);
  auto first = makeUnit(600, 600, 201), stranded = makeUnit(14 * 48 + 5, 14 * 48 + 5, 202),
       third = makeUnit(600, 610, 203);
  for (auto& c : {first, stranded, third}) ASSERT_TRUE(owner->attachChild(c));
  // One stranded follower is enough to send all three to the owner's own point instead of their
  // formation cells.
  EXPECT_TRUE(owner->isRegrouping());
  for (auto& c : {first, stranded, third}) {
    EXPECT_EQ(c->view().mover().endX(), 400);
    EXPECT_EQ(c->view().mover().endY(), 400);
  }
  // once one stands on the owner the regrouping ends and the rest are left alone
  first->view().mover().finishSegment(false);
  first->view().setPosition(400, 400);
  // The third follower's segment is ended by hand so that the last check shows that the layout
  // call gave it no new one.
  third->view().mover().finishSegment(false);
  owner->layoutFollowers();
  EXPECT_FALSE(owner->isRegrouping());
  EXPECT_FALSE(third->view().mover().isActive());
}

// ---- move state, turning, idle timer ----

TEST_F(UnitPathsTest, MoveStateChangesAreAnnouncedOnce) {
  makeWalker(0, 0);
  // These are the values a new unit already has, so nothing counts as changed and nothing is sent.
  walker->setMoveState(0, false, false, false);
  EXPECT_TRUE(commandsLogged().empty());
  walker->setMoveState(2, false, false, false);
  EXPECT_EQ(commandsLogged(), (std::vector<std::string>{"cmd 10040", "cmd 15050"}));
  EXPECT_EQ(walker->view().direction(), 2);
  EXPECT_EQ(walker->view().facing(), 2);
  walker->setMoveState(2, false, false, true);
  EXPECT_EQ(commandsLogged().size(), 2u);
  EXPECT_TRUE(walker->localFlag());
  walker->view().setMoving(true);
  walker->setReportedFlag(true);
  EXPECT_TRUE(walker->reportedFlag());
  EXPECT_FALSE(walker->view().isMoving()) << "the reported flag stops free walking";
  EXPECT_EQ(commandsLogged().size(), 2u);
  // The reported flag is still set here, and clearing the local one beside it announces nothing.
  walker->setLocalFlag(false);
  EXPECT_TRUE(commandsLogged().empty());
}

TEST_F(UnitPathsTest, FacingAUnitWhileMovingTurnsOnlyFacingAndQuadrant) {
  makeWalker(100, 100);
  makeUnit(300, 100, 70);
  walker->view().setMoving(true);
  // Unit 70 stands to the right, which is direction 1. While the walker moves, its direction must
  // stay 0, since free walking steps along it; only the facing turns.
  walker->faceUnit(70, false);
  EXPECT_EQ(walker->view().direction(), 0);
  EXPECT_EQ(walker->view().facing(), 1);
  EXPECT_TRUE(commandsLogged().empty());
  walker->view().setMoving(false);
  walker->faceUnit(70, true);
  EXPECT_EQ(walker->view().direction(), 1);
  EXPECT_EQ(commandsLogged(), std::vector<std::string>{"cmd 10040"});
  // No unit has this uid, so the call neither fails nor sends a turn.
  walker->faceUnit(999, true);
  EXPECT_TRUE(commandsLogged().empty());
}

TEST_F(UnitPathsTest, MoveParamsReachTheMover) {
  auto u = makeUnit(0, 0, 70);
  u->setMoveParams(11, 12, 13, 14, 15, 16);
  EXPECT_EQ(u->view().mover().walkCode(), 11);
  EXPECT_EQ(u->view().mover().idleCode(), 12);
}

// One run of the timer over ticks 0 to 14, of which only tick 0 is busy.
struct IdleCase {
  int32_t interval;
  bool equalActions;
  std::vector<int> firing;  // idle ticks after one busy tick that report the rest action
};

TEST_F(UnitPathsTest, TheIdleTimerReportsTheRestActionOnItsInterval) {
  // With an interval of 3 the reports come on ticks 4, 9 and 14, so they are five ticks apart and
  // not three. With -1 there is one on every tick, the busy tick 0 included.
  const std::vector<IdleCase> cases = {
      {3, false, {4, 9, 14}},
      {3, true, {}},
      {-1, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
  };
  for (const IdleCase& c : cases) {
    SCOPED_TRACE(c.interval);
    world::WorldSettings::idleIntervalTicks = c.interval;
    auto u = makeUnit(0, 0, 70);
    // The fifth value is the rest action and the second the idle one. When both are 2 the rest
    // action would change nothing, and the timer reports nothing.
    u->setMoveParams(1, 2, 3, 4, c.equalActions ? 2 : 9, 4);
    std::vector<int> fired;
    for (int t = 0; t <= 14; ++t) {
      u->setBusy(t == 0);
      // Clears what setBusy() may have logged, so that an entry found after the update can only
      // come from the update.
      take();
      u->update();
      if (!take().empty()) fired.push_back(t);
    }
    EXPECT_EQ(fired, c.firing);
    world->removeUnit(u, false);
  }
}

}  // namespace
}  // namespace qxn::test
