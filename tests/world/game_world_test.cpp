/*
 * Checks how GameWorld registers, finds, updates and removes the units of a map, and how cameras,
 * step lengths, map data and script calls follow from the state it holds. Fixture tests start with
 * a new world and mostly add small TestUnit objects, whose counters and callbacks show what the
 * world did to them. A removal asked for with removeUnitLater takes effect in update(), so a test
 * has to call update() before it looks. The current world, the frame size and the map enter values
 * are static, which is why a test resets its world before creating another and sizes are put back.
 */
#include "world/game_world.h"

#include <gtest/gtest.h>

#include "core/screen_size.h"
#include "core/world_frame.h"
#include "net/net_message.h"
#include "platform/errors.h"
#include "res/map_stage.h"
#include "script/host_objects.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "support/world_fixture.h"
#include "ui/character_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit_icon.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

using test::TestUnit;

// The map size is set apart from the 2 x 2 grid, so a test can ask for a map of 40000 px without
// building its cells.
std::shared_ptr<res::MapStageData> stage(int32_t key, int32_t width, int32_t height, std::u16string name = u"map") {
  test::MapLayout layout;
  layout.key = key;
  layout.grid = test::gridOf(2, 2, 1);
  std::shared_ptr<res::MapStageData> s = test::stageOf(layout);
  s->mapWidth = width;
  s->mapHeight = height;
  s->stageName = std::move(name);
  return s;
}

// Type and id together form the key of findUnitByKey, while findUnit looks up the uid. Several
// tests give two units the same key or the same uid on purpose.
std::shared_ptr<TestUnit> unit(int8_t type, int32_t id, int32_t uid) { return Unit::make<TestUnit>(type, id, uid); }

class GameWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The camera figures below depend on this size, for example 4000 - 920 = 3080 and 4000 - 567 =
    // 3433.
    core::WorldFrame::width = 920;
    core::WorldFrame::height = 567;
    w = GameWorld::create();
  }
  void TearDown() override {
    core::WorldFrame::width = 1196;
    core::WorldFrame::height = 567;
  }
  // Naming the own role and registering it as a unit are separate calls. Targets and the draw
  // camera use the first, the unit list the second.
  std::shared_ptr<OwnRole> placeOwnRole(int32_t x, int32_t y) {
    auto own = Unit::make<OwnRole>(1);
    own->view().setPosition(x, y);
    w->setOwnRole(own);
    w->addUnit(own);
    return own;
  }
  void enter(std::shared_ptr<res::MapStageData> s) { w->enterMap(std::move(s), nullptr, {0, 2, 0, 0}); }

  // Declared before the world, so it is destroyed after the test's reference to the world is gone.
  test::WorldFixture fixture;
  std::shared_ptr<GameWorld> w;
};

TEST_F(GameWorldTest, CamerasFollowTheOwnRoleInsideTheMapAndCentreANarrowMap) {
  struct Case {
    int32_t frame, mapW, mapH, x, y;
    int32_t camX, camY, drawX, drawY;
  };
  for (const Case& c : {
           // 819 - 920 = -101 has no whole half: the logic camera rounds it down to -51, the draw
           // camera towards zero to -50.
           Case{920, 819, 4000, 400, 10, -51, 0, -50, 0},                  // narrower than the frame
           Case{920, 4000, 4000, 10, 10, 0, 0, 0, 0},                      // near the origin
           Case{920, 4000, 4000, 3990, 3990, 3080, 3433, 3080, 3433},      // the far corner
           Case{920, 40000, 4000, 30000, 10, -13228, 0, -13228, 0},        // 40000 - 920 cut to 16 bits
       }) {
    SCOPED_TRACE(c.mapW);
    core::WorldFrame::width = c.frame;
    w->reset();
    w = GameWorld::create();
    placeOwnRole(c.x, c.y);
    w->updateCamera();
    EXPECT_EQ(w->cameraX(), 0);  // nothing without stage data
    enter(stage(7, c.mapW, c.mapH));
    // Set again after entering, so that the expected camera rests on this position whatever
    // entering the map did to it.
    w->ownRoleUnit()->view().setPosition(c.x, c.y);
    w->updateCamera();
    w->updateDrawCamera();
    EXPECT_EQ(w->cameraX(), c.camX);
    EXPECT_EQ(w->cameraY(), c.camY);
    EXPECT_EQ(w->drawCameraX(), c.drawX);
    EXPECT_EQ(w->drawCameraY(), c.drawY);
  }
  // Without an own role the draw camera copies the logic camera.
  w->setOwnRole(nullptr);
  w->setCamera(11, 12);
  w->updateDrawCamera();
  EXPECT_EQ(w->drawCameraX(), 11);
  EXPECT_EQ(w->drawCameraY(), 12);
}

