// The unit natives through the real VM on the real world: values and their narrowing, the arrays they hand out,
// effects, popups and plate rows, animations, paths and the script path, the move state's commands, the minimap
// flag's lock and the part remapping's line and bounds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../world/paths_fixture.h"
#include "core/global_vars.h"
#include "natives_fixture.h"
#include "res/animation_player.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "world/map_exit.h"
#include "world/other_units.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::test {
namespace {

using NA = NativeArg;
using world::Unit;

// Calls the unit natives by number on units placed in a PathWorld and compares returned values,
// logged errors and the unit's own state. Arrays and strings cross as handles, which t->object
// resolves; the helpers read integer arrays back and wrap C++ values as arguments. The rows of one
// check run in order on the same unit, so a row often prepares the one after it. PathWorld also
// records the commands sent to the programs, and tests clear that record just before the calls
// whose commands they compare.
class UnitNatives : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    w = std::make_unique<PathWorld>();
    t = std::make_unique<NativeTable>(u"ui_units");
  }
  void TearDown() override {
    // The table goes before the world, the reverse of SetUp.
    t.reset();
    w.reset();
    NativesTest::TearDown();
  }
  std::vector<int32_t> ints(int32_t handle) const { return script::objectAs<script::IntArray>(t->object(handle)).data; }
  static script::Ref intArray(std::vector<int32_t> v) { return std::make_shared<script::IntArray>(std::move(v)); }
  static script::Ref player(const std::string& name) {
    return script::wrap(std::make_shared<res::AnimationPlayer>(name), "AnimationPlayer");
  }
  std::unique_ptr<PathWorld> w;
  std::unique_ptr<NativeTable> t;
};

TEST_F(UnitNatives, ValuesNarrowAsStoredAndArraysAreNewOrTheViewsOwn) {
  auto u = w->makeUnit(40, 60, 7);
  const NA unit = NA::object(u);
  // Stored values keep their low bits and are read as signed. In a byte, 300 becomes 300 - 256 =
  // 44, 200 becomes 200 - 256 = -56 and 0x1FF becomes -1; in 16 bits, 70000 becomes 70000 - 65536
  // = 4464.
  t->check({{0x5012, {unit, 300}},
            {0x5011, {unit}, 44},
            {0x5012, {unit, 200}},
            {0x5011, {unit}, -56},
            {0x5054, {unit, 70000}},
            {0x5053, {unit}, 4464},
            {0x5074, {unit, 70000}},
            {0x5073, {unit}, 4464},
            {0x5056, {unit, 0x1FF}},
            {0x5055, {unit}, -1},
            {0x5041, {unit}, Unit::NPC_A},
            {0x5043, {unit}, 7},
            {0x5010, {unit, NA::text(u"Bo|a|b")}}});
  auto out = t->run({{0x5019, {unit}, std::nullopt},
                     {0x5019, {unit}, std::nullopt},
                     {0x5008, {unit}, std::nullopt},
                     {0x5008, {unit}, std::nullopt},
                     {0x5052, {unit}, std::nullopt}});
  // 0x5019 builds a new array per call, so a program can write into its copy without moving the
  // unit.
  EXPECT_NE(t->object(out[0].value), t->object(out[1].value));
  EXPECT_EQ(ints(out[0].value), (std::vector<int32_t>{40, 60}));
  // 0x5008 hands out the view's own array, the same object both times; a write through it would
  // reach the view.
  EXPECT_EQ(t->object(out[2].value), t->object(out[3].value));
  EXPECT_EQ(t->object(out[2].value), u->view().frameBoundsArray());
  auto& parts = script::objectAs<script::ObjectArray>(t->object(out[4].value));
  // The name Bo|a|b leaves two parts: the text before the first bar is not among them, and b is at
  // index 1.
  ASSERT_EQ(parts.items.size(), 2u);
  EXPECT_EQ(script::objectAs<script::StringObject>(parts.items[1]).text, u"b");
  // direction, facing, quadrant, moving, reported, local, busy, dead, ready, path active, script int, 0, 0
  u->setScriptInt(9);
  u->setBusy(true);
  auto snap = t->call(0x5029, {unit});
  const std::vector<int32_t> s = ints(snap.value);
  // Eleven values followed by two zeros. Counting from 0, busy is element 6 and ready element 8;
  // programs read these by position, so the order must not change.
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s[6], 1);
  EXPECT_EQ(s[8], 1);
  EXPECT_EQ(s[9], 0) << "element 9 is the path flag";
  EXPECT_EQ(s[10], 9) << "element 10 the script int";
}

