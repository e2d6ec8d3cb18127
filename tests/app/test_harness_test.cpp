// The timed test actions without a host: the property forms, bad entries, the order and pacing of the steps, the
// taps' releases, and the blend of the overlay layers into the screenshot.
#include "app/test_harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/properties.h"
#include "support/capture_stream.h"

namespace qxn::app {
namespace {

using platform::ProcessProperties;

TEST(TestHarnessTest, TimesAreDecimalInts) {
  struct Case {
    const char* text;
    // No value means the text is refused. The whole text has to be an optional sign and decimal
    // digits within 32 bits: 2147483648, one past INT32_MAX, is refused instead of wrapping, and
    // spaces are not trimmed here.
    std::optional<int32_t> value;
  } cases[] = {{"0", 0},          {"42", 42},        {"-3", -3},          {"+7", 7},
               {"2147483647", INT32_MAX},           {"-2147483648", INT32_MIN},
               {"2147483648", {}}, {"", {}},         {" 1", {}},          {"1 ", {}},
               {"1.5", {}},        {"0x10", {}},     {"+-1", {}},         {"-", {}},
               {"+", {}},          {"abc", {}}};
  for (const Case& c : cases) EXPECT_EQ(harness::parseTime(c.text), c.value) << c.text;
}

TEST(TestHarnessTest, SplitDropsTrailingEmptyParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(harness::split("a,b", ','), (V{"a", "b"}));
  // Only the empty parts at the end go. The one between a and b stays, so the parts after it keep
  // their places.
  EXPECT_EQ(harness::split("a,,b,,", ','), (V{"a", "", "b"}));
  // An empty text still gives one empty part, while separators alone give none: a caller can't
  // count on a first part.
  EXPECT_EQ(harness::split("", ','), (V{""}));
  EXPECT_EQ(harness::split(",,", ','), V{});
  EXPECT_EQ(harness::split("a|b;c", ';'), (V{"a|b", "c"}));
}

TEST(TestHarnessTest, EntryFormsTable) {
  auto shot = harness::parseShot("/tmp/shot", " 5 ");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->time, 5);
  // The name is the prefix, a dash, the time as a number and "s.png", so the spaces around the 5
  // don't reach it.
  EXPECT_EQ(shot->file, "/tmp/shot-5s.png");
  EXPECT_FALSE(harness::parseShot("p", "5s"));

  struct Tap {
    // Spaces around the whole entry are trimmed but not those inside, so "3: 760:400" fails on "
    // 760". A fourth field is ignored, and a time past 32 bits refuses the entry.
    const char* entry;
    bool ok;
    int32_t t, x, y;
  } taps[] = {{"3:760:400", true, 3, 760, 400},  {"  3:760:400 ", true, 3, 760, 400},
              {"-1:0:0", true, -1, 0, 0},         {"3:760:400:9", true, 3, 760, 400},
              {"3:760", false, 0, 0, 0},          {"3:x:400", false, 0, 0, 0},
              {"3: 760:400", false, 0, 0, 0},     {"t:1:2", false, 0, 0, 0},
              {"99999999999:1:2", false, 0, 0, 0}, {"", false, 0, 0, 0}};
  for (const Tap& c : taps) {
    auto tap = harness::parseTap(c.entry);
    ASSERT_EQ(tap.has_value(), c.ok) << c.entry;
    // A refused entry has no fields to compare, and reading them through the empty optional would
    // be undefined.
    if (!tap) continue;
    EXPECT_EQ(tap->time, c.t);
    EXPECT_EQ(tap->x, c.x);
    EXPECT_EQ(tap->y, c.y);
  }

  auto link = harness::parseLink(" 7 |https://talvor.vn/a|b");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->time, 7);
  EXPECT_EQ(link->link, "https://talvor.vn/a|b");  // the link as it is, after the first '|'
  EXPECT_FALSE(harness::parseLink("7 https://talvor.vn"));
  EXPECT_FALSE(harness::parseLink("x|https://talvor.vn"));

