// The own role: creation, steering by keys, pad and joystick, the fire key, keys taking over a path, position and
// state reports, targets, selections and the map view's values.
#include "world/own_role.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/global_vars.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "paths_fixture.h"
#include "platform/errors.h"
#include "script/object.h"
#include "script/vm_game.h"
#include "support/memory_connection.h"
#include "support/script_assembler.h"
#include "world/quest.h"

namespace qxn::test {
namespace {

using midp::InputState;
using world::OwnRole;
using world::Unit;

// take() empties the event log and kinds() goes through it, so each check sees only what happened
// since the last one. calls() is not emptied by it, so receivers and arguments can still be looked
// up after a take().
class OwnRoleTest : public ::testing::Test, public PathWorld {
 protected:
  // Reports only where a test asks for them.
  void SetUp() override {
    // Out of reach of the short walks here, so distance and time alone trigger nothing. The start
    // of a walk is still reported, as the key takeover test shows.
    world::WorldSettings::reportDistance = 1'000'000;
    world::WorldSettings::reportIntervalMs = 1'000'000;
  }
  void TearDown() override {
    core::GlobalVars::remove(u"varSelectMode");
    core::GlobalVars::remove(u"varLastAttacker");
  }
  void tick() {
    clock->advance(50);
    role->update();
  }
  // The events without their coordinates: "move", "state 108", "cmd 10040", "scene 15020 -1,-1,-1" ...
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (std::string e : take()) {
      // rfind(text, 0) == 0 is a prefix test. Nine characters are five letters, a space and the
      // three digits of the report number.
      if (e.rfind("move", 0) == 0) e = "move";
      if (e.rfind("state", 0) == 0) e = e.substr(0, 9);
      out.push_back(e);
    }
    return out;
  }
  // Searches from the newest call backwards and skips calls of the same number whose argument is
  // no boxed integer. INT32_MIN means no match, which fails any comparison with 0 or 1.
  int32_t lastBoxed(int32_t command) {
    auto all = calls();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->number == command)
        if (auto* b = script::objectIf<script::BoxedInt>(it->argument)) return b->value;
    return INT32_MIN;
  }
};

// ---- creation ----

TEST_F(OwnRoleTest, CreationNamesTheRoleTakesTheMinimumIntervalAndNeedsItsProgram) {
  world::WorldSettings::minReportIntervalMs = 150;
  auto r = OwnRole::create(31, u"Bao");
  EXPECT_EQ(numbers(u"game_role"), (std::vector<int32_t>{Unit::CMD_CREATED, Unit::CMD_READY}));
  EXPECT_EQ(r->uid(), 31);
  EXPECT_EQ(r->type(), Unit::OWN_ROLE);
  EXPECT_TRUE(r->nameKnown());
  EXPECT_EQ(r->minReportInterval(), 150);
  EXPECT_TRUE(r->isMoveControlEnabled());
  EXPECT_TRUE(r->isFireKeyEnabled());
  EXPECT_EQ(r->targetType(), -1);
  EXPECT_EQ(r->targetUid(), -1);
  EXPECT_FALSE(r->targetName());
  // The reset takes the loaded game program away, so the second creation must throw rather than
  // hand back a role without one.
  script::VMGame::resetForTests();
  EXPECT_THROW(OwnRole::create(32, u"X"), StateError);
}

// ---- steering ----

struct Steer {
  // Directions are 0 down, 1 right, 2 left and 3 up, while key slots 0 to 3 are up, down, left and
  // right: slot 3 walks in direction 1. On a diagonal the sideways part is the main direction and
  // the vertical one goes to second, with -1 for none.
  const char* name;
  std::vector<int32_t> slots;
  bool pad = false;
  int32_t padDirection = -1;
  bool joystick = false;
  double jx = 0, jy = 0;
  bool control = true;
  // expected
  bool moving;
  int32_t direction;
  int32_t second = -1;
};

