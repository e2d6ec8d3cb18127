// The renderer on a real GLES context: clipping, texture coordinates, transforms, polygons, targets, pools.
#include <gtest/gtest.h>

#include <thread>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "gl_env.h"
#include "platform/errors.h"
#include "platform/gl_batch.h"
#include "platform/gl_framebuffer.h"
#include "platform/gl_texture.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;
using test::readAll;

// Each test binds a mutable ImageSurface as the render target, issues draws through GpuRenderer,
// then reads the pixels back and compares them as plain ARGB. Where pixels cannot show the
// difference, such as a draw that was dropped or a flush that was skipped, the tests compare
// FrameStats counters or the batch's render call count instead. The renderer's target, batch and
// counters are shared by the whole process, so the fixture resets the counters before a test and
// flushes after it.
class RendererGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    // Must come before the counter reset: reclaiming surfaces left over from an earlier test
    // changes tex and thuHoi, and SurfaceSizesAndReclaim expects exact values for both.
    ImageSurface::reclaimDead();
    FrameStats::resetForTests();
  }
  // A flush also unbinds the target, so the next test does not start with this one's surface still
  // bound.
  void TearDown() override { GpuRenderer::flush(); }
  // Clip edges in the order left, top, right, bottom; a million units lies far beyond any surface
  // here, so nothing is cut.
  const float full[4] = {0, 0, 1e6f, 1e6f};
};

// A texture whose texel (i, j) has a colour of its own, with the ARGB list for the checks.
struct Tex {
  int w, h;
  std::vector<int32_t> argb;
  std::shared_ptr<platform::GlTexture> t;
  Tex(int w_, int h_) : w(w_), h(h_) {
    // Red follows the column and green the row: texel (2, 1) gets red 90 and green 50. Alpha is
    // 255, so premultiplying changes nothing and the read-back can be compared exactly.
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) argb.push_back(static_cast<int32_t>(0xFF000000u | (i * 40 + 10) << 16 | (j * 40 + 10) << 8 | 0x33));
    t = GpuRenderer::createTexture(argb, w, h);
  }
  int32_t at(int i, int j) const { return argb[static_cast<size_t>(j * w + i)]; }
};

TEST_F(RendererGl, FillRectIsClippedExactlyAndPremultiplied) {
  auto s = ImageSurface::createMutable(8, 6);
  GpuRenderer::bindTarget(s);
  const float clip[4] = {2, 1, 6, 5};
  GpuRenderer::fillRect(0, 0, 8, 3, clip, GpuRenderer::packColor(static_cast<int32_t>(0xFF102030)));
  GpuRenderer::fillRect(0, 3, 8, 6, full, GpuRenderer::packColor(static_cast<int32_t>(0x80FF0000)));
  auto px = readAll(*s);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // The clip's right and bottom edges are exclusive. The first rectangle therefore survives
      // only at x 2 to 5 and y 1 to 2, and row 0 stays empty although the rectangle covers it.
      int32_t want = 0;
      if (y < 3 && x >= 2 && x < 6 && y >= 1) want = static_cast<int32_t>(0xFF102030);
      if (y >= 3) want = static_cast<int32_t>(0x80FF0000);  // 255 * 128 / 255 = 128, back to 255
      EXPECT_EQ(px[static_cast<size_t>(y * 8 + x)], want) << x << "," << y;
    }
  // Colour channels are scaled by alpha before packing: 0x40 is 64, and 64 * 128 / 255 rounds to
  // 32; 0x20 becomes 16 in the same way.
  EXPECT_EQ(GpuRenderer::packColor(static_cast<int32_t>(0x80FF4020)), platform::packRgba(128, 32, 16, 128));
}

TEST_F(RendererGl, QuadOutsideClipReachesNothing) {
  auto s = ImageSurface::createMutable(4, 4);
  GpuRenderer::bindTarget(s);
  // An unchanged counter shows that the quads were dropped before being counted, which blank
  // pixels alone would not prove.
  int lenh = FrameStats::lenh;
  const float clip[4] = {1, 1, 3, 3};
  GpuRenderer::fillRect(3, 0, 4, 4, clip, GpuRenderer::whitePacked());  // right of the clip
  GpuRenderer::fillRect(1, 1, 1, 3, clip, GpuRenderer::whitePacked());  // zero width
  EXPECT_EQ(FrameStats::lenh, lenh);
  for (int32_t p : readAll(*s)) EXPECT_EQ(p, 0);
}