  // Only the time is trimmed. The text starts right after the first ':', so a later ':' belongs to
  // it.
  auto typed = harness::parseType(" 4 :a: b ~c ");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->time, 4);
  EXPECT_EQ(typed->text, u"a: b ~c ");  // the text as it is, ':' and spaces included
  auto vietnamese = harness::parseType("1:Trở về");
  ASSERT_TRUE(vietnamese);
  EXPECT_EQ(vietnamese->text, u"Trở về");
  EXPECT_FALSE(harness::parseType("4ab"));
  EXPECT_FALSE(harness::parseType("four:ab"));
}

TEST(TestHarnessTest, LayersBlendByTheirAlpha) {
  struct Case {
    uint32_t screen, layer, want;
  } cases[] = {
      {0xFF102030, 0x00FFFFFF, 0xFF102030},  // alpha 0 keeps the screen
      {0xFF102030, 0xFFA0B0C0, 0xFFA0B0C0},  // 255 takes the layer
      // 128: (200 x 128 + 100 x 127) / 255 = 150 (150.2), (0 x 128 + 255 x 127) / 255 = 127, (255 x 128) / 255 = 128
      {0xFF64FF00, 0x80C800FF, 0xFF967F80},
      {0x00000000, 0x01FF0000, 0xFF010000},  // any alpha >= 1 makes the pixel opaque
  };
  for (const Case& c : cases) {
    // layOver writes its result over the first image. Pixels are signed 32-bit ARGB, so the casts
    // here and in the check only carry the bits across: 0xFF102030 is negative as an int32_t.
    std::vector<int32_t> result{static_cast<int32_t>(c.screen)};
    const std::vector<int32_t> layer{static_cast<int32_t>(c.layer)};
    harness::layOver(result, layer);
    EXPECT_EQ(static_cast<uint32_t>(result[0]), c.want) << std::hex << c.screen << " " << c.layer;
  }
}

// Records what the actions do, one line each.
struct Fx : TestActions::Effects {
  std::vector<std::string> done;
  bool retry = false, dialog = false, form = false, midlet = true, throwOnShot = false;
  void screenshot(const std::string& f) override {
    // Throws before anything is recorded, so a failed shot leaves no line in done.
    if (throwOnShot) throw std::runtime_error("het cho");
    done.push_back("shot " + f);
  }
  // The answer says whether the tap was taken. A line is recorded only when it was, so a test can
  // tell being asked from taking it.
  bool retryTap(int x, int y) override {
    if (retry) done.push_back("retry " + std::to_string(x) + "," + std::to_string(y));
    return retry;
  }
  bool dialogTap(int x, int y) override {
    if (dialog) done.push_back("dialog " + std::to_string(x) + "," + std::to_string(y));
    return dialog;
  }
  bool formTap(int x, int y) override {
    if (form) done.push_back("form " + std::to_string(x) + "," + std::to_string(y));
    return form;
  }
  void queue(const HostInputEvent& e) override {
    done.push_back((e.kind == HostInputEvent::POINTER_PRESSED ? "press " : "release ") + std::to_string(e.xOrKey) +
                   "," + std::to_string(e.y));
  }
  bool platformRequest(const std::string& link) override {
    if (midlet) done.push_back("link " + link);
    // False stands for no midlet to take the link yet, and the actions then keep the entry for a
    // later frame.
    return midlet;
  }
  // The cast prints the code unit as a number, so 'a' is recorded as "type 97" and a tab as "type
  // 9".
  void typeChar(char16_t c) override { done.push_back("type " + std::to_string(int(c))); }
  void exit() override { done.push_back("exit"); }
  // Empties the record as it hands it over, so each call of at() returns the work of its own frame
  // alone.
  std::vector<std::string> take() { return std::exchange(done, {}); }
};

class TestActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The properties and the log are process-wide, so they are reset on both sides of each test
    // and no entry or stream leaks into the next one.
    ProcessProperties::reset();
    platform::Log::out().setStream(log);
  }
  void TearDown() override {
    ProcessProperties::reset();
    platform::Log::reset();
  }
  // One frame at `ms` after the start.
  std::vector<std::string> at(int64_t ms) {
    actions.frame(kStart + ms, fx);
    return fx.take();
  }
  using V = std::vector<std::string>;
  // Not 0, so that elapsed time and clock time differ: at(999) passes 500999, and an action that
  // forgot to subtract the start would find a tap of second 1 long due.
  static constexpr int64_t kStart = 500000;
  std::shared_ptr<test::CaptureStream> log = std::make_shared<test::CaptureStream>();
  TestActions actions{kStart};
  Fx fx;
};