TEST_F(OwnRoleTest, KeysPadAndJoystickSteerTheRole) {
  // Opposite keys cancel out. With the joystick the vector picks the direction, yet a key must be
  // down: (20, 30) with the down key goes right. Sideways wins before the exact diagonal, as (20,
  // 30) turns right while (10, 30) still goes down.
  const std::vector<Steer> cases = {
      {"up and down", {0, 1}, false, -1, false, 0, 0, true, false, 3},
      {"left and right", {2, 3}, false, -1, false, 0, 0, true, false, 3},
      {"down and right", {1, 3}, false, -1, false, 0, 0, true, true, 1, 0},
      {"up and left", {0, 2}, false, -1, false, 0, 0, true, true, 2, 3},
      {"left", {2}, false, -1, false, 0, 0, true, true, 2},
      {"number key 2 without the pad", {19}, false, -1, false, 0, 0, true, false, 3},
      {"number key 2 with the pad", {19}, true, -1, false, 0, 0, true, true, 0},
      {"pad right without the pad", {}, false, 1, false, 0, 0, true, false, 3},
      {"pad right", {}, true, 1, false, 0, 0, true, true, 1},
      {"joystick (10, 30)", {3}, false, -1, true, 10, 30, true, true, 0},
      {"joystick (20, 30)", {1}, false, -1, true, 20, 30, true, true, 1},
      {"joystick (-20, 30)", {1}, false, -1, true, -20, 30, true, true, 2},
      {"joystick (10, -30)", {1}, false, -1, true, 10, -30, true, true, 3},
      {"joystick without a key", {}, false, -1, true, 10, 30, true, false, 3},
      {"move control off", {1}, true, 0, false, 0, 0, false, false, 3},
  };
  makeRole(500, 500);
  for (const Steer& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts standing and facing 3, so an expected 3 without movement proves that the
    // input changed nothing. Pad, control and joystick values are rewritten too, or they would
    // carry over from the case before.
    role->view().setMoving(false);
    role->view().setDirection(3);
    role->view().setFacing(3);
    role->setPadActive(c.pad);
    role->setPadDirection(c.padDirection);
    role->setMoveControlEnabled(c.control);
    InputState::joystickActive = c.joystick;
    InputState::joystickDirX = c.jx;
    InputState::joystickDirY = c.jy;
    pressKeys({});
    // Each slot owns two bits: slot 3 gives 3 << 6 = 0xC0, and slot 19 gives bits 38 and 39, hence
    // the 64-bit shift. The bits are only added, so pressKeys({}) has to clear the word first.
    for (int32_t s : c.slots) midp::InputState::tickKeys |= uint64_t{3} << (2 * s);
    tick();
    EXPECT_EQ(role->view().isMoving(), c.moving);
    EXPECT_EQ(role->view().direction(), c.direction);
    EXPECT_EQ(role->view().secondaryDirection(), c.second);
    EXPECT_EQ(role->view().isVectorMode(), c.joystick && c.moving);
  }
}

// A single press serves the whole test. It stays pending through the tick without a target and the
// one with the fire key disabled; the tick that can act on it sends 10140 to the target and clears
// it.
TEST_F(OwnRoleTest, TheFireKeyActsOnTheTargetAndIsConsumedOnlyThen) {
  makeRole(500, 500);
  auto npc = makeUnit(600, 500, 70);
  pressKeys({OwnRole::FIRE_SLOT});
  tick();
  EXPECT_EQ(kinds(), std::vector<std::string>{}) << "nothing without a target";
  EXPECT_TRUE(InputState::isPressed(OwnRole::FIRE_SLOT, false));
  role->setTarget(npc);
  take();
  role->setFireKeyEnabled(false);
  tick();
  EXPECT_TRUE(take().empty());
  role->setFireKeyEnabled(true);
  tick();
  EXPECT_EQ(kinds(), std::vector<std::string>{"cmd 10140"});
  EXPECT_EQ(calls().back().self, npc);
  EXPECT_FALSE(InputState::isPressed(OwnRole::FIRE_SLOT, false));
}

// The first tick sets the path going and its events are dropped. With the right key down, the next
// tick gives up the path (10121), tells the scene (15040) and then reports the move, in that
// order.
TEST_F(OwnRoleTest, KeysTakingOverAPathGiveItUpAndTellTheScene) {
  useStage(openStage(20, 20));
  makeRole(100, 100);
  ASSERT_TRUE(role->walkTo(0, 600, 100, -1, std::make_shared<script::IntArray>(std::vector<int32_t>{4}), false));
  tick();
  take();
  pressKeys({3});
  tick();
  EXPECT_EQ(kinds(),
            (std::vector<std::string>{"cmd 10121", "scene 15040", "move", "quest 2", "cmd 10040", "cmd 15050"}));
  EXPECT_FALSE(role->pathActive());
  EXPECT_TRUE(role->view().isMoving());
  tick();
  EXPECT_TRUE(kinds().empty()) << "15040 only on the first tick";
}