TEST_F(GameWorldTest, SharedKeysStayFindableThroughDeferredRemovalAndGoWithImmediateRemoval) {
  auto a = unit(3, 7, 1), b = unit(3, 7, 2);
  w->addUnit(a);
  w->addUnit(b);
  EXPECT_EQ(w->findUnitByKey(3, 7), b);  // the later registration wins
  // Deferred: the twin keeps the key.
  w->removeUnitLater(b);
  w->update();
  EXPECT_EQ(w->findUnitByKey(3, 7), a);
  EXPECT_EQ(w->findUnit(2), nullptr);
  EXPECT_EQ(b->removals, 1);

  // Immediate: the key goes with the unit it names, and only with it.
  auto c = unit(3, 7, 3);
  w->addUnit(c);
  w->removeUnit(a, false);  // the key names c: it stays
  EXPECT_EQ(w->findUnitByKey(3, 7), c);
  w->removeUnit(c, false);
  EXPECT_EQ(w->findUnitByKey(3, 7), nullptr);
  EXPECT_TRUE(w->unitList().empty());
  // The world keeps two lists of the same units, and a removal has to empty both.
  EXPECT_TRUE(w->units().empty());

  // A uid that a later unit took is not dropped by the earlier one.
  auto d = unit(5, 1, 9), e = unit(5, 2, 9);
  w->addUnit(d);
  w->addUnit(e);
  // The uid entry is dropped only if it still names the unit being removed; here 9 already leads
  // to e.
  w->removeUnit(d, false);
  EXPECT_EQ(w->findUnit(9), e);
}

TEST_F(GameWorldTest, ARemovedUnitIsInertAndADeferredRemovalWaitsForItsTest) {
  auto u = unit(6, 1, 4);
  w->addUnit(u);
  // A unit that refuses stays registered and queued, and the next update() asks it again. The null
  // request adds no entry, so the queue holds one.
  u->removable = false;
  w->removeUnitLater(u);
  w->removeUnitLater(nullptr);
  w->update();
  EXPECT_EQ(w->findUnit(4), u);
  EXPECT_EQ(w->pendingRemovals().size(), 1u);
  u->removable = true;
  w->update();
  EXPECT_EQ(w->findUnit(4), nullptr);
  EXPECT_TRUE(w->pendingRemovals().empty());
  // A second removal, by any road, runs nothing.
  w->removeUnit(u, false);
  w->removeUnitById(0, 4, true);
  w->removeUnitLater(u);
  w->update();
  // Counts the one removal in update(); the immediate, by-uid and deferred requests after it add
  // nothing.
  EXPECT_EQ(u->removals, 1);
}

