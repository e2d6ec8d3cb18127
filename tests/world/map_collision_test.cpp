// The collision bitmap, walkability, both sweeps, path search with smoothing, and the target tables and finders.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "support/map_view_fixture.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

using test::FakeUnit;
using test::MapLayout;
using test::ObjectKind;
using Path = std::vector<std::array<int32_t, 2>>;

// Checks what blocks movement on a stage and what can be targeted there. Stages are described as
// MapLayout values, turned into a MapView by make() and attached to a FakeWorld, so expected
// sub-cells, distances and paths can be worked out by hand from the layout. The derived target
// fixture places units at growing distances, and its tests run update() before asking the finders.
// Path searches are checked on small stages with known answers, then on seeded random grids
// against a reference search and against views that have never searched. MapView keeps static
// state, so SetUp and TearDown both reset it.
class MapCollisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapView::resetStaticsForTests();
    // The frame size has to be set before a view is made, since the view sizes its ground buffer
    // from it.
    core::WorldFrame::width = 1520;
    core::WorldFrame::height = 720;
    world = std::make_shared<test::FakeWorld>();
  }
  void TearDown() override {
    MapView::resetStaticsForTests();
    gfx::GpuRenderer::resetForTests();
  }
  // Attaches the shared world, so a test can go on adding units after the view exists; they count
  // from the next update().
  std::shared_ptr<MapView> make(const MapLayout& m) {
    auto v = std::make_shared<MapView>(test::stageOf(m));
    v->attach(world);
    return v;
  }
  // The same object becomes both the world's own unit and an entry of the unit list. Called before
  // other units are added, it takes index 0, which the target table test relies on.
  std::shared_ptr<FakeUnit> own(int32_t x, int32_t y) {
    world->own = std::make_shared<FakeUnit>(0, x, y, "own");
    world->unitList.push_back(world->own);
    return world->own;
  }
  std::shared_ptr<test::FakeWorld> world;
};

// Cells of 32 x 32 (sub-cells of 16 x 16), 10 rows of 12.
MapLayout blockStage() {
  MapLayout m;
  m.cellWidth = m.cellHeight = 32;
  m.grid = test::gridOf(10, 12, 0);
  m.tileTable = {{0, 0}, {0, 1}};
  // Cell column 5 is sub-cell columns 10 and 11, so one blocking tile sets four sub-cells.
  m.grid[0][5] = 1;
  // Boxes are relative to the object's position. The last kind, placed at (0, 0), covers x 113 to
  // 126 and y 97 to 126 with its first box, which is column 7, rows 6 and 7; its second box adds
  // (6, 7). Together they block three quarters of cell (3, 3).
  m.kinds = {ObjectKind{16, 16, -8, -8, {1}, {{-5, -5, 10, 10}}},
             ObjectKind{16, 16, -8, -8, {1}, {{-100, -100, 10, 10}}},
             ObjectKind{16, 16, 0, 0, {1}, {{113, 97, 14, 30}, {97, 113, 14, 14}}}};
  m.layers[0] = {{0, 32, 32}, {2, 0, 0}};
  // At (20, 20) this kind's box runs from -80 to -70 on both axes. It lies wholly off the stage
  // and is still expected to mark sub-cell (0, 0).
  m.layers[1] = {{1, 20, 20}};
  m.layers[2] = {{0, 160, 160}};  // the top layer never blocks
  return m;
}

TEST_F(MapCollisionTest, TilesAndTheBoxesOfTheLowerTwoLayersBlock) {
  auto v = make(blockStage());
  std::set<std::pair<int, int>> expected = {{10, 0}, {11, 0}, {10, 1}, {11, 1},  // the blocking tile
                                            {1, 1},  {2, 1},  {1, 2},  {2, 2},   // a 10 x 10 box on a corner
                                            {0, 0},                              // a box outside the stage
                                            {7, 6},  {7, 7},  {6, 7}};
  // Walks the whole bitmap, so a sub-cell blocked by mistake fails as surely as one left open.
  for (int r = 0; r < v->collisionRows(); ++r)
    for (int c = 0; c < v->collisionColumns(); ++c)
      EXPECT_EQ(v->subCellBlocked(c, r), expected.count({c, r}) == 1) << c << "," << r;
}

