// Text drawing recorded call by call: outline modes, runs, inline frames, icon numbers, measuring without a
// Graphics, rising text and the widest of several strings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/global_vars.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "support/capture_stream.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"

namespace qxn::gfx {
namespace {

using test::DrawCall;
using test::FakeAnimationSet;
using test::FakeFont;
using test::FakeImageSet;
using test::RecordingGraphics;

using Point = std::pair<int64_t, int64_t>;

// The tests set static text settings, draw through a recording graphics and compare positions,
// colours and the returned x. Marked-up text is parsed into segments, which are then drawn in
// order or, without a graphics, just measured, each one starting where the last ended. Sources for
// inline frames are looked up by name in the global variables, so they must be registered before
// the text is drawn. The fake font's fixed 10 pixels a character let the expected positions be
// added up by hand.
std::vector<Point> stringPositions(const RecordingGraphics& g) {
  std::vector<Point> out;
  for (const DrawCall& c : g.callsOf("drawString")) out.emplace_back(c.args[0], c.args[1]);
  return out;
}

std::vector<int32_t> stringColours(const RecordingGraphics& g) {
  std::vector<int32_t> out;
  for (const DrawCall& c : g.callsOf("drawString")) out.push_back(c.colour);
  return out;
}

// Settings, global variables and the frame resolver are static, so the same reset runs before and
// after each test.
class TextDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextRender::resetForTests();
    TextSettings::resetForTests();
    core::GlobalVars::clear();
    FrameResolver::install(nullptr);
  }
  void TearDown() override { SetUp(); }

  FakeFont font{20};  // 10 px a character, whole strings alike
  RecordingGraphics g;
};

TEST_F(TextDrawTest, OutlineModesDrawTheNeighboursFirst) {
  TextSettings::textEffectMode = 0;
  TextRender::drawOutlinedString(g, u"ab", 10, 20, 0xFF0000, 0, 20);
  // Four diagonal neighbours, then four straight ones, all in the outline colour. The text comes
  // last, or the outline would cover it.
  EXPECT_EQ(stringPositions(g), (std::vector<Point>{{11, 19}, {9, 21}, {9, 19}, {11, 21}, {10, 19}, {10, 21}, {9, 20},
                                                    {11, 20}, {10, 20}}));
  EXPECT_EQ(stringColours(g), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0xFF0000}));
  for (const DrawCall& c : g.callsOf("drawString")) EXPECT_EQ(c.args[2], 20);

  // Mode 1 drops the diagonals, mode 2 leaves a single shadow one pixel down and right, and modes
  // 3 and -1 draw the text alone.
  const std::vector<std::pair<int32_t, std::vector<Point>>> modes = {
      {1, {{10, 19}, {10, 21}, {9, 20}, {11, 20}, {10, 20}}},
      {2, {{11, 21}, {10, 20}}},
      {3, {{10, 20}}},
      {-1, {{10, 20}}},
  };
  for (const auto& [mode, expected] : modes) {
    g.clear();
    TextSettings::textEffectMode = mode;
    TextRender::drawOutlinedString(g, u"ab", 10, 20, 0xFF0000, 0, 20);
    EXPECT_EQ(stringPositions(g), expected) << mode;
  }
  // a negative outline colour draws the text alone; empty text draws nothing
  g.clear();
  TextSettings::textEffectMode = 0;
  TextRender::drawOutlinedString(g, u"ab", 10, 20, 0xFF0000, -1, 20);
  EXPECT_EQ(stringPositions(g), (std::vector<Point>{{10, 20}}));
  TextRender::drawOutlinedString(g, u"", 10, 20, 0xFF0000, 0, 20);
  EXPECT_EQ(g.count("drawString"), 1u);
}