TEST_F(GameWorldTest, ClearingTheOldMapKeepsPinnedPlayersTheOwnRolePetsExitsIconsAndOtherMapsNpcs) {
  auto fiveWithAnExit = stage(5, 1000, 1000);
  fiveWithAnExit->exitUid = {0};
  enter(fiveWithAnExit);
  auto own = placeOwnRole(1, 1);
  auto pinned = Unit::make<OtherPlayer>(10, 10);
  pinned->setPinned(true);
  auto player = Unit::make<OtherPlayer>(11, 11);
  auto pet = Unit::make<Npc>(6, 1, 12);
  // The map number sits above the low 12 bits of the id: (5 << 12) | 1 is 20481 and belongs to map
  // 5, the entered stage. Only types 3 and 5 are matched this way, so the pet of type 6 stays
  // although its id is 1.
  auto here3 = Unit::make<Npc>(3, (5 << 12) | 1, 13), here5 = Unit::make<Npc>(5, (5 << 12) | 2, 14);
  auto other3 = Unit::make<Npc>(3, (6 << 12) | 1, 15), other5 = Unit::make<Npc>(5, (4 << 12) | 1, 16);
  auto exit = unit(99, 1, 17), icon = unit(100, 1, 18);
  for (std::shared_ptr<Unit> u : std::vector<std::shared_ptr<Unit>>{pinned, player, pet, here3, here5, other3, other5,
                                                                    exit, icon})
    w->addUnit(u);
  own->setTarget(player);
  w->replaceExits({{u"cua", 1, 2, 0}});
  ASSERT_EQ(w->exits().size(), 1u);

  w->clearOldMapUnits();
  std::vector<std::shared_ptr<Unit>> left(w->unitList().begin(), w->unitList().end());
  // The units that stay keep the order in which they were added, own role first.
  EXPECT_EQ(left, (std::vector<std::shared_ptr<Unit>>{own, pinned, pet, other3, other5, exit, icon}));
  EXPECT_TRUE(pinned->isOutOfView());
  EXPECT_EQ(w->findUnit(11), nullptr);
  // The exit records go, although the unit of type 99 stays in the list.
  EXPECT_TRUE(w->exits().empty());
  EXPECT_TRUE(w->icons().empty());
  // The target was the unpinned player, and removing a unit also clears the own role's target on
  // it.
  EXPECT_EQ(own->target(), nullptr);

  // Without stage data no NPC of kind 3 or 5 is collected.
  w->reset();
  w = GameWorld::create();
  // Id 0 gives map number 0, so a world without a stage must not be taken for map 0.
  auto npc = Unit::make<Npc>(3, 0, 20);
  w->addUnit(npc);
  w->clearOldMapUnits();
  EXPECT_EQ(w->findUnit(20), npc);
}

TEST_F(GameWorldTest, OtherPlayersAreSortedNewestFirstInTheirOwnPositionsEveryTenthTick) {
  auto n1 = Unit::make<Npc>(3, 1, 1), n2 = Unit::make<Npc>(3, 2, 2);
  auto p1 = Unit::make<OtherPlayer>(1, 11), p2 = Unit::make<OtherPlayer>(2, 12), p3 = Unit::make<OtherPlayer>(3, 13);
  p1->setLastSeen(1);
  p2->setLastSeen(3);
  p3->setLastSeen(2);
  for (std::shared_ptr<Unit> u : std::vector<std::shared_ptr<Unit>>{n1, p1, n2, p2, p3}) w->addUnit(u);
  // 11 is not a multiple of ten, so this update leaves the order alone; 20 sorts.
  fixture.clock->ticks = 11;
  w->update();
  EXPECT_EQ(w->unitList()[1], p1);
  fixture.clock->ticks = 20;
  w->update();
  std::vector<std::shared_ptr<Unit>> order(w->unitList().begin(), w->unitList().end());
  // Players hold positions 1, 3 and 4. Last seen values 1, 3 and 2 put p2, p3 and p1 there, while
  // n1 and n2 do not move.
  EXPECT_EQ(order, (std::vector<std::shared_ptr<Unit>>{n1, p2, n2, p3, p1}));
  ASSERT_EQ(w->units().size(), 5u);
  // The second list has to be reordered along with the first, or the same index would name
  // different units.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(w->units()[i].get(), static_cast<MapUnit*>(order[i].get()));
  EXPECT_EQ(w->otherPlayers(), (GameWorld::Units{p2, p3, p1}));
}

