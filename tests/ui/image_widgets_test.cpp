// Icon slots, number labels and image panels over recording frame sources.
#include "core/global_vars.h"
#include "support/fake_frames.h"
#include "ui/image_widgets.h"
#include "window_fixture.h"

namespace qxn::test {
namespace {

using ui::IconSlot;
using ui::ImagePanel;
using ui::NumberLabel;

// Tests the three image widgets by painting them into a recording graphics and reading back the
// frames and fills. SetUp registers one fake image set under the global name "ws", and the widgets
// find their frames through that name. The set mixes three frame sizes, so a wrong frame or size
// shows up in the expected numbers. Recorded frame arguments are frame, x, y, transform and
// anchor, in that order.
class ImageWidgetsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // frames 0..14 glyphs of 8 x 10 from base 0; 15 a 10 x 6 frame; 16 an icon of 12 x 14
    std::vector<std::pair<int, int>> sizes(15, {8, 10});
    sizes.push_back({10, 6});
    sizes.push_back({12, 14});
    set = std::make_shared<FakeImageSet>(sizes);
    // std::any matches the exact type only, so the set is stored as a pointer to the frame source
    // base; a pointer to the fake class would not be found by a cast to the base pointer.
    core::GlobalVars::set(u"ws", std::any(std::shared_ptr<gfx::ImageFrameSource>(set)));
    g = paintOn();
  }
  std::shared_ptr<FakeImageSet> set;
  std::shared_ptr<RecordingGraphics> g;
};

TEST_F(ImageWidgetsTest, IconSlotFrameSetsTheContentSizeAndTheSizeOnlyWhenUnset) {
  auto s = make<IconSlot>("s");
  EXPECT_THROW(s->setFrame(0), NullError);
  s->setFrame(-1);  // hidden needs no set
  s->setImage(std::nullopt, u"ws", 16, 2, 3);
  EXPECT_EQ((std::vector<int32_t>{s->p(5), s->p(6), s->p(14), s->p(16)}), (std::vector<int32_t>{12, 14, 12, 14}));
  // Content size follows the new frame, 10 x 6, while the size stays 12 x 14 because the first
  // image already filled it in.
  s->setFrame(15);
  EXPECT_EQ((std::vector<int32_t>{s->p(5), s->p(6), s->p(14), s->p(16)}), (std::vector<int32_t>{12, 14, 10, 6}));
  EXPECT_THROW(s->setBadgeDigits(std::nullopt, 0, 1, 2, 3), NullError);
}

TEST_F(ImageWidgetsTest, IconSlotPaintsBackgroundIconBadgeAndOverlay) {
  auto s = make<IconSlot>("s", {{31, 100}});
  s->setBounds(10, 20, 41, 40);
  s->setImage(std::vector<int32_t>{0x111111, 0x222222}, u"ws", 16, 2, 3);
  s->setBadgeDigits(u"ws", 0, 1, 2, 3);
  s->setCount(12);
  s->setOverlay(true, static_cast<int32_t>(0xFF334455u));
  s->paintContent();
  // icon at the box centre (halves toward zero)
  auto frames = g->callsOf("frame");
  ASSERT_EQ(frames.size(), 3u) << g->log();
  // Glyph frames are the base 0 plus the digit. The second glyph starts 8 + 1 = 9 further right,
  // at 142, but the 16 taken off the right edge leaves that gap out. In y, the bottom edge 60 less
  // the inset 3 and the glyph height 10 gives 47.
  EXPECT_EQ(frames[0].args, (std::vector<int64_t>{16, 110 + 20, 20 + 20, 2, 3}));
  // badge "12": two glyphs 8 wide plus 1, anchored right-bottom at the inset corner: x = 151 - 2 - 16
  EXPECT_EQ(frames[1].args, (std::vector<int64_t>{1, 133, 57 - 10, 0, 0}));
  EXPECT_EQ(frames[2].args, (std::vector<int64_t>{2, 142, 47, 0, 0}));
  auto fills = g->callsOf("fillRect");
  ASSERT_EQ(fills.size(), 2u);
  // Of the two background colours given, the first is the one painted.
  EXPECT_EQ(fills[0].colour, 0x111111);
  EXPECT_EQ(fills[1].colour, 0x334455);  // the opaque overlay
  EXPECT_EQ(fills[1].args, (std::vector<int64_t>{110, 20, 41, 40}));
  // Zero and negative counts draw no badge, which leaves the icon as the single frame and the
  // background as the single fill.
  for (int32_t count : {0, -4}) {
    g->clear();
    s->setCount(count);
    s->setOverlay(false, 0);
    s->paintContent();
    EXPECT_EQ(g->count("frame"), 1u) << count;
    EXPECT_EQ(g->count("fillRect"), 1u);
  }
  // the clone keeps everything
  s->setCount(3);
  auto c = std::dynamic_pointer_cast<IconSlot>(s->cloneFor(game));
  g->clear();
  c->paintContent();
  // The icon plus one glyph for the count 3.
  EXPECT_EQ(g->count("frame"), 2u);
  EXPECT_EQ(c->count(), 3);
}

