// Graphics state, clip and every primitive, drawn into the 1520 x 720 screen image and into mutable images.
#include <gtest/gtest.h>

#include <functional>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gfx/texture_atlas.h"
#include "gl_env.h"
#include "platform/gl_batch.h"
#include "platform/errors.h"

namespace qxn::gfx {
namespace {

using test::readAll;

constexpr int32_t kRed = static_cast<int32_t>(0xFFFF0000);

class GraphicsGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    gfx::FrameStats::resetForTests();
  }
  void TearDown() override { GpuRenderer::flush(); }

  // Pixels of a surface after drawing into it through a red Graphics.
  static std::vector<int32_t> draw(const std::shared_ptr<ImageSurface>& s, const std::function<void(Graphics&)>& f) {
    Graphics g(s);
    g.setColor(0xFF0000);
    f(g);
    GpuRenderer::flush();
    return readAll(*s);
  }
  static bool set(const std::vector<int32_t>& px, int w, int x, int y) { return px[static_cast<size_t>(y * w + x)] == kRed; }
  // Every pixel is red exactly inside [x0, x1) x [y0, y1) and transparent elsewhere.
  static void expectOnly(const std::vector<int32_t>& px, int w, int h, int x0, int y0, int x1, int y1) {
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        if (px[static_cast<size_t>(y * w + x)] != (in ? kRed : 0) && ++wrong < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " = " << std::hex << px[static_cast<size_t>(y * w + x)];
      }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(GraphicsGl, ColourState) {
  Graphics g(ImageSurface::createMutable(4, 4));
  g.setColor(0x12345678);
  EXPECT_EQ(g.getColor(), 0x345678);
  g.setColor(300, -1, 511);
  EXPECT_EQ(g.getRedComponent(), 44);
  EXPECT_EQ(g.getGreenComponent(), 255);
  EXPECT_EQ(g.getBlueComponent(), 255);
  g.setColor(30, 60, 91);
  EXPECT_EQ(g.getGrayScale(), 60);
  g.setGrayScale(7);
  EXPECT_EQ(g.getColor(), 0x070707);
  g.setStrokeStyle(Graphics::DOTTED);
  EXPECT_EQ(g.getStrokeStyle(), Graphics::DOTTED);
  g.reset();
  EXPECT_EQ(g.getColor(), 0);
  EXPECT_EQ(g.getStrokeStyle(), Graphics::SOLID);
  // an alpha byte in the colour is ignored: the fill is opaque
  auto s = ImageSurface::createMutable(2, 2);
  Graphics h(s);
  h.setColor(0x00FF0000);
  h.fillRect(0, 0, 2, 2);
  GpuRenderer::flush();
  EXPECT_EQ(readAll(*s)[0], kRed);
}

TEST_F(GraphicsGl, ClipStaysInsideTheTarget) {
  struct Case {
    std::function<void(Graphics&)> op;
    int x, y, w, h;
  };
  const Case cases[] = {
      {[](Graphics& g) { g.setClip(-10, -10, 50, 50); }, 0, 0, 40, 40},
      {[](Graphics& g) { g.setClip(-10, -10, 50, 50); g.clipRect(60, 60, 10, 10); }, 60, 60, 0, 0},
      {[](Graphics& g) { g.setClip(90, 95, 50, 50); }, 90, 95, 10, 5},
      {[](Graphics& g) { g.setClip(10, 10, 20, 20); g.clipRect(15, 0, 100, 12); }, 15, 10, 15, 2},
      // an empty clip keeps its corner
      {[](Graphics& g) { g.setClip(200, 300, 5, 5); }, 200, 300, 0, 0},
      // sums past the int range do not wrap into an empty clip
      {[](Graphics& g) { g.setClip(10, 0, 0x7FFFFFFF, 10); }, 10, 0, 90, 10},
  };
  for (const Case& c : cases) {
    Graphics g(ImageSurface::createMutable(100, 100));
    c.op(g);
    EXPECT_EQ(g.getClipX(), c.x);
    EXPECT_EQ(g.getClipY(), c.y);
    EXPECT_EQ(g.getClipWidth(), c.w);
    EXPECT_EQ(g.getClipHeight(), c.h);
  }
  // an empty clip draws nothing until the clip is set again
  auto s = ImageSurface::createMutable(100, 100);
  auto px = draw(s, [](Graphics& g) {
    g.setClip(-10, -10, 50, 50);
    g.clipRect(60, 60, 10, 10);
    g.fillRect(0, 0, 100, 100);
  });
  expectOnly(px, 100, 100, 0, 0, 0, 0);
}

TEST_F(GraphicsGl, RectanglesExact) {
  auto s = ImageSurface::createMutable(20, 10);
  expectOnly(draw(s, [](Graphics& g) { g.fillRect(3, 2, 5, 4); }), 20, 10, 3, 2, 8, 6);
  s = ImageSurface::createMutable(20, 10);
  expectOnly(draw(s, [](Graphics& g) { g.drawRect(0, 0, 0, 0); }), 20, 10, 0, 0, 1, 1);
  s = ImageSurface::createMutable(20, 10);
  expectOnly(draw(s, [](Graphics& g) {
               g.drawRect(1, 1, -1, 3);
               g.fillRect(1, 1, 0, 5);
               g.fillRect(1, 1, 5, -2);
             }),
             20, 10, 0, 0, 0, 0);
  // the outline covers (w + 1) x (h + 1) pixels
  s = ImageSurface::createMutable(20, 10);
  auto px = draw(s, [](Graphics& g) { g.drawRect(2, 1, 4, 3); });
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      bool border = x >= 2 && x <= 6 && y >= 1 && y <= 4 && (x == 2 || x == 6 || y == 1 || y == 4);
      EXPECT_EQ(set(px, 20, x, y), border) << x << "," << y;
    }
}

TEST_F(GraphicsGl, TranslateHasNoEffect) {
  auto s = ImageSurface::createMutable(20, 20);
  Graphics probe(s);
  probe.translate(10, 10);
  EXPECT_EQ(probe.getTranslateX(), 0);
  EXPECT_EQ(probe.getTranslateY(), 0);
  expectOnly(draw(s, [](Graphics& g) {
               g.translate(10, 10);
               g.fillRect(0, 0, 5, 5);
             }),
             20, 20, 0, 0, 5, 5);
}

TEST_F(GraphicsGl, LinesIncludeBothEnds) {
  auto s = ImageSurface::createMutable(20, 20);
  expectOnly(draw(s, [](Graphics& g) { g.drawLine(12, 3, 4, 3); }), 20, 20, 4, 3, 13, 4);
  s = ImageSurface::createMutable(20, 20);
  expectOnly(draw(s, [](Graphics& g) { g.drawLine(5, 15, 5, 2); }), 20, 20, 5, 2, 6, 16);
  s = ImageSurface::createMutable(20, 20);
  expectOnly(draw(s, [](Graphics& g) { g.drawLine(7, 7, 7, 7); }), 20, 20, 7, 7, 8, 8);
  // a diagonal: the pixels on it are set, one step to the side stays clear
  s = ImageSurface::createMutable(20, 20);
  auto px = draw(s, [](Graphics& g) { g.drawLine(2, 2, 17, 17); });
  for (int i = 3; i <= 16; ++i) {
    EXPECT_TRUE(set(px, 20, i, i)) << i;
    EXPECT_FALSE(set(px, 20, i + 2, i)) << i;
    EXPECT_FALSE(set(px, 20, i, i + 2)) << i;
  }
}

TEST_F(GraphicsGl, TriangleFillsInsideOnly) {
  auto s = ImageSurface::createMutable(20, 20);
  auto px = draw(s, [](Graphics& g) { g.fillTriangle(0, 0, 20, 0, 0, 20); });
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      if (x + y < 18) {
        EXPECT_TRUE(set(px, 20, x, y)) << x << "," << y;
      } else if (x + y > 20) {
        EXPECT_FALSE(set(px, 20, x, y)) << x << "," << y;
      }
    }
}