TEST_F(UnitNatives, KindsAndNullsFailAsTheFailurePathExceptTheEffectsOwnCheck) {
  auto u = w->makeUnit(40, 60, 7);
  const NA unit = NA::object(u);
  auto effect = player("fx");
  // 0x5024 looks for null itself: without an effect or without a unit it gives 0 instead of
  // failing, yet an object of another kind still fails. 0x5006 accepts an empty array and gives 1,
  // but an array whose one element is null fails.
  t->check({{0x5011, {0}, 0, "ex=NullError"},
            {0x5011, {NA::object(script::makeString(u"x"))}, 0, "ex=KindError"},
            {0x5024, {unit, 0, 1, 2}, 0},
            {0x5024, {0, NA::object(effect), 1, 2}, 0},
            {0x5024, {unit, NA::object(intArray({1})), 1, 2}, 0, "ex=KindError"},
            // nothing stored under the name: a null reference, nothing attached
            {0x5003, {unit, NA::text(u"walk")}, 0, "ex=NullError"},
            {0x5007, {unit, NA::text(u"walk")}, 0},
            {0x5006, {unit, NA::object(script::makeObjectArray(0))}, 1},
            {0x5006, {unit, NA::object(script::makeObjectArray(1))}, 0, "ex=NullError"},
            {0x5085, {unit, 0}, 0, "ex=NullError"},
            {0x5047, {unit, 0, 10, 10, -1, NA::object(script::makeString(u"x")), 0}, 0, "ex=KindError"}});
  const int32_t id = t->call(0x5024, {unit, NA::object(effect), 1, 2}).value;
  // The value returned is the animation player's own id, not a handle.
  EXPECT_EQ(id, script::objectAs<script::Hosted<res::AnimationPlayer>>(effect).get()->id());
  // stored, it moves into the view
  u->putData(u"vmDataAnimateidle", player("idle"));
  t->check({{0x5003, {unit, NA::text(u"idle")}}, {0x5007, {unit, NA::text(u"idle")}, 1}});
  // The entry is taken out as the animation moves, so the data and the view do not both keep it.
  EXPECT_FALSE(u->getData(u"vmDataAnimateidle"));
}

TEST_F(UnitNatives, PopupsPlateRowsAndAnimationFlags) {
  auto u = w->makeUnit(40, 60, 7);
  const NA unit = NA::object(u);
  u->view().addAnimation(std::make_shared<res::AnimationPlayer>("a"));
  // An integer under a name that 0x5037 looks up as an image set: the lookup finds something of
  // the wrong kind and must fail without adding a row. A name with nothing behind it, such as
  // missing, is accepted.
  core::GlobalVars::setInt(u"notASet", 3);
  t->check({{0x5031, {unit, 0, 0, 250, 0, 10, 20, 0, 0}},
            {0x5037, {unit, NA::text(u"row"), 5, 0, NA::object(intArray({1, 2}))}},
            {0x5037, {unit, NA::text(u"row2"), 6, NA::text(u"missing"), NA::object(intArray({3}))}},
            {0x5037, {unit, NA::text(u"row3"), 6, NA::text(u"notASet"), 0}, 0, "ex=KindError"},
            {0x5004, {unit, NA::text(u"a"), 1}},
            {0x5004, {unit, NA::text(u"a"), 2}},
            {0x5004, {unit, NA::text(u"none"), 1}},
            {0x5045, {unit, NA::text(u"none")}, 0}});
  // Removed here because global variables outlast the test.
  core::GlobalVars::remove(u"notASet");
  const auto& popups = u->view().popups();
  ASSERT_FALSE(popups.activePopups().empty() && popups.pendingPopups().empty());
  // The popup may still be waiting or already be shown, and the test accepts both; it takes the
  // first waiting one when none is active.
  const auto& popup = popups.activePopups().empty() ? popups.pendingPopups().front().first
                                                     : popups.activePopups().front();
  EXPECT_EQ(popup->number(), 250);
  const auto& rows = u->view().plateRows();
  // Two rows from three calls: the one that failed on the integer added nothing.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, u"row");
  EXPECT_FALSE(rows[0].imageSet);
  EXPECT_TRUE(rows[0].icons.empty()) << "no name, no icon values";
  EXPECT_EQ(rows[1].icons, std::vector<int32_t>{3});
  EXPECT_FALSE(u->view().animation("a")->isPlaying()) << "only 1 is true";
}