TEST_F(GameWorldTest, AnUpdateWalksRemovalsUnitsTransientsAndTheSceneInOrder) {
  std::vector<std::string> order;
  struct Scene : SceneLayer {
    std::vector<std::string>* order;
    void update() override { order->push_back("scene"); }
  };
  auto scene = std::make_shared<Scene>();
  scene->order = &order;
  w->setSceneLayer(scene);
  auto gone = unit(3, 1, 1), a = unit(3, 2, 2), b = unit(3, 3, 3), c = unit(3, 4, 4);
  for (auto u : {gone, a, b, c}) w->addUnit(u);
  // Removals are carried out before the walk, so gone is never updated, although it was still
  // registered when update() began.
  w->removeUnitLater(gone);
  gone->onUpdate = [&](TestUnit&) { order.push_back("gone"); };
  // a removes b during the walk: b is not updated, c still is.
  a->onUpdate = [&](TestUnit&) {
    order.push_back("a");
    w->removeUnit(b, false);
  };
  b->onUpdate = [&](TestUnit&) { order.push_back("b"); };
  c->onUpdate = [&](TestUnit&) { order.push_back("c"); };
  // A transient unit stays only while its path is active. Arrived has none, so it gets this one
  // update and is then removed.
  auto walking = unit(3, 9, 9), arrived = unit(3, 8, 8);
  walking->setPathActive(true);
  walking->onUpdate = [&](TestUnit&) { order.push_back("walking"); };
  arrived->onUpdate = [&](TestUnit&) { order.push_back("arrived"); };
  w->addTransientUnit(arrived);
  w->addTransientUnit(walking);

  w->update();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "arrived", "walking", "scene"}));
  EXPECT_EQ(arrived->removals, 1);
  EXPECT_EQ(w->transientUnitList(), (GameWorld::Units{walking}));
  ASSERT_EQ(w->transientUnits().size(), 1u);
  EXPECT_EQ(walking->removals, 0);
}

TEST_F(GameWorldTest, StepsAreHeldAtTheMapEdgeAndEveryStepPassesBothSweeps) {
  // Stands in for both collision sweeps and notes the limit each receives. The unit sweep returns
  // one less than it got, which shows in the result that its answer is the one used.
  struct Sweeps : MapView {
    mutable std::vector<int32_t> limits;
    int32_t sweepAgainstGrid(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             int32_t limit) const override {
      limits.push_back(limit);
      return limit;
    }
    int32_t sweepAgainstUnits(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t limit) const override {
      limits.push_back(limit);
      return limit - 1;
    }
  };
  auto sweeps = std::make_shared<Sweeps>();
  // Direction 4 has no edge: the sweeps get 0.
  enter(stage(1, 400, 300));
  w->setMapView(sweeps);
  EXPECT_EQ(w->mapEdgeRects(4), std::nullopt);
  EXPECT_EQ(w->allowedStep(0, 0, 16, 8, 4, 12, 0, 0), -1);
  EXPECT_EQ(sweeps->limits, (std::vector<int32_t>{0, 0}));
  // Down, stepping over the edge at 299 from y 286: 5 of the 10 pixels.
  sweeps->limits.clear();
  // 286 + 8 = 294 leaves 5 px to the edge. The grid sweep passes 5 on, and the unit sweep turns it
  // into 4.
  EXPECT_EQ(w->allowedStep(100, 296, 16, 8, 0, 10, 100, 286), 4);
  EXPECT_EQ(sweeps->limits, (std::vector<int32_t>{5, 5}));
  // A step that stays inside keeps its length.
  sweeps->limits.clear();
  w->allowedStep(100, 200, 16, 8, 0, 10, 100, 190);
  EXPECT_EQ(sweeps->limits.front(), 10);
  // The values are x, y, width and height. The area below the map ends at 299 + (0x1FFFFFFF - 299)
  // = 0x1FFFFFFF, so adding size to position stays within 32 bits.
  EXPECT_EQ(w->mapEdgeRects(0), (std::array<int32_t, 4>{-0x20000000, 299, 0x3FFFFFFF, 0x1FFFFFFF - 299}));
  // Starts at -0x20000000 and is 0x20000000 wide, so it ends at x 0, the left edge of the map.
  EXPECT_EQ(w->mapEdgeRects(2), (std::array<int32_t, 4>{-0x20000000, -0x20000000, 0x20000000, 0x3FFFFFFF}));
}

