// The drawing utilities recorded call by call, with a manual clock for the translucent strips: fills, boxes,
// corners, the speech bubble, tiles, digit glyphs, cell grids, image maps and the texture registry's bookkeeping.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_texture_registry.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/clock.h"
#include "support/fake_frames.h"
#include "support/recording_graphics.h"

namespace qxn::gfx {
namespace {

using test::DrawCall;
using test::FakeImageSet;
using test::RecordingGraphics;
using Args = std::vector<int64_t>;

// The tests call static drawing helpers and check what reaches a recording graphics, or the
// returned value where nothing is drawn. Translucent fills go through two shared caches, one-row
// images and taller strips; a strip depends on earlier requests and their times, so those tests
// ask and step the manual clock in a fixed rhythm. The screen width has to be set before a row
// image is made, because the image takes its width from it. Expected coordinates follow by hand
// from the sizes given to the fake frames.
constexpr int32_t kRed = static_cast<int32_t>(0x80FF0000u);

// The helpers keep caches and settings in statics, which outlive the fixture object. Both ends of
// a test reset them, or one test's strips and widths would show up in the next.
class DrawUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>(1000);
    platform::Clock::install(clock);
    DrawUtil::resetForTests();
    TextSettings::resetForTests();
    TextRender::resetForTests();
    core::ScreenSize::width = 200;
  }
  void TearDown() override {
    DrawUtil::resetForTests();
    TextSettings::resetForTests();
    platform::Clock::reset();
    core::ScreenSize::width = 0;
  }
  // Keeps the order of the calls but drops colour, text, object and clip; tests that need those
  // read callsOf directly.
  std::vector<Args> argsOf(const std::string& op) {
    std::vector<Args> out;
    for (const DrawCall& c : g.callsOf(op)) out.push_back(c.args);
    return out;
  }

  std::shared_ptr<platform::ManualClock> clock;
  RecordingGraphics g;
};

// The alpha byte picks the path: FF becomes one plain fillRect with the alpha removed, 00 draws
// nothing, and 80 is built from row images.
TEST_F(DrawUtilTest, TranslucentFillsDrawRowsUntilTheColourEarnsAStrip) {
  DrawUtil::fillTranslucentRect(g, static_cast<int32_t>(0xFF112233u), 1, 2, 3, 4);
  EXPECT_EQ(argsOf("fillRect"), (std::vector<Args>{{1, 2, 3, 4}}));
  EXPECT_EQ(g.callsOf("fillRect")[0].colour, 0x112233);
  g.clear();
  DrawUtil::fillTranslucentRect(g, 0x00112233, 1, 2, 3, 4);
  EXPECT_TRUE(g.calls().empty());

  // one row image a row, clipped to the rectangle, the clip restored afterwards
  g.setClip(0, 0, 1000, 700);
  DrawUtil::fillTranslucentRect(g, kRed, 10, 20, 30, 5);
  std::vector<DrawCall> rows = g.callsOf("drawImage");
  ASSERT_EQ(rows.size(), 5u);
  std::shared_ptr<Image> row = DrawUtil::rowImage(kRed);
  EXPECT_EQ(row->getWidth(), 200);
  EXPECT_EQ(row->getHeight(), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[static_cast<size_t>(i)].args, (Args{10, 20 + i, Graphics::TOP | Graphics::LEFT}));
    EXPECT_EQ(rows[static_cast<size_t>(i)].object, row.get());
    EXPECT_EQ(rows[static_cast<size_t>(i)].clipY, 20);
    EXPECT_EQ(rows[static_cast<size_t>(i)].clipH, 5);
  }
  EXPECT_EQ(g.getClipWidth(), 1000);
  EXPECT_EQ(g.getClipHeight(), 700);

  // a huge height visits only the rows the clip shows
  g.clear();
  // clear() drops the calls but leaves the clip set above, hence 700 rows and not the default 720.
  // The bottom edge, -1000000 + 2147483647, still fits in an int.
  DrawUtil::fillTranslucentRect(g, kRed, 0, -1000000, 10, INT_MAX);
  EXPECT_EQ(g.count("drawImage"), 700u);
}

