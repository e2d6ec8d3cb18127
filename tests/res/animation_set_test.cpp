/*
 * Checks how an animation file is read, bound to its image sets and drawn. The tests describe a
 * file with CtnDesc, turn it into bytes with ctn and read back parts, steps, timing, bounds or
 * draw calls. A file's image names become slots, filled by bindImageSet or by the sets given to
 * the constructor, and parts refer to them by index. Log lines are checked too, so their exact
 * text matters.
 */
#include "res/animation_set.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "res/image_set.h"
#include "res/sprite_set.h"
#include "res_test_util.h"
#include "support/res_fixtures.h"
#include "ctn_fixture.h"

namespace qxn::res {
namespace {

using test::Bytes;
using test::ByteWriter;

class AnimationSetTest : public ::testing::Test {
 protected:
  // The count behind the [DRAWBAD] limit outlives a set, so without the reset earlier tests could
  // use up the 40 lines that DrawsPartsAndLogsBadSlots expects.
  void SetUp() override { AnimationSet::resetLogCounterForTests(); }
  test::CaptureOut out;
};

TEST_F(AnimationSetTest, HeadersAndPartWords) {
  // The first two bytes are big-endian: 0x8005 has version 2 in its top two bits and 5 frames in
  // the low 14.
  AnimationSet v2(std::nullopt, Bytes{0x80, 0x05});
  EXPECT_EQ(v2.version(), 2);
  AnimationSet big(std::nullopt, Bytes{0x3F, 0xFF});
  EXPECT_EQ(big.version(), 0);
  EXPECT_EQ(out.lines().back().rfind("[ANIMLOAD] failed", 0), 0u);  // 16383 frames, no data for them
  // No bytes at all throws, while a file cut after its first byte or later still gives a set, as
  // the truncation test shows.
  EXPECT_THROW(AnimationSet(std::nullopt, Bytes{}), EofError);

  CtnDesc d0;
  d0.version = 0;
  // Version 0 packs a part in one word: image from bit 29, frame from 21, transform from 18, then
  // x and y as signed 9-bit values, so 0x1FF reads as -1.
  d0.frames = {{{1u << 29 | 1u << 21, 0}, {0x1FFu, 0}, {0x1FFu << 9 | 3u << 18, 0}}};
  d0.images = {"a", "b"};
  AnimationSet s0(std::nullopt, ctn(d0));
  auto p = s0.partAt(0);
  EXPECT_EQ(std::vector<int>({p.image, p.frame, p.transform, p.x, p.y}), std::vector<int>({1, 1, 0, 0, 0}));
  EXPECT_EQ(s0.partAt(1).y, -1);
  EXPECT_EQ(s0.partAt(2).x, -1);
  EXPECT_EQ(s0.partAt(2).transform, 3);
  EXPECT_EQ(out.lines().back(), "[ANIMLOAD] ver=0 frames=1 anims=0 imgs=2 [a,b]");

  CtnDesc d1;
  d1.frames = {{{0x80u << 8, 0}}};
  AnimationSet s1(std::nullopt, ctn(d1));
  EXPECT_EQ(s1.partAt(0).x, -128);

  CtnDesc d2;
  d2.version = 2;
  // Version 2 keeps x in the low 16 bits, 0xFFFE being -2, and takes y from a second value.
  d2.frames = {{{31u << 27 | 255u << 19 | 7u << 16 | 0xFFFEu, -300}}};
  AnimationSet s2(std::nullopt, ctn(d2));
  auto q = s2.partAt(0);
  EXPECT_EQ(std::vector<int>({q.image, q.frame, q.transform, q.x, q.y}), std::vector<int>({31, 255, 7, -2, -300}));
}

TEST_F(AnimationSetTest, StepWordsAndDuration) {
  CtnDesc d;
  d.frames = {{}, {}, {}, {}};
  d.anims = {{3u << 24 | 10u}, {0x3FFu << 14}, {stepWord(0, 0, 0, 2), stepWord(1, 0, 0, 0), stepWord(2, 5, -7, 3)}};
  AnimationSet s(std::nullopt, ctn(d));
  auto a = s.stepAt(0);
  EXPECT_EQ(std::vector<int>({a.frame, a.dx, a.dy, a.ticks}), std::vector<int>({3, 0, 0, 10}));
  EXPECT_EQ(s.stepAt(1).dx, -1);
  // The third animation's ticks add up to 2 + 0 + 3; valid times are therefore 0 to 4, and -1 and
  // 5 give no step.
  EXPECT_EQ(s.duration(2), 5);
  std::vector<int> shown;
  for (int t = -1; t <= 5; ++t) shown.push_back(s.stepIndexAt(2, t));
  // Steps 2, 3, 4 of the file (the third animation); the 0-tick step never shows.
  EXPECT_EQ(shown, std::vector<int>({-1, 2, 2, 4, 4, 4, -1}));
  EXPECT_THROW(s.duration(3), IndexError);
}

TEST_F(AnimationSetTest, BindingFillsSlotsInOrderAndLogs) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 0, 0, 0, 0), 0}}};
  d.anims = {{stepWord(0, 0, 0, 1)}};
  d.images = {"x", "y", "x"};
  AnimationSet s(std::nullopt, ctn(d));
  s.setName("hero.ctn");
  EXPECT_FALSE(s.isReady());
  EXPECT_EQ(s.missingImageNames(), (std::vector<std::string>{"x", "y", "x"}));
  s.bindImageSet("x", paletteSet(1));
  EXPECT_EQ(out.lines().back(), "[NOTREADY] hero.ctn thieu #1 = y");
  s.bindImageSet("x", paletteSet(1));
  // By this third bind both x slots are taken, so the set matches no empty slot and the whole slot
  // list is logged.
  s.bindImageSet("x", paletteSet(1));
  auto lines = out.lines();
  EXPECT_EQ(lines[lines.size() - 2], "[SETIMG-MISS] name=x muon=[x(da co),y(trong),x(da co)]");
  EXPECT_FALSE(s.isReady());
  s.bindImageSet("y", paletteSet(1));
  EXPECT_EQ(out.lines().back(), "[READY] hero.ctn anims=1");
  EXPECT_TRUE(s.isReady());
  EXPECT_TRUE(s.missingImageNames().empty());
}