TEST_F(RendererGl, ClippedQuadSamplesItsVisiblePart) {
  Tex tex(4, 1);
  auto s = ImageSurface::createMutable(4, 1);
  GpuRenderer::bindTarget(s);
  // The quad maps one texel to one pixel. Moving its left edge to 2 without advancing u as well
  // would squeeze all four texels into the two visible pixels.
  const float clip[4] = {2, 0, 4, 1};
  // u at the visible left edge is uStart + dudx * (clip[0] - x0): texels 2 and 3
  GpuRenderer::drawTextureRegion(*tex.t, 4, 1, false, 0, 0, 4, 1, 4, 1, 0, 0, 0, clip, GpuRenderer::whitePacked());
  auto px = readAll(*s);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], tex.at(2, 0));
  EXPECT_EQ(px[3], tex.at(3, 0));
}

// Where the device profile's transforms take destination pixel (dx, dy) from, for a w x h source.
std::pair<int, int> sourceOf(int t, int dx, int dy, int w, int h) {
  // Maps backwards, from destination to source, with (dx, dy) relative to the drawn box. Cases 4
  // to 7 swap the axes, so there dx runs below h and dy below w. For t = 5 and a 3 x 2 source,
  // destination (0, 0) comes from (0, 1), the lower left texel.
  switch (t) {
    case 1: return {dx, h - 1 - dy};          // MIRROR_ROT180
    case 2: return {w - 1 - dx, dy};          // MIRROR
    case 3: return {w - 1 - dx, h - 1 - dy};  // ROT180
    case 4: return {dy, dx};                  // MIRROR_ROT270
    case 5: return {dy, h - 1 - dx};          // ROT90
    case 6: return {w - 1 - dy, dx};          // ROT270
    case 7: return {w - 1 - dy, h - 1 - dx};  // MIRROR_ROT90
    default: return {dx, dy};
  }
}

TEST_F(RendererGl, EveryTransformFromTextureAndFromFramebuffer) {
  Tex tex(3, 2);
  // the same pixels in a mutable image, whose texture runs bottom-up
  auto img = ImageSurface::createMutable(3, 2);
  GpuRenderer::bindTarget(img);
  GpuRenderer::drawTextureRegion(*tex.t, 3, 2, false, 0, 0, 3, 2, 3, 2, 0, 0, 0, full, GpuRenderer::whitePacked());
  // Sends the quad to img and unbinds it, so its pixels are complete before it serves as a source
  // below.
  GpuRenderer::flush();
  for (bool fromImage : {false, true}) {
    for (int t = 0; t < 9; ++t) {
      // Drawn at (1, 1), both the 3 x 2 box and the swapped 2 x 3 box leave an empty border on all
      // four sides, so a box that is shifted or too large shows up.
      auto s = ImageSurface::createMutable(5, 5);
      GpuRenderer::bindTarget(s);
      // The boolean after the source size tells the renderer that the rows run bottom-up. With it
      // set for img, both sources must produce identical pixels.
      if (fromImage)
        GpuRenderer::drawTextureRegion(*img->texture(), 3, 2, true, 0, 0, 3, 2, 3, 2, t, 1, 1, full,
                                       GpuRenderer::whitePacked());
      else
        GpuRenderer::drawTextureRegion(*tex.t, 3, 2, false, 0, 0, 3, 2, 3, 2, t, 1, 1, full,
                                       GpuRenderer::whitePacked());
      auto px = readAll(*s);
      int tt = t > 7 ? 0 : t;  // an unknown transform draws as 0
      int bw = tt < 4 ? 3 : 2, bh = tt < 4 ? 2 : 3;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
          int32_t want = 0;
          if (x >= 1 && y >= 1 && x < 1 + bw && y < 1 + bh) {
            auto [sx, sy] = sourceOf(tt, x - 1, y - 1, 3, 2);
            want = tex.at(sx, sy);
          }
          EXPECT_EQ(px[static_cast<size_t>(y * 5 + x)], want) << "t=" << t << " img=" << fromImage << " " << x << "," << y;
        }
    }
  }
}

