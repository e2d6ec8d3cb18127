// Other players, NPCs and map exits: their creation commands, the other player's time-out and pinning, the lock
// notice to the own role's target, the exits made from the stage's table, the NPC's resource and readiness, and
// the flags the map view reads and sets.
#include "world/other_units.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/world_frame.h"
#include "platform/errors.h"
#include "res/map_stage.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "unit_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

using test::TestUnit;
using test::WorldCall;

// Tests create units through their factories or by hand, drive them through the world's update and
// a settable clock, and read the effect from the script calls that the fixture records.
class OtherUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override { w = GameWorld::create(); }

  // A program's "GameCommand" calls of one command.
  std::vector<WorldCall> commands(const std::u16string& program, int32_t command) const {
    // Returns copies in call order, so a result stays usable after the fixture is cleared. Callers
    // take elements with at(), which turns a missing call into a test failure instead of an
    // invalid read.
    std::vector<WorldCall> out;
    for (const WorldCall& c : fixture.calls())
      if (c.program == program && c.function == "GameCommand" && c.number == command) out.push_back(c);
    return out;
  }
  // INT32_MIN marks an argument that is not a boxed integer, so a wrong type fails the comparison
  // instead of looking like a real number.
  static int32_t intOf(const script::Ref& r) {
    auto* boxed = script::objectIf<script::BoxedInt>(r);
    return boxed ? boxed->value : INT32_MIN;
  }
  // The uid is the id plus 100, which is what findUnit is asked for: player 1 is found as 101.
  std::shared_ptr<OtherPlayer> addPlayer(int32_t id) {
    auto p = OtherPlayer::create(id, 100 + id);
    w->addUnit(p);
    return p;
  }

  // Declared before the world and so destroyed after it: units released with the world can still
  // reach their programs.
  test::UnitPrograms fixture;
  std::shared_ptr<GameWorld> w;
};

// The two kinds differ in when 10010 is sent. A player sends it right at creation, after the 10005
// that carries its uid; an NPC sends just 10005 there, and 10010 follows with the change of its
// resource.
TEST_F(OtherUnitsTest, CreatorsBindTheirProgramsAndAnnounceThemselves) {
  fixture.clock->mono = 5000;
  auto p = OtherPlayer::create(4, 44);
  EXPECT_EQ(fixture.numbers(u"game_netplayer"), (std::vector<int32_t>{10005, 10010}));
  EXPECT_EQ(intOf(commands(u"game_netplayer", 10005).at(0).argument), 44);
  EXPECT_EQ(commands(u"game_netplayer", 10010).at(0).argument, nullptr);
  EXPECT_EQ(p->lastSeen(), 5000);
  EXPECT_TRUE(p->isReady());
  EXPECT_EQ(p->typeByte(), Unit::OTHER_PLAYER);

  auto npc = Npc::create(5, 7, 77, 57);
  EXPECT_EQ(fixture.numbers(u"game_npc"), (std::vector<int32_t>{10005}));
  EXPECT_EQ(intOf(commands(u"game_npc", 10005).at(0).argument), 77);
  EXPECT_EQ(npc->typeByte(), 5);
  EXPECT_EQ(npc->resourceName(), "57.ctn");
  npc->setResource(8);
  EXPECT_EQ(npc->resourceName(), "8.ctn");
  EXPECT_EQ(fixture.numbers(u"game_npc"), (std::vector<int32_t>{10005, 10010}));

  // What the map view and the scripts read of an NPC.
  EXPECT_EQ(npc->value(), -2);
  EXPECT_EQ(npc->npcValue(), -2);
  npc->setValue(4);
  EXPECT_EQ(npc->npcValue(), 4);
  EXPECT_FALSE(npc->blocking());
  npc->setAuxFlag(true);
  EXPECT_TRUE(npc->blocking());
}

// Readiness is looked up by the name of the current resource. A player of that name suffices for
// the native check even before its set has arrived, with a count of 0. After the change to
// resource 9 the animation of 8 is still held but no longer counts.
TEST_F(OtherUnitsTest, AnNpcIsReadyWithTheAnimationOfItsResource) {
  auto npc = Npc::create(3, 1, 11, 8);
  EXPECT_FALSE(npc->isReady());
  EXPECT_EQ(npc->animationCount(), 0);
  npc->view().addAnimation(std::make_shared<res::AnimationPlayer>("8.ctn"));  // asked for, its set not here yet
  EXPECT_TRUE(npc->isReadyNative());
  EXPECT_EQ(npc->animationCount(), 0);
  npc->view().removeAnimation("8.ctn");
  npc->view().addAnimation(test::boundPlayer("8.ctn", 3, 4));
  EXPECT_EQ(npc->animationCount(), 4);
  npc->setResource(9);
  EXPECT_FALSE(npc->isReady());
  EXPECT_EQ(npc->animationCount(), 0);
  // Without a resource (made by its constructor) it never is.
  EXPECT_FALSE(Unit::make<Npc>(3, 2, 12)->isReady());
}