TEST_F(AnimationSetTest, FilesWithoutImagesOrGivenSetsAreReady) {
  CtnDesc d;
  d.frames = {{}};
  EXPECT_TRUE(AnimationSet(std::nullopt, ctn(d)).isReady());
  d.images = {"a"};
  EXPECT_TRUE(AnimationSet(AnimationSet::ImageSets{paletteSet(1)}, ctn(d)).isReady());
}

TEST_F(AnimationSetTest, DrawsPartsAndLogsBadSlots) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 1, 2, 5, -3), 0}, {v1Part(1, 0, 0, 0, 0), 0}, {v1Part(7, 0, 0, 0, 0), 0}}};
  d.anims = {{stepWord(0, 10, 20, 2)}};
  d.images = {"a", "b"};
  AnimationSet s(std::nullopt, ctn(d));
  s.setName("f.ctn");
  s.bindImageSet("a", paletteSet(2));
  test::RecordingDraws g;
  s.drawStep(g, 0, 1, 100, 100);
  // Only the first part is drawn, at 100 + 10 + 5 and 100 + 20 - 3. Slot 1 is empty (null=true)
  // and 7 is past the two slots (null=false).
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].x, 115);
  EXPECT_EQ(g.calls[0].y, 117);
  EXPECT_EQ(g.calls[0].transform, 2);
  auto lines = out.lines();
  EXPECT_EQ(lines[lines.size() - 2], "[DRAWBAD] file=f.ctn ver=1 imageID=1/2 iframe=0 ready=false null=true");
  EXPECT_EQ(lines.back(), "[DRAWBAD] file=f.ctn ver=1 imageID=7/2 iframe=0 ready=false null=false");
  for (int i = 0; i < 30; ++i) s.draw(g, 0, 0, 0);
  size_t bad = 0;
  for (const auto& l : out.lines()) bad += l.rfind("[DRAWBAD]", 0) == 0;
  // Two bad parts in each of 31 draws make 62, of which 40 are logged.
  EXPECT_EQ(bad, 40u);
  EXPECT_THROW(s.draw(g, 1, 0, 0), IndexError);
  s.drawStep(g, 0, 2, 0, 0);  // past the end
  EXPECT_EQ(g.calls.size(), 31u);
}

