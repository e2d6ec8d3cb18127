#include "res/sprite_set.h"

#include <gtest/gtest.h>

#include "core/draw_counters.h"
#include "gfx/image.h"
#include "platform/errors.h"
#include "res_test_util.h"
#include "support/heap_use.h"
#include "support/res_fixtures.h"

namespace qxn::res {
namespace {

using test::Bytes;
using test::PaletteImageDesc;
using test::PaletteZibDesc;

PaletteImageDesc image(int w, int h, std::vector<uint32_t> indices, bool gzipped = false) {
  PaletteImageDesc d;
  d.width = w;
  d.height = h;
  d.indices = std::move(indices);
  d.gzipped = gzipped;
  return d;
}

class SpriteSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpriteSet::resetLogCountersForTests();
    core::DrawCounters::reset();
  }
};

TEST_F(SpriteSetTest, VersionsAndIndexSizes) {
  for (uint8_t v : {uint8_t{0}, uint8_t{'J'}, uint8_t{'K'}}) {
    PaletteZibDesc d;
    d.versionByte = v;
    std::vector<uint32_t> palette(70000);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = 0xFF000000u | static_cast<uint32_t>(i);
    d.palettes = {palette};
    uint32_t big = v == 'K' ? 66000 : v == 'J' ? 300 : 200;
    d.images = {image(2, 1, {big, 1})};
    SpriteSet s(test::paletteZib(d));
    EXPECT_FALSE(s.isPngRebuild());
    EXPECT_EQ(s.version(), test::indexBytes(v));
    EXPECT_EQ(s.argbOf(0), (std::vector<int32_t>{static_cast<int32_t>(0xFF000000u | big), static_cast<int32_t>(0xFF000001u)}));
  }
}

TEST_F(SpriteSetTest, MagicFlags) {
  PaletteZibDesc d;
  d.flagE = true;
  d.palettes = {{1}};
  SpriteSet e(test::paletteZib(d));
  EXPECT_TRUE(e.flagE());
  // 'M' in byte 2 wins over a version letter in byte 1.
  test::RebuildZibDesc r;
  r.byte1 = 'K';
  r.frames = {{0, 0, 4, 4}};
  r.pngs = {test::pngGrid(4, 4)};
  SpriteSet m(test::rebuildZib(r));
  EXPECT_TRUE(m.isPngRebuild());
}

TEST_F(SpriteSetTest, PngRebuildLayout) {
  test::RebuildZibDesc r;
  r.frames = {{0, 0, 4, 3}, {0x4000 | 2, 1, 2, 2}};
  r.pngs = {test::pngGrid(4, 3), test::pngGrid(5, 6)};
  SpriteSet s(test::rebuildZib(r));
  ASSERT_EQ(s.rebuiltImages().size(), 2u);
  // The shared chunk is put back after IHDR, so both decode at their own size.
  EXPECT_EQ(s.rebuiltImages()[0]->getWidth(), 4);
  EXPECT_EQ(s.rebuiltImages()[1]->getHeight(), 6);
  EXPECT_EQ(s.frameTable(), (std::vector<int32_t>{0, 4 << 16 | 3, (0x4000 | 2) << 16 | 1, 2 << 16 | 2}));

  // An image shorter than its PNG header fails; a frame table that does not inflate fails.
  Bytes bytes = test::rebuildZib(r);
  Bytes noTable = {'Z', 0, 'M', 0, 3, 1, 2, 3};
  EXPECT_ANY_THROW(SpriteSet{noTable});
  test::RebuildZibDesc tiny;
  tiny.frames = {{0, 0, 1, 1}};
  tiny.pngs = {Bytes(33, 0)};
  EXPECT_NO_THROW(SpriteSet(test::rebuildZib(tiny)));
  // A truncated image is taken as far as it goes and decodes to the 1 x 1 placeholder.
  Bytes cut(bytes.begin(), bytes.end() - 20);
  SpriteSet truncated(cut);
  EXPECT_EQ(truncated.rebuiltImages()[1]->getWidth(), 1);
}

