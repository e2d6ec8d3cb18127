// Image surfaces of every kind on a real GLES context: upload into the atlas or an own texture and read back,
// region views and their snapshots, and the reclaim of dropped surfaces on the GL thread.
#include <gtest/gtest.h>

#include <thread>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/texture_atlas.h"
#include "gl_env.h"
#include "platform/errors.h"
#include "platform/gl_texture.h"
#include "platform/properties.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;
using test::readAll;

class SurfaceGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    platform::ProcessProperties::reset();
    TextureAtlas::resetForTests();
    FrameStats::resetForTests();
  }
  void TearDown() override {
    GpuRenderer::flush();
    ImageSurface::reclaimDead();
    platform::ProcessProperties::reset();
    TextureAtlas::resetForTests();
    GpuRenderer::setClassifyTextures(false);
  }
};

// Opaque pixels that differ in every texel, plus a few translucent and transparent ones.
std::vector<int32_t> pattern(int w, int h) {
  std::vector<int32_t> px;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) px.push_back(static_cast<int32_t>(0xFF000000u | (i * 37 % 256) << 16 | (j * 53 % 256) << 8 | ((i + j) * 11 % 256)));
  px[1] = 0;                                    // transparent
  px[2] = static_cast<int32_t>(0x00FF00FFu);    // alpha 0 with colour: reads 0
  px[3] = static_cast<int32_t>(0x80FF8040u);    // half transparent
  return px;
}

// What a pixel reads as after premultiplying on the way in and un-premultiplying on the way out.
int32_t roundTrip(int32_t p) {
  auto u = static_cast<uint32_t>(p);
  int a = static_cast<int>(u >> 24);
  auto pre = [a](uint32_t c) { return static_cast<int>(c * static_cast<uint32_t>(a) / 255); };
  return ImageSurface::unpremultiply(a, pre((u >> 16) & 0xFF), pre((u >> 8) & 0xFF), pre(u & 0xFF));
}

TEST_F(SurfaceGl, UploadAndReadBackThroughAtlasAndOwnTexture) {
  struct Case {
    int w, h;
    bool atlasOff;
    bool packed;
  };
  for (Case c : {Case{6, 5, false, true}, Case{513, 3, false, false}, Case{6, 5, true, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.atlasOff ? " atlas off" : ""));
    if (c.atlasOff) platform::ProcessProperties::set("qxn.khongatlas", "");
    ImageSurface::reclaimDead();
    TextureAtlas::resetForTests();
    FrameStats::resetForTests();
    GpuRenderer::setClassifyTextures(true);
    auto src = pattern(c.w, c.h);
    auto s = ImageSurface::fromRgb(src, 0, c.w, c.w, c.h, true);
    std::vector<int32_t> want;
    for (int32_t p : src) want.push_back(roundTrip(p));
    // before the first draw the pixels are read from CPU memory
    EXPECT_TRUE(s->hasPixmap());
    EXPECT_EQ(readAll(*s), want);
    EXPECT_EQ(FrameStats::docLai, 0);

    auto tex = s->texture();
    EXPECT_FALSE(s->hasPixmap());
    EXPECT_EQ(FrameStats::taiLen, 1);
    EXPECT_EQ(s->atlasPage() != nullptr, c.packed);
    EXPECT_EQ(TextureAtlas::liveSlots(), c.packed ? 1 : 0);
    EXPECT_EQ(FrameStats::tex, 1);  // the page or the own texture
    if (c.packed) {
      EXPECT_EQ(tex->width(), 1024);
      EXPECT_EQ(s->atlasX(), 1);
      EXPECT_EQ(s->atlasY(), 1);
    }
    EXPECT_EQ(s->texture(), tex);  // uploaded once
    EXPECT_EQ(FrameStats::taiLen, 1);

    // after the upload through the GPU
    EXPECT_EQ(readAll(*s), want);
    EXPECT_EQ(FrameStats::docLai, 1);
    std::vector<int32_t> part(4, 7);
    s->readPixels(part, 1, 2, 2, 1, 1, 2);  // offset 1, scan length 2
    EXPECT_EQ(part, (std::vector<int32_t>{7, want[static_cast<size_t>(c.w + 2)], 7, want[static_cast<size_t>(2 * c.w + 2)]}));
    EXPECT_EQ(FrameStats::tex, 1);  // the read-back target is gone at once
    GpuRenderer::switchesByTag().clear();
    auto target = ImageSurface::createMutable(2, 2);
    Graphics gt(target);
    auto other = ImageSurface::createMutable(1, 1);
    gt.drawSurfaceRegion(*other, 0, 0, 1, 1, 0, 0, 0);  // another texture first, so that the surface's counts as a switch
    gt.drawSurfaceRegion(*s, 0, 0, 2, 2, 0, 0, 0);
    GpuRenderer::flush();
    EXPECT_EQ(GpuRenderer::switchesByTag().count(c.packed ? "atlas" : "anh>512"), 1u);
    platform::ProcessProperties::reset();
  }
}