TEST_F(AnimationSetTest, OverrideWords) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 1, 0, 0, 0), 0}, {v1Part(1, 0, 0, 0, 0), 0}}};
  d.images = {"a", "b"};
  auto a = paletteSet(4), b = paletteSet(2), r0 = paletteSet(8), r1 = paletteSet(8);
  AnimationSet s(AnimationSet::ImageSets{a, b}, ctn(d));
  test::RecordingDraws g;
  // Puts word at frame 1 of slot 0, the frame the first part uses. The high half picks a
  // replacement set, -1 for none; the low half is added to the frame, and 0x8000 there hides the
  // part. Slot 1 has no table and draws unchanged.
  auto frameDrawn = [&](int32_t word, AnimationSet::ImageSets repl) {
    g.calls.clear();
    AnimationSet::Overrides o(2);
    o[0] = std::vector<int32_t>(4, static_cast<int32_t>(0xFFFF0000u));
    (*o[0])[1] = word;
    s.drawFrameWithOverrides(g, 0, 0, 0, o, repl);
    return g.calls;
  };
  EXPECT_EQ(frameDrawn(0x00018000, {r0, r1}).size(), 1u);  // hidden; slot b still drawn
  auto calls = frameDrawn(0x00010002, {r0, r1});
  ASSERT_EQ(calls.size(), 2u);
  // Frame 1 + 2 of replacement 1: palette frame 3 of r1.
  EXPECT_EQ(calls[0].image, r1->spriteSet()->imageAt(3));
  calls = frameDrawn(static_cast<int32_t>(0xFFFF0000u), {});
  EXPECT_EQ(calls[0].image, a->spriteSet()->imageAt(1));
  // A replacement index past the list, or naming no set, draws from the part's own slot.
  calls = frameDrawn(0x00050001, {r0});
  // The shift still applies after the fallback: frame 1 + 1 of the part's own set.
  EXPECT_EQ(calls[0].image, a->spriteSet()->imageAt(2));
  calls = frameDrawn(0x00000001, {nullptr});
  EXPECT_EQ(calls[0].image, a->spriteSet()->imageAt(2));
  // An override table shorter than the slots is an error.
  EXPECT_THROW(s.drawFrameWithOverrides(g, 0, 0, 0, AnimationSet::Overrides(1), {}), IndexError);
}

TEST_F(AnimationSetTest, BoundsUnionPartsAndSteps) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 0, 0, -2, -3), 0}, {v1Part(0, 0, 5, 10, 10), 0}}, {{v1Part(0, 0, 0, 0, 0), 0}}};
  d.anims = {{stepWord(0, 0, 0, 1), stepWord(1, 20, 0, 1)}};
  d.images = {"a"};
  AnimationSet s(AnimationSet::ImageSets{paletteSet(1, 4, 3)}, ctn(d));
  auto b = s.animationBounds(0);
  // The result is x, y, width, height. The second frame, shifted by 20, ends at x 24, so the width
  // is 24 + 2; the part at y 10 ends at 13 even with transform 5, so the height is 13 + 3.
  EXPECT_EQ(b, (std::array<int32_t, 4>{-2, -3, 26, 16}));
  int32_t target[4];
  s.copyBounds(target, 0);
  EXPECT_EQ(target[2], 26);
  EXPECT_THROW(s.animationBounds(1), IndexError);
}

TEST_F(AnimationSetTest, TruncatedFilesKeepWhatWasRead) {
  CtnDesc d;
  d.frames = {{{v1Part(0, 0, 0, 0, 0), 0}}, {{v1Part(0, 0, 0, 0, 0), 0}}};
  d.anims = {{stepWord(0, 0, 0, 1)}};
  d.images = {"a"};
  Bytes full = ctn(d);
  for (size_t cut = 1; cut < full.size(); ++cut) {
    AnimationSet s(std::nullopt, Bytes(full.begin(), full.begin() + cut));
    EXPECT_LE(s.frameCount(), 2);
  }
  // 255 parts claimed in a short file fail before they are reserved.
  AnimationSet s(std::nullopt, ByteWriter().u16(1 << 14 | 1).u8(255).bytes());
  EXPECT_EQ(s.frameCount(), 0);
}

}  // namespace
}  // namespace qxn::res