TEST_F(MapCollisionTest, WalkabilityReadsTheTopLeftSubCellOfTheCell) {
  auto v = make(blockStage());
  EXPECT_TRUE(v->isWalkable(3 * 32 + 5, 3 * 32 + 5));  // three of its four sub-cells blocked
  // x 161 is in cell 5, whose top left sub-cell (10, 0) belongs to the blocking tile.
  EXPECT_FALSE(v->isWalkable(5 * 32 + 1, 1));
  EXPECT_TRUE(v->isWalkable(6 * 32, 2 * 32));
  EXPECT_FALSE(v->isWalkable(100000, 0));
  EXPECT_FALSE(v->isWalkable(0, -40));
  // y 320 is the first pixel below the ten rows: positions off the stage are not walkable.
  EXPECT_FALSE(v->isWalkable(0, 10 * 32));
}

TEST_F(MapCollisionTest, SweepsStopAtTheFirstBlockingEdge) {
  auto v = make(blockStage());
  // Down by 10 with a blocked sub-cell whose top is 4 below the box.
  EXPECT_EQ(v->sweepAgainstGrid(100, 108, 10, 10, 0, 0, 100, 98, 10), 4);
  // The box and its path meet no blocked sub-cell, so the full distance comes back. The last two
  // positions are where the box was before the move, and the distance is measured from there.
  EXPECT_EQ(v->sweepAgainstGrid(200, 40, 10, 10, 0, 0, 200, 30, 10), 10);
  // Up into the tile's sub-cells, and a sweep past the bitmap's edges.
  EXPECT_EQ(v->sweepAgainstGrid(165, 30, 10, 10, 3, 0, 165, 40, 20), 8);
  // Directions 0 to 3 are down, right, left and up. Nothing outside the bitmap blocks, so both
  // off-stage sweeps return the 7 they were given, although the two positions are 10 apart.
  EXPECT_EQ(v->sweepAgainstGrid(-50, -50, 10, 10, 2, 0, -40, -50, 7), 7);
  EXPECT_EQ(v->sweepAgainstGrid(5000, 5000, 10, 10, 1, 0, 4990, 5000, 7), 7);

  // The own unit stands far from the boxes swept below, so only the NPC and the stage object can
  // stop them.
  own(1000, 600);
  auto npc = world->add(5, 300, 200);
  world->add(5, 400, 200);  // not blocking
  npc->blocks = true;
  v->update(0, 0);
  // The NPC's foot rectangle widened to its frame: (290, 196, 20, 8).
  EXPECT_EQ(v->sweepAgainstUnits(285, 190, 10, 10, 0, 0, 285, 180, 10), 6);
  // The same sweep moved 100 to the right, over the unit that does not block: it runs its full
  // length. The one before stopped at 6, since the box's bottom was at 190 and the foot
  // rectangle's top at 196.
  EXPECT_EQ(v->sweepAgainstUnits(385, 190, 10, 10, 0, 0, 385, 180, 10), 10);
  // A layer-0 object's box (27, 27, 10, 10) when moving right into it.
  EXPECT_EQ(v->sweepAgainstUnits(20, 27, 10, 10, 1, 0, 10, 27, 10), 7);
}

// An empty stage to build on: tile 1 blocks, tile 0 does not, and the one object kind blocks only
// once a test places it. The bitmap has twice as many rows and columns as are passed in.
MapLayout openStage(int rows, int columns) {
  MapLayout m;
  m.cellWidth = m.cellHeight = 32;
  m.grid = test::gridOf(rows, columns, 0);
  m.tileTable = {{0, 0}, {0, 1}};
  m.kinds = {ObjectKind{16, 16, 0, 0, {1}, {{0, 0, 10, 10}}}};
  return m;
}