TEST_F(GameWorldTest, MapNameAndRandomPoints) {
  EXPECT_EQ(w->mapName(), u"");
  EXPECT_EQ(w->mapId(), -1);
  enter(stage(42, 10, 10, u"a|b|c"));
  EXPECT_EQ(w->mapName(), u"a");
  EXPECT_EQ(w->mapId(), 42);
  enter(stage(43, 10, 10, u"abc"));
  EXPECT_EQ(w->mapName(), u"abc");

  // Each point gives two values, x then y, with an offset added to each. Equal bounds are allowed
  // and give exactly that offset: 100 + 5 and 200 + 5.
  EXPECT_EQ(w->randomPoints(100, 200, 5, 5, 2), (std::vector<int32_t>{105, 205, 105, 205}));
  for (int32_t v : w->randomPoints(0, 0, 2, 5, 50)) {
    EXPECT_GE(v, 2);
    // The upper bound is left out, so offsets here are 2, 3 or 4.
    EXPECT_LT(v, 5);
  }
  EXPECT_TRUE(w->randomPoints(0, 0, 0, 0, 0).empty());
  // 8192 values at two per point put the limit at 4096 points. The limit itself is accepted; one
  // more or a negative count throws.
  EXPECT_EQ(w->randomPoints(0, 0, 0, 1, GameWorld::MAX_RANDOM_POINTS).size(), 8192u);
  EXPECT_THROW(w->randomPoints(0, 0, 0, 1, -1), IndexError);
  EXPECT_THROW(w->randomPoints(0, 0, 0, 1, GameWorld::MAX_RANDOM_POINTS + 1), IndexError);
}

TEST_F(GameWorldTest, AfterResetANewWorldGetsNoOldRecordRemovalCameraOrEnterValues) {
  w->queueWorldView(std::make_shared<net::NetMessage>(std::vector<uint8_t>{0, 195}));
  auto u = unit(3, 1, 1);
  w->addUnit(u);
  w->removeUnitLater(u);
  w->setCamera(30, 40);
  GameWorld::setMapEnterParams(0x25, 3, 100, 200);
  w->putData(u"k", script::makeInt(1));
  ASSERT_TRUE(ui::UnitTable::get());
  w->reset();
  // The test still holds the old world in w, so it is reset() and not destruction that clears the
  // static instance.
  EXPECT_EQ(GameWorld::instance(), nullptr);
  EXPECT_EQ(ui::UnitTable::get(), nullptr);
  EXPECT_EQ(GameWorld::mapEnterParams(), (std::array<int32_t, 4>{0, -1, 0, 0}));

  w = GameWorld::create();
  EXPECT_EQ(GameWorld::instance(), w);
  EXPECT_EQ(w->takeWorldView(), nullptr);
  EXPECT_TRUE(w->pendingRemovals().empty());
  EXPECT_EQ(w->cameraX(), 0);
  EXPECT_EQ(w->cameraY(), 0);
  EXPECT_EQ(w->getData(u"k"), nullptr);
  w->update();
  // u was queued in the old world, and the new world's update() must not find it.
  EXPECT_EQ(u->removals, 0);  // the old world's removal never runs
}

TEST_F(GameWorldTest, TheDataTableRefusesNoneAndChangesNothing) {
  w->putData(u"a", script::makeInt(1));
  EXPECT_THROW(w->putData(u"a", nullptr), NullError);
  // The refused put leaves the earlier value in place. As getData returns null for a missing name,
  // a stored null could not be told from no entry.
  EXPECT_EQ(script::objectAs<script::BoxedInt>(w->getData(u"a")).value, 1);
  EXPECT_THROW(DataHolder::nameOf(nullptr), NullError);
  EXPECT_THROW(DataHolder::nameOf(script::makeInt(3)), KindError);
  EXPECT_EQ(DataHolder::nameOf(script::makeString(u"n")), u"n");
  w->removeData(u"a");
  // Removing a name that was never stored is allowed and does nothing.
  w->removeData(u"missing");
  EXPECT_EQ(w->getData(u"a"), nullptr);
}

TEST_F(GameWorldTest, CommandsAndNotificationsReachTheirProgramsWithHandles) {
  ASSERT_TRUE(w->vm());
  auto args = script::makeIntArray(12);
  w->gameCommand(GameWorld::CMD_POINTER_PRESSED, args);
  // The program names are split at line breaks and called in that order. The name none leads to no
  // call, so with the command above there are three calls, not four.
  w->notifyPrograms(GameWorld::MAP_ENTERED_EVENT, nullptr, u"game_panel\nnone\ngame_role", u"GameNotify");
  std::vector<test::WorldCall> calls = fixture.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].program, u"game_world");
  EXPECT_EQ(calls[0].function, "GameCommand");
  EXPECT_EQ(calls[0].number, 14042);
  EXPECT_EQ(calls[0].self, w);
  EXPECT_EQ(calls[0].argument, args);
  EXPECT_EQ(calls[1].program, u"game_panel");
  EXPECT_EQ(calls[1].function, "GameNotify");
  EXPECT_EQ(calls[1].number, 20);
  EXPECT_EQ(calls[1].argument, nullptr);
  EXPECT_EQ(calls[2].program, u"game_role");
}