TEST_F(ImageWidgetsTest, NumberLabelValuesSignsAndBases) {
  auto n = make<NumberLabel>("n");
  n->setDigitStyle(u"ws", true, 0, 100, 1, 20);
  struct Case {
    std::u16string in, text;
    // Both ends of the int32_t range are covered. The digits of INT32_MIN cannot come from
    // negating the value in that type, since 2147483648 does not fit. A plus sign in the input is
    // not doubled, and zero counts as positive.
    int32_t value;
  } cases[] = {
      {u"-5", u"-5", -5},
      {u"7", u"+7", 7},
      {u"0", u"+0", 0},
      {u"+12", u"+12", 12},
      {u"-2147483648", u"-2147483648", INT32_MIN},
      {u"2147483647", u"+2147483647", INT32_MAX},
  };
  for (const auto& c : cases) {
    n->setValue(c.in);
    EXPECT_EQ(n->text(), c.text) << script::toUtf8(c.in);
    EXPECT_EQ(n->value(), c.value);
  }
  // without the sign: digits only, the negative base still tells it apart
  n->setDigitStyle(u"ws", false, 0, 5, 1, 20);
  n->setValue(u"-5");
  EXPECT_EQ(n->text(), u"5");
  n->p(31) = 1000;
  n->paintContent();
  auto frames = g->callsOf("frame");
  ASSERT_EQ(frames.size(), 1u);
  // The negative base 5 plus the digit 5 gives frame 10; with the positive base 0 it would be
  // frame 5.
  EXPECT_EQ(frames[0].args.at(0), 5 + 5);
  EXPECT_EQ(frames[0].args.at(1), 1000);
  // a null name changes neither the sign nor the bases
  n->setDigitStyle(std::nullopt, true, 1, 1, 1, 1);
  n->setValue(u"3");
  // Had the call taken effect, the text would be "+3".
  EXPECT_EQ(n->text(), u"3");
}

TEST_F(ImageWidgetsTest, NumberLabelKeepsTheRawTextOfANonNumber) {
  auto n = make<NumberLabel>("n");
  n->setDigitStyle(u"ws", false, 1, 1, 0, 20);
  n->setValue(u"42");
  // Covers a stray character, one step past each end of the range, no digits at all, a leading
  // space and a number far too long. Each one throws, but the raw text is kept and the number
  // stays at the last good value, 42.
  for (const char16_t* bad : {u"3/10", u"2147483648", u"-2147483649", u"", u"-", u" 1", u"99999999999999999999"}) {
    EXPECT_THROW(n->setValue(bad), FormatError) << script::toUtf8(bad);
    EXPECT_EQ(n->text(), std::u16string(bad));
    EXPECT_EQ(n->value(), 42);
  }
  // Set again because the loop ended on another text, and the painting below needs this one.
  EXPECT_THROW(n->setValue(u"3/10"), FormatError);
  g->clear();
  n->paintContent();
  // "3/10" draws with its glyphs: 3, '/', 1, 0 from base 1
  std::vector<int64_t> drawn;
  for (const auto& f : g->callsOf("frame")) drawn.push_back(f.args.at(0));
  // Each glyph is the base 1 plus its index: 3 gives 4, the slash is glyph 12 and gives 13, 1
  // gives 2 and 0 gives 1.
  EXPECT_EQ(drawn, (std::vector<int64_t>{4, 13, 2, 1}));
  auto c = std::dynamic_pointer_cast<NumberLabel>(n->cloneFor(game));
  EXPECT_EQ(c->text(), n->text());
  EXPECT_EQ(c->value(), 42);
  n->setValue(std::nullopt);
  // A null value clears the text without throwing, and the number is again left alone.
  EXPECT_EQ(n->text(), std::nullopt);
  EXPECT_EQ(n->value(), 42);
}

TEST_F(ImageWidgetsTest, ImagePanelContentSizeAndCorners) {
  auto panel = make<ImagePanel>("panel");
  panel->setBounds(10, 20, 100, 50);
  panel->setImage(std::vector<int32_t>{0xABCDEF}, u"ws", 15);
  // The content size is twice the 10 x 6 corner frame, the least room in which opposite corners do
  // not overlap.
  EXPECT_EQ(panel->p(14), 20);
  EXPECT_EQ(panel->p(16), 12);
  panel->paintContent();
  auto frames = g->callsOf("frame");
  ASSERT_EQ(frames.size(), 4u);
  std::vector<int64_t> transforms;
  for (const auto& f : frames) transforms.push_back(f.args.at(3));
  EXPECT_EQ(transforms, (std::vector<int64_t>{0, 2, 1, 3}));
  // The last corner ends at the panel's right and bottom edges, so its origin is (100, 64).
  EXPECT_EQ(frames[3].args.at(1), 10 + 100 - 10);
  EXPECT_EQ(frames[3].args.at(2), 20 + 50 - 6);
  EXPECT_EQ(g->count("fillRect"), 1u);
  auto c = std::dynamic_pointer_cast<ImagePanel>(panel->cloneFor(game));
  g->clear();
  c->paintContent();
  EXPECT_EQ(g->count("frame"), 4u);
  core::GlobalVars::set(u"notASet", 5);
  // The name exists but holds an int, so the failure is one of kind, not of a missing value.
  EXPECT_THROW(panel->setImage(std::nullopt, u"notASet", 0), KindError);
}

}  // namespace
}  // namespace qxn::test