TEST_F(MapCollisionTest, PathsComeBackAsTheirTurningPointsAfterTheLineOfSight) {
  MapLayout m = openStage(10, 12);
  m.layers[0] = {{0, 80, 80}};  // blocks sub-cell (5, 5) alone
  auto v = make(m);
  ASSERT_TRUE(v->subCellBlocked(5, 5));
  // Both modes must meet the same expectations.
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    auto straight = v->findPath(2, 8, 10, 8, mode);
    ASSERT_TRUE(straight);
    // The start is left out of the result: a straight run is its first step and the target, and a
    // run of one step is the target alone.
    ASSERT_EQ(straight->size(), 2u);
    EXPECT_EQ(straight->at(0)[0], 3);
    EXPECT_EQ(straight->at(1), (std::array<int32_t, 2>{10, 8}));
    EXPECT_EQ(v->findPath(2, 8, 3, 8, mode), (Path{{3, 8}}));
    auto around = v->findPath(2, 5, 8, 5, mode);
    ASSERT_TRUE(around);
    // The straight line crosses the blocked sub-cell, so at least one turning point must come
    // before the target.
    EXPECT_GE(around->size(), 2u);
    EXPECT_EQ(around->back(), (std::array<int32_t, 2>{8, 5}));
    for (const auto& p : *around) EXPECT_NE(p, (std::array<int32_t, 2>{5, 5}));
    // Four queries without a path: start equal to target, a blocked target, a start left of the
    // stage, and a target at column 24 where the last one is 23.
    EXPECT_EQ(v->findPath(2, 5, 2, 5, mode), std::nullopt);
    EXPECT_EQ(v->findPath(2, 5, 5, 5, mode), std::nullopt);
    EXPECT_EQ(v->findPath(-1, 5, 8, 5, mode), std::nullopt);
    EXPECT_EQ(v->findPath(2, 5, 24, 5, mode), std::nullopt);
  }
  // Walled in: no path.
  MapLayout walled = openStage(10, 12);
  // Cell column 6 is blocked from top to bottom, which closes sub-cell columns 12 and 13 between
  // start and target.
  for (int r = 0; r < 10; ++r) walled.grid[static_cast<size_t>(r)][6] = 1;
  EXPECT_EQ(make(walled)->findPath(2, 5, 20, 5, 1), std::nullopt);
}

TEST_F(MapCollisionTest, PathsCrossStagesWiderThanTheOldPackingAndMazesPastTheOldQueue) {
  auto wide = make(openStage(4, 150));
  // 150 cells give 300 sub-cell columns, so the search has to carry column numbers up to 299
  // without loss.
  ASSERT_EQ(wide->collisionColumns(), 300);
  auto path = wide->findPath(0, 0, 299, 7, 1);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->back(), (std::array<int32_t, 2>{299, 7}));

  // A wall across the stage with its gap at the far end: the search floods the first half.
  MapLayout maze = openStage(100, 100);
  // Row 99 alone stays open, so sub-cell rows 198 and 199 are the only way from one half to the
  // other.
  for (int r = 0; r < 99; ++r) maze.grid[static_cast<size_t>(r)][50] = 1;
  auto v = make(maze);
  auto out = v->findPath(199, 199, 0, 0, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->back(), (std::array<int32_t, 2>{0, 0}));
  // With 200 rows and 200 columns the bound is 400 * 16 = 6400 entries. The check proves the stage
  // really drives the queue past that length; without it the test could pass on a search that
  // stays small.
  EXPECT_GT(v->lastPathQueuePeak(), static_cast<size_t>(v->collisionRows() + v->collisionColumns()) * 16);
}