TEST_F(DrawUtilTest, AStripIsEarnedBy500MsOfRequestsWithoutGaps) {
  // every 16 ms: the first request at least 500 ms after the first gets it
  int32_t t = 0;
  // Requests at 0, 16, ... 496 ms all miss. The last pass moves the clock to 512, the first
  // multiple of 16 not below 500, where the next request succeeds.
  for (; t < 500; t += 16) {
    EXPECT_EQ(DrawUtil::translucentStrip(kRed, 200), nullptr) << t;
    clock->advanceMillis(16);
  }
  std::shared_ptr<Image> strip = DrawUtil::translucentStrip(kRed, 200);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->getWidth(), 200);
  EXPECT_EQ(strip->getHeight(), 16);
  EXPECT_EQ(DrawUtil::translucentStrip(kRed, 200), strip);

  // every 300 ms: each gap starts the 500 ms again
  for (int i = 0; i < 10; ++i) {
    // Ten requests span 2700 ms, yet none succeeds: what counts is unbroken asking, not the time
    // since the first request.
    EXPECT_EQ(DrawUtil::translucentStrip(0x40000000, 200), nullptr) << i;
    clock->advanceMillis(300);
  }
  // a one-row fill never asks, so it never earns
  for (int i = 0; i < 40; ++i) {
    // 40 x 16 = 640 ms would be long enough if these fills counted. The taller fill below is this
    // colour's first request, so it still draws row by row.
    DrawUtil::fillTranslucentRect(g, 0x40FFFFFF, 0, 0, 10, 1);
    clock->advanceMillis(16);
  }
  g.clear();
  DrawUtil::fillTranslucentRect(g, 0x40FFFFFF, 0, 0, 10, 40);
  EXPECT_EQ(g.count("drawImage"), 40u);

  // The arguments are now, then. A negative difference such as 3 - 5 = -2 becomes the largest int,
  // so a time in the future counts as very long ago.
  EXPECT_EQ(DrawUtil::elapsedSince(5, 3), 2);
  EXPECT_EQ(DrawUtil::elapsedSince(3, 5), 0x7FFFFFFF);
  EXPECT_EQ(DrawUtil::elapsedSince(INT32_MIN, INT32_MAX), 1);  // the 32-bit time wrapped
}

TEST_F(DrawUtilTest, StripsInUseAreKeptForTwoSeconds) {
  auto colour = [](int k) { return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(k)); };
  // 32 colours earn their strips together
  for (int t = 0; t <= 512; t += 16) {
    for (int k = 0; k < DrawUtil::STRIPS; ++k) DrawUtil::translucentStrip(colour(k), 200);
    // The last pass does not advance, so each colour's 33rd request falls at 512 ms and the check
    // below runs at that same instant.
    if (t < 512) clock->advanceMillis(16);
  }
  for (int k = 0; k < DrawUtil::STRIPS; ++k) ASSERT_NE(DrawUtil::translucentStrip(colour(k), 200), nullptr) << k;

  // a new colour asked for 600 ms while all 32 are in use keeps drawing h rows
  const int32_t fresh = 0x7F123456;
  // The last of the 38 passes is at 592 ms, so fresh has asked without a gap for over 500 ms and
  // is held back by the full cache alone. Clearing in each pass leaves one fill to count.
  for (int t = 0; t <= 600; t += 16) {
    for (int k = 0; k < DrawUtil::STRIPS; ++k) DrawUtil::translucentStrip(colour(k), 200);
    g.clear();
    DrawUtil::fillTranslucentRect(g, fresh, 0, 0, 10, 40);
    clock->advanceMillis(16);
  }
  EXPECT_EQ(g.count("drawImage"), 40u);
  // a colour with a strip: ceil(40 / 16) draws
  g.clear();
  DrawUtil::fillTranslucentRect(g, colour(3), 0, 0, 10, 40);
  EXPECT_EQ(argsOf("drawImage"), (std::vector<Args>{{0, 0, 20}, {0, 16, 20}, {0, 32, 20}}));

  // strips unused for over 2 s give way: the least recently used one
  clock->advanceMillis(2100);
  // Asking for colour 3 after the pause renews it, while the other 31 stay idle for more than 2 s
  // and can be replaced.
  DrawUtil::translucentStrip(colour(3), 200);
  std::shared_ptr<Image> got;
  for (int t = 0; t <= 512 && !got; t += 16) {
    // The pause also broke fresh's own run of requests, so it has to ask for another 500 ms; the
    // request at 512 is the first that can succeed.
    got = DrawUtil::translucentStrip(fresh, 200);
    clock->advanceMillis(16);
  }
  EXPECT_NE(got, nullptr);
  EXPECT_NE(DrawUtil::translucentStrip(colour(3), 200), nullptr);  // used 0.5 s ago: kept
}