TEST_F(RendererGl, ScaledSourceRegionAndTransformFiveBox) {
  // transform 5 of a 10 x 20 source drawn at 10 x 20 covers a 20 x 10 box
  Tex tex(10, 20);
  auto s = ImageSurface::createMutable(30, 30);
  GpuRenderer::bindTarget(s);
  GpuRenderer::drawTextureRegion(*tex.t, 10, 20, false, 0, 0, 10, 20, 10, 20, 5, 0, 0, full, GpuRenderer::whitePacked());
  auto px = readAll(*s);
  // Every texel is opaque, so a nonzero pixel means covered. 200 covered pixels, all inside a 20 x
  // 10 area, leave no room for a hole.
  int covered = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if (px[static_cast<size_t>(y * 30 + x)] != 0) {
        ++covered;
        EXPECT_LT(x, 20);
        EXPECT_LT(y, 10);
      }
  EXPECT_EQ(covered, 200);
}

TEST_F(RendererGl, PolygonCountsAndClipping) {
  auto s = ImageSurface::createMutable(10, 10);
  GpuRenderer::bindTarget(s);
  float two[4] = {0, 0, 9, 9};
  // 258 floats make 129 points, one more than the largest polygon filled in the jagged test below.
  std::vector<float> many(258, 5.0f);
  int lenh = FrameStats::lenh;
  GpuRenderer::fillPolygon(two, 2, full, GpuRenderer::whitePacked());
  GpuRenderer::fillPolygon(many.data(), 129, full, GpuRenderer::whitePacked());
  EXPECT_EQ(FrameStats::lenh, lenh);
  // a right triangle with one vertex left of the clip becomes a quadrilateral: two fan triangles, one count
  const float clip[4] = {2, 0, 10, 10};
  // The hypotenuse from (-4, 0) to (10, 10) crosses x = 2 at y = 6 * 10 / 14, about 4.3, which
  // gives the corners (2, 0), (10, 0), (10, 10) and (2, 4.3).
  float tri[6] = {-4, 0, 10, 0, 10, 10};
  int doiTex = FrameStats::doiTex;
  GpuRenderer::fillPolygon(tri, 3, clip, GpuRenderer::whitePacked());
  EXPECT_EQ(FrameStats::lenh, lenh + 1);
  EXPECT_EQ(FrameStats::doiTex, doiTex);
  auto px = readAll(*s);
  EXPECT_EQ(px[0 * 10 + 1], 0);                                // left of the clip
  EXPECT_EQ(px[0 * 10 + 2], static_cast<int32_t>(0xFFFFFFFF));  // just inside it, top row
  EXPECT_EQ(px[9 * 10 + 9], static_cast<int32_t>(0xFFFFFFFF));  // lower right corner
  EXPECT_EQ(px[9 * 10 + 3], 0);                                // below the hypotenuse
}

TEST_F(RendererGl, ClipPassKeepsEveryCrossingOfAJaggedPolygon) {
  // 128 points alternating across x = 0: each pass may yield more points than it was given
  std::vector<float> src;
  for (int i = 0; i < 128; ++i) {
    src.push_back(i % 2 ? 1.0f : -1.0f);
    src.push_back(static_cast<float>(i));
  }
  std::vector<float> dst;
  int k = GpuRenderer::clipPolygon(src, 128, dst, 0, 0.0f, true);
  // The 64 points at x = 1 are kept, and each of the 128 edges, including the closing one, adds a
  // crossing at x = 0. A buffer sized for the input's 128 points would be too small for the 192
  // that result.
  EXPECT_EQ(k, 64 + 128);
  ASSERT_EQ(dst.size(), static_cast<size_t>(2 * k));
  for (int i = 0; i < k; ++i) EXPECT_GE(dst[static_cast<size_t>(2 * i)], 0.0f);
  // and filling it draws without reading or writing past any buffer
  auto s = ImageSurface::createMutable(4, 130);
  GpuRenderer::bindTarget(s);
  // The left edge at 0 makes fillPolygon perform the same growing cut internally.
  const float clip[4] = {0, 0, 4, 130};
  GpuRenderer::fillPolygon(src.data(), 128, clip, GpuRenderer::whitePacked());
}

