// The global variable, property and program natives through the real VM: globals as the host reads them, the
// world program's exported events under its monitor, program flags and lookup, and the properties.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <climits>
#include <thread>
#include <vector>

#include "core/global_vars.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "gfx/frame_source.h"
#include "midp/midlet.h"
#include "platform/clock.h"
#include "platform/properties.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/res_fixtures.h"
#include "ui/widget_style.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using script::VMGame;

// These tests change process-wide state: globals, the frame resolver, properties, the hold guard
// and the clock. TearDown puts it all back before the base fixture resets the programs, and it
// runs even when an ASSERT has ended the test early.
class ProgramsTest : public NativesTest {
 protected:
  void TearDown() override {
    core::GlobalVars::clear();
    gfx::FrameResolver::install(nullptr);
    platform::ProcessProperties::reset();
    midp::MIDlet::setProperties(nullptr);
    game::ResetHoldGuard::clear();
    game::GameScreen::messageOpenedAt = 0;
    platform::Clock::reset();
    NativesTest::TearDown();
  }
  // The handle must belong to a string object of this table's VM.
  std::u16string text(const NativeTable& t, int32_t handle) {
    return script::objectAs<script::StringObject>(t.object(handle)).text;
  }
};

TEST_F(ProgramsTest, GlobalsReadAsTheHostKeepsThem) {
  natives::install();
  res::ImageSet::installFrameResolver();
  NativeTable t;
  auto set = std::make_shared<res::ImageSet>(pngGrid(4, 4));
  // Wrapped once and kept, so that the test can check that the global gives back this same value
  // and not a new wrapper.
  script::Ref setValue = script::wrap(set, "ImageSet");
  // The first three rows read names that were never set and get the defaults. The later rows build
  // on each other: set, read, a refused write, then a removal followed by a read.
  auto out = t.run({{0x1003, {NativeArg::text(u"none")}},
                    {0x1004, {NativeArg::text(u"none")}},
                    {0x1005, {NativeArg::text(u"none")}},
                    {0x1001, {NativeArg::text(u"n"), -4}},
                    {0x1003, {NativeArg::text(u"n")}},
                    {0x1002, {NativeArg::text(u"s"), NativeArg::text(u"v")}},
                    {0x1004, {NativeArg::text(u"s")}},
                    {0x1002, {NativeArg::text(u"s"), NativeArg::object(script::makeIntArray(1))}},
                    {0x1006, {NativeArg::text(u"icons"), NativeArg::object(setValue)}},
                    {0x1005, {NativeArg::text(u"icons")}},
                    {0x1000, {NativeArg::text(u"n")}},
                    {0x1003, {NativeArg::text(u"n")}}});
  EXPECT_EQ(out[0].value, 0);
  EXPECT_EQ(text(t, out[1].value), u"");
  EXPECT_EQ(out[2].value, 0);
  EXPECT_EQ(out[4].value, -4);
  EXPECT_EQ(text(t, out[6].value), u"v");
  EXPECT_NE(out[7].out.find("syscall=0x1002 ex=KindError"), std::string::npos) << out[7].out;
  // The refused write must leave the earlier string in place.
  EXPECT_EQ(core::GlobalVars::getString(u"s"), u"v");
  // the script's image set is what a widget naming the global draws, and it returns as the same value
  EXPECT_EQ(ui::imageSetNamed(u"icons"), set);
  EXPECT_EQ(t.object(out[9].value), setValue);
  // After 0x1000 the name reads like one that was never set.
  EXPECT_EQ(out[11].value, 0);
}

TEST_F(ProgramsTest, UiMessageWithoutAWorldRecordsTheHoldStartAndTheScreen) {
  // A fixed clock allows an exact comparison. The value needs more than 32 bits, so a time cut to
  // an int on the way would show.
  auto clock = std::make_shared<platform::ManualClock>(1'700'000'000'123);
  platform::Clock::install(clock);
  NativeTable t(u"ui_mainmenu");
  // No world program has been added, so both natives answer 0, yet the ui_message event still has
  // its effects on the host side.
  t.check({{0x1107, {NativeArg::text(u"ui_message"), 3, 0}, 0}, {0x1007, {5}, 0}});
  EXPECT_EQ(game::GameScreen::messageOpenedAt, 1'700'000'000'123);
  EXPECT_TRUE(game::ResetHoldGuard::loginScreenShown);

  // another event leaves both alone
  game::GameScreen::messageOpenedAt = 0;
  // The field was set to 0 just above, so a time left from the first event cannot be mistaken for
  // a new one.
  t.check({{0x1107, {NativeArg::text(u"ui_other"), 3, 0}, 0}});
  EXPECT_EQ(game::GameScreen::messageOpenedAt, 0);
}