// Costs can still drop after the target is first reached: every reachable target still gets a path, checked
// against a plain breadth-first search over the same sub-cells and moves.
TEST_F(MapCollisionTest, EveryReachableTargetHasAPathOnRandomGrids) {
  // The fixed seed repeats the same grids and queries on each run, so a reported failure can be
  // replayed. Adding or removing a draw from rng shifts everything after it.
  std::mt19937 rng(58);
  int misses = 0, paths = 0;
  for (int round = 0; round < 24; ++round) {
    int rows = 8 + static_cast<int>(rng() % 120), columns = 8 + static_cast<int>(rng() % 120);
    MapLayout m = openStage(rows, columns);
    // Between 10 and 39 percent of the cells block, which leaves a mix of reachable and cut-off
    // targets.
    const uint32_t density = 10 + rng() % 30;
    for (auto& row : m.grid)
      for (auto& cell : row) cell = rng() % 100 < density ? 1 : 0;
    auto v = make(m);
    int32_t cols = v->collisionColumns(), rowsN = v->collisionRows();
    for (int query = 0; query < 40; ++query) {
      int32_t sc = static_cast<int32_t>(rng() % static_cast<uint32_t>(cols));
      int32_t sr = static_cast<int32_t>(rng() % static_cast<uint32_t>(rowsN));
      int32_t tc = static_cast<int32_t>(rng() % static_cast<uint32_t>(cols));
      int32_t tr = static_cast<int32_t>(rng() % static_cast<uint32_t>(rowsN));
      // findPath gives no path for these by rule, whatever the grid, so comparing them with
      // reachability would report false misses. A blocked start is kept: both searches may leave
      // one.
      if ((sc == tc && sr == tr) || v->subCellBlocked(tc, tr)) continue;
      std::vector<char> seen(static_cast<size_t>(cols) * static_cast<size_t>(rowsN), 0);
      std::deque<std::pair<int32_t, int32_t>> open{{sc, sr}};
      seen[static_cast<size_t>(sr * cols + sc)] = 1;
      bool reachable = false;
      while (!open.empty() && !reachable) {
        auto [c, r] = open.front();
        open.pop_front();
        // Eight directions, with diagonal steps allowed even between two blocked neighbours. These
        // moves have to match those of findPath, or the two would disagree on what is reachable.
        // The step of zero lands on a sub-cell already seen.
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            int32_t nc = c + dc, nr = r + dr;
            if (nc < 0 || nr < 0 || nc >= cols || nr >= rowsN || v->subCellBlocked(nc, nr)) continue;
            char& s = seen[static_cast<size_t>(nr * cols + nc)];
            if (s) continue;
            s = 1;
            reachable |= nc == tc && nr == tr;
            open.emplace_back(nc, nr);
          }
      }
      auto path = v->findPath(sc, sr, tc, tr, 1);
      // Fails both ways: a reachable target without a path, and a path to a target the reference
      // search could not reach.
      if (path.has_value() != reachable) {
        ++misses;
        ADD_FAILURE() << "grid " << round << ": " << sc << "," << sr << " -> " << tc << "," << tr
                      << (reachable ? " reachable, no path" : " unreachable, a path");
      } else if (path) {
        ++paths;
        EXPECT_EQ(path->back(), (std::array<int32_t, 2>{tc, tr}));
      }
      // Stops after six misses to keep the output readable; the test has already failed by then.
      if (misses > 5) return;
    }
  }
  // Guards against a run that passes because almost no query had a path to check.
  EXPECT_GT(paths, 100);
}

// A search keeps its buffers in the view: each one answers as on a view never searched, after failed searches,
// searches from blocked sub-cells and searches on another view of another size in between.
TEST_F(MapCollisionTest, SearchesAnswerAsOnAFreshViewWhateverCameBefore) {
  std::mt19937 rng(41);
  std::vector<MapLayout> layouts;
  // The two sizes differ in both directions, 18 x 28 and 34 x 22 sub-cells, so buffers shared
  // between views or sized for the wrong one would show.
  for (auto [rows, columns] : {std::pair{9, 14}, std::pair{17, 11}}) {
    MapLayout m = openStage(rows, columns);
    for (auto& row : m.grid)
      for (auto& cell : row) cell = rng() % 100 < 25 ? 1 : 0;
    // A wall across: the far side fails.
    for (auto& row : m.grid) row[static_cast<size_t>(columns / 2)] = 1;
    layouts.push_back(m);
  }
  std::vector<std::shared_ptr<MapView>> views{make(layouts[0]), make(layouts[1])};
  int paths = 0, blockedStarts = 0, failed = 0;
  for (int query = 0; query < 60; ++query) {
    const size_t which = rng() % 2;
    MapView& v = *views[which];
    int32_t sc = static_cast<int32_t>(rng() % static_cast<uint32_t>(v.collisionColumns()));
    int32_t sr = static_cast<int32_t>(rng() % static_cast<uint32_t>(v.collisionRows()));
    int32_t tc = static_cast<int32_t>(rng() % static_cast<uint32_t>(v.collisionColumns()));
    int32_t tr = static_cast<int32_t>(rng() % static_cast<uint32_t>(v.collisionRows()));
    const int mode = static_cast<int>(rng() % 2);
    SCOPED_TRACE(testing::Message() << "view " << which << ": " << sc << "," << sr << " -> " << tc << "," << tr);
    // The reference view is made anew for each query, so it holds nothing from earlier searches,
    // while views[which] carries its buffers along.
    auto fresh = make(layouts[which]);
    auto expected = fresh->findPath(sc, sr, tc, tr, mode);
    // An exact match, turning points included, not merely agreement on whether there is a path.
    EXPECT_EQ(v.findPath(sc, sr, tc, tr, mode), expected);
    // A query refused before the search leaves the last search's peak.
    const bool searched = fresh->lastPathQueuePeak() != 0;
    if (searched) {
      EXPECT_EQ(v.lastPathQueuePeak(), fresh->lastPathQueuePeak());
    }
    paths += expected ? 1 : 0;
    failed += searched && !expected ? 1 : 0;
    blockedStarts += v.subCellBlocked(sc, sr) ? 1 : 0;
  }
  // These counts prove the sequence really mixed successes, failed searches and blocked starts,
  // which is what could leave stale buffers behind.
  EXPECT_GT(paths, 10);
  EXPECT_GT(failed, 3);
  EXPECT_GT(blockedStarts, 3);
}