TEST_F(RendererGl, BindingFlushesOnlyOnChange) {
  auto a = ImageSurface::createMutable(4, 4);
  auto b = ImageSurface::createMutable(4, 4);
  GpuRenderer::bindTarget(a);
  GpuRenderer::fillRect(0, 0, 1, 1, full, GpuRenderer::whitePacked());
  int64_t calls = GpuRenderer::batch().renderCalls();
  GpuRenderer::bindTarget(a);
  // Rebinding the current target keeps the batch open, so repeated binds cost no draw call.
  EXPECT_EQ(GpuRenderer::batch().renderCalls(), calls);
  EXPECT_TRUE(GpuRenderer::isBound(a.get()));
  GpuRenderer::bindTarget(b);
  // The pending rectangle has to go out before the switch, or it would land in b; the last check
  // finds it in a.
  EXPECT_EQ(GpuRenderer::batch().renderCalls(), calls + 1);
  EXPECT_FALSE(GpuRenderer::isBound(a.get()));
  GpuRenderer::flush();
  EXPECT_FALSE(GpuRenderer::isBound(b.get()));
  EXPECT_EQ(readAll(*a)[0], static_cast<int32_t>(0xFFFFFFFF));
}

TEST_F(RendererGl, BindingOffTheGlThreadIsRefusedAndCounted) {
  auto s = ImageSurface::createMutable(4, 4);
  std::string message;
  std::thread other([&] {
    // The exception has to be caught inside the thread, since one that escapes a std::thread
    // terminates the process. The join makes the message safe to read afterwards.
    try {
      GpuRenderer::bindTarget(s);
    } catch (const StateError& e) {
      message = e.what();
    }
  });
  other.join();
  // The two fixed parts are matched separately, leaving the text between them open.
  EXPECT_NE(message.find("Gpu: ve tu luong "), std::string::npos);
  EXPECT_NE(message.find(" — chi duoc goi tren luong GL. Tren iOS dieu nay lam CHET app."), std::string::npos);
  EXPECT_EQ(FrameStats::ngoaiLuong, 1);
}

TEST_F(RendererGl, TargetScaleMakesUnitsCoverMorePixels) {
  auto s = ImageSurface::createMutable(8, 8);
  // At scale 2 the 2 x 1 unit rectangle below covers 4 x 2 pixels.
  GpuRenderer::setTargetScale(s, 2.0f);
  GpuRenderer::bindTarget(s);
  GpuRenderer::fillRect(0, 0, 2, 1, full, GpuRenderer::whitePacked());
  auto px = readAll(*s);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(px[static_cast<size_t>(y * 8 + x)], (x < 4 && y < 2) ? static_cast<int32_t>(0xFFFFFFFF) : 0) << x << "," << y;
  // naming another surface returns this one to scale 1 at its next binding
  auto other = ImageSurface::createMutable(2, 2);
  GpuRenderer::setTargetScale(other, 3.0f);
  GpuRenderer::bindTarget(s);
  // At scale 2 this rectangle would start at pixel 14, outside the surface, so a white pixel 63,
  // which is (7, 7), proves the scale is back to 1.
  GpuRenderer::fillRect(7, 7, 8, 8, full, GpuRenderer::whitePacked());
  EXPECT_EQ(readAll(*s)[63], static_cast<int32_t>(0xFFFFFFFF));
  // The scale is renderer state that outlives the test, so it is put back to 1.
  GpuRenderer::setTargetScale(other, 1.0f);
}