// The limit itself is still in time: at exactly 30000 ms nothing happens, one millisecond more
// queues the player. The same holds for a limit of 0. The first update past it queues and the next
// one removes, while the pinned player is exempt throughout.
TEST_F(OtherUnitsTest, AnOtherPlayerTimesOutAtTheFirstUpdatePastTheTimeOut) {
  for (int32_t timeout : {30000, 0}) {
    SCOPED_TRACE(timeout);
    WorldSettings::otherPlayerTimeoutMs = timeout;
    fixture.clear();
    auto p = addPlayer(1);
    auto pinned = addPlayer(2);
    pinned->setPinned(true);
    fixture.clock->advance(timeout);
    w->update();
    EXPECT_TRUE(w->pendingRemovals().empty());
    fixture.clock->advance(1);
    w->update();
    ASSERT_EQ(w->pendingRemovals().size(), 1u);
    EXPECT_EQ(w->pendingRemovals()[0], p);
    w->update();
    EXPECT_EQ(w->findUnit(101), nullptr);
    EXPECT_EQ(w->findUnit(102), pinned);
    EXPECT_EQ(commands(u"game_netplayer", Unit::CMD_REMOVED).size(), 1u);
    // Takes out the player that cannot time out, so the next round starts with an empty world.
    w->removeUnit(pinned, false);
  }
}

// A running animation delays the removal but not the queuing. The player times out anew at each
// update, yet the queue must stay at one entry, and the removal command is sent once, when the
// animation has ended and the player really goes.
TEST_F(OtherUnitsTest, ATimedOutPlayerStillAnimatingWaitsInTheRemovalsOnce) {
  auto p = addPlayer(1);
  auto walk = test::boundPlayer("walk", 15);
  walk->play(0, 1, 5, nullptr);
  walk->setPlaying(true);
  p->view().addAnimation(walk);
  fixture.clock->advance(1);
  for (int tick = 0; tick < 10; ++tick) {
    w->update();
    ASSERT_EQ(w->pendingRemovals().size(), 1u) << tick;
  }
  EXPECT_TRUE(commands(u"game_netplayer", Unit::CMD_REMOVED).empty());
  for (int tick = 0; tick < 10; ++tick) w->update();
  EXPECT_EQ(w->findUnit(101), nullptr);
  EXPECT_TRUE(w->pendingRemovals().empty());
  EXPECT_EQ(commands(u"game_netplayer", Unit::CMD_REMOVED).size(), 1u);
}

// While pinned, a player is kept even out of view; taking the pin away makes up for the removal
// missed. It happens within the call and not through the queue, so the lookup right after it
// already finds nothing. A player in view stays.
TEST_F(OtherUnitsTest, UnpinningOutOfViewRemovesAtOnceAlsoInsideTheWorldsWalk) {
  for (bool outOfView : {false, true}) {
    SCOPED_TRACE(outOfView);
    fixture.clear();
    auto p = addPlayer(1);
    p->setOutOfView(outOfView);
    p->setPinned(true);
    EXPECT_TRUE(p->isPinned());
    p->setPinned(false);
    EXPECT_EQ(w->findUnit(101) != nullptr, !outOfView);
    EXPECT_EQ(commands(u"game_netplayer", Unit::CMD_REMOVED).size(), outOfView ? 1u : 0u);
    w->removeUnit(p, false);
  }
  // A native run by another unit's update un-pins players before and after it in the list.
  fixture.clear();
  // The list order is before, driver, after, so the removals hit an entry the walk has passed and
  // one it has yet to reach.
  auto before = addPlayer(1);
  auto driver = Unit::make<TestUnit>(3, 9, 9);
  w->addUnit(driver);
  auto after = addPlayer(2);
  for (const auto& p : {before, after}) {
    p->setOutOfView(true);
    p->setPinned(true);
  }
  driver->onUpdate = [&](TestUnit&) {
    before->setPinned(false);
    after->setPinned(false);
  };
  w->update();
  // Erasing an earlier entry moves the driver within the list; it must be neither updated twice
  // nor skipped.
  EXPECT_EQ(driver->updates, 1);
  EXPECT_EQ(w->unitList().size(), 1u);
  EXPECT_EQ(commands(u"game_netplayer", Unit::CMD_REMOVED).size(), 2u);
}

// A lock change is reported to the unit when the own role has it as target, and silently stored
// otherwise. Locking and unlocking each give a notice, and both carry 1: the argument tells that
// the unit is selected, not whether it is locked.
TEST_F(OtherUnitsTest, TheOwnRolesTargetHearsOfEveryLockChange) {
  auto own = Unit::make<OwnRole>(1);
  w->setOwnRole(own);
  auto p = OtherPlayer::create(1, 101);
  auto npc = Npc::create(3, 2, 102, 1);
  for (const std::shared_ptr<Unit>& u : std::vector<std::shared_ptr<Unit>>{p, npc}) {
    const std::u16string program = u == p ? u"game_netplayer" : u"game_npc";
    SCOPED_TRACE(std::string(program.begin(), program.end()));
    fixture.clear();
    // The first lock below has to happen without a target, so whatever the previous round selected
    // is dropped.
    own->clearTarget();
    u->setTargetLocked(true);
    EXPECT_TRUE(commands(program, Unit::CMD_SELECTED).empty());
    own->setTarget(u);
    fixture.clear();  // the selection's own notice
    u->setTargetLocked(true);
    u->setTargetLocked(false);
    EXPECT_FALSE(u->isTargetLocked());
    auto notices = commands(program, Unit::CMD_SELECTED);
    ASSERT_EQ(notices.size(), 2u);
    for (const WorldCall& c : notices) EXPECT_EQ(intOf(c.argument), 1);
  }
}

