// Drawing utilities on a real GLES context: translucent fills blend the same by rows and by strips, scaled and
// colour-shifted copies hold the right pixels, and the texture registry draws its rotated squares on the GL thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gfx/image_texture_registry.h"
#include "platform/clock.h"
#include "support/recording_graphics.h"

namespace qxn::gfx {
namespace {

// Checks the drawing helpers by reading pixels back from GL surfaces and by looking at the calls a
// recording Graphics notes. The tests run on the GL thread: their draws reach the surface by the
// flush, while a draw from another thread waits for runQueuedTasks. DrawUtil, the texture
// registry, the clock, the screen's Graphics and the screen width are shared by the process, so
// the fixture sets or clears them around each test.
constexpr int W = 64, H = 48;

// The mask is needed because an opaque pixel is a negative int32_t: 0xFFFF0000 shifted right by 16
// is 0xFFFFFFFF, and only the mask brings it to 255.
int red(int32_t p) { return (p >> 16) & 0xFF; }
int green(int32_t p) { return (p >> 8) & 0xFF; }
int blue(int32_t p) { return p & 0xFF; }

class DrawUtilGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    DrawUtil::resetForTests();
    ImageTextureRegistry::resetForTests();
    core::ScreenSize::width = W;
  }
  void TearDown() override {
    // The screen slot is emptied before the queues are run out, so a leftover task that looks
    // there no longer finds the test's own target.
    Graphics::setScreenGraphics(nullptr);
    GpuRenderer::flush();
    GpuRenderer::runQueuedTasks();
    DrawUtil::resetForTests();
    ImageTextureRegistry::resetForTests();
    platform::Clock::reset();
    core::ScreenSize::width = 0;
  }
  std::shared_ptr<platform::ManualClock> clock;
};

// A new white surface each time keeps one blend from adding to another. The caller does not choose
// between rows and strips here: that depends on whether DrawUtil already has a strip for the
// colour. The flush must come before the pixels are read.
std::vector<int32_t> fillOverWhite(int32_t argb) {
  auto surface = ImageSurface::createMutable(W, H);
  Graphics g(surface);
  g.setColor(0xFFFFFF);
  g.fillRect(0, 0, W, H);
  DrawUtil::fillTranslucentRect(g, argb, 4, 6, 20, 37);
  GpuRenderer::flush();
  return test::readAll(*surface);
}

TEST_F(DrawUtilGl, HalfRedOverWhiteBlendsAlikeByRowsAndByStrips) {
  const int32_t colour = static_cast<int32_t>(0x80FF0000u);
  std::vector<int32_t> byRows = fillOverWhite(colour);
  // The strip need not exist at the first request, so it is asked for up to 40 times with the
  // clock moved 16 ms between tries, 640 ms at most. The row fill is done before this, because a
  // ready strip would change how it is drawn.
  for (int i = 0; i < 40 && !DrawUtil::translucentStrip(colour, W); ++i) clock->advanceMillis(16);
  ASSERT_NE(DrawUtil::translucentStrip(colour, W), nullptr);
  std::vector<int32_t> byStrips = fillOverWhite(colour);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      int32_t p = byRows[static_cast<size_t>(y * W + x)];
      bool inside = x >= 4 && x < 24 && y >= 6 && y < 43;
      if (inside) {
        EXPECT_EQ(red(p), 255) << x << "," << y;
        // Alpha 0x80 is 128 of 255. Over white, red stays at 128 + 127 = 255, while green and blue
        // keep only the 127 of the white; the tolerance of 1 is for rounding.
        EXPECT_NEAR(green(p), 127, 1) << x << "," << y;
        EXPECT_NEAR(blue(p), 127, 1) << x << "," << y;
      } else {
        EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFF) << x << "," << y;
      }
      EXPECT_EQ(p, byStrips[static_cast<size_t>(y * W + x)]) << x << "," << y;
    }
  }
}