// Lines up a, b and c at 20, 40 and 60 to the right of the own unit. As set up, only a can be
// chosen: b's quest is in state 2 and c is a friend. Each test then lifts or adds one condition at
// a time.
class MapTargetTest : public MapCollisionTest {
 protected:
  void SetUp() override {
    // The base has to run first: it creates the world that make() and own() use.
    MapCollisionTest::SetUp();
    MapLayout m = openStage(20, 40);
    m.exits = {{1, 300, 300, 0, "gate"}};
    view = make(m);
    me = own(500, 500);
    me->selectModeOff = false;
    a = world->add(5, 520, 500, "a");
    b = world->add(5, 540, 500, "b");
    b->value = 5;
    world->quests[5] = 2;
    c = world->add(1, 560, 500, "c");
    me->friends[c.get()] = true;
    world->radius = 100;  // the exit is farther
  }
  std::shared_ptr<MapView> view;
  std::shared_ptr<FakeUnit> me, a, b, c;
};

TEST_F(MapTargetTest, TablesHoldDistanceMinusRangeInOrder) {
  // A key is the distance minus the range for that kind of unit, with the second table's ranges
  // five entries further on. So a has 20 - 15 = 5 and 20 - 4 = 16, b has 25, and c has 60 - 100 =
  // -40 and sorts first.
  me->ranges[1] = 15;   // set 1, NPC not locked
  me->ranges[5 + 1] = 4;
  world->pinned[0] = true;
  me->ranges[4] = 100;  // pinned other players
  world->radius = 100000;
  view->update(0, 0);
  auto primary = view->primaryTargets();
  ASSERT_EQ(primary.size(), 4u);
  EXPECT_EQ(primary[0].kind, MapView::OTHER_PLAYER);
  EXPECT_EQ(primary[0].key, 60 - 100);
  // The index is the place in the unit list: the own unit is 0, a is 1.
  EXPECT_EQ(primary[1].index, 1);  // a
  EXPECT_EQ(primary[1].key, 5);
  EXPECT_EQ(view->secondaryTargets()[0].key, 16);
  EXPECT_EQ(primary[3].kind, MapView::EXIT);
  // The radius is held against the plain distance, not the key. At 30 only a remains; by key, c at
  // -40 and b at 25 would have stayed too.
  world->radius = 30;
  view->update(0, 0);
  EXPECT_EQ(view->primaryTargets().size(), 1u);
}