// The world program's exports report to the test through 0x2D50 (event, value, object) and 0x2D51.
struct Heard {
  script::Ref event, object;
  int32_t value = 0;
  bool monitorHeld = false;
};
// Kept at namespace scope because hear is a plain function with no fixture to write to; a test
// that uses it must clear it first.
Heard heard;
std::shared_ptr<script::ScriptVM> heardVm;
// Handles are resolved during the call and held as references, so the test can still inspect the
// objects after the event has returned.
int32_t hear(script::ScriptVM& vm, int32_t, script::NativeArgs a) {
  heard.event = vm.resolveHandle(a[0]);
  heard.value = a[1];
  heard.object = vm.resolveHandle(a[2]);
  // another thread finds the world VM's monitor taken while the event runs
  std::thread probe([&] {
    // The thread running the event may already own the monitor, so a try from that thread would
    // prove nothing. If the probe does get the lock, it gives it back at once.
    heard.monitorHeld = !vm.monitor().try_lock();
    if (!heard.monitorHeld) vm.monitor().unlock();
  });
  // The join also makes the probe's result visible before the event goes on.
  probe.join();
  return 0;
}

TEST_F(ProgramsTest, EventsReachTheWorldProgramInItsOwnRing) {
  heard = {};
  natives::install();
  script::NativeRegistry::instance().add(0x2D50, hear);
  // The first six functions only return. The event export passes its three arguments to 0x2D50,
  // then returns its second argument plus one, so the answer shows that the value went in and the
  // result came back. The last export begins with the byte 0xFF so that calling it fails.
  static const std::vector<uint8_t> world = assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n"
      ".func GameWorldAddGameEvent args=3 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nSYSCALL 0x2D50 3 0\n"
      "LOADVS 1\nLOAD8 1\nADD\nRET\n"
      ".func GameWorldGetVMGame args=1 export\n.byte 0xFF\nRET\n");
  auto worldProgram = VMGame::findById(VMGame::addProgram(u"game_world", world, VMGame::kPlain));
  ASSERT_TRUE(worldProgram);
  // Adding a program under the name game_world is enough to make it the world program.
  ASSERT_EQ(VMGame::gameWorldId(), worldProgram->id());
  // The caller is a different program, so the event has to cross from one VM to another.
  NativeTable t(u"ui_bag");
  auto thing = script::makeIntArray(3);
  // The export adds one to the value it is given: 41 comes back as 42.
  t.check({{0x1107, {NativeArg::text(u"bag_open"), 41, NativeArg::object(thing)}, 42}});
  ASSERT_TRUE(heard.event);
  EXPECT_EQ(script::objectAs<script::StringObject>(heard.event).text, u"bag_open");
  EXPECT_EQ(heard.value, 41);
  // The object arrives in the other VM as the same object, not as a copy.
  EXPECT_EQ(heard.object, thing);
  EXPECT_TRUE(heard.monitorHeld);

  // a callee that fails is the world VM's logged error; its monitor is free again afterwards
  t.check({{0x1007, {5}, std::nullopt, std::nullopt}});
  bool free = false;
  // Tried from another thread because a lock still held by this one could look free to it. The
  // flag is read only after the join.
  std::thread other([&] {
    auto vm = worldProgram->vm();
    free = vm->monitor().try_lock();
    if (free) vm->monitor().unlock();
  });
  other.join();
  EXPECT_TRUE(free);
}