TEST_F(TextDrawTest, InBoxKeepsTheEffectInsideTheBox) {
  // Modes 0 and 1 move the text to (11, 11) so that the outline's top left pixel stays at (10,
  // 10). Mode 2 needs no move, as its shadow falls down and right. Mode 3 moves the text though it
  // draws no outline, while a negative outline colour leaves it in place.
  const std::vector<std::tuple<int32_t, int32_t, std::vector<Point>>> cases = {
      {0, 0, {{12, 10}, {10, 12}, {10, 10}, {12, 12}, {11, 10}, {11, 12}, {10, 11}, {12, 11}, {11, 11}}},
      {1, 0, {{11, 10}, {11, 12}, {10, 11}, {12, 11}, {11, 11}}},
      {2, 0, {{11, 11}, {10, 10}}},
      {3, 0, {{11, 11}}},
      {0, -1, {{10, 10}}},
  };
  for (const auto& [mode, outline, expected] : cases) {
    g.clear();
    TextSettings::textEffectMode = mode;
    TextRender::drawOutlinedStringInBox(g, u"ab", 10, 10, 0xFF0000, outline, 20);
    EXPECT_EQ(stringPositions(g), expected) << mode << " " << outline;
    EXPECT_EQ(stringColours(g).back(), 0xFF0000);
  }
}

TEST_F(TextDrawTest, OutlinedWidthsAndHeightsGrowWithTheMode) {
  // "abcd" is 40 wide. An outline adds a pixel on both sides, a shadow on one, and the height of
  // 20 grows by the same amount.
  const std::vector<std::pair<int32_t, int32_t>> cases = {{0, 42}, {1, 42}, {2, 41}, {3, 40}, {-1, 40}};
  for (auto [mode, width] : cases) {
    TextSettings::textEffectMode = mode;
    EXPECT_EQ(TextRender::outlinedStringWidth(u"abcd", font), width) << mode;
    EXPECT_EQ(TextRender::outlinedFontHeight(font), 20 + width - 40) << mode;
  }
}

TEST_F(TextDrawTest, RunsDrawWithTheirColoursAndOverrides) {
  TextSettings::textEffectMode = 0;
  // "a" never outlined though outline is asked; "b" always though it is not; "c" as asked; FFFFFFFF is text
  int32_t end = TextRender::drawRichTextWithFont(&g, u"<cFF0000>{x}a</c><c00FF00>{d}b</c>c<cFFFFFFFF>d</c>", 5, 30,
                                                 0x123456, 0x000001, true, 20, font);
  // Four characters from x = 5 end at 5 + 4 x 10: outlines do not widen the advance.
  EXPECT_EQ(end, 45);
  std::vector<DrawCall> calls = g.callsOf("drawString");
  // An outlined run takes nine calls with its text as the last, so the texts of the four runs are
  // calls 0, 9, 18 and 27.
  ASSERT_EQ(calls.size(), 1u + 9u + 9u + 9u) << g.log();
  EXPECT_EQ(calls[0].text, u"a");
  EXPECT_EQ(calls[0].colour, 0xFF0000);
  EXPECT_EQ(calls[9].text, u"b");
  EXPECT_EQ(calls[9].colour, 0x00FF00);
  EXPECT_EQ(calls[8].colour, 0x000001);
  EXPECT_EQ(calls[18].colour, 0x123456);
  EXPECT_EQ(calls[27].text, u"d");
  EXPECT_EQ(calls[27].colour, 0xFFFFFF);
  EXPECT_EQ(std::make_pair(calls[27].args[0], calls[27].args[1]), Point(35, 30));

  g.clear();
  TextRender::drawRichTextWithFont(&g, u"<cFF0000>{x}a</c><c00FF00>{d}b</c>c", 5, 30, 0x123456, 0, false, 20, font);
  EXPECT_EQ(g.count("drawString"), 1u + 9u + 1u);
}