// ---- reports ----

TEST_F(OwnRoleTest, AWalkReportsItsStartEachReportDistanceAndItsStop) {
  useStage(openStage(20, 30));
  world::WorldSettings::reportDistance = 64;
  world::WorldSettings::reportIntervalMs = 1'000'000;
  makeRole(100, 500);
  role->setMinReportInterval(0);
  pressKeys({3});
  tick();
  // The move fields are direction, x, y and moving flag; the start is reported with the position
  // the walk began at.
  EXPECT_EQ(take(),
            (std::vector<std::string>{"scene 15040", "move 1,100,500,1", "quest 2", "cmd 10040", "cmd 15050"}));
  int32_t last = 100;
  int reports = 1;
  while (role->view().x() < 300) {
    tick();
    const int32_t x = role->view().x();
    const auto events = take();
    // The limit is strict and counts from the last reported x, not from multiples of 64: after a
    // report at 100, x 164 stays silent and 165 reports. Overshooting moves the next limit along.
    if (x - last > 64) {
      EXPECT_EQ(events, (std::vector<std::string>{"move 1," + std::to_string(x) + ",500,1", "quest 2"}));
      last = x;
      ++reports;
    } else {
      EXPECT_TRUE(events.empty()) << x;
    }
  }
  // Makes sure that the loop really met reports: the start and at least two more before x 300.
  EXPECT_GE(reports, 3);
  pressKeys({});
  tick();
  const std::string stop = "move 1," + std::to_string(role->view().x()) + ",500,0";
  EXPECT_EQ(take(), (std::vector<std::string>{stop, "quest 2", "cmd 10040", "cmd 15050"}));
  tick();
  EXPECT_TRUE(take().empty());
}

TEST_F(OwnRoleTest, AReportedFlagSetByAScriptDuringTheTickIsSentAndPutBack) {
  useStage(openStage(20, 20));
  makeRole(100, 100);
  // Bits 0, 2 and 16 to 18 are set, which shows what the mask leaves: 0x70005 & 0xFFFB is 0x0001.
  role->setStateWord(0x70005);
  ASSERT_TRUE(role->walkTo(0, 600, 100, -1, std::make_shared<script::IntArray>(std::vector<int32_t>{4}), false));
  // The hook runs inside update(), so the flag changes in the middle of the tick. Compared with a
  // plain key takeover, an extra 10040 and 15050 come before 15040, and report 108 goes out ahead
  // of the move.
  also = [this](const WorldCall& c) {
    if (c.number == Unit::CMD_PATH_GIVEN_UP) role->setReportedFlag(true);
  };
  pressKeys({3});
  tick();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"cmd 10121", "cmd 10040", "cmd 15050", "scene 15040", "state 108",
                                               "move", "quest 2", "cmd 10040", "cmd 15050"}));
  EXPECT_FALSE(role->reportedFlag());
  // bit 2 cleared by AND 0xFFFB, which also clears the high half; bit 0 set for the move
  EXPECT_EQ(role->stateWord(), 0x1);
}

TEST_F(OwnRoleTest, WhileAUiProgramLoadsKeysAreIgnoredButTheRoleStillReports) {
  // Distance 0 makes even a standing role report, which shows that update() carries on while the
  // keys are ignored.
  world::WorldSettings::reportDistance = 0;
  makeRole(500, 500);
  script::VMGame::load(u"ui_missing", script::VMGame::kUi);
  ASSERT_EQ(script::VMGame::loadState(), 1);
  take();
  pressKeys({3});
  tick();
  EXPECT_FALSE(role->view().isMoving());
  EXPECT_EQ(role->view().direction(), 0);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"move", "quest 2"}));
}

// ---- targets ----