TEST(GameWorldWithoutProgramsTest, AWorldWithoutItsProgramSkipsItsCommands) {
  // Created without programs, which the shared fixture class does not do; hence a plain TEST with
  // its own world.
  test::WorldFixture fixture(false);
  std::shared_ptr<GameWorld> w = GameWorld::create();
  EXPECT_EQ(w->vm(), nullptr);
  ASSERT_TRUE(w->sceneLayer());
  w->gameCommand(GameWorld::CMD_PINNED_LEFT, script::makeInt(3));
  EXPECT_TRUE(fixture.calls().empty());
  EXPECT_FALSE(w->isPlayable());
}

TEST_F(GameWorldTest, PinnedPlayersTargetsAndDistances) {
  EXPECT_FALSE(w->isPinnedPlayer(5));
  auto pinned = std::make_shared<script::MapObject>();
  // Players are looked up by a script integer key, so the pinned set has to be a script map with
  // keys of that kind.
  pinned->map.put(script::ScriptKey(script::makeInt(5)), script::makeInt(1));
  w->setPinnedPlayers(pinned);
  EXPECT_TRUE(w->isPinnedPlayer(5));
  EXPECT_FALSE(w->isPinnedPlayer(6));
  // Anything that is not a map counts as nobody pinned; the earlier set is not kept.
  w->setPinnedPlayers(script::makeString(u"not a map"));
  EXPECT_FALSE(w->isPinnedPlayer(5));

  auto own = placeOwnRole(0, 0);
  EXPECT_EQ(w->distanceToTarget(), -1);
  EXPECT_FALSE(w->isTargetLocked());
  auto t = unit(3, 1, 2);
  t->view().setPosition(3, 4);
  w->addUnit(t);
  own->setTarget(t);
  // From (0, 0) to (3, 4) the straight distance is 5. Without a target, or with a null unit, the
  // answer is -1.
  EXPECT_EQ(w->distanceToTarget(), 5);
  t->setTargetLocked(true);
  EXPECT_TRUE(w->isTargetLocked());
  EXPECT_EQ(w->unitDistance(t, nullptr), -1);
  // Removing the target clears it.
  w->removeUnit(t, false);
  EXPECT_EQ(own->target(), nullptr);
}

}  // namespace
}  // namespace qxn::world

namespace qxn::world {
namespace {

TEST_F(GameWorldTest, ADrawThatThrowsStillPutsScaleAndClipBack) {
  struct Scales : test::RecordingGraphics {
    std::vector<std::pair<int, int>> scales;
    void setTargetScale(int n, int d) override { scales.emplace_back(n, d); }
  };
  struct Broken : MapView {
    void draw(gfx::Graphics& g, int32_t, int32_t) override {
      // A clip unlike the full screen is set before the throw, so the last check fails if draw()
      // does not put it back.
      g.setClip(5, 5, 10, 10);
      throw IndexError("broken map");
    }
  };
  core::ScreenSize::width = 1520;
  core::ScreenSize::height = 720;
  Scales g;
  w->draw(g, 0, 99);
  EXPECT_TRUE(g.scales.empty());  // no map view: nothing at all
  w->setMapView(std::make_shared<Broken>());
  EXPECT_THROW(w->draw(g, 0, 99), IndexError);
  // The draw is scaled by screen width over frame width, 1520 / 920, and the 1 / 1 has to follow
  // even though the map view threw.
  EXPECT_EQ(g.scales, (std::vector<std::pair<int, int>>{{1520, 920}, {1, 1}}));
  EXPECT_EQ(std::vector<int>({g.getClipX(), g.getClipY(), g.getClipWidth(), g.getClipHeight()}),
            std::vector<int>({0, 0, 1520, 720}));
  // The fixture's TearDown restores only the frame size, so the static screen size is cleared
  // here.
  core::ScreenSize::width = 0;
  core::ScreenSize::height = 0;
}

}  // namespace
}  // namespace qxn::world
