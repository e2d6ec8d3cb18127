// The VM's services for the natives: keys, drawing, random range, files, record stores and the label joiner.
#include <climits>
#include <fstream>

#include "core/game_util.h"
#include "core/random48.h"
#include "midp/input_state.h"
#include "midp/record_store.h"
#include "midp/record_store_util.h"
#include "platform/files.h"
#include "support/recording_graphics.h"
#include "support/temp_dir.h"
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::ScriptVM;

TEST(VmServices, RandomInRangeGivesLowWithoutADrawAndStaysInRange) {
  auto& shared = core::GameUtil::sharedRandom();
  // Each pair has high <= low, an empty range. For INT_MAX to INT_MIN the difference high - low
  // would wrap to 1 in 32 bits, so a test of its sign would take the range for a real one.
  for (auto [low, high] : {std::pair{5, 5}, std::pair{7, 3}, std::pair{INT_MAX, INT_MIN}}) {
    // Seeding anew for each pair makes the next shared number equal the first one of a fresh
    // generator, unless randomInRange() has drawn in between.
    shared.setSeed(42);
    EXPECT_EQ(ScriptVM::randomInRange(low, high), low);
    EXPECT_EQ(shared.nextInt(), core::Random48(42).nextInt()) << "no number drawn for " << low << ".." << high;
  }
  for (int i = 0; i < 2000; ++i) {
    // This span is 4294967295, more than int32_t holds. The upper bound is exclusive, so -3 to 4
    // yields -3 up to 3.
    int32_t r = ScriptVM::randomInRange(INT_MIN, INT_MAX);
    EXPECT_LT(r, INT_MAX);
    int32_t s = ScriptVM::randomInRange(-3, 4);
    EXPECT_GE(s, -3);
    EXPECT_LT(s, 4);
  }
  EXPECT_EQ(ScriptVM::hostVersion(), 54);
}

// With the level word, "Lv12" is cut before its trailing digits, and the word and a space go in
// between. Other words are appended at the end, and so is the decomposed spelling, as its code
// units differ.
TEST(VmServices, JoinLabelPutsTheLevelWordBeforeTrailingDigits) {
  const std::u16string level = u"C\u1ea5p";
  const std::u16string decomposed = u"Ca\u0302\u0301p";  // the same word, not precomposed
  struct Case {
    std::u16string text, word, expected;
  } cases[] = {
      {u"12", level, u"C\u1ea5p 12"},
      {u"Lv12", level, u"LvC\u1ea5p 12"},
      {u"Lv", level, u"LvC\u1ea5p"},
      {u"", level, u"C\u1ea5p"},
      {u"Lv12", u"x", u"Lv12x"},
      {u"Lv12", decomposed, u"Lv12" + decomposed},
      {u"\uff11", level, u"\uff11C\u1ea5p"},  // not an ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptVM::joinLabel(&c.text, &c.word), c.expected);
  std::u16string text = u"7";
  EXPECT_EQ(ScriptVM::joinLabel(&text, nullptr), u"7");
  EXPECT_EQ(ScriptVM::joinLabel(nullptr, &level), level);
}

TEST(VmServices, KeysAndDrawingPassThrough) {
  ScriptVM vm;
  midp::InputState::clear();
  EXPECT_TRUE(vm.noKeyPressed());
  midp::InputState::tapSlot(4);
  midp::InputState::roll();
  // Asking noKeyPressed() leaves the press in place for the next check, whereas isKeyPressed()
  // uses it up.
  EXPECT_FALSE(vm.noKeyPressed());
  EXPECT_TRUE(vm.isKeyPressed(4, 1));
  EXPECT_FALSE(vm.isKeyPressed(4, 0));  // consumed
  // The input state is static, so it is emptied here to keep the tap from reaching later tests.
  midp::InputState::clear();

  RecordingGraphics g;
  vm.setClip(g, 1, 2, 300, 400);
  vm.drawRect(g, 5, 6, 7, 8);
  ScriptVM::drawString(g, u"hi", 9, 10, 20);
  // Setting the clip is no recorded call of its own; it shows in the clip fields of the calls
  // after it.
  ASSERT_EQ(g.calls().size(), 2u);
  EXPECT_EQ(g.calls()[0].op, "drawRect");
  EXPECT_EQ(g.calls()[0].args, (std::vector<int64_t>{5, 6, 7, 8}));
  EXPECT_EQ(g.calls()[0].clipW, 300);
  EXPECT_EQ(g.calls()[1].text, u"hi");
  EXPECT_EQ(g.calls()[1].args, (std::vector<int64_t>{9, 10, 20}));
}

// The roots and open stores are process-wide. Stores are reset after the roots are set and again
// before they are cleared, so none carries over between tests. The directories are members and
// outlive TearDown().
class VmServiceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Files::setHomeRoot(home_.path());
    platform::Files::setBundleRoot(bundle_.path());
    midp::RecordStore::resetForTests();
  }
  void TearDown() override {
    midp::RecordStore::resetForTests();
    platform::Files::setHomeRoot({});
    platform::Files::setBundleRoot({});
  }
  TempDir home_, bundle_;
};

TEST_F(VmServiceFiles, StoresUseKeyZeroAndAMissingRecordIsNull) {
  EXPECT_FALSE(ScriptVM::readStore(u"vm_store"));
  const std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_TRUE(ScriptVM::writeStore(u"vm_store", bytes));
  EXPECT_EQ(ScriptVM::readStore(u"vm_store"), bytes);
  EXPECT_TRUE(midp::RecordStoreUtil::putKeyed(u"other", bytes, 1));
  EXPECT_FALSE(ScriptVM::readStore(u"other"));  // a record, but not keyed 0
  ScriptVM::deleteStore(u"vm_store");
  EXPECT_FALSE(ScriptVM::readStore(u"vm_store"));
}

TEST_F(VmServiceFiles, ReadFileReturnsTheResourceOrLogsAndThrows) {
  {
    // The inner scope closes the stream, so the bytes are in the file before readFile() opens it.
    std::ofstream out(bundle_.path() / "a.bin", std::ios::binary);
    out << "abc";
  }
  ScriptVM vm;
  EXPECT_EQ(vm.readFile("a.bin"), (std::vector<uint8_t>{'a', 'b', 'c'}));
  LogCapture log;
  EXPECT_ANY_THROW(vm.readFile("missing.bin"));
  EXPECT_TRUE(log.contains("[LOADFILE-ERR] name=missing.bin")) << log.text();
}

}  // namespace
}  // namespace qxn::test