TEST_F(DrawUtilTest, TheCachesAreClearedAndBounded) {
  DrawUtil::fillTranslucentRect(g, kRed, 0, 0, 10, 2);
  EXPECT_EQ(DrawUtil::rowImage(kRed)->getWidth(), 200);
  // Holding the old image keeps its memory in use, so the new one cannot get the same address and
  // fool the pointer comparison.
  std::shared_ptr<Image> before = DrawUtil::rowImage(kRed);
  DrawUtil::clearTranslucentCache();
  EXPECT_EQ(DrawUtil::rowImageCount(), 0u);
  core::ScreenSize::width = 300;
  g.clear();
  DrawUtil::fillTranslucentRect(g, kRed, 0, 0, 10, 2);
  std::shared_ptr<Image> after = DrawUtil::rowImage(kRed);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->getWidth(), 300);
  EXPECT_EQ(g.callsOf("drawImage").at(0).object, after.get());

  // With the red one, 301 colours are requested and the count must end exactly at the cap. If the
  // cap is raised past that, this loop has to grow too.
  for (int i = 0; i < 300; ++i) DrawUtil::rowImage(0x10000000 + i);
  EXPECT_EQ(DrawUtil::rowImageCount(), DrawUtil::MAX_ROW_COLOURS);
}

TEST_F(DrawUtilTest, NestedAndPaletteBoxes) {
  const int32_t colours[] = {0x111111, 0x222222, 0x333333};
  // The first colour fills and each further one outlines a pixel further in. Sizes start at w - 1
  // and h - 1 and lose two a step: 29 x 39, then 27 x 37.
  DrawUtil::drawNestedFrame(g, 10, 20, 30, 40, colours);
  EXPECT_EQ(argsOf("fillRect"), (std::vector<Args>{{10, 20, 29, 39}}));
  EXPECT_EQ(argsOf("drawRect"), (std::vector<Args>{{10, 20, 29, 39}, {11, 21, 27, 37}}));
  std::vector<DrawCall> rects = g.callsOf("drawRect");
  EXPECT_EQ(rects[0].colour, 0x222222);
  EXPECT_EQ(rects[1].colour, 0x333333);
  g.clear();
  DrawUtil::drawNestedFrame(g, 10, 20, 30, 40, {});
  EXPECT_TRUE(g.calls().empty());

  // a huge box of many colours draws only the rectangles the 1520 x 720 clip can show
  std::vector<int32_t> many(100000, 0x123456);
  DrawUtil::drawNestedFrame(g, -1000000, -1000000, INT_MAX, INT_MAX, many);
  EXPECT_EQ(g.count("drawRect"), 0u);
  // Outline i has its top left corner at 100 + i on both axes and shows while 100 + i < 720, so i
  // runs from 0 to 619. The right and bottom sides are far off screen.
  DrawUtil::drawNestedFrame(g, 100, 100, 100000, 100000, many);
  EXPECT_EQ(g.count("drawRect"), 620u);
  g.clear();

  // Unlike the nested frame, this box passes w and h on unreduced and then takes off two a step.
  DrawUtil::drawPaletteBox(g, 5, 6, 50, 40);
  EXPECT_EQ(argsOf("fillRect"), (std::vector<Args>{{5, 6, 50, 40}}));
  EXPECT_EQ(argsOf("drawRect"), (std::vector<Args>{{5, 6, 50, 40}, {6, 7, 48, 38}, {7, 8, 46, 36}, {8, 9, 44, 34}}));
  std::vector<int32_t> seen;
  for (const DrawCall& c : g.calls()) seen.push_back(c.colour);
  EXPECT_EQ(seen, (std::vector<int32_t>{0xF9D597, 0xC07425, 0xE2A45C, 0xE3B366, 0xE8C590}));
}

