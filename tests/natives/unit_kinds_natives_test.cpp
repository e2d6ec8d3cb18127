// The own role's, NPCs', unit icons' and other players' natives through the real VM on the real world: the own
// role's rows need the role (but the tuning), target values without a target, the attacker selection, select
// modes and locked targets; the NPC resource and its polled count; icon ids; the pin's removal and the over-limit
// flag; and a unit of another kind failing each family's check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../world/paths_fixture.h"
#include "core/global_vars.h"
#include "natives_fixture.h"
#include "res/animation_player.h"
#include "support/native_table.h"
#include "world/other_units.h"
#include "world/unit.h"
#include "world/unit_icon.h"
#include "world/unit_view.h"

namespace qxn::test {
namespace {

using NA = NativeArg;
using world::Unit;

// Builds units on a PathWorld, calls natives on them through a NativeTable and then reads the same
// units directly, so an effect is checked from the C++ side as well as by return values. Units go
// into the programs as objects and come back as handles, which t->object turns into references.
// The target selection also depends on two global variables, which the fixture removes before and
// after each test. The figureSet helper supplies one frame and four short animations, enough for
// the icon test to play animation 2.
std::shared_ptr<res::AnimationSet> figureSet() {
  res::CtnDesc d;
  d.frames = {{{res::v1Part(0, 0, 0, -20, -60), 0}}};
  for (int a = 0; a < 4; ++a) d.anims.push_back({res::stepWord(0, 0, 0, 2)});
  d.images = {"figure.zib"};
  return std::make_shared<res::AnimationSet>(res::AnimationSet::ImageSets{res::paletteSet(1, 30, 50)}, res::ctn(d));
}

class UnitKindNatives : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    w = std::make_unique<PathWorld>();
    t = std::make_unique<NativeTable>(u"ui_kinds");
    // The globals are static and outlast a test; a leftover attacker or mode would change which
    // target the next test gets.
    core::GlobalVars::remove(u"varSelectMode");
    core::GlobalVars::remove(u"varLastAttacker");
  }
  void TearDown() override {
    core::GlobalVars::remove(u"varSelectMode");
    core::GlobalVars::remove(u"varLastAttacker");
    // Taken down in the reverse of SetUp: the table goes before the world whose units its programs
    // may refer to.
    t.reset();
    w.reset();
    NativesTest::TearDown();
  }
  std::unique_ptr<PathWorld> w;
  std::unique_ptr<NativeTable> t;
};

