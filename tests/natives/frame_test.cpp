// The native call frame through the real VM: routing by id, the reused argument buffer, the draw counter, the
// failure lines and the Call accessors.
#include <gtest/gtest.h>

#include "core/int32_ops.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "platform/clock.h"
#include "support/native_table.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using natives::Call;
using natives::native;

// Test natives, at ids no family uses.
constexpr int32_t kThird = 0x2D10, kTwentieth = 0x2D11, kNullResult = 0x2D12, kIntArray = 0x2D13,
                  kNeedIntArray = 0x2D14, kListener = 0x2D15, kNeedStr = 0x2D16, kProgram = 0x2D17, kFail = 0x2D18,
                  kSelf = 0x2D19;

// Reads word 2 whether or not the call supplied it, so a shorter call shows what the buffer still
// holds there.
int32_t third(Call& c) { return c.i(2); }
// Index 20 is the 21st word, the first one past the 20 words a new VM starts with.
int32_t twentieth(Call& c) { return c.i(20); }
int32_t nullResult(Call& c) { return c.ret(nullptr); }
int32_t intArray(Call& c) {
  auto a = c.obj<script::IntArray>(0);
  return a ? static_cast<int32_t>(a->size()) : -1;
}
// Unlike obj, need throws NullError on a null argument, so the dereference is reached only with a
// real array.
int32_t needIntArray(Call& c) { return static_cast<int32_t>(c.need<script::IntArray>(0)->size()); }

// An interface a host object implements beside HostObject, as the animation listeners do.
struct Listener {
  virtual ~Listener() = default;
  virtual int32_t heard() const = 0;
};
// Listener is no base of HostObject, so obj<Listener> has to cross from the script object to this
// sibling base; an object without that base is a KindError.
struct ListeningObject : script::HostObject, Listener {
  int32_t heard() const override { return 42; }
};
int32_t listener(Call& c) {
  auto l = c.obj<Listener>(0);
  return l ? l->heard() : -1;
}
int32_t needStr(Call& c) { return static_cast<int32_t>(c.needStr(0).size()); }
int32_t programId(Call& c) { return c.program()->id(); }
// A zero argument makes the division throw ArithmeticError, the repeatable failure that the log
// test counts.
int32_t fail(Call& c) { return core::checkedDiv(1, c.i(0)); }
// Gives 1 only while a shared_ptr owns the VM; otherwise weak_from_this is expired.
int32_t self(Call& c) { return c.vm().weak_from_this().expired() ? 0 : 1; }

// Answers quest ids with the low byte of the id plus the first argument. ownerName is the text
// that follows vm= in the failure lines.
struct QuestOwner : script::ScriptOwner {
  Kind ownerKind() const override { return kQuest; }
  std::string ownerName() const override { return "quest 7"; }
  int32_t questNative(script::ScriptVM&, int32_t id, script::NativeArgs a) override { return (id & 0xFF) + a[0]; }
};

class FrameTest : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    auto& r = script::NativeRegistry::instance();
    r.add(kThird, native<third>);
    r.add(kTwentieth, native<twentieth>);
    r.add(kNullResult, native<nullResult>);
    r.add(kIntArray, native<intArray>);
    r.add(kNeedIntArray, native<needIntArray>);
    r.add(kListener, native<listener>);
    r.add(kNeedStr, native<needStr>);
    r.add(kProgram, native<programId>);
    r.add(kFail, native<fail>);
    r.add(kSelf, native<self>);
  }
};

TEST_F(FrameTest, UnfilledArgumentsKeepAnEarlierCallsValues) {
  NativeTable t;
  // The second call writes word 0 alone, so word 2 is still the 3 of the first; the empty fourth
  // call likewise finds the 6 of the third.
  t.check({{kThird, {1, 2, 3}, 3}, {kThird, {9}, 3}, {kThird, {4, 5, 6, 7}, 6}, {kThird, {}, 6}});
}

TEST_F(FrameTest, TwentyOneArgumentsGrowTheBufferForGood) {
  NativeTable t;
  EXPECT_EQ(t.vm().argBufferSize(), 20u);
  std::vector<NativeArg> many;
  for (int32_t k = 0; k < 21; ++k) many.push_back(100 + k);
  // Word 20 of the long call is 120. The call with {1} replaces word 0 alone and reads 120 again;
  // {7, 8} replaces words 0 and 1 and leaves 102 in word 2.
  t.check({{kTwentieth, many, 120}, {kTwentieth, {1}, 120}, {kThird, {7, 8}, 102}});
  EXPECT_EQ(t.vm().argBufferSize(), 21u);
}

TEST_F(FrameTest, MissingIdsAbove0x1300AreLoggedBelowAreQuiet) {
  NativeTable t(u"game_world");
  // The bound is exclusive: 0x1300 itself is quiet, 0x130A is logged. 0x8001 narrowed to int16_t
  // is -32767, which counts as below.
  t.check({{0x1400, {}, 0, "[SYSMISS] vm=game_world syscall=0x1400"},
           {0x00F0, {}, 0, ""},
           {0x1300, {}, 0, ""},
           {0x130A, {}, 0, "[SYSMISS] vm=game_world syscall=0x130a"},
           {static_cast<int16_t>(0x8001), {}, 0, ""}});
}