TEST_F(DrawUtilTest, CornersStretchesAndTiles) {
  std::vector<std::pair<int, int>> sizes(20, {10, 8});
  auto set = std::make_shared<FakeImageSet>(sizes);
  // One frame serves all four corners through its transform. With a 10 x 8 frame the right ones
  // sit at 7 + 100 - 10 = 97 and the lower ones at 9 + 50 - 8 = 51.
  DrawUtil::drawFrameCorners(g, 7, 9, 100, 50, set, 4);
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{4, 7, 9, 0, 0}, {4, 97, 9, 2, 0}, {4, 7, 51, 1, 0}, {4, 97, 51, 3, 0}}));
  g.clear();

  // Transforms 5 and 6 turn the frame a quarter, so the unstretched side swaps: 10 instead of 8
  // for the horizontal call, 8 instead of 10 for the vertical one.
  DrawUtil::drawHorizontalStretch(g, 1, 2, 300, set, 4, 0);
  DrawUtil::drawHorizontalStretch(g, 1, 2, 300, set, 4, 5);
  DrawUtil::drawVerticalStretch(g, 1, 2, 300, set, 4, 0);
  DrawUtil::drawVerticalStretch(g, 1, 2, 300, set, 4, 6);
  EXPECT_EQ(argsOf("frameScaled"), (std::vector<Args>{{4, 1, 2, 0, 20, 300, 8}, {4, 1, 2, 5, 20, 300, 10},
                                                      {4, 1, 2, 0, 20, 10, 300}, {4, 1, 2, 6, 20, 8, 300}}));
  g.clear();

  auto square = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{10, 10}, {0, 10}});
  DrawUtil::tileCell(g, 100, 50, 25, 10, square, 0, 0);
  std::vector<DrawCall> tiles = g.callsOf("frame");
  ASSERT_EQ(tiles.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tiles[static_cast<size_t>(i)].args, (Args{0, 100 + 10 * i, 50, 0, 0}));
    EXPECT_EQ(tiles[static_cast<size_t>(i)].clipW, 25);  // the third is cut by the clip
  }
  EXPECT_EQ(g.getClipWidth(), 1520);
  g.clear();
  // A step of zero would never cross the cell, so this call must draw nothing; it adds nothing to
  // the count below.
  DrawUtil::tileCell(g, 0, 0, 25, 10, square, 1, 0);  // a frame of zero width
  // The origin is a multiple of 10, so tiles line up with the screen edges and exactly 1520 / 10
  // by 720 / 10 are drawn.
  DrawUtil::tileCell(g, -1000000000, -1000000000, INT_MAX, INT_MAX, square, 0, 0);  // only what the screen shows
  EXPECT_EQ(g.count("frame"), 152u * 72u);
}