TEST_F(RendererGl, RgbPoolReusesSlotsPerFrame) {
  std::vector<int32_t> big(300 * 200, static_cast<int32_t>(0xFF00FF00)), small(100 * 100, static_cast<int32_t>(0x80FFFFFF));
  GpuRenderer::beginFrame();
  auto t0 = GpuRenderer::uploadRgb(big, 0, 300, 300, 200, false);
  auto t1 = GpuRenderer::uploadRgb(small, 0, 100, 100, 100, true);
  // Uploads within one frame need separate textures, because the second would otherwise overwrite
  // pixels that an unflushed draw may still sample.
  EXPECT_NE(t0.get(), t1.get());
  GpuRenderer::beginFrame();
  auto again = GpuRenderer::uploadRgb(small, 0, 100, 100, 100, true);
  EXPECT_EQ(again.get(), t0.get());
  // The reused slot keeps its larger size, so texture coordinates must be worked out from the
  // texture's width, not from the 100 pixel image.
  EXPECT_EQ(again->width(), 300);
  EXPECT_EQ(FrameStats::drawRgb, 3);
  EXPECT_EQ(FrameStats::taiLen, 3);
  // a read outside the array uploads nothing
  EXPECT_THROW(GpuRenderer::uploadRgb(small, 50, 100, 100, 100, true), IndexError);
  EXPECT_EQ(FrameStats::drawRgb, 3);
  EXPECT_THROW(GpuRenderer::createTexture(small, 101, 100), IndexError);
  GpuRenderer::beginFrame();
}

TEST_F(RendererGl, ReadBackUnpremultipliesAndClearsTranslucent) {
  auto s = ImageSurface::createMutable(2, 1);
  GpuRenderer::clearFrameBuffer(s->frameBuffer(), static_cast<int32_t>(0x80C08040));
  auto px = readAll(*s);
  uint32_t p = static_cast<uint32_t>(px[0]);
  EXPECT_EQ(p >> 24, 0x80u);
  // Premultiplied 8-bit storage loses precision: 0xC0 is 192, is stored as about 96 at alpha 128,
  // and comes back as about 191, hence the tolerance of 2.
  for (int shift : {16, 8, 0}) EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), static_cast<int>((0xC08040u >> shift) & 0xFF), 2);
  EXPECT_EQ(ImageSurface::unpremultiply(0, 200, 100, 50), 0);
  EXPECT_EQ(ImageSurface::unpremultiply(255, 1, 2, 3), static_cast<int32_t>(0xFF010203));
  // 20 * 255 / 10 is 510 and gets capped, while 5 * 255 / 10 is 127.5 and is cut to 0x7F.
  EXPECT_EQ(ImageSurface::unpremultiply(10, 20, 5, 0), static_cast<int32_t>(0x0AFF7F00));  // capped at 255
  std::vector<int32_t> tooSmall(1);
  EXPECT_THROW(s->readPixels(tooSmall, 0, 2, 0, 0, 2, 1), IndexError);
  // Here the array is large enough, but columns 1 and 2 are requested from a surface 2 wide.
  EXPECT_THROW(s->readPixels(px, 0, 2, 1, 0, 2, 1), IndexError);
}

TEST_F(RendererGl, SurfaceSizesAndReclaim) {
  auto thin = ImageSurface::createMutable(0, 5);
  EXPECT_EQ(thin->width(), 1);
  EXPECT_EQ(thin->height(), 5);
  EXPECT_THROW(ImageSurface::createMutable(8193, 1), ArgumentError);
  // The GL objects are created on this first request, not by createMutable.
  thin->frameBuffer();
  EXPECT_EQ(FrameStats::tex, 1);
  thin.reset();
  EXPECT_EQ(FrameStats::tex, 1);  // freed on the GL thread by the reclaim, not by the last release
  ImageSurface::reclaimDead();
  EXPECT_EQ(FrameStats::tex, 0);
  EXPECT_EQ(FrameStats::thuHoi, 1);
  // a surface that never drew has nothing to free
  ImageSurface::createMutable(3, 3).reset();
  ImageSurface::reclaimDead();
  EXPECT_EQ(FrameStats::thuHoi, 1);
}

TEST_F(RendererGl, SourceThatIsTheBoundTargetIsFlushedFirst) {
  auto s = ImageSurface::createMutable(2, 2);
  GpuRenderer::bindTarget(s);
  GpuRenderer::fillRect(0, 0, 2, 2, full, GpuRenderer::whitePacked());
  // GL leaves sampling a texture undefined while it is being rendered to, so asking for the bound
  // target's texture first flushes the pending draws and unbinds it.
  s->texture();
  EXPECT_EQ(FrameStats::nguonLaDich, 1);
  EXPECT_FALSE(GpuRenderer::isBound(s.get()));
}

}  // namespace
}  // namespace qxn::gfx
