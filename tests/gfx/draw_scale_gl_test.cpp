// Drawing under a draw scale, read back pixel by pixel: images, regions with transforms, RGB arrays, text and the
// clip, and the per-frame RGB pool never showing an earlier frame's pixels at a magnified edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "gfx/font.h"
#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gl_env.h"
#include "platform/gl_texture.h"

namespace qxn::gfx {
namespace {

using test::readAll;

class DrawScaleGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    FrameStats::resetForTests();
    GpuRenderer::beginFrame();
  }
  void TearDown() override {
    GpuRenderer::flush();
    GpuRenderer::beginFrame();
    ImageSurface::reclaimDead();
  }
};

// A picture of w x h blocks, each block 2 x 2 texels of one colour.
struct Blocks {
  int w, h;
  std::vector<int32_t> colours;  // w x h, row-major
  int32_t at(int x, int y) const { return colours[static_cast<size_t>(y * w + x)]; }
  std::vector<int32_t> texels() const {
    std::vector<int32_t> t(static_cast<size_t>(4 * w * h));
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) t[static_cast<size_t>(y * 2 * w + x)] = at(x / 2, y / 2);
    return t;
  }
  // The device profile's transforms on the blocks: a mirror first, then clockwise quarter turns.
  Blocks transformed(int transform) const {
    const bool mirror[8] = {false, true, true, false, true, false, false, true};
    const int turns[8] = {0, 2, 0, 2, 3, 1, 3, 1};
    Blocks o = *this;
    if (mirror[transform])
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) o.colours[static_cast<size_t>(y * w + x)] = at(w - 1 - x, y);
    for (int i = 0; i < turns[transform]; ++i) {
      Blocks t{o.h, o.w, std::vector<int32_t>(o.colours.size())};
      for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) t.colours[static_cast<size_t>(y * t.w + x)] = o.at(y, o.h - 1 - x);
      o = t;
    }
    return o;
  }
};

Blocks sample() {
  return {3, 2,
          {static_cast<int32_t>(0xFFFF0000), static_cast<int32_t>(0xFF00FF00), static_cast<int32_t>(0xFF0000FF),
           static_cast<int32_t>(0xFFFFFF00), static_cast<int32_t>(0xFF00FFFF), static_cast<int32_t>(0xFFFF00FF)}};
}

// Magnified by 2, a block covers 4 x 4 pixels. Its inner pixels sample only its own texels; so do the pixels on
// the picture's outer edge, which meet the image's border. Those are checked exactly, and everything outside the
// picture must stay clear.
void expectBlocksAt(const std::vector<int32_t>& px, int tw, int th, const Blocks& b, int x0, int y0) {
  int wrong = 0;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const int32_t got = px[static_cast<size_t>(y * tw + x)];
      const int rx = x - x0, ry = y - y0;
      if (rx < 0 || ry < 0 || rx >= 4 * b.w || ry >= 4 * b.h) {
        if (got != 0 && ++wrong < 6) ADD_FAILURE() << "outside " << x << "," << y << std::hex << " = " << got;
        continue;
      }
      const int bx = rx / 4, by = ry / 4, ox = rx % 4, oy = ry % 4;
      const bool exactX = ox == 1 || ox == 2 || (ox == 0 && bx == 0) || (ox == 3 && bx == b.w - 1);
      const bool exactY = oy == 1 || oy == 2 || (oy == 0 && by == 0) || (oy == 3 && by == b.h - 1);
      if (exactX && exactY && got != b.at(bx, by) && ++wrong < 6)
        ADD_FAILURE() << "pixel " << x << "," << y << std::hex << " = " << got << " want " << b.at(bx, by);
    }
  EXPECT_EQ(wrong, 0);
}

constexpr int kW = 32, kH = 24;

// Pixels of a fresh kW x kH image after drawing into it at scale 2.
std::vector<int32_t> drawnAtScale2(const std::function<void(Graphics&)>& f) {
  auto target = Image::createImage(kW, kH);
  auto g = target->getGraphics();
  g->setTargetScale(2, 1);
  f(*g);
  GpuRenderer::flush();
  auto px = readAll(*target->surface());
  g->setTargetScale(1, 1);
  return px;
}

TEST_F(DrawScaleGl, ImagesRegionsAndRgbArraysAreMagnifiedWithTheirEdges) {
  const Blocks b = sample();
  const std::vector<int32_t> texels = b.texels();
  auto image = Image::createRGBImage(texels, 2 * b.w, 2 * b.h, true);
  auto mutableImage = Image::createImage(2 * b.w, 2 * b.h);
  mutableImage->getGraphics()->drawRGB(texels, 0, 2 * b.w, 0, 0, 2 * b.w, 2 * b.h, true);
  GpuRenderer::flush();

  expectBlocksAt(drawnAtScale2([&](Graphics& g) { g.drawImage(image, 1, 2, 0); }), kW, kH, b, 2, 4);
  expectBlocksAt(drawnAtScale2([&](Graphics& g) { g.drawImage(mutableImage, 1, 2, 0); }), kW, kH, b, 2, 4);
  expectBlocksAt(drawnAtScale2([&](Graphics& g) { g.drawRGB(texels, 0, 2 * b.w, 1, 2, 2 * b.w, 2 * b.h, false); }),
                 kW, kH, b, 2, 4);
  for (int t : {2, 5, 6}) {
    SCOPED_TRACE(t);
    const Blocks want = b.transformed(t);
    // a rectangle drawn with a transform, and a view made with one and drawn whole
    expectBlocksAt(drawnAtScale2([&](Graphics& g) { g.drawRegion(image, 0, 0, 2 * b.w, 2 * b.h, t, 1, 2, 0); }),
                   kW, kH, want, 2, 4);
    auto view = Image::createImage(image, 0, 0, 2 * b.w, 2 * b.h, t);
    expectBlocksAt(drawnAtScale2([&](Graphics& g) { g.drawImage(view, 1, 2, 0); }), kW, kH, want, 2, 4);
  }
}