// Every image may point at one shared block of pixel data: the file's decoded pixels are capped in total, and
// images of the same bytes are decoded once.
TEST_F(SpriteSetTest, PngRebuildPixelsAreCappedPerFileAndSameImagesDecodeOnce) {
  {
    const Bytes hostile = test::sharedPixelsZib(16, 4096, 4096, true);
    ASSERT_LT(hostile.size(), 70000u);
    qxn::test::HeapUse heap;
    EXPECT_THROW(SpriteSet{hostile}, FormatError);
    if (qxn::test::HeapUse::watched()) {
      EXPECT_LT(heap.peakGrowth(), size_t{8} << 20);
    }
  }
  qxn::test::HeapUse heap;
  SpriteSet same(test::sharedPixelsZib(16, 1024, 1024, false));
  ASSERT_EQ(same.rebuiltImages().size(), 16u);
  EXPECT_EQ(same.rebuiltImages()[0]->getWidth(), 1024);
  for (const auto& image : same.rebuiltImages()) EXPECT_EQ(image, same.rebuiltImages()[0]);
  EXPECT_LT(heap.growth(), size_t{24} << 20);
  // Under the cap, distinct images all decode.
  SpriteSet distinct(test::sharedPixelsZib(3, 64, 32, true));
  ASSERT_EQ(distinct.rebuiltImages().size(), 3u);
  EXPECT_NE(distinct.rebuiltImages()[0], distinct.rebuiltImages()[2]);
  EXPECT_EQ(distinct.rebuiltImages()[2]->getHeight(), 32);
}

TEST_F(SpriteSetTest, PalettesImagesAndFrames) {
  PaletteZibDesc d;
  d.palettes = {{0xFF0000FFu, 0xFF00FF00u}, {0x80FFFFFFu, 0x00000000u}};
  PaletteImageDesc wide = image(0x0410, 1, std::vector<uint32_t>(16, 1));  // width field 0x0410: 16 pixels
  d.images = {image(1, 1, {0}), wide, image(2, 1, {0, 1}, true)};
  SpriteSet s(test::paletteZib(d));
  EXPECT_EQ(s.imageObjectCount(), 6);
  EXPECT_EQ(s.imageCount(), 3);
  EXPECT_EQ(s.paletteCount(), 2);
  EXPECT_EQ(s.imageWidth(1), 16);
  EXPECT_EQ(s.imageWidth(4), 16);  // frame 4: image 1 in palette 1
  EXPECT_EQ(s.argbOf(4)[0], 0);
  EXPECT_EQ(s.argbOf(1)[0], static_cast<int32_t>(0xFF00FF00u));
  // A gzipped image inflates on its first decode only: the second palette reads the kept inflated bytes.
  EXPECT_EQ(s.argbOf(2), (std::vector<int32_t>{static_cast<int32_t>(0xFF0000FFu), static_cast<int32_t>(0xFF00FF00u)}));
  EXPECT_EQ(s.argbOf(5), (std::vector<int32_t>{static_cast<int32_t>(0x80FFFFFFu), 0}));
  EXPECT_NE(s.imageAt(5), nullptr);
  EXPECT_EQ(s.imageAt(5), s.imageAt(5));
  EXPECT_THROW(s.imageAt(6), IndexError);
  EXPECT_THROW(s.imageAt(-1), IndexError);
  EXPECT_THROW(s.imageWidth(-1), IndexError);
  EXPECT_GE(core::DrawCounters::paletteDecodeCount.load(), 5);

  test::RecordingDraws g;
  test::CaptureOut out;
  s.draw(g, 6, 0, 0, 0, 20);
  EXPECT_TRUE(g.calls.empty());
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.lines()[0], "[X-ANH-RONG]  o=6 co=6");
  // Transform 0 draws the image; others draw its region; the anchor uses the swapped box for 4..7.
  s.draw(g, 4, 100, 100, 0, 1 | 2);
  s.draw(g, 4, 100, 100, 5, 8 | 32);
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[0].op, "image");
  EXPECT_EQ(g.calls[0].x, 92);
  EXPECT_EQ(g.calls[0].y, 100);
  EXPECT_EQ(g.calls[1].op, "region");
  EXPECT_EQ(g.calls[1].w, 16);
  EXPECT_EQ(g.calls[1].x, 99);
  EXPECT_EQ(g.calls[1].y, 84);
}