TEST_F(UnitNatives, WalkingSnapsTheOwnRoleOntoAnExitAndNeedsAMapViewAndNoLock) {
  auto role = w->makeRole(24, 24);
  const NA me = NA::object(role);
  // Without a map view the walk is refused with 0; the same native succeeds once a map has been
  // entered below.
  t->check({{0x5047, {me, 30, 300, 300, -1, 0, 0}, 0}});
  MapLayout layout = openStage(10, 12);
  layout.exits = {{3, 0, 0, 0, "east"}, {9, 0, 0, 0, "gate"}};
  auto stage = stageOf(layout);
  w->map = std::make_shared<world::MapView>(stage);
  w->world->enterMap(stage, w->map, {0, 0, 0, 0});
  w->world->setOwnRole(role);
  w->world->addUnit(role);
  w->world->replaceExits({{u"gate", 0, 0, 1}});
  ASSERT_EQ(w->world->exitList().size(), 1u);
  // Moves the exit away from its layout position, to (339, 105). The walk below aims at (376,
  // 136), which lies in the same 48 by 48 square.
  w->world->exitList().front()->view().setPosition(7 * 48 + 3, 2 * 48 + 9);
  ASSERT_EQ(w->world->mapView(), w->map);
  t->check({{0x5047, {me, 30, 7 * 48 + 40, 2 * 48 + 40, -1, 0, 0}, 1}});
  EXPECT_EQ(role->arriveRange(), 0);
  // The path ends on the exit's own position instead of the point asked for, and the arrive range
  // is 0.
  EXPECT_EQ(role->waypoints().back(), (std::array<int16_t, 2>{7 * 48 + 3, 2 * 48 + 9}));
  // 0x5068 sets the lock that 0x5067 reads, and while it is set a walk gives 0. The path laid by
  // the walk before is no longer active afterwards; 0x5070 then takes the lock off.
  t->check({{0x5068, {me, 4}}, {0x5067, {me, 4}, 1}, {0x5047, {me, 0, 300, 300, -1, 0, 0}, 0}});
  EXPECT_FALSE(role->pathActive());
  t->check({{0x5070, {me}}, {0x5067, {me, 4}, 0}});
  // a chase without a target fails after the stop
  t->check({{0x5057, {me, 1}}, {0x5048, {me, 0, -1, 0, 0, 0}, 0, "ex=NullError"}});
  EXPECT_FALSE(role->isBusy());
}

TEST_F(UnitNatives, AChaseWithoutAMapViewStopsFirstAndGivesZero) {
  auto u = w->makeUnit(40, 60, 7);
  // The arguments that fail with a NullError on the map above give 0 here, because there is no map
  // view; the busy flag is cleared in both cases.
  t->check({{0x5057, {NA::object(u), 1}}, {0x5048, {NA::object(u), 0, -1, 0, 0, 0}, 0}});
  EXPECT_FALSE(u->isBusy());
}

TEST_F(UnitNatives, TheScriptPathTakesPairsAndTheFinalPoint) {
  auto u = w->makeUnit(40, 60, 7);
  const NA unit = NA::object(u);
  using P = std::vector<std::array<int32_t, 2>>;
  // The array is read in pairs, so the 30 has no partner and is dropped. With 0 as the second
  // argument the final point (7, 8) is left out; with 1 it is appended, which makes it the whole
  // path when the array is empty.
  t->check({{0x5071, {unit, 0, 50, 7, 8, NA::object(intArray({10, 20, 30}))}}});
  EXPECT_EQ(u->scriptPath(), (P{{10, 20}}));
  t->check({{0x5071, {unit, 1, 50, 7, 8, NA::object(intArray({}))}}});
  EXPECT_EQ(u->scriptPath(), (P{{7, 8}}));
  // The old path goes before the array is looked at, so a null array leaves an empty, inactive
  // path rather than the previous one.
  t->check({{0x5071, {unit, 1, 50, 7, 8, 0}, 0, "ex=NullError"}});
  EXPECT_TRUE(u->scriptPath().empty()) << "cleared before the failure";
  EXPECT_FALSE(u->scriptPathActive());
  t->check({{0x5072, {unit}}});
  // With no active script path the step leaves the unit where it was.
  EXPECT_EQ(u->position(), (std::array<int32_t, 2>{40, 60}));
}