TEST_F(DrawUtilGl, ScaledAndShiftedCopies) {
  std::vector<int32_t> src(16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src[static_cast<size_t>(y * 4 + x)] = static_cast<int32_t>(0xFF000000u | (x * 60) << 16 | (y * 60) << 8);
  auto image = Image::createRGBImage(src, 4, 4, true);
  // The sizes cover halving, growth by the uneven factor 2.5, and a width that shrinks while the
  // height grows.
  for (auto [nw, nh] : {std::pair{2, 2}, std::pair{10, 10}, std::pair{3, 7}}) {
    auto scaled = DrawUtil::scaleImage(image, nw, nh);
    ASSERT_EQ(scaled->getWidth(), nw);
    ASSERT_EQ(scaled->getHeight(), nh);
    EXPECT_FALSE(scaled->isMutable());
    std::vector<int32_t> out(static_cast<size_t>(nw * nh));
    scaled->getRGB(out, 0, nw, 0, 0, nw, nh);
    // scaleMap gives the source index for each target column or row, so a scaled pixel is an exact
    // copy of one source pixel, never a mix.
    std::vector<int32_t> cols = DrawUtil::scaleMap(4, nw), rows = DrawUtil::scaleMap(4, nh);
    for (int k = 0; k < nh; ++k)
      for (int x = 0; x < nw; ++x)
        EXPECT_EQ(out[static_cast<size_t>(k * nw + x)], src[static_cast<size_t>(rows[k] * 4 + cols[x])]) << nw << "x" << nh << " " << x << "," << k;
  }

  const std::vector<int32_t> pixels = {static_cast<int32_t>(0xFF102030u), -1, static_cast<int32_t>(0xFF0000FFu),
                                       static_cast<int32_t>(0xFFFEFEFEu)};
  // The offset is added to the colour as one number, not channel by channel: 0x0000FF + 0x010101 =
  // 0x010200. Only white in the source turns transparent; 0xFEFEFE becomes white through the
  // addition and stays opaque.
  auto shifted = DrawUtil::offsetImageColors(Image::createRGBImage(pixels, 2, 2, true), 0x010101);
  std::vector<int32_t> out(4);
  shifted->getRGB(out, 0, 2, 0, 0, 2, 2);
  EXPECT_EQ(out[0], static_cast<int32_t>(0xFF112131u));
  EXPECT_EQ(static_cast<uint32_t>(out[1]) >> 24, 0u);  // opaque white made transparent
  EXPECT_EQ(out[2], static_cast<int32_t>(0xFF010200u));  // blue 255 carries into green
  EXPECT_EQ(out[3], -1);
}

TEST_F(DrawUtilGl, TheRegistryDrawsOnTheGlThreadOnly) {
  auto rec = std::make_shared<test::RecordingGraphics>();
  Graphics::setScreenGraphics(rec);
  std::vector<int32_t> pixels(8, static_cast<int32_t>(0xFF00FF00u));
  int32_t id = ImageTextureRegistry::registerImage(u"fx", 1, &pixels, 4, 2);
  ASSERT_GT(id, 0);

  // An unknown id and a size of 0 both end without a draw. Registering alone makes no texture
  // either, as hasTexture shows: it appears with the first real draw.
  ImageTextureRegistry::drawRotated(0, id + 7, 0, 0, 4, 2, 10.0, 20.0, 16, 0);
  ImageTextureRegistry::drawRotated(0, id, 0, 0, 4, 2, 10.0, 20.0, 0, 0);
  EXPECT_EQ(rec->count("drawRotatedTexture"), 0u);
  EXPECT_FALSE(ImageTextureRegistry::hasTexture(id));

  ImageTextureRegistry::drawRotated(-1, id, 1, 0, 2, 1, 10.5, 20.25, 16, 90);
  std::vector<test::DrawCall> calls = rec->callsOf("drawRotatedTexture");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{16}));
  // The 2 x 1 region at 1, 0 of the 4 x 2 image becomes the texture corners 1/4, 0 and 3/4, 1/2.
  // The centre passes unchanged, then come cosine and sine. The comparison is exact, so 90 degrees
  // must give 0 and 1 without the tiny remainder that a plain floating-point cosine leaves.
  EXPECT_EQ(calls[0].reals, (std::vector<double>{0.25, 0.0, 0.75, 0.5, 10.5, 20.25, 0.0, 1.0}));
  EXPECT_TRUE(ImageTextureRegistry::hasTexture(id));

  // from another thread: one task, drawn at the next drain
  rec->clear();
  // The join shows that the call has returned, so a count of zero means the draw was queued and is
  // not merely late.
  std::thread([&] { ImageTextureRegistry::drawRotated(0, id, 0, 0, 4, 2, 1.0, 2.0, 8, 45); }).join();
  EXPECT_EQ(rec->count("drawRotatedTexture"), 0u);
  GpuRenderer::runQueuedTasks();
  calls = rec->callsOf("drawRotatedTexture");
  ASSERT_EQ(calls.size(), 1u);
  // This check allows only a few float steps, so the cosine has to be 0.7071 itself, rounded to
  // four decimals; 0.70710678 would fail.
  EXPECT_FLOAT_EQ(static_cast<float>(calls[0].reals[6]), 0.7071f);
}