TEST_F(GraphicsGl, RoundRectangles) {
  // radius 0.5 is below 1: a plain rectangle
  auto s = ImageSurface::createMutable(20, 20);
  expectOnly(draw(s, [](Graphics& g) { g.fillRoundRect(2, 3, 10, 8, 1, 1); }), 20, 20, 2, 3, 12, 11);
  s = ImageSurface::createMutable(20, 20);
  auto px = draw(s, [](Graphics& g) { g.fillRoundRect(0, 0, 20, 20, 10, 10); });
  EXPECT_FALSE(set(px, 20, 0, 0));
  EXPECT_FALSE(set(px, 20, 19, 19));
  EXPECT_FALSE(set(px, 20, 19, 0));
  EXPECT_TRUE(set(px, 20, 10, 10));
  EXPECT_TRUE(set(px, 20, 10, 0));
  EXPECT_TRUE(set(px, 20, 0, 10));
  EXPECT_TRUE(set(px, 20, 19, 10));
  s = ImageSurface::createMutable(20, 20);
  px = draw(s, [](Graphics& g) {
    g.drawRoundRect(1, 1, 16, 16, 8, 8);
    g.fillRoundRect(1, 1, 0, 5, 2, 2);  // nothing
  });
  EXPECT_TRUE(set(px, 20, 9, 1));    // top edge
  EXPECT_TRUE(set(px, 20, 1, 9));    // left edge
  EXPECT_TRUE(set(px, 20, 17, 9));   // right edge
  EXPECT_TRUE(set(px, 20, 9, 17));   // bottom edge
  EXPECT_FALSE(set(px, 20, 9, 9));   // an outline, not a fill
  EXPECT_FALSE(set(px, 20, 1, 1));   // rounded corner
}