TEST_F(UnitNatives, FacingRememberedPositionMoveStateAndTheMinimapLock) {
  auto u = w->makeUnit(40, 60, 7);
  const NA unit = NA::object(u);
  // The second 0x5066 comes after 0x5020 with (90, 91) and does not overwrite what the first one
  // remembered.
  t->check({{0x5050, {unit, 2}}, {0x5061, {unit, 3}}, {0x5061, {unit, -1}}, {0x5060, {unit}, 2},
            {0x5066, {unit}}, {0x5020, {unit, 90, 91}}, {0x5066, {unit}}});
  EXPECT_EQ(*u->rememberedPosition(), (std::array<int32_t, 2>{40, 60}));
  w->clear();
  // A 0 sends nothing, whereas the 1 below sends two commands, whose order is compared as well.
  t->check({{0x5079, {unit, 0}}});
  EXPECT_TRUE(w->commands().empty());
  t->check({{0x5079, {unit, 1}}});
  EXPECT_EQ(w->commands(), (std::vector<int32_t>{Unit::CMD_MOVE_STATE, Unit::CMD_MOVE_STATE_AGAIN}));
  // While 0x5088 holds 1, a write by 0x5086 has no effect and 0x5087 stays 0. A 2 does not count
  // as true, so it releases the lock and the next write goes through.
  t->check({{0x5088, {unit, 1}}, {0x5086, {unit, 1}}, {0x5087, {unit}, 0}, {0x5089, {unit}, 1},
            {0x5088, {unit, 2}}, {0x5086, {unit, 1}}, {0x5087, {unit}, 1}, {0x5089, {unit}, 0}});
  auto colours = intArray({5, 6});
  t->check({{0x5085, {unit, NA::object(colours)}}});
  script::objectAs<script::IntArray>(colours).data[0] = 9;
  EXPECT_EQ(u->minimapColours(), (std::vector<int32_t>{5, 6})) << "a copy";
}

TEST_F(UnitNatives, PartRemappingLogsFirstAndReadsNoFurtherThanTheTargetArray) {
  auto u = w->makeUnit(40, 60, 7);
  u->setName(u"Bo");
  const NA unit = NA::object(u);
  // An empty source array still writes its line, with count=0 and no last value, and the null
  // target array does no harm because there is nothing to map. A null source array fails.
  t->check({{0x5083, {unit, NA::text(u"a"), 1, NA::object(intArray({})), 2, 0},
             0,
             "[RPLDATA] ai=Bo/7 anim=a srcImg=1 dstImg=2 count=0 src0..-"},
            {0x5083, {unit, NA::text(u"a"), 1, 0, 2, 0}, 0, "ex=NullError"}});
  // Three source values against one target value: the line is complete, with 4~6 as first and last
  // value, and the error comes when index 1 of the target array is read.
  auto out = t->call(0x5083, {unit, NA::text(u"a"), 1, NA::object(intArray({4, 5, 6})), 2,
                              NA::object(intArray({1}))});
  EXPECT_NE(out.out.find("count=3 src0..4~6"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("IndexError"), std::string::npos) << out.out;
  EXPECT_LT(out.out.find("[RPLDATA]"), out.out.find("IndexError"));
}

TEST_F(UnitNatives, AProgramFindsAUnitThroughTheWorldAndDrivesIt) {
  auto u = w->makeUnit(40, 60, 7);
  // 0x1203 (-100, uid) then 0x5014 on what it gave
  t->check({{0x1203, {-100, 7}, std::nullopt}});
  // NA::result(0) passes on what the first call of the same run returned, so the handle goes from
  // native to native inside one program as it would in a script.
  auto out = t->run({{0x1203, {-100, 7}, std::nullopt}, {0x5014, {NA::result(0), 321}}, {0x5013, {NA::result(0)}, 321}});
  EXPECT_EQ(u->scriptValue(), 321);
  w->clear();
  t->check({{0x5046, {NA::object(u), 777, NA::object(script::makeInt(5))}}});
  EXPECT_EQ(w->commands(), std::vector<int32_t>{777});
}

}  // namespace
}  // namespace qxn::test