TEST_F(DrawScaleGl, TheClipIsInUnitsAndMagnifiedToo) {
  auto px = drawnAtScale2([](Graphics& g) {
    g.setColor(0xFFFFFF);
    g.setClip(3, 1, 5, 4);
    g.fillRect(0, 0, 100, 100);
    g.drawLine(0, 0, 15, 11);  // a diagonal outside the clip draws nothing outside it
  });
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const bool in = x >= 6 && x < 16 && y >= 2 && y < 10;
      if (px[static_cast<size_t>(y * kW + x)] != (in ? static_cast<int32_t>(0xFFFFFFFF) : 0)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DrawScaleGl, TextIsMagnifiedAroundTheSameInk) {
  struct Ink {
    int x0, y0, x1, y1;
    long lit;
  };
  auto drawText = [](int w, int h, int scale) {
    auto target = Image::createImage(w, h);
    auto g = target->getGraphics();
    g->setTargetScale(scale, 1);
    g->setColor(0xFF0000);
    g->drawString(u"HIg", 2, 1, 0);
    GpuRenderer::flush();
    g->setTargetScale(1, 1);
    auto px = readAll(*target->surface());
    Ink ink{w, h, -1, -1, 0};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (px[static_cast<size_t>(y * w + x)] != 0) {
          ink = {std::min(ink.x0, x), std::min(ink.y0, y), std::max(ink.x1, x), std::max(ink.y1, y), ink.lit + 1};
        }
    return ink;
  };
  const Ink one = drawText(60, 40, 1), two = drawText(120, 80, 2);
  ASSERT_GT(one.lit, 0);
  ASSERT_LT(one.y1, 39);  // the whole line fits
  // the magnified ink covers twice the box, give or take the half texel a linear sample reaches past an edge
  EXPECT_NEAR(two.x0, 2 * one.x0, 1);
  EXPECT_NEAR(two.y0, 2 * one.y0, 1);
  EXPECT_NEAR(two.x1, 2 * one.x1 + 1, 1);
  EXPECT_NEAR(two.y1, 2 * one.y1 + 1, 1);
  EXPECT_GE(two.lit, 4 * one.lit);
}

// A smaller drawRGB in a pool slot that an earlier frame filled larger: magnified, its right and bottom edges
// must meet its own edge colour, never the earlier frame's pixels.
TEST_F(DrawScaleGl, PooledRgbNeverShowsAnEarlierFramesPixels) {
  std::vector<int32_t> red(8 * 8, static_cast<int32_t>(0xFFFF0000)), green(4 * 2, static_cast<int32_t>(0xFF00FF00));
  auto target = Image::createImage(16, 16);
  auto g = target->getGraphics();
  g->setTargetScale(3, 2);
  g->drawRGB(red, 0, 8, 0, 0, 8, 8, false);
  GpuRenderer::flush();
  GpuRenderer::beginFrame();
  GpuRenderer::clearFrameBuffer(target->surface()->frameBuffer(), 0);
  g->drawRGB(green, 0, 4, 0, 0, 4, 2, false);
  GpuRenderer::flush();
  g->setTargetScale(1, 1);
  auto px = readAll(*target->surface());
  // 4 x 2 units at 1.5 cover pixels 0..5 x 0..2; the last column and row sample past the last texel centre
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x < 6 && y < 3;
      EXPECT_EQ(px[static_cast<size_t>(y * 16 + x)], in ? static_cast<int32_t>(0xFF00FF00) : 0) << x << "," << y;
    }
}

// After a full-screen drawRGB, a small one in the same pool slot uploads its own rectangle, not the slot's.
TEST_F(DrawScaleGl, PooledRgbUploadsOnlyTheRectangleItUses) {
  std::vector<int32_t> screen(1520 * 720, static_cast<int32_t>(0xFF102030)), small(4 * 4, -1);
  GpuRenderer::uploadRgb(screen, 0, 1520, 1520, 720, false);
  GpuRenderer::beginFrame();
  const int64_t before = platform::GlTexture::uploadedBytes();
  auto t = GpuRenderer::uploadRgb(small, 0, 4, 4, 4, false);
  EXPECT_EQ(t->width(), 1520);
  EXPECT_LE(platform::GlTexture::uploadedBytes() - before, 5 * 5 * 4);
}

}  // namespace
}  // namespace qxn::gfx