TEST_F(TestActionsTest, NothingWithoutTheProperties) {
  for (int64_t ms : {0, 1000, 100000}) EXPECT_TRUE(at(ms).empty());
  EXPECT_TRUE(log->text().empty());
}

TEST_F(TestActionsTest, ScreenshotsAtTheirSecondsOneAFrame) {
  // The first part is the file prefix and the others are times in seconds.
  ProcessProperties::set("qxn.chup", "/tmp/shot, 2 ,5,-1");
  EXPECT_EQ(at(1999), V{});
  EXPECT_EQ(at(2000), V{"shot /tmp/shot-2s.png"});
  // The list is worked in its own order, one entry a frame. The -1 has been due since the start
  // but stands behind the 5, so it has to wait until that shot is taken.
  EXPECT_EQ(at(2001), V{});
  EXPECT_EQ(at(5000), V{"shot /tmp/shot-5s.png"});
  EXPECT_EQ(at(5001), V{"shot /tmp/shot--1s.png"});  // a negative time is due at once
  EXPECT_EQ(at(9000), V{});
}

TEST_F(TestActionsTest, TapsQueueAPressAndItsReleaseAndEveryPressGetsOne) {
  ProcessProperties::set("qxn.bam", "1:10:20,1:30:40,3:50:60");
  EXPECT_EQ(at(999), V{});
  // Both taps of second 1 are due, but a frame starts only one.
  EXPECT_EQ(at(1000), V{"press 10,20"});
  // The next tap is due too: the pending release goes first.
  EXPECT_EQ(at(1016), (V{"release 10,20", "press 30,40"}));
  EXPECT_EQ(at(1165), V{});
  // A release comes 150 ms after its press unless another tap forces it earlier: 1016 + 150 =
  // 1166, so the frame at 1165 has nothing to do.
  EXPECT_EQ(at(1166), V{"release 30,40"});
  EXPECT_EQ(at(3000), V{"press 50,60"});
  EXPECT_EQ(at(3149), V{});
  EXPECT_EQ(at(3150), V{"release 50,60"});
  EXPECT_EQ(log->lines(), (V{"bam: 10,20", "bam: 30,40", "bam: 50,60"}));
}

TEST_F(TestActionsTest, TheRetryThenTheDialogThenTheFormMayTakeATap) {
  ProcessProperties::set("qxn.bam", "0:7:8,0:1:2,0:3:4,0:5:6");
  // With both willing, only the retry gets the tap: the first taker ends the chain, and a press is
  // queued only when none of the three takes it.
  fx.retry = fx.dialog = true;
  EXPECT_EQ(at(0), V{"retry 7,8"});  // no press, and so no release either
  fx.retry = false;
  EXPECT_EQ(at(5), V{"dialog 1,2"});
  fx.dialog = false;
  fx.form = true;
  EXPECT_EQ(at(10), V{"form 3,4"});
  fx.form = false;
  EXPECT_EQ(at(20), V{"press 5,6"});
}

TEST_F(TestActionsTest, LinksWaitForTheMidletAndTypingTurnsTildesIntoTabs) {
  // Links are separated by ';' and taps and typed texts by ',', so a link may hold a comma.
  ProcessProperties::set("qxn.ung_ho", "0|https://talvor.vn/ung-ho?stk=1;1|https://talvor.vn/tin");
  ProcessProperties::set("qxn.go", "0:a~b");
  fx.midlet = false;
  // The link is due but refused, which neither uses up its entry nor holds back the typing. A
  // typed text goes out whole in one frame.
  EXPECT_EQ(at(0), (V{"type 97", "type 9", "type 98"}));
  fx.midlet = true;
  EXPECT_EQ(at(10), V{"link https://talvor.vn/ung-ho?stk=1"});
  EXPECT_EQ(at(20), V{});
  EXPECT_EQ(at(1000), V{"link https://talvor.vn/tin"});
}