TEST_F(SurfaceGl, PackedNeighboursDoNotBleedUnderLinearFiltering) {
  // two solid images side by side in one page, each drawn scaled up: the border keeps the other's colour out
  std::vector<int32_t> red(4, static_cast<int32_t>(0xFFFF0000)), blue(4, static_cast<int32_t>(0xFF0000FF));
  auto a = ImageSurface::fromRgb(red, 0, 2, 2, 2, true);
  auto b = ImageSurface::fromRgb(blue, 0, 2, 2, 2, true);
  a->texture();
  b->texture();
  ASSERT_EQ(a->atlasPage(), b->atlasPage());
  EXPECT_EQ(b->atlasX(), a->atlasX() + 4);
  auto target = ImageSurface::createMutable(16, 16);
  GpuRenderer::bindTarget(target);
  const float clip[4] = {0, 0, 16, 16};
  auto tex = a->texture();
  GpuRenderer::drawTextureRegion(*tex, 1024, 1024, false, static_cast<float>(a->atlasX()), static_cast<float>(a->atlasY()), 2, 2,
                                 16, 16, 0, 0, 0, clip, GpuRenderer::whitePacked());
  for (int32_t p : readAll(*target)) ASSERT_EQ(p, static_cast<int32_t>(0xFFFF0000));
}

TEST_F(SurfaceGl, CreationChecksSizesAndIndices) {
  std::vector<int32_t> px(12, static_cast<int32_t>(0xFF112233));
  EXPECT_THROW(ImageSurface::fromRgb(px, 1, 4, 4, 3, true), IndexError);   // last row runs past the end
  EXPECT_THROW(ImageSurface::fromRgb(px, -1, 4, 4, 3, true), IndexError);
  EXPECT_THROW(ImageSurface::fromRgb(px, 8, -4, 4, 4, true), IndexError);  // upward rows leave the front
  EXPECT_NO_THROW(ImageSurface::fromRgb(px, 8, -4, 4, 3, true));
  EXPECT_THROW(ImageSurface::fromRgb(px, 0, 0, 9000, 1, true), ArgumentError);  // refused before allocation
  EXPECT_THROW(ImageSurface::fromRgb(px, 0, 0, 5000, 5000, true), ArgumentError);
  // a zero size is a 1 x 1 surface that reads nothing
  auto empty = ImageSurface::fromRgb({}, 0, 0, 0, 7, true);
  EXPECT_EQ(empty->width(), 1);
  EXPECT_EQ(empty->height(), 7);
  // processAlpha off: alpha 0 and red 255 is opaque red
  std::vector<int32_t> one{static_cast<int32_t>(0x00FF0000)};
  EXPECT_EQ(readAll(*ImageSurface::fromRgb(one, 0, 1, 1, 1, false))[0], static_cast<int32_t>(0xFFFF0000));

  platform::Pixmap bad(2, 2);
  bad.pixels.resize(3);
  EXPECT_THROW(ImageSurface::fromPixmap(bad), ArgumentError);
  platform::Pixmap pm(2, 1);
  pm.pixels = {200, 100, 50, 128, 9, 9, 9, 0};
  auto s = ImageSurface::fromPixmap(pm);
  auto got = readAll(*s);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(static_cast<uint32_t>(got[0]) >> 24, 128u);
  EXPECT_THROW(s->frameBuffer(), StateError);
  EXPECT_THROW(ImageSurface::regionOf(s, 0, 0, 1, 1, 0, 9000, 1), ArgumentError);
}