TEST_F(UnitKindNatives, WithoutAnOwnRoleEveryRowFailsButTheTuning) {
  const std::vector<int32_t> ids = {0x5101, 0x5102, 0x5103, 0x5104, 0x5105, 0x5106, 0x5107, 0x5108, 0x5109,
                                    0x510A, 0x510B, 0x510C, 0x5110, 0x5111, 0x5112, 0x5113, 0x5114, 0x5115,
                                    0x5117, 0x5118, 0x618b, 0x6177};
  // The missing role has to fail the call whatever its parameters are: ids that other tests call
  // without arguments, such as 0x5103, get the 1 here too and still end in a NullError.
  for (int32_t id : ids) t->check({{id, {1}, 0, "ex=NullError"}});
  // These calls must work before a role exists. The ten numbers of 0x5116 outlive the call and
  // show in the role made afterwards, as two rows of five: (1, 4) is index 1 * 5 + 4 = 9, the
  // tenth number.
  t->check({{0x5116, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, {0x6080, {}, 0}, {0x6258, {500}}});
  auto role = w->makeRole(24, 24);
  EXPECT_EQ(role->rangeValue(0, 0), 1);
  EXPECT_EQ(role->rangeValue(1, 4), 10);
  // Repeated now that there is a role, because the interval is read back from the role itself.
  t->check({{0x6258, {500}}});
  EXPECT_EQ(role->minReportInterval(), 500);
}

TEST_F(UnitKindNatives, TargetValuesWithoutATargetAndTheFireKeyAnswer) {
  auto role = w->makeRole(24, 24);
  // Without a target the numeric values are -1 and the others 0. In the later rows 0x5110 answers
  // with what 0x5112 last stored, while its own argument is what 0x5109 reads: after 0x5112 with
  // 1, 0x5110 with 0 gives 1, 0x5109 gives 0 and 0x5111 still gives 1.
  t->check({{0x5103, {}, -1}, {0x5104, {}, -1}, {0x5107, {}, -1}, {0x510A, {}, -1}, {0x510C, {}, -1},
            {0x5105, {}, 0},  {0x5106, {}, 0},  {0x510B, {}, 0},
            {0x5112, {0}},    {0x5110, {1}, 0}, {0x5109, {}, 1},
            {0x5112, {1}},    {0x5110, {0}, 1}, {0x5109, {}, 0}, {0x5111, {}, 1}});
  auto npc = w->makeUnit(60, 60, 70);
  npc->setCamp(-3);
  npc->setName(u"Wolf");
  npc->setDead(true);
  // 0x5117 picks the target by uid, and a dead unit can be picked. The values then come from that
  // unit: camp -3, dead 1 and its kind.
  t->check({{0x5117, {70}}, {0x5107, {}, 70}, {0x510A, {}, -3}, {0x510C, {}, 1}, {0x5103, {}, Unit::NPC_A}});
  auto name = t->call(0x5105);
  EXPECT_EQ(script::objectAs<script::StringObject>(t->object(name.value)).text, u"Wolf");
  // The handle leads to the very same unit, not to a description of it.
  EXPECT_EQ(t->object(t->call(0x5106).value), npc);
}

TEST_F(UnitKindNatives, TheAttackerIsTargetedOnlyInSelectMode) {
  auto role = w->makeRole(24, 24);
  auto first = w->makeUnit(60, 60, 70);
  auto attacker = w->makeUnit(90, 60, 80);
  // without a map view the cycle finds nothing: a cycled target is none
  core::GlobalVars::setInt(u"varSelectMode", 0);
  // In mode 0 the noted attacker is passed over: the cycle runs and leaves no target, and the
  // variable keeps its 80.
  core::GlobalVars::setInt(u"varLastAttacker", 80);
  role->setTarget(first);
  t->check({{0x5101, {}}});
  EXPECT_FALSE(role->target());
  EXPECT_EQ(core::GlobalVars::getInt(u"varLastAttacker"), 80);
  core::GlobalVars::setInt(u"varSelectMode", 1);
  // Mode 1 alone is not enough; with an attacker of 0 the call falls back to the cycle, which
  // again ends without a target.
  core::GlobalVars::setInt(u"varLastAttacker", 0);
  role->setTarget(first);
  t->check({{0x5101, {}}});
  EXPECT_FALSE(role->target());
  core::GlobalVars::setInt(u"varLastAttacker", 80);
  // With mode 1 and a noted attacker together, unit 80 becomes the target. The variable is used up
  // by this, so the same attacker is not picked a second time.
  t->check({{0x5101, {}}, {0x5107, {}, 80}});
  EXPECT_FALSE(core::GlobalVars::get(u"varLastAttacker").has_value());
  // a locked target stays; the own uid changes nothing
  t->check({{0x5025, {NA::object(attacker), 1}}, {0x5117, {70}}, {0x5107, {}, 80}});
  // Unlocked before the own uid is tried, since a lock would keep target 80 in place by itself and
  // the row would show nothing.
  attacker->setTargetLocked(false);
  t->check({{0x5117, {role->uid()}}, {0x5107, {}, 80}, {0x5115, {12345}}, {0x5107, {}, -1}});
  t->check({{0x5114, {}}, {0x6080, {}, 0}});
}

TEST_F(UnitKindNatives, SelectModesKeepThePreviousOnTheSameMode) {
  auto role = w->makeRole(24, 24);
  // Setting 2 a second time must not record 2 as the previous mode; it stays 0, and that is the
  // mode 0x618b goes back to.
  t->check({{0x5102, {2}}, {0x5102, {2}}, {0x6177, {}, 2}});
  EXPECT_EQ(role->previousSelectMode(), 0);
  t->check({{0x618b, {}}, {0x6177, {}, 0}});
}

TEST_F(UnitKindNatives, TheNpcResourceAndItsPolledCount) {
  auto npc = world::Npc::create(Unit::NPC_A, 5, 55, 0);
  ASSERT_TRUE(npc);
  w->world->addUnit(npc);
  const NA n = NA::object(npc);
  // Drops the commands recorded so far, so that the comparison below sees just what this batch
  // sends.
  w->clear();
  // 0x5204 gives -2 until 0x5203 stores a count and 4 afterwards. 0x5202 turns the number 17 into
  // the resource name 17.ctn. The whole batch sends a single CMD_READY.
  t->check({{0x5204, {n}, -2}, {0x5202, {n, 17}}, {0x5206, {n}, 0}, {0x5205, {n}, 0}, {0x5203, {n, 4}},
            {0x5204, {n}, 4}, {0x5207, {n, 1}}});
  EXPECT_EQ(npc->resourceName(), "17.ctn");
  EXPECT_EQ(w->numbers(u"game_npc"), std::vector<int32_t>{Unit::CMD_READY});
  EXPECT_TRUE(npc->blocking());
  auto name = t->call(0x5201, {n});
  EXPECT_EQ(script::objectAs<script::StringObject>(t->object(name.value)).text, u"17.ctn");
  // the lock notice needs the own role, after the flag was set
  t->check({{0x5025, {n, 1}, 0, "ex=NullError"}});
  EXPECT_TRUE(npc->isTargetLocked());
  auto role = w->makeRole(24, 24);
  role->setTarget(npc);
  // Cleared again so that CMD_SELECTED can be put down to the unlocking of the role's current
  // target.
  w->clear();
  t->check({{0x5025, {n, 0}}});
  EXPECT_EQ(w->numbers(u"game_npc"), std::vector<int32_t>{Unit::CMD_SELECTED});
}

TEST_F(UnitKindNatives, PinsRemoveOutOfViewAndTheOverLimitFlagReads) {
  auto player = world::OtherPlayer::create(3, 33);
  ASSERT_TRUE(player);
  w->world->addUnit(player);
  const NA p = NA::object(player);
  // Releasing the pin while the player is in view changes the flag and nothing else: the world
  // still finds unit 33.
  t->check({{0x5401, {p, 1}}, {0x5402, {p}, 1}, {0x5401, {p, 0}}, {0x5402, {p}, 0}, {0x5403, {p}, 0}});
  EXPECT_EQ(w->world->findUnit(33), player);
  player->setOverLimit(true);
  t->check({{0x5403, {p}, 1}});
  player->setOutOfView(true);
  // Out of view the pin is what holds the unit; taking it off removes the player from the world.
  t->check({{0x5401, {p, 1}}, {0x5401, {p, 0}}});
  EXPECT_FALSE(w->world->findUnit(33));
  // another kind fails every family's check, changing nothing
  auto npc = world::Npc::create(Unit::NPC_A, 5, 55, 0);
  // A null gives NullError and a live object of another kind gives KindError, so the two cases can
  // be told apart in the log.
  t->check({{0x5203, {p, 9}, 0, "ex=KindError"},
            {0x5401, {NA::object(npc), 1}, 0, "ex=KindError"},
            {0x5307, {p}, 0, "ex=KindError"},
            {0x5204, {0}, 0, "ex=NullError"}});
  EXPECT_EQ(npc->value(), world::Npc::NO_VALUE);
}

TEST_F(UnitKindNatives, IconsTakeConsecutiveIdsAndKnowTheirSource) {
  auto source = w->makeUnit(60, 60, 70);
  auto main = std::make_shared<res::AnimationPlayer>("body");
  main->setAnimationSet(figureSet());
  main->play(2, 0, -1, nullptr);
  main->setPlaying(true);
  source->view().addAnimation(main);
  auto a = world::UnitIcon::create(source, 0);
  auto b = world::UnitIcon::create(source, 0);
  ASSERT_TRUE(a && b);
  // The first id is read rather than assumed, since it depends on how many icons were made before;
  // what counts is that the next icon gets first + 1.
  const int32_t first = t->call(0x5307, {NA::object(a)}).value;
  t->check({{0x5307, {NA::object(b)}, first + 1},
            {0x5302, {NA::object(a), 5, 6}},
            {0x5306, {NA::object(a), 0}},
            {0x5303, {NA::object(a), 0, 0, 10, 10}}});
  EXPECT_EQ(a->position(), (std::array<int32_t, 2>{5, 6}));
  EXPECT_EQ(t->object(t->call(0x5308, {NA::object(a)}).value), source);
}

}  // namespace
}  // namespace qxn::test