TEST_F(SpriteSetTest, DecodeFailuresAreMarkedAndLoggedOnce) {
  PaletteZibDesc d;
  d.palettes = {{1, 2}};
  PaletteImageDesc badGzip = image(2, 2, {});
  badGzip.gzipped = true;
  badGzip.rawData = Bytes{1, 2, 3};
  d.images = {image(1, 1, {5}), image(2, 2, {0}), badGzip};
  SpriteSet s(test::paletteZib(d), "ui.zib");
  test::CaptureOut out;
  EXPECT_EQ(s.imageAt(0), nullptr);  // index beyond the palette
  EXPECT_EQ(s.imageAt(1), nullptr);  // data too short
  EXPECT_EQ(s.imageAt(2), nullptr);  // not GZIP
  EXPECT_EQ(s.imageAt(0), nullptr);  // never retried
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("[X-ANH-LUOI] ui.zib o=0 ", 0), 0u) << lines[0];
  test::RecordingDraws g;
  s.draw(g, 1, 0, 0, 0, 20);
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(SpriteSetTest, DecompressionBombRefused) {
  PaletteZibDesc d;
  d.palettes = {{1}};
  PaletteImageDesc bomb = image(4, 4, {});
  bomb.gzipped = true;
  bomb.rawData = test::gzip(Bytes(16 << 20, 0));
  d.images = {bomb};
  SpriteSet s(test::paletteZib(d));
  test::CaptureOut out;
  EXPECT_EQ(s.imageAt(0), nullptr);
  EXPECT_EQ(out.lines().size(), 1u);
}

TEST_F(SpriteSetTest, MalformedFilesFail) {
  PaletteZibDesc d;
  d.palettes = {{1, 2, 3}};
  d.images = {image(2, 1, {0, 1})};
  Bytes good = test::paletteZib(d);
  for (size_t cut = 3; cut < good.size(); ++cut)
    EXPECT_ANY_THROW(SpriteSet(Bytes(good.begin(), good.begin() + cut))) << cut;
  // A negative palette size and a huge one fail before allocating.
  EXPECT_THROW(SpriteSet(test::ByteWriter().raw("ZZZ").u8(1).i32(-1).raw("PLTE").bytes()), FormatError);
  EXPECT_THROW(SpriteSet(test::ByteWriter().raw("ZZZ").u8(1).i32(0x7FFFFFFF).raw("PLTE").bytes()), EofError);
  // Width queries need images.
  SpriteSet none(test::ByteWriter().raw("ZZZ").u8(0).u8(0).bytes());
  EXPECT_THROW(none.imageWidth(0), ArithmeticError);
}

TEST_F(SpriteSetTest, PendingTransformsLeaveThePaletteAlone) {
  PaletteZibDesc d;
  d.palettes = {{static_cast<uint32_t>(0xFF102030u)}};
  d.images = {image(1, 1, {0})};
  SpriteSet s(test::paletteZib(d));
  s.setGrayscale();
  EXPECT_EQ(s.pendingTransform(), 5);
  EXPECT_EQ(s.argbOf(0)[0], static_cast<int32_t>(0xFF102030u));
  s.setBrighten(4);
  EXPECT_EQ(s.pendingTransform(), 1);
  EXPECT_EQ(s.transformOperand(), 4);
}

TEST(SpriteSetColours, BrightenAndDarken) {
  EXPECT_EQ(static_cast<uint32_t>(SpriteSet::brighten(static_cast<int32_t>(0x80FA0A10u), 3)), 0x80FF1319u);
  EXPECT_EQ(static_cast<uint32_t>(SpriteSet::darken(static_cast<int32_t>(0xFF050505u), 1)), 0xFF020202u);
  EXPECT_EQ(static_cast<uint32_t>(SpriteSet::darken(static_cast<int32_t>(0xFF050505u), 2)), 0xFF000000u);
}

}  // namespace
}  // namespace qxn::res