TEST_F(DrawUtilGl, ASquareRotatedNinetyDegrees) {
  // 2 x 2: red, green over blue, white
  const std::vector<int32_t> pixels = {static_cast<int32_t>(0xFFFF0000u), static_cast<int32_t>(0xFF00FF00u),
                                       static_cast<int32_t>(0xFF0000FFu), -1};
  int32_t id = ImageTextureRegistry::registerImage(u"sq", 0, &pixels, 2, 2);
  auto surface = ImageSurface::createMutable(32, 32);
  auto g = std::make_shared<Graphics>(surface);
  Graphics::setScreenGraphics(g);
  // the texels are filtered: a quadrant's colour is the one within 40 on every channel, read near its corner
  auto at = [&](const std::vector<int32_t>& px, int x, int y) {
    int32_t p = px[static_cast<size_t>(y * 32 + x)];
    // A channel between 40 and 215 is kept as it is, so a mixed colour matches none of the
    // expected ones. Alpha is dropped, so an untouched pixel and a black one both read as 0.
    auto snap = [](int c) { return c > 215 ? 255 : c < 40 ? 0 : c; };
    return snap(red(p)) << 16 | snap(green(p)) << 8 | snap(blue(p));
  };

  // A side of 16 around the centre 16, 16 covers 8 to 23 on both axes. The probes at 9 and 22 lie
  // one pixel inside the edges, far from the filtered middle.
  ImageTextureRegistry::drawRotated(0, id, 0, 0, 2, 2, 16.0, 16.0, 16, 0);
  GpuRenderer::flush();
  std::vector<int32_t> upright = test::readAll(*surface);
  EXPECT_EQ(at(upright, 9, 9), 0xFF0000);
  EXPECT_EQ(at(upright, 22, 9), 0x00FF00);
  EXPECT_EQ(at(upright, 9, 22), 0x0000FF);
  EXPECT_EQ(at(upright, 22, 22), 0xFFFFFF);
  EXPECT_EQ(at(upright, 4, 4), 0);  // outside the square

  // The surface is used again, so it is painted black first; otherwise the upright square could
  // show through in the second reading.
  g->setColor(0);
  g->fillRect(0, 0, 32, 32);
  ImageTextureRegistry::drawRotated(0, id, 0, 0, 2, 2, 16.0, 16.0, 16, 90);
  GpuRenderer::flush();
  std::vector<int32_t> turned = test::readAll(*surface);
  // clockwise on the screen: the left column comes to the top
  EXPECT_EQ(at(turned, 9, 9), 0x0000FF);
  EXPECT_EQ(at(turned, 22, 9), 0xFF0000);
  EXPECT_EQ(at(turned, 22, 22), 0x00FF00);
  EXPECT_EQ(at(turned, 9, 22), 0xFFFFFF);
}

}  // namespace
}  // namespace qxn::gfx