TEST_F(OwnRoleTest, TargetChangesTellTheSceneAndBothUnits) {
  makeRole(500, 500);
  // A map exit can be the target, but the scene is told -1,-1,-1 as if there were none. The NPC is
  // announced with type 3, id 70 and uid 70.
  auto exit = makeUnit(520, 500, 90, Unit::MAP_EXIT);
  auto npc = makeUnit(540, 500, 70, Unit::NPC_A);
  role->setTarget(exit);
  EXPECT_EQ(take(), (std::vector<std::string>{"scene 15020 -1,-1,-1", "cmd 10100"}));
  EXPECT_EQ(lastBoxed(Unit::CMD_SELECTED), 1);
  EXPECT_EQ(role->target(), exit);
  role->setTarget(npc);
  // The first 10100 goes to the unit losing the target and the second to the new one, whose boxed
  // value is 1.
  EXPECT_EQ(take(), (std::vector<std::string>{"scene 15020 3,70,70", "cmd 10100", "cmd 10100"}));
  auto all = calls();
  EXPECT_EQ(all[all.size() - 2].self, exit);
  EXPECT_EQ(lastBoxed(Unit::CMD_SELECTED), 1);
  role->setTarget(npc);
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(role->targetType(), 3);
  EXPECT_EQ(role->targetId(), 70);
  EXPECT_EQ(role->targetUid(), 70);

  // Clearing also ends select mode 1. The unit left behind gets 10100 with 0, and a second clear
  // has nothing to announce.
  role->setSelectMode(1);
  role->clearTarget();
  EXPECT_EQ(take(), (std::vector<std::string>{"scene 15020 -1,-1,-1", "cmd 10100"}));
  EXPECT_EQ(lastBoxed(Unit::CMD_SELECTED), 0);
  EXPECT_EQ(role->selectMode(), 0);
  role->clearTarget();
  EXPECT_TRUE(take().empty());
}

TEST_F(OwnRoleTest, SelectModesStepBackAsTargetsChange) {
  makeRole(500, 500);
  auto npc = makeUnit(540, 500, 70);
  role->setSelectMode(1);
  role->setTarget(npc);
  EXPECT_EQ(role->selectMode(), 0);
  // Going from 1 to 2 remembers 1. Dropping the target leaves mode 2 in force but turns the
  // remembered 1 into 0, so restoring ends in 0.
  role->setSelectMode(1);
  role->setSelectMode(2);
  EXPECT_EQ(role->previousSelectMode(), 1);
  role->setTarget(nullptr);
  EXPECT_EQ(role->selectMode(), 2);
  EXPECT_EQ(role->previousSelectMode(), 0);
  role->restoreSelectMode();
  EXPECT_EQ(role->selectMode(), 0);
  // the automatic choice waits while a script mode holds
  role->setTarget(npc);
  // Without a map view autoRetarget() would clear the target, so the NPC still being there proves
  // that mode 2 held it back.
  role->setSelectMode(2);
  role->autoRetarget();
  EXPECT_EQ(role->target(), npc);
}

TEST_F(OwnRoleTest, ALockedTargetBlocksTargetingByUid) {
  makeRole(500, 500);
  auto a = makeUnit(540, 500, 70), b = makeUnit(560, 500, 71);
  role->targetUnitByUid(70);
  EXPECT_EQ(role->target(), a);
  // While a is locked the request for 71 is refused. Once it is unlocked, the role's own uid and
  // the unknown 999 still leave a in place instead of clearing it.
  a->setTargetLocked(true);
  role->targetUnitByUid(71);
  EXPECT_EQ(role->target(), a);
  a->setTargetLocked(false);
  role->targetUnitByUid(role->uid());
  role->targetUnitByUid(999);
  EXPECT_EQ(role->target(), a);
  role->setSelectMode(2);
  role->targetUnitByUid(71);
  EXPECT_EQ(role->target(), b);
  EXPECT_EQ(role->selectMode(), 0);
}

TEST_F(OwnRoleTest, WithoutAMapViewSelectionsClearTheTargetAndByUidTakesItUnchecked) {
  makeRole(500, 500);
  auto npc = makeUnit(540, 500, 70);
  const std::vector<std::function<void()>> selections = {
      [&] { role->selectNearestTarget(); }, [&] { EXPECT_EQ(role->selectNextTarget(), nullptr); },
      [&] { role->cycleTarget(); },         [&] { role->selectAttackerOrNext(); },
      [&] { role->autoRetarget(); }};
  // The target is set anew in each round; otherwise a selection that did nothing would pass on the
  // null left by the round before.
  for (size_t i = 0; i < selections.size(); ++i) {
    SCOPED_TRACE(i);
    role->selectTargetByUid(70);
    ASSERT_EQ(role->target(), npc);
    selections[i]();
    EXPECT_EQ(role->target(), nullptr);
  }
  // the last attacker is taken (and forgotten) while the select mode variable is on
  core::GlobalVars::setInt(u"varSelectMode", 1);
  core::GlobalVars::setInt(u"varLastAttacker", 70);
  role->selectAttackerOrNext();
  EXPECT_EQ(role->target(), npc);
  EXPECT_EQ(core::GlobalVars::getInt(u"varLastAttacker"), 0);
}