TEST_F(TestActionsTest, ExitWhenDueAndTheStepsKeepTheirOrder) {
  ProcessProperties::set("qxn.chup", "s,0");
  ProcessProperties::set("qxn.bam", "0:1:1");
  ProcessProperties::set("qxn.ung_ho", "0|l");
  ProcessProperties::set("qxn.go", "0:x");
  ProcessProperties::set("qxn.thoat", "0");
  EXPECT_EQ(at(0), (V{"shot s-0s.png", "press 1,1", "link l", "type 120", "exit"}));
  // Exit has no cursor: once due it is asked for again in each frame, here beside the release that
  // falls due at 0 + 150.
  EXPECT_EQ(at(150), (V{"release 1,1", "exit"}));
}

TEST_F(TestActionsTest, BadEntriesAreSkippedWithOneLineEachAndTheNextStillRuns) {
  ProcessProperties::set("qxn.chup", "/tmp/s,x,1");
  ProcessProperties::set("qxn.bam", "1:2,0:5:5");
  ProcessProperties::set("qxn.ung_ho", "no bar;0|ok");
  ProcessProperties::set("qxn.go", "no colon\x1b[2J,0:ok");
  ProcessProperties::set("qxn.thoat", "soon");
  // A bad entry uses up its list's turn in this frame, so "0:5:5" and the others behind one wait
  // for the next frame although they are due.
  EXPECT_EQ(at(0), V{});
  EXPECT_EQ(at(10), (V{"press 5,5", "link ok", "type 111", "type 107"}));
  EXPECT_EQ(at(1000), (V{"shot /tmp/s-1s.png", "release 5,5"}));
  // More frames with the same values: a bad entry that was reported each time it was read, such as
  // the exit time, would add lines to the log.
  for (int i = 0; i < 5; ++i) at(2000 + i);
  // The escape character is logged as the four visible characters \x1b, so the entry can't drive a
  // terminal that shows the log.
  EXPECT_EQ(log->lines(), (V{"[qxn] bo qua muc qxn.chup khong hop le: \"x\"",
                             "[qxn] bo qua muc qxn.bam khong hop le: \"1:2\"",
                             "[qxn] bo qua muc qxn.ung_ho khong hop le: \"no bar\"",
                             "[qxn] bo qua muc qxn.go khong hop le: \"no colon\\x1b[2J\"",
                             "[qxn] bo qua muc qxn.thoat khong hop le: \"soon\"", "bam: 5,5"}));
}

TEST_F(TestActionsTest, AChangedValueGoesOnFromItsCursor) {
  ProcessProperties::set("qxn.go", "0:a,0:b");
  EXPECT_EQ(at(0), V{"type 97"});
  // The cursor counts entries and doesn't look at their text. One is done, so the new list goes on
  // at index 1 with y (121), and x is never typed.
  ProcessProperties::set("qxn.go", "0:x,0:y,0:z");
  EXPECT_EQ(at(10), V{"type 121"});
  EXPECT_EQ(at(20), V{"type 122"});
  ProcessProperties::clear("qxn.go");
  EXPECT_EQ(at(30), V{});
  // Clearing the property didn't rewind the cursor: three entries are done, so only w (119) at
  // index 3 is left.
  ProcessProperties::set("qxn.go", "0:x,0:y,0:z,0:w");
  EXPECT_EQ(at(40), V{"type 119"});
}

TEST_F(TestActionsTest, AFailingStepIsLoggedAndTheOthersStillRun) {
  ProcessProperties::set("qxn.chup", "s,0,0");
  ProcessProperties::set("qxn.go", "0:q");
  fx.throwOnShot = true;
  // The cursor moves past an entry even when its step throws, so the failed shot isn't tried again
  // and the next frame takes the second 0.
  EXPECT_EQ(at(0), V{"type 113"});
  EXPECT_EQ(log->lines(), V{"[qxn] thu nghiem chup nem loi: het cho"});
  fx.throwOnShot = false;
  EXPECT_EQ(at(10), V{"shot s-0s.png"});  // the failed one is past
}

}  // namespace
}  // namespace qxn::app