TEST_F(TextDrawTest, WithoutAGraphicsTheSegmentsOnlyMeasure) {
  auto set = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{6, 6}, {14, 10}});
  // std::any gives a value back only as the exact type stored, so the pointer is converted to the
  // interface type before it is wrapped.
  core::GlobalVars::set(u"set", std::any(std::shared_ptr<ImageFrameSource>(set)));
  TextSettings::setIconImageSet(set);
  TextSettings::iconBaseFrame = 1;
  // runs 20 + 20 + frame 14 + icon 2 x 14 + 2
  SharedSegments segs = TextRender::parseCached(u"ab<c1>cd</c>{#set,1}<i>00</i>", font);
  // The result is the end x, not the width, so the starting 7 is part of it. Digit 0 is frame
  // iconBaseFrame + 0 = 1, which is 14 wide.
  EXPECT_EQ(TextRender::drawSegmentsWithFont(nullptr, *segs, 7, 0, 0, 0, true, 20, font), 7 + 20 + 20 + 14 + 30);
  EXPECT_EQ(TextRender::drawRichTextWithFont(nullptr, u"ab<c1>cd</c>", 7, 0, 0, 0, true, 20, font), 47);
  // the real default font measures a line the same way
  std::shared_ptr<Font> f = TextSettings::defaultFont();
  EXPECT_EQ(TextRender::drawRichText(nullptr, u"ab<c1>cd</c>", 0, 0, 0, 0, false, 20),
            f->stringWidth(u"ab") + f->stringWidth(u"cd"));
}

TEST_F(TextDrawTest, InlineFramesDrawCentredOnTheLine) {
  auto set = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{6, 6}, {14, 10}});
  auto over = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{4, 4}});
  // Both animations have bounds 12 wide and 14 high starting at (-2, -3); they differ in duration,
  // 0 and 4.
  auto anim = std::make_shared<FakeAnimationSet>(
      std::vector<FakeAnimationSet::Animation>{{{-2, -3, 12, 14}, 0}, {{-2, -3, 12, 14}, 4}});
  core::GlobalVars::set(u"set", std::any(std::shared_ptr<ImageFrameSource>(set)));
  core::GlobalVars::set(u"over", std::any(std::shared_ptr<ImageFrameSource>(over)));
  core::GlobalVars::set(u"anim", std::any(std::shared_ptr<AnimationFrameSource>(anim)));
  TextSettings::tickCount = 6;

  // font height 20: image frames at y + 10, VCENTER | LEFT; the second frame shifted by |14 - 4| / 2
  int32_t end = TextRender::drawRichTextWithFont(&g, u"{#set,1,over,0}{#anim,0}{#anim,1}", 100, 50, 0, 0, false, 20,
                                                 font);
  EXPECT_EQ(end, 100 + 14 + 12 + 12);
  std::vector<DrawCall> frames = g.callsOf("frame");
  ASSERT_EQ(frames.size(), 2u) << g.log();
  EXPECT_EQ(frames[0].args, (std::vector<int64_t>{1, 100, 60, 0, Graphics::VCENTER | Graphics::LEFT}));
  EXPECT_EQ(frames[0].object, set.get());
  EXPECT_EQ(frames[1].args, (std::vector<int64_t>{0, 105, 60, 0, Graphics::VCENTER | Graphics::LEFT}));
  EXPECT_EQ(frames[1].object, over.get());
  // a duration-0 animation only advances; the other shows step 6 mod 4 at (x + 2, y + 3 + (20 - 14) / 2)
  std::vector<DrawCall> steps = g.callsOf("step");
  // Taking tick 6 modulo a duration of 0 would divide by zero, so that animation has no step to
  // show. The other starts at 126, which gives x = 128 and y = 50 + 3 + 3 = 56.
  ASSERT_EQ(steps.size(), 1u) << g.log();
  EXPECT_EQ(steps[0].args, (std::vector<int64_t>{1, 2, 128, 56}));
}