TEST_F(FrameTest, QuestIdsNeedALiveQuestOwner) {
  NativeTable program(u"game_world");
  program.check({{0x4005, {3}, 0, "[VMSYS-ERR] vm=game_world syscall=0x4005 ex=KindError"}});

  NativeTable quest(std::make_shared<QuestOwner>());
  // 0x4005 & 0xFF is 5, and the argument 3 makes it 8.
  quest.check({{0x4005, {3}, 8}});
  quest.dropOwner();
  // With the owner gone there is no name to print, hence vm=null, and the failure is a NullError,
  // not the KindError of an owner of another kind.
  quest.check({{0x4005, {3}, 0, "[VMSYS-ERR] vm=null syscall=0x4005 ex=NullError"}});
}

TEST_F(FrameTest, CountOnlyDrawIdsAddToTheCounter) {
  NativeTable t;
  // The counter is static, not per VM, so the test measures from the value found here instead of
  // from zero.
  const int32_t before = script::ScriptVM::drawCounter.load();
  t.check({{0x004D}, {0x004D}, {0x004D}});
  EXPECT_EQ(script::ScriptVM::drawCounter.load(), before + 3);
  t.check({{0x004E, {1, 2}}});
  EXPECT_EQ(script::ScriptVM::drawCounter.load(), before + 4);
}

TEST_F(FrameTest, NoOpIdsGiveZeroWithoutALine) {
  NativeTable t;
  std::vector<NativeRow> rows;
  for (int32_t id : {0x1330, 0x3000, 0x5726, 0x5727, 0x6012, 0x6045, 0x6047, 0x6057, 0x6147, 0x6148, 0x6149, 0x6150,
                     0x6152, 0x6268}) {
    rows.push_back({id, {5, 6}, 0, ""});
  }
  t.check(rows);
}

TEST_F(FrameTest, ObjectArgumentsAreKindCheckedAndNullPasses) {
  NativeTable t;
  auto ints = script::makeIntArray(4);
  // obj hands a null through and the native answers -1 itself; an object of the wrong kind throws
  // inside obj, so the native never returns and the call gives 0.
  t.check({
      {kIntArray, {NativeArg::object(ints)}, 4},
      {kIntArray, {0}, -1},
      {kIntArray, {NativeArg::text(u"abc")}, 0, "[VMSYS-ERR] vm=game_world syscall=0x2d13 ex=KindError"},
      {kNeedIntArray, {0}, 0, "[VMSYS-ERR] vm=game_world syscall=0x2d14 ex=NullError"},
      {kListener, {NativeArg::object(std::make_shared<ListeningObject>())}, 42},
      {kListener, {NativeArg::object(ints)}, 0, "ex=KindError"},
      {kNeedStr, {NativeArg::text(u"abcd")}, 4},
      {kNeedStr, {NativeArg::object(script::makeString(u"xy"))}, 2},
      {kNeedStr, {0}, 0, "ex=NullError"},
      {kNullResult, {}, 0},
  });
}

TEST_F(FrameTest, AnIndexPastTheBufferIsAnIndexError) {
  NativeTable t;
  ASSERT_EQ(t.vm().argBufferSize(), 20u);
  // word 20 of a 20-word buffer; the raw argument view answers 0 there instead
  t.check({{kTwentieth, {1}, 0, "[VMSYS-ERR] vm=game_world syscall=0x2d11 ex=IndexError"}});
}

TEST_F(FrameTest, TheCallingProgramIsTheOwnerAndAQuestHasNone) {
  NativeTable t(u"ui_main", script::VMGame::kUi);
  t.check({{kProgram, {}, t.program()->id()}, {kSelf, {}, 1}});
  NativeTable quest(std::make_shared<QuestOwner>());
  quest.check({{kProgram, {}, 0, "[VMSYS-ERR] vm=quest 7 syscall=0x2d17 ex=KindError"}});
}

TEST_F(FrameTest, ARepeatingFailureIsWrittenOnceThenCounted) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::install(clock);
  NativeTable t;
  // The manual clock stands still during the run, so all 1000 failures fall into one quiet period.
  std::vector<NativeRow> rows(1000, NativeRow{kFail, {0}, 0, std::nullopt});
  std::string out;
  for (const auto& o : t.run(rows)) out += o.out;
  // The line feed in the pattern matters: a line ending in a repeated= count would not match.
  EXPECT_EQ(countOf(out, "[VMSYS-ERR] vm=game_world syscall=0x2d18 ex=ArithmeticError: / by zero\n"), 1) << out;
  EXPECT_EQ(countOf(out, "repeated="), 0);
  // the next one after the quiet period writes the count
  clock->advanceMillis(6000);
  auto next = t.call(kFail, {0});
  // Of the 1001 failures the first had its own line; the count covers the 999 silent ones and this
  // one.
  EXPECT_EQ(next.out, "[VMSYS-ERR] vm=game_world syscall=0x2d18 ex=ArithmeticError: / by zero repeated=1000\n");
  // a different failure of the same id is a line of its own
  EXPECT_NE(t.call(kNeedIntArray, {0}).out, "");
  platform::Clock::reset();
}

TEST_F(FrameTest, OutsideTextInTheLinesIsEscaped) {
  NativeTable t(u"evil\nname");
  auto o = t.call(0x1400);
  // The single line feed is the one that ends the line, so the one inside the program name was not
  // written raw.
  EXPECT_EQ(countOf(o.out, "\n"), 1) << o.out;
  EXPECT_NE(o.out.find("[SYSMISS] vm=evil"), std::string::npos);
}

}  // namespace
}  // namespace qxn::test