TEST_F(DrawUtilTest, ASpeechBubblePointsItsTailAtThePoint) {
  // tail frame 13 is 12 x 10, corner frame 14 is 8 x 9
  std::vector<std::pair<int, int>> sizes(15, {1, 1});
  sizes[13] = {12, 10};
  sizes[14] = {8, 9};
  auto set = std::make_shared<FakeImageSet>(sizes);
  std::vector<std::optional<std::u16string>> lines = {u"hi", std::nullopt};
  DrawUtil::drawSpeechBubble(g, 200, 300, &lines, set);

  std::vector<DrawCall> frames = g.callsOf("frame");
  ASSERT_EQ(frames.size(), 5u) << g.log();
  // the tail: RIGHT | TOP at (200, 300 - th), so it covers 188 .. 200 and 290 .. 300
  EXPECT_EQ(frames[0].args, (Args{13, 200, 290, 3, Graphics::RIGHT | Graphics::TOP}));
  // The bubble's width depends on the font, so its edges are read back from the two top corners;
  // the right one is 8 wide.
  const int64_t bx = frames[1].args[1], by = frames[1].args[2];
  const int64_t W = frames[2].args[1] + 8 - bx;
  EXPECT_GE(W, 2 * 8 + 18);
  // the bottom border: from the bubble's left corner to tailX + 2, then again from tailX + 20
  std::vector<Args> borders = argsOf("fillRect");
  ASSERT_EQ(borders.size(), 5u);
  for (const DrawCall& c : g.callsOf("fillRect")) EXPECT_EQ(c.colour, 0x3E0000);
  // With tailX = 188 the bottom border stops at 190 and resumes at 208, which is the 18 in the
  // least width above.
  const int64_t tailX = 200 - 12;
  EXPECT_EQ(borders[1][0] + borders[1][2], tailX + 2);
  EXPECT_EQ(borders[2][0], tailX + 20);
  EXPECT_EQ(borders[1][1], 290);
  EXPECT_EQ(borders[2][0] + borders[2][2], bx + W - 8);
  // one text line, black, 7 below the top; the null line is skipped
  std::vector<DrawCall> text = g.callsOf("drawString");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back().text, u"hi");
  EXPECT_EQ(text.back().args, (Args{bx + 8, by + 7, Graphics::TOP | Graphics::LEFT}));
  EXPECT_EQ(text.back().colour, 0);
  // the body is translucent rows
  EXPECT_GT(g.count("drawImage"), 0u);

  g.clear();
  DrawUtil::drawSpeechBubble(g, 200, 300, nullptr, set);
  EXPECT_TRUE(g.calls().empty());
}

TEST_F(DrawUtilTest, DigitsAndDigitGlyphs) {
  // The first entry is the sign, 11 for negative and 10 otherwise, zero included; the decimal
  // digits follow, highest first.
  EXPECT_EQ(DrawUtil::digitsOf(-305), (std::vector<int32_t>{11, 3, 0, 5}));
  EXPECT_EQ(DrawUtil::digitsOf(0), (std::vector<int32_t>{10, 0}));
  // The magnitude 2147483648 does not fit in an int32, so negating in 32 bits could not give these
  // digits.
  EXPECT_EQ(DrawUtil::digitsOf(INT_MIN), (std::vector<int32_t>{11, 2, 1, 4, 7, 4, 8, 3, 6, 4, 8}));
  EXPECT_EQ(DrawUtil::digitsOf(INT_MAX), (std::vector<int32_t>{10, 2, 1, 4, 7, 4, 8, 3, 6, 4, 7}));

  // kind 1 starts at 5 + 1 x 20 = 25, 10 wide; the glyphs advance by their own widths
  std::vector<std::pair<int, int>> sizes(60, {10, 12});
  sizes[25 + 3] = {7, 12};
  TextSettings::setIconImageSet(std::make_shared<FakeImageSet>(sizes));
  TextSettings::digitBaseFrame = 5;
  TextSettings::digitKindStride = 20;
  const int32_t glyphs[] = {10, 3, 4};
  // Frames are 25 + glyph. The start is 100 - 3 x 10 / 2 = 85, from the glyph count and a width of
  // 10, not from the true sum of 27; x then moves by 10 and by 7.
  DrawUtil::drawDigitGlyphs(g, 100, 200, glyphs, 1, 50, 40, 0);
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{35, 85, 180, 0, 0}, {28, 95, 180, 0, 0}, {29, 102, 180, 0, 0}}));

  // the digit font: frames from base + index at x and x + fw + spacing; HCENTER starts half the glyphs left
  g.clear();
  std::vector<std::pair<int, int>> font(60, {10, 12});
  auto set = std::make_shared<FakeImageSet>(font);
  EXPECT_EQ(DrawUtil::drawImageFontText(&g, set, 30, u"12", 50, 60, 2, 0), 24);
  // Half of two 10-wide glyphs, spacing left out, puts x at 50 - 10 = 40; y is 60 - 12 / 2 = 54.
  // The result is still the full advance, 2 x (10 + 2).
  EXPECT_EQ(DrawUtil::drawImageFontText(&g, set, 30, u"12", 50, 60, 2, Graphics::HCENTER | Graphics::VCENTER), 24);
  EXPECT_EQ(DrawUtil::drawImageFontText(&g, set, 30, u"*", 50, 60, 2, 0), 12);  // no glyph: advances only
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{31, 50, 60, 0, 0}, {32, 62, 60, 0, 0}, {31, 40, 54, 0, 0},
                                                {32, 52, 54, 0, 0}}));
  EXPECT_EQ(DrawUtil::drawImageFontText(&g, nullptr, 30, u"12", 50, 60, 2, 0), 0);
}