TEST_F(MapTargetTest, FindersSkipQuestsInState2FriendsAndUnselectableUnits) {
  view->update(0, 0);
  EXPECT_EQ(view->findTarget(true), a);
  // Set after update() and still obeyed: the finders read selectability, quest state and slack
  // when called, not when the tables were built.
  a->selectable = false;
  EXPECT_EQ(view->findTarget(true), nullptr);  // b's quest is in state 2, c is a friend
  me->selectModeOff = true;
  EXPECT_EQ(view->findTarget(false), c);
  world->quests[5] = 1;
  // With its quest out of state 2, b at 40 wins over c at 60.
  EXPECT_EQ(view->findTarget(false), b);
  world->slack = 30;
  EXPECT_EQ(view->findTarget(false), nullptr);

  EXPECT_EQ(view->selectableOrNull(nullptr), nullptr);
  auto pet = std::make_shared<FakeUnit>(6, 0, 0);
  EXPECT_EQ(view->selectableOrNull(pet), nullptr);
  auto hidden = std::make_shared<FakeUnit>(1, 0, 0);
  hidden->viewOffValue = hidden->locked = true;
  EXPECT_EQ(view->selectableOrNull(hidden), nullptr);
  // View-off alone does not rule a unit out; together with the lock it does.
  hidden->locked = false;
  EXPECT_EQ(view->selectableOrNull(hidden), hidden);
  auto never = std::make_shared<FakeUnit>(5, 0, 0);
  never->value = -2;
  EXPECT_EQ(view->selectableOrNull(never), nullptr);
  never->value = 99;  // no such quest
  EXPECT_EQ(view->selectableOrNull(never), nullptr);
}

TEST_F(MapTargetTest, NextTargetWrapsAndIgnoresTheSlack) {
  world->quests[5] = 1;
  me->selectModeOff = true;
  world->slack = -1000;
  view->update(0, 0);
  EXPECT_EQ(view->nextTargetAfter(a), b);
  // c is last in order of distance, so the search wraps to the nearest. A unit that is not in the
  // table also leads to the first.
  EXPECT_EQ(view->nextTargetAfter(c), a);
  EXPECT_EQ(view->nextTargetAfter(std::make_shared<FakeUnit>(5, 0, 0)), a);
  me->selectModeOff = false;
  EXPECT_EQ(view->nextTargetAfter(b), a);  // c is a friend
}

TEST_F(MapTargetTest, NpcFindersClearTheTargetAndReadLocks) {
  world->quests[5] = 1;
  me->target = a;
  view->update(0, 0);
  a->locked = true;
  // Passes over the locked a, although it is nearer.
  EXPECT_EQ(view->findNpcTarget(), b);
  EXPECT_EQ(me->target, nullptr);
  EXPECT_EQ(view->findTargetInUnitList(), a);
  a->viewOffValue = true;
  // With a hidden as well, this finder does not fall back to b.
  EXPECT_EQ(view->findTargetInUnitList(), nullptr);
  // Each of the three finder calls cleared the target once, including the one that found nothing.
  EXPECT_EQ(me->clears, 3);
}

TEST_F(MapTargetTest, AutoCheckFocusesTheNearestAndEntersExitsOnce) {
  world->quests[5] = 1;
  world->focusDistanceValue = 30;
  me->selectModeOff = true;
  view->update(0, 0);
  // a at 20 lies within the focus distance of 30, c at 60 does not.
  EXPECT_TRUE(a->visible);
  EXPECT_FALSE(c->visible);
  world->focus = false;
  // With focus off, update() must leave the flags as they are, so one set by hand survives.
  c->visible = true;
  view->update(0, 0);
  EXPECT_TRUE(c->visible);

  auto gate = std::dynamic_pointer_cast<FakeUnit>(world->exitList.at(0));
  ASSERT_NE(gate, nullptr);
  std::vector<int32_t> sent;
  // One update() per move, as entering is noticed there.
  auto step = [&](int32_t x, int32_t y) {
    me->moveTo(x, y);
    view->update(0, 0);
  };
  step(300, 310);  // the foot rectangle inside the exit's grown one
  step(305, 312);
  // Two updates inside the exit send a single command; it is the step from outside to inside that
  // counts.
  EXPECT_EQ(gate->commands, std::vector<int32_t>{MapView::EXIT_ENTERED_COMMAND});
  step(340, 360);  // near, but outside
  EXPECT_FALSE(gate->insideValue);
  step(300, 310);
  // Leaving reset the inside flag, so coming back sends the command again.
  EXPECT_EQ(gate->commands.size(), 2u);
}

}  // namespace
}  // namespace qxn::world