TEST_F(GraphicsGl, ArcsFanFromTheCentreAndStayOpen) {
  EXPECT_EQ(Graphics::arcPoints(0, 0, 10, 10, 0, 360, std::vector<float>(256).data()), 46);
  EXPECT_EQ(Graphics::arcPoints(0, 0, 10, 10, 0, 10, std::vector<float>(256).data()), 5);
  EXPECT_EQ(Graphics::arcPoints(0, 0, 10, 10, 0, INT32_MIN, std::vector<float>(256).data()), 65);
  auto s = ImageSurface::createMutable(40, 40);
  int lenh = gfx::FrameStats::lenh;
  auto px = draw(s, [](Graphics& g) { g.fillArc(0, 0, 40, 40, 0, 360); });
  EXPECT_EQ(gfx::FrameStats::lenh - lenh, 45);
  EXPECT_TRUE(set(px, 40, 20, 20));
  EXPECT_TRUE(set(px, 40, 2, 20));
  EXPECT_FALSE(set(px, 40, 1, 1));
  EXPECT_FALSE(set(px, 40, 38, 38));
  // a quarter from three o'clock counter-clockwise: the upper right
  s = ImageSurface::createMutable(40, 40);
  px = draw(s, [](Graphics& g) {
    g.fillArc(0, 0, 40, 40, 0, 90);
    g.fillArc(0, 0, 40, 40, 0, 0);   // nothing
    g.fillArc(0, 0, 0, 40, 0, 90);   // nothing
  });
  EXPECT_TRUE(set(px, 40, 30, 10));
  EXPECT_FALSE(set(px, 40, 10, 10));
  EXPECT_FALSE(set(px, 40, 30, 30));
  EXPECT_FALSE(set(px, 40, 10, 30));
  // an open arc: the lower half's outline, no radii and no closing chord
  s = ImageSurface::createMutable(40, 40);
  px = draw(s, [](Graphics& g) { g.drawArc(0, 0, 39, 39, 180, 180); });
  EXPECT_TRUE(set(px, 40, 19, 39) || set(px, 40, 20, 39) || set(px, 40, 19, 38));
  EXPECT_FALSE(set(px, 40, 20, 20));
  EXPECT_FALSE(set(px, 40, 20, 5));
  int onChord = 0;
  for (int x = 5; x < 35; ++x) onChord += set(px, 40, x, 19) ? 1 : 0;
  EXPECT_LT(onChord, 4);
}

TEST_F(GraphicsGl, EveryPrimitiveRespectsTheClipOnTheScreenImage) {
  auto screen = ImageSurface::createMutable(1520, 720);
  const std::function<void(Graphics&)> ops[] = {
      [](Graphics& g) { g.fillRect(0, 0, 1520, 720); },
      [](Graphics& g) { g.drawRect(0, 0, 1519, 719); g.drawRect(150, 140, 100, 100); },
      [](Graphics& g) { g.drawLine(0, 0, 1519, 719); g.drawLine(0, 150, 1519, 150); g.drawLine(150, 0, 150, 719); },
      [](Graphics& g) { g.fillTriangle(-100, -100, 1600, 0, 0, 800); },
      [](Graphics& g) { g.fillRoundRect(0, 0, 1520, 720, 300, 300); },
      [](Graphics& g) { g.drawRoundRect(130, 135, 100, 100, 20, 20); },
      [](Graphics& g) { g.fillArc(0, 0, 400, 400, 0, 360); },
      [](Graphics& g) { g.drawArc(140, 100, 40, 100, 0, 360); },
  };
  for (const auto& op : ops) {
    GpuRenderer::clearFrameBuffer(screen->frameBuffer(), 0);
    auto px = draw(screen, [&](Graphics& g) {
      g.setClip(120, 130, 60, 40);
      op(g);
    });
    int inside = 0;
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 1520; ++x) {
        bool in = x >= 120 && x < 180 && y >= 130 && y < 170;
        if (!in) ASSERT_EQ(px[static_cast<size_t>(y * 1520 + x)], 0) << x << "," << y;
        else inside += set(px, 1520, x, y);
      }
    EXPECT_GT(inside, 0);
  }
  // the full screen image: the last pixel row and column are reachable
  GpuRenderer::clearFrameBuffer(screen->frameBuffer(), 0);
  auto px = draw(screen, [](Graphics& g) { g.fillRect(1519, 719, 5, 5); });
  expectOnly(px, 1520, 720, 1519, 719, 1520, 720);
}