TEST_F(DrawUtilTest, CellGridsSkipWhatTheDataDoesNotHold) {
  std::vector<std::pair<int, int>> sizes(8, {16, 16});
  auto set = std::make_shared<FakeImageSet>(sizes);
  DrawUtil::ByteRows frames = {{0, 1, 2}, {3}, {4, 5, 6, 7}, {1, 99, -1}};
  DrawUtil::ByteRows transforms = {{0, 1, 2}, {3, 3, 3}, {0, 0}, {5, 5, 5}};
  DrawUtil::drawCellGrid(set, frames, transforms, 16, 16, g, 10, 20);
  // row 1 is shorter than row 0, row 2's transforms are, row 3 names frames the set lacks
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{0, 10, 20, 0, 0}, {1, 26, 20, 1, 0}, {2, 42, 20, 2, 0},
                                                {3, 10, 36, 3, 0}, {4, 10, 52, 0, 0}, {5, 26, 52, 0, 0},
                                                {1, 10, 68, 5, 0}}));
  // The two failures are frames 99 and -1. Cells 6 and 7, which have no transform, are skipped
  // without being counted.
  EXPECT_EQ(DrawUtil::failureCount(), 2);
  g.clear();
  DrawUtil::drawCellGridAtOrigin(set, frames, transforms, 0, 16, g);
  DrawUtil::drawCellGridAtOrigin(set, {}, transforms, 16, 16, g);
  DrawUtil::drawCellGridViewport(set, frames, transforms, 0, 0, 10, 10, -16, 16, g);
  EXPECT_TRUE(g.calls().empty());
}

TEST_F(DrawUtilTest, AViewportIsKeptInsideTheGrid) {
  std::vector<std::pair<int, int>> sizes(100, {16, 16});
  auto set = std::make_shared<FakeImageSet>(sizes);
  // The grid is 160 x 64 pixels and each cell holds its own number, so a recorded frame tells
  // which cell it came from.
  DrawUtil::ByteRows frames(4, std::vector<int8_t>(10)), transforms(4, std::vector<int8_t>(10, 0));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 10; ++c) frames[static_cast<size_t>(r)][static_cast<size_t>(c)] = static_cast<int8_t>(r * 10 + c);

  // near the right edge the view shows the grid's last 70 pixels: columns 5..9 from x = -10
  DrawUtil::drawCellGridViewport(set, frames, transforms, 155, 8, 70, 16, 16, 16, g);
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{5, -10, 0, 0, 0}, {6, 6, 0, 0, 0}, {7, 22, 0, 0, 0},
                                                {8, 38, 0, 0, 0}, {9, 54, 0, 0, 0}}));
  // centred in the middle
  g.clear();
  DrawUtil::drawCellGridViewport(set, frames, transforms, 80, 24, 32, 16, 16, 16, g);
  EXPECT_EQ(argsOf("frame"), (std::vector<Args>{{14, 0, 0, 0, 0}, {15, 16, 0, 0, 0}}));
  // a view larger than the grid: only the grid's own cells, each once
  g.clear();
  DrawUtil::drawCellGridViewport(set, frames, transforms, 600, 600, 1000, 1000, 16, 16, g);
  EXPECT_EQ(g.count("frame"), 40u);
  // The limit is now negative, 160 - 1000 = -840 and 64 - 1000 = -936, so the grid lands in the
  // view's lower right corner.
  EXPECT_EQ(g.callsOf("frame").at(0).args, (Args{0, 52 * 16 + 8, 58 * 16 + 8, 0, 0}));
  g.clear();
  DrawUtil::drawCellGridViewport(set, frames, transforms, INT_MAX, INT_MIN, INT_MAX, INT_MAX, 16, 16, g);
  EXPECT_LE(g.count("frame"), 40u);
}