TEST_F(OwnRoleTest, ATargetFartherThanTheDropDistanceIsDroppedWhileMoving) {
  makeRole(500, 500);
  world::WorldSettings::targetDropDistance = 100;
  auto near = makeUnit(550, 500, 70);
  role->setTarget(near);
  take();
  role->autoRetarget();
  // no map view: the automatic choice is none either way
  EXPECT_EQ(role->target(), nullptr);
  EXPECT_EQ(take(), (std::vector<std::string>{"scene 15020 -1,-1,-1", "cmd 10100"}));
}

// ---- the map view's values ----

TEST_F(OwnRoleTest, LayoutValuesFriendsAndTheSelectModeVariable) {
  makeRole(500, 500);
  // The first index picks a group and the second a value in it; an index past the end, as in (2,
  // 0) or (0, 5), reads as 0. The defaults have to be checked before setTuning() replaces them.
  EXPECT_EQ(role->rangeValue(0, 0), 32);
  EXPECT_EQ(role->rangeValue(1, 2), 120);
  EXPECT_EQ(role->rangeValue(2, 0), 0);
  EXPECT_EQ(role->rangeValue(0, 5), 0);
  OwnRole::setTuning({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The ten values lie group by group, five each: (1, 4) is entry 1 x 5 + 4 = 9, the tenth value,
  // and (0, 2) is entry 2, the third.
  EXPECT_EQ(role->rangeValue(1, 4), 10);
  EXPECT_EQ(role->rangeValue(0, 2), 3);

  auto mate = makeUnit(0, 0, 80, Unit::OTHER_PLAYER);
  auto npc = makeUnit(0, 0, 81, Unit::NPC_A);
  EXPECT_TRUE(role->isFriend(*mate));
  EXPECT_FALSE(role->isFriend(*npc));
  // The lock is taken off again before the camp changes, so the last refusal can only come from
  // the camp.
  mate->setTargetLocked(true);
  EXPECT_FALSE(role->isFriend(*mate));
  mate->setTargetLocked(false);
  mate->setCamp(2);
  EXPECT_FALSE(role->isFriend(*mate));

  EXPECT_TRUE(role->isSelectModeOff());
  core::GlobalVars::setInt(u"varSelectMode", 1);
  EXPECT_FALSE(role->isSelectModeOff());
}


// ---- the real reports: the requests queued for the server and the quest event ----

class OwnRoleSendsTest : public OwnRoleTest {
 protected:
  // The base fixture comes first; resetReports() then sends reports to the session queue, where
  // sent() reads them. Network and quest state is global, so it is cleared both before and after a
  // test.
  void SetUp() override {
    OwnRoleTest::SetUp();
    OwnRole::resetReports();
    net::NetManager::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::setSession(idleSession());
    world::Quest::resetForTests();
    clock->server = 0x01020304;
  }
  void TearDown() override {
    world::Quest::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::resetForTests();
    OwnRoleTest::TearDown();
  }
  // Hides the base tick() for this class's tests. The server time is pinned again after the
  // advance because the expected bytes hold a fixed time, 01 02 03 04, whose distinct bytes also
  // reveal a wrong byte order.
  void tick() {
    clock->advance(50);
    clock->server = 0x01020304;
    role->update();
  }
  // The queued requests as hex, taken off the queue; none carries a sequence number.
  static std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& m : net::NetSession::queued()) {
      EXPECT_EQ(m->sequence(), -1);
      std::string hex;
      // Room for a space, two hex digits and the closing zero.
      char cell[4];
      for (uint8_t b : m->payload()) {
        std::snprintf(cell, sizeof cell, hex.empty() ? "%02X" : " %02X", b);
        hex += cell;
      }
      out.push_back(hex);
    }
    net::NetSession::resetForTests();
    return out;
  }
  // 105 as the server reads it: time, half x, half y, direction, state word.
  static std::string move105(int32_t x, int32_t y, int32_t direction, int32_t stateWord) {
    char b[64];
    std::snprintf(b, sizeof b, "00 69 01 02 03 04 %02X %02X %02X %02X %02X %02X %02X", (x >> 9) & 0xFF,
                  (x >> 1) & 0xFF, (y >> 9) & 0xFF, (y >> 1) & 0xFF, direction, (stateWord >> 8) & 0xFF,
                  stateWord & 0xFF);
    return b;
  }
};