// Entering the map hands the table's rows to the world in order. An exit's id is its row, here 2,
// while its uid is the number from the table, which may be negative. Each exit sends 10005 with
// its position, then 10010.
TEST_F(OtherUnitsTest, TheMapViewMakesTheExitsOfTheStagesTable) {
  test::MapLayout layout;
  layout.grid = test::gridOf(4, 4, 0);
  layout.exits = {{1, 10, 11, 0, "north"}, {2, 20, 21, 0, "south"}, {-5, 30, 31, 0, "gate"}};
  std::shared_ptr<res::MapStageData> stage = test::stageOf(layout);
  w->enterMap(stage, std::make_shared<MapView>(stage), {0, 0, 0, 0});
  ASSERT_EQ(w->exitList().size(), 3u);
  const std::shared_ptr<MapExit>& gate = w->exitList()[2];
  EXPECT_EQ(gate->id(), 2);
  EXPECT_EQ(gate->uid(), -5);
  EXPECT_EQ(gate->name(), u"gate");
  EXPECT_FALSE(gate->isReady());
  EXPECT_EQ(fixture.numbers(u"game_exit"), (std::vector<int32_t>{10005, 10010, 10005, 10010, 10005, 10010}));
  auto* values = script::objectIf<script::IntArray>(commands(u"game_exit", 10005).at(2).argument);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(values->data, (std::vector<int32_t>{30, 31}));

  fixture.clear();
  // The table has rows 0 to 2, so both indexes lie just outside it. The check comes before any
  // command: a refused exit leaves no trace in its program.
  for (int32_t index : {3, -1}) EXPECT_THROW(MapExit::create(u"far", 0, 0, index), IndexError) << index;
  EXPECT_TRUE(fixture.numbers(u"game_exit").empty());
}

// The player's auxiliary flag and the view's limit are one piece of state: the view writes it in
// update and scripts read it through the unit. The limit comes from the world settings here, not
// from a fake world.
TEST_F(OtherUnitsTest, ThePlayersAuxFlagIsTheMapViewsOverLimitFlag) {
  core::WorldFrame::width = 1520;
  core::WorldFrame::height = 720;
  test::MapLayout layout;
  layout.grid = test::gridOf(20, 40, 0);
  std::shared_ptr<res::MapStageData> stage = test::stageOf(layout);
  w->enterMap(stage, std::make_shared<MapView>(stage), {0, 0, 0, 0});
  WorldSettings::mapViewValue = 1;
  auto first = addPlayer(1), second = addPlayer(2);
  // Map, layer and position must suit the view, or the players would not be considered and the
  // flags would prove nothing. They stand at x 200 and 300, both within the frame.
  for (const auto& p : {first, second}) {
    p->view().setMapId(stage->stageKey);
    p->view().setLayer(0);
    p->view().setPosition(100 + 100 * p->id(), 100);
  }
  w->mapView()->update(0, 0);
  EXPECT_FALSE(first->auxFlag());
  EXPECT_TRUE(second->auxFlag());
  WorldSettings::mapViewValue = 0;
  w->mapView()->update(0, 0);
  EXPECT_FALSE(second->auxFlag());
}

// The first draw marks the NPC as drawn and sends the command; further draws add nothing. Script
// calls belong to the game thread, so a draw elsewhere just leaves the command due.
TEST_F(OtherUnitsTest, AnNpcSendsReadyOnceAtItsFirstDrawOnTheGameThread) {
  auto npc = Npc::create(3, 1, 11, 1);
  test::RecordingGraphics g;
  npc->draw(g, 0, 0);
  npc->draw(g, 0, 0);
  EXPECT_TRUE(npc->drawnOnce());
  EXPECT_EQ(fixture.numbers(u"game_npc"), (std::vector<int32_t>{10005, 10010}));

  // A paint while another thread is the game thread leaves the command to the next update there.
  auto painted = Npc::create(3, 2, 12, 1);
  fixture.clear();
  // The short-lived thread claims the role of game thread and ends, so the paint below runs on a
  // thread that is not the game thread, without any real concurrency.
  std::thread([] { script::VMGame::setGameThread(); }).join();
  painted->draw(g, 0, 0);
  // Taking the role back sends nothing by itself; the waiting command goes out with the first
  // update, and the second must not repeat it.
  script::VMGame::setGameThread();
  EXPECT_TRUE(fixture.numbers(u"game_npc").empty());
  painted->update();
  painted->update();
  auto ready = commands(u"game_npc", Unit::CMD_READY);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace qxn::world