TEST_F(DrawUtilTest, ScaleMapsAndColourOffsets) {
  // The entries match sampling at the middle of each target pixel, (2i + 1) x from / (2 x to)
  // rounded down: for 4 to 2 that is 4 / 4 = 1 and 12 / 4 = 3.
  EXPECT_EQ(DrawUtil::scaleMap(4, 2), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(DrawUtil::scaleMap(4, 10), (std::vector<int32_t>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3}));
  EXPECT_EQ(DrawUtil::scaleMap(3, 3), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(DrawUtil::scaleMap(1, 4), (std::vector<int32_t>{0, 0, 0, 0}));

  const int32_t d = 0x010101;
  // The offset is added to the whole 32-bit value, so FF in blue carries into green and the sum
  // may wrap. White with alpha 00 or FF is the exception: it comes back as 00FFFFFF.
  EXPECT_EQ(DrawUtil::offsetColor(static_cast<int32_t>(0xFF102030u), d), static_cast<int32_t>(0xFF112131u));
  EXPECT_EQ(DrawUtil::offsetColor(0x00FFFFFF, d), 0x00FFFFFF);
  EXPECT_EQ(DrawUtil::offsetColor(static_cast<int32_t>(0xFFFFFFFFu), d), 0x00FFFFFF);
  EXPECT_EQ(DrawUtil::offsetColor(static_cast<int32_t>(0xFF0000FFu), d), static_cast<int32_t>(0xFF010200u));
  EXPECT_EQ(DrawUtil::offsetColor(INT32_MAX, 1), INT32_MIN);

  auto image = Image::createRGBImage(std::vector<int32_t>(4, -1), 2, 2, true);
  EXPECT_THROW(DrawUtil::scaleImage(image, 0, 5), ArgumentError);
  EXPECT_THROW(DrawUtil::scaleImage(image, 5, -1), ArgumentError);
  EXPECT_THROW(DrawUtil::scaleImage(image, 100000, 100000), ArgumentError);
  EXPECT_THROW(DrawUtil::scaleImage(nullptr, 5, 5), NullError);
}

TEST_F(DrawUtilTest, TheRegistryGivesOneIdPerKey) {
  ImageTextureRegistry::resetForTests();
  std::vector<int32_t> pixels(6, 0x11223344);
  // The zero character keeps name and number apart, so "ab1" with 3 and "ab" with 13 get different
  // keys. The explicit length 4 keeps the expected string from ending there.
  EXPECT_EQ(ImageTextureRegistry::keyOf(u"ab", 3), std::u16string(u"ab\u0000" u"3", 4));
  int32_t a = ImageTextureRegistry::registerImage(u"ab", 3, &pixels, 3, 2);
  EXPECT_EQ(a, 1);
  std::vector<int32_t> other(100, 0);
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 3, &other, 10, 10), a);  // the first id, pixels ignored
  // Failed calls use up no id and leave the key free: lastId stays 1 and the later valid call for
  // this key gets 2.
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 4, &pixels, 3, 3), -1);  // 9 > 6 pixels
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 4, nullptr, 1, 1), -1);
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 4, &pixels, 0, 1), -1);
  // The product is 2^32, which would wrap to 0 in 32 bits and seem to fit in 6 pixels.
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 4, &pixels, 65536, 65536), -1);  // w x h in 64 bits
  EXPECT_EQ(ImageTextureRegistry::lastId(), 1);
  EXPECT_EQ(ImageTextureRegistry::registerImage(u"ab", 4, &pixels, 2, 3), 2);

  // The pair is cosine, sine. The floats are compared exactly, so right angles must give exact
  // zeros and ones.
  EXPECT_EQ(ImageTextureRegistry::rotation(90), std::make_pair(0.0f, 1.0f));
  EXPECT_EQ(ImageTextureRegistry::rotation(45), std::make_pair(0.7071f, 0.7071f));
  EXPECT_EQ(ImageTextureRegistry::rotation(0), std::make_pair(1.0f, 0.0f));
  EXPECT_EQ(ImageTextureRegistry::rotation(180), std::make_pair(-1.0f, 0.0f));
  ImageTextureRegistry::resetForTests();
}

}  // namespace
}  // namespace qxn::gfx