TEST_F(GraphicsGl, MutableImageDrawnOntoTheScreen) {
  auto img = ImageSurface::createMutable(6, 4);
  draw(img, [](Graphics& g) {
    g.fillRect(0, 0, 6, 4);
    g.setColor(0x0000FF);
    g.drawLine(0, 0, 5, 0);
  });
  auto screen = ImageSurface::createMutable(1520, 720);
  GpuRenderer::bindTarget(screen);
  const float clip[4] = {0, 0, 1520, 720};
  GpuRenderer::drawTextureRegion(*img->texture(), 6, 4, true, 0, 0, 6, 4, 6, 4, 0, 1510, 700, clip,
                                 GpuRenderer::whitePacked());
  GpuRenderer::flush();
  std::vector<int32_t> out(6 * 4);
  screen->readPixels(out, 0, 6, 1510, 700, 6, 4);
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(out[static_cast<size_t>(x)], static_cast<int32_t>(0xFF0000FF));
    for (int y = 1; y < 4; ++y) EXPECT_EQ(out[static_cast<size_t>(y * 6 + x)], kRed);
  }
}

}  // namespace
}  // namespace qxn::gfx

namespace qxn::gfx {
namespace {

// A list of rows as real screens draw them (a fill, an icon, a line of text), in a framed panel with a diagonal:
// fills, lines and polygons sample the white block of the page that holds the icons and the glyphs, so the whole
// mix is one draw call, and every pixel is what drawing each piece on its own gives.
TEST_F(GraphicsGl, AMixOfFillsIconsAndTextIsOneDrawCall) {
  TextureAtlas::resetForTests();
  std::vector<int32_t> pixels(16 * 16);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<int32_t>(0xFF000000u | (i * 0x010305u));
  auto icon = Image::createRGBImage(pixels, 16, 16, false);
  auto frame = [&](const std::shared_ptr<ImageSurface>& target, bool flushEach) {
    Graphics g(target);
    auto step = [&] {
      if (flushEach) GpuRenderer::flush();
    };
    g.setColor(0x203040);
    g.fillRect(4, 4, 312, 232);
    step();
    g.setColor(0xFFFFFF);
    g.drawRect(4, 4, 311, 231);
    step();
    g.drawLine(4, 4, 315, 235);
    step();
    for (int row = 0; row < 20; ++row) {
      const int y = 8 + row * 11;
      g.setColor(row % 2 ? 0x405060 : 0x506070);
      g.fillRect(8, y, 300, 10);
      step();
      g.drawImage(icon, 10, y - 3, 0);
      step();
      g.setColor(0xFFFF00);
      g.drawString(u"Row " + std::u16string(1, static_cast<char16_t>(u'A' + row)) + u" gold 1234", 30, y - 4, 0);
      step();
    }
    GpuRenderer::flush();
  };
  auto warm = ImageSurface::createMutable(320, 240);
  frame(warm, false);  // icons and glyphs reach the page
  auto mixed = ImageSurface::createMutable(320, 240), apart = ImageSurface::createMutable(320, 240);
  mixed->frameBuffer();
  const int64_t calls = GpuRenderer::batch().renderCalls();
  frame(mixed, false);
  EXPECT_EQ(GpuRenderer::batch().renderCalls() - calls, 1);
  frame(apart, true);
  EXPECT_EQ(readAll(*mixed), readAll(*apart));
}

}  // namespace
}  // namespace qxn::gfx