TEST_F(ProgramsTest, FlagsAndLookupOfTheCallingProgram) {
  NativeTable t(u"ui_shop");
  auto self = t.program();
  // Rows 4 and 5 take the program handle found in row 3. Lookups by an unknown name or id answer
  // 0, while 0x1103 on a string, which is no program, is an error.
  auto out = t.run({{0x1100, {1}},
                    {0x1101, {2}},
                    {0x1104, {1}},
                    {0x1105, {self->id()}},
                    {0x1103, {NativeArg::result(3)}},
                    {0x1108, {NativeArg::result(3)}},
                    {0x1106, {NativeArg::text(u"ui_shop")}},
                    {0x1106, {NativeArg::text(u"ui_nothing")}},
                    {0x1105, {-9}},
                    {0x1109, {}},
                    {0x1109, {}},
                    {0x1103, {NativeArg::object(script::makeString(u"x"))}},
                    {0x110D, {3}}});
  EXPECT_TRUE(self->isModal());
  EXPECT_FALSE(self->isTransparent());  // only 1 sets it
  EXPECT_TRUE(self->isActive());
  EXPECT_EQ(t.object(out[3].value), self);
  EXPECT_EQ(text(t, out[4].value), u"ui_shop");
  EXPECT_EQ(out[5].value, 1);
  EXPECT_EQ(t.object(out[6].value), self);
  EXPECT_EQ(out[7].value, 0);
  EXPECT_EQ(out[8].value, 0);
  // Only the step between two calls is checked, as the starting number is not fixed here.
  EXPECT_EQ(out[10].value, out[9].value + 1);
  EXPECT_NE(out[11].out.find("ex=KindError"), std::string::npos) << out[11].out;
  EXPECT_EQ(out[12].value, 0);  // no quest has that id

  // Closing comes last and on its own, after the other flags and the lookups have been checked.
  t.check({{0x1102, {}}});
  EXPECT_TRUE(self->isClosing());
}

// An owner that is a quest gives its VM no program, which is the case the next test needs.
struct QuestOwner : script::ScriptOwner {
  Kind ownerKind() const override { return kQuest; }
  std::string ownerName() const override { return "quest 7"; }
};

TEST_F(ProgramsTest, AQuestVmHasNoProgramToFlag) {
  NativeTable t(std::make_shared<QuestOwner>());
  std::vector<NativeRow> rows;
  // Each of these natives acts on the calling program, so each must report an error when there is
  // none, including 0x1102, which gets an argument here that it is called without elsewhere.
  for (int32_t id : {0x1100, 0x1101, 0x1102, 0x1104, 0x110B}) rows.push_back({id, {1}, 0, "ex=KindError"});
  t.check(rows);
}

TEST_F(ProgramsTest, OpenUiLogsTheEscapedName) {
  NativeTable t;
  t.check({{0x110A, {NativeArg::text(u"ui_missing"), 2}, 0, "[OPENUI] ui_missing"}});
  // Written out raw, the line break in this name would start a log line that looks like one of the
  // VM's own messages. The output must not contain the tag at the start of a line.
  auto o = t.call(0x110A, {NativeArg::text(u"ui_x\n[SYSMISS] vm=forged"), 1});
  EXPECT_EQ(o.out.find("\n[SYSMISS]"), std::string::npos) << o.out;
}

TEST_F(ProgramsTest, PropertiesAndDistance) {
  // Three sources are filled to show that they stay apart: process properties, the environment and
  // the application's own properties. 0x1008 finds the first but not the environment variable, and
  // 0x1009 does not find the process property.
  platform::ProcessProperties::set("qxn.x", "1");
  setenv("qxn.y", "2", 1);
  auto app = std::make_shared<platform::Properties>();
  app->set("MIDlet-Version", "6.4.2");
  midp::MIDlet::setProperties(app);
  NativeTable t;
  auto out = t.run({{0x1008, {NativeArg::text(u"qxn.x")}},
                    {0x1008, {NativeArg::text(u"qxn.y")}},
                    {0x1009, {NativeArg::text(u"MIDlet-Version")}},
                    {0x1009, {NativeArg::text(u"qxn.x")}},
                    {0x110C, {0, 0, 131070, 131070}},
                    {0x110C, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},
                    {0x110C, {3, 4, 0, 0}}});
  // TearDown does not touch the environment, so the variable is removed here, as soon as the rows
  // have run.
  unsetenv("qxn.y");
  EXPECT_EQ(text(t, out[0].value), u"1");
  EXPECT_EQ(out[1].value, 0);
  EXPECT_EQ(text(t, out[2].value), u"6.4.2");
  EXPECT_EQ(out[3].value, 0);
  // The distance is 131070 times the root of 2, about 185360.97, and is cut, not rounded. The sum
  // of the squares is over 34 billion, so it must be worked out in more than 32 bits.
  EXPECT_EQ(out[4].value, 185360);
  // Each difference is 2^32 - 1, already too large for an int, and the result is capped at
  // INT32_MAX instead of wrapping.
  EXPECT_EQ(out[5].value, INT32_MAX);
  EXPECT_EQ(out[6].value, 5);
}

}  // namespace
}  // namespace qxn::test