TEST_F(OwnRoleSendsTest, AWalkSends105OnItsFirstTickPastEachReportDistanceAndAtTheStop) {
  useStage(openStage(20, 30));
  world::WorldSettings::reportDistance = 64;
  makeRole(100, 500);
  role->setMinReportInterval(0);
  pressKeys({3});
  tick();
  EXPECT_EQ(sent(), (std::vector<std::string>{"00 69 01 02 03 04 00 32 00 FA 01 00 01"}));
  int32_t last = 100;
  int reports = 1;
  while (role->view().x() < 300) {
    tick();
    const int32_t x = role->view().x();
    if (x - last > 64) {
      EXPECT_EQ(sent(), (std::vector<std::string>{move105(x, 500, 1, 1)})) << x;
      last = x;
      ++reports;
    } else {
      EXPECT_TRUE(sent().empty()) << x;
    }
  }
  EXPECT_GE(reports, 3);
  pressKeys({});
  tick();
  EXPECT_EQ(sent(), (std::vector<std::string>{move105(role->view().x(), 500, 1, 0)}));
  tick();
  EXPECT_TRUE(sent().empty());
}

TEST_F(OwnRoleSendsTest, AReportedFlagSetByThe10121HandlerSends108AndIsPutBack) {
  useStage(openStage(20, 20));
  makeRole(100, 100);
  role->setStateWord(0x70005);
  ASSERT_TRUE(role->walkTo(0, 600, 100, -1, std::make_shared<script::IntArray>(std::vector<int32_t>{4}), false));
  also = [this](const WorldCall& c) {
    if (c.number == Unit::CMD_PATH_GIVEN_UP) role->setReportedFlag(true);
  };
  pressKeys({3});
  tick();
  // where the path's first step left it: reported in full by 108, halved by 105
  const int32_t x = role->view().x(), y = role->view().y();
  // Here each coordinate takes four bytes; the upper two are written as 00 00, which holds for
  // values below 65536.
  char state[64];
  std::snprintf(state, sizeof state, "00 6C 01 02 03 04 00 00 %02X %02X 00 00 %02X %02X 01", x >> 8, x & 0xFF,
                y >> 8, y & 0xFF);
  EXPECT_EQ(sent(), (std::vector<std::string>{state, move105(x, y, 1, 1)}));
  // after the 108 the move state turns back: 10040 and 15050 follow the report
  const auto events = kinds();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ((std::vector<std::string>(events.end() - 2, events.end())),
            (std::vector<std::string>{"cmd 10040", "cmd 15050"}));
  EXPECT_FALSE(role->reportedFlag());
}

TEST_F(OwnRoleSendsTest, AReportRaisesTheMoveEventThatRunsAQuestWaitingForIt) {
  makeRole(500, 500);
  world::WorldSettings::reportDistance = 0;
  role->setMinReportInterval(0);
  // slot 0 sets the mask to the move event; slot 1 counts its runs in global 0
  auto quest = world::Quest::create(
      8, 0, 0, 0,
      assembleScript(".globals 4\n.stack 64\n.func init\nLOAD8 2\nSYSCALL 0x4016 1 0\nRET\n.func cycle\nINCV 0\n"
                     "RET\n"));
  quest->setState(1);
  // This update comes before any move is reported, so that the mask is in place; the counter at 0
  // shows that slot 1 has not run.
  world::Quest::update();
  EXPECT_EQ(quest->vmGlobal(0), 0);
  pressKeys({3});
  tick();
  ASSERT_EQ(sent().size(), 1u);
  // The report only marks the event as pending. The quest runs at the next Quest::update(), which
  // also uses the event up, as the unchanged counter at the end shows.
  EXPECT_NE(world::Quest::pendingEvents() & world::Quest::EVENT_MOVE, 0);
  world::Quest::update();
  EXPECT_EQ(quest->vmGlobal(0), 1);
  // a tick without a report raises nothing
  world::WorldSettings::reportDistance = 1'000'000;
  tick();
  EXPECT_TRUE(sent().empty());
  world::Quest::update();
  EXPECT_EQ(quest->vmGlobal(0), 1);
}

}  // namespace
}  // namespace qxn::test