TEST_F(SurfaceGl, DroppedSurfacesAreFreedAtTheNextReclaimOnly) {
  std::vector<int32_t> px(16, static_cast<int32_t>(0xFF336699));
  auto packed = ImageSurface::fromRgb(px, 0, 4, 4, 4, true);
  auto own = ImageSurface::fromRgb(std::vector<int32_t>(600, 0), 0, 600, 600, 1, true);
  auto target = ImageSurface::createMutable(4, 4);
  auto neverDrawn = ImageSurface::fromRgb(px, 0, 4, 4, 4, true);
  packed->texture();
  own->texture();
  target->frameBuffer();
  ASSERT_EQ(FrameStats::tex, 3);  // atlas page, own texture, framebuffer
  ASSERT_EQ(TextureAtlas::liveSlots(), 1);

  // a draw still queued for the GL thread keeps its image alive
  std::thread game([held = packed] { GpuRenderer::post([held] { EXPECT_EQ(held->width(), 4); }); });
  game.join();
  packed.reset();
  own.reset();
  target.reset();
  neverDrawn.reset();
  EXPECT_EQ(FrameStats::tex, 3);  // nothing is freed by the release itself
  EXPECT_EQ(ImageSurface::pendingDead(), 3u);
  ImageSurface::reclaimDead();
  EXPECT_EQ(FrameStats::thuHoi, 2);   // own texture and framebuffer
  EXPECT_EQ(FrameStats::pixmap, 1);   // the surface that was never drawn
  EXPECT_EQ(FrameStats::tex, 1);      // the page is the current one: it stays
  EXPECT_EQ(TextureAtlas::liveSlots(), 1);

  GpuRenderer::runQueuedTasks();      // the queued draw ran and let go
  EXPECT_EQ(TextureAtlas::liveSlots(), 1);
  ImageSurface::reclaimDead();
  EXPECT_EQ(TextureAtlas::liveSlots(), 0);
  EXPECT_EQ(FrameStats::thuHoi, 3);
  EXPECT_EQ(ImageSurface::pendingDead(), 0u);
}

TEST_F(SurfaceGl, RegionViewsDrawFromTheirParentOrTheirSnapshot) {
  // a 3 x 2 parent, a region of its right 2 x 2 turned by ROT90, and a region of that region
  std::vector<int32_t> src;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) src.push_back(static_cast<int32_t>(0xFF000000u | (i * 80 + 20) << 16 | (j * 90 + 30) << 8));
  auto parent = ImageSurface::fromRgb(src, 0, 3, 3, 2, true);
  auto region = ImageSurface::regionOf(parent, 1, 0, 2, 2, 5, 2, 2);
  EXPECT_TRUE(region->isRegion());
  EXPECT_THROW(region->texture(), StateError);
  auto at = [&](int i, int j) { return src[static_cast<size_t>(j * 3 + i)]; };
  // ROT90: destination (dx, dy) comes from (dy, h - 1 - dx) of the 2 x 2 rectangle
  const std::vector<int32_t> rotated = {at(1, 1), at(1, 0), at(2, 1), at(2, 0)};

  auto target = ImageSurface::createMutable(2, 2);
  Graphics g(target);
  g.drawSurfaceRegion(*region, 0, 0, 2, 2, 0, 0, 0);  // whole and untransformed: straight from the parent
  GpuRenderer::flush();
  EXPECT_EQ(readAll(*target), rotated);
  EXPECT_EQ(FrameStats::hienThuc, 0);

  // a partial draw goes through a snapshot, made once
  auto one = ImageSurface::createMutable(1, 1);
  Graphics g1(one);
  g1.drawSurfaceRegion(*region, 1, 1, 1, 1, 0, 0, 0);
  g1.drawSurfaceRegion(*region, 1, 1, 1, 1, 0, 0, 0);
  GpuRenderer::flush();
  EXPECT_EQ(readAll(*one)[0], rotated[3]);
  EXPECT_EQ(FrameStats::hienThuc, 1);

  auto inner = ImageSurface::regionOf(region, 0, 1, 2, 1, 0, 2, 1);  // region of a region: its bottom row
  std::vector<int32_t> row(2);
  inner->readPixels(row, 0, 2, 0, 0, 2, 1);
  EXPECT_EQ(row, (std::vector<int32_t>{rotated[2], rotated[3]}));

  // drawing a surface into itself, directly or through a region of it, is refused
  auto self = ImageSurface::regionOf(target, 0, 0, 2, 2, 0, 2, 2);
  EXPECT_THROW(g.drawSurfaceRegion(*target, 0, 0, 1, 1, 0, 0, 0), ArgumentError);
  EXPECT_THROW(g.drawSurfaceRegion(*self, 0, 0, 2, 2, 0, 0, 0), ArgumentError);

  // a region keeps its parent alive; both go at one reclaim
  parent.reset();
  region.reset();
  inner.reset();
  ImageSurface::reclaimDead();
  EXPECT_EQ(ImageSurface::pendingDead(), 0u);
}

}  // namespace
}  // namespace qxn::gfx