TEST_F(TextDrawTest, IconNumbersUseTheDigitFont) {
  auto icons = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>(20, {8, 12}));
  TextSettings::setIconImageSet(icons);
  TextSettings::iconBaseFrame = 2;
  // The icon is centred on the default font's height, not on that of the font passed in.
  int32_t y = 40 + TextSettings::defaultFontHeight() / 2 - 12 / 2;
  EXPECT_EQ(TextRender::drawRun(&g, u"<i>7</i>", 10, 40, 20, 0, 0, false, true, font), 10 + 8 + 2);
  // Digit 7 is frame 2 + 7 = 9.
  EXPECT_EQ(g.callsOf("frame").at(0).args, (std::vector<int64_t>{9, 10, y, 0, 0}));
  EXPECT_EQ(g.count("drawString"), 0u);
  // an empty code advances nothing
  EXPECT_EQ(TextRender::drawRun(&g, u"<i></i>", 10, 40, 20, 0, 0, false, true, font), 10);

  // a base frame the set lacks: printed once, the run adds no width and the rest still draws
  TextSettings::iconBaseFrame = 30;
  test::CapturedLog capture(platform::Log::err());
  SegmentList segs = {TextSegment::run(0, std::nullopt, u"<i>7</i>", 0, false),
                      TextSegment::run(0, std::nullopt, u"ab", 0, false)};
  // The set has 20 frames, so base 30 fails. The end is 10 + 20 for "ab" alone, and the second
  // call raises the failure count but adds no log line.
  EXPECT_EQ(TextRender::drawSegmentsWithFont(&g, segs, 10, 40, 0, 0, false, 20, font), 30);
  EXPECT_EQ(TextRender::drawSegmentsWithFont(&g, segs, 10, 40, 0, 0, false, 20, font), 30);
  EXPECT_EQ(g.count("drawString"), 2u);
  EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
  EXPECT_EQ(TextRender::failureCount(), 2);
}

TEST_F(TextDrawTest, RisingTextAndPlainStrings) {
  TextRender::drawRisingText(g, 50, 100, u"12", 0xFF0000, 50, 30, 0, false);
  TextRender::drawRisingText(g, 50, 100, u"12", 0xFF0000, 1, 99, 0, false);
  TextRender::drawRisingText(g, 50, 100, u"12", 0xFF0000, -50, 30, 0, false);
  // The offsets fit the product of the two numbers over 100: 50 x 30 gives 15 up, 1 x 99 truncates
  // to 0, and -50 x 30 gives 15 down.
  EXPECT_EQ(stringPositions(g), (std::vector<Point>{{50, 85}, {50, 100}, {50, 115}}));
  for (const DrawCall& c : g.callsOf("drawString")) EXPECT_EQ(c.args[2], 33);
  g.clear();
  TextSettings::textEffectMode = 0;
  TextRender::drawRisingText(g, 50, 100, u"12", 0xFF0000, 50, 30, 0, true);
  EXPECT_EQ(g.count("drawString"), 9u);
  EXPECT_EQ(stringColours(g).front(), 0);
  g.clear();
  TextRender::drawPlainString(g, u"x", 3, 4, 17);
  EXPECT_EQ(g.callsOf("drawString").at(0).args, (std::vector<int64_t>{3, 4, 17}));
}

TEST_F(TextDrawTest, WidestString) {
  EXPECT_EQ(TextRender::widestString(nullptr, true), 0);
  std::vector<std::u16string> none;
  EXPECT_EQ(TextRender::widestString(&none, false), 0);
  std::shared_ptr<Font> f = TextSettings::defaultFont();
  std::vector<std::u16string> lines = {u"ab", u"<cFF0000>abc</c>"};
  // With false the markup itself is measured as plain characters; with true just the visible text
  // counts.
  EXPECT_EQ(TextRender::widestString(&lines, false), f->stringWidth(u"<cFF0000>abc</c>"));
  EXPECT_EQ(TextRender::widestString(&lines, true), f->stringWidth(u"abc"));
}

}  // namespace
}  // namespace qxn::gfx
