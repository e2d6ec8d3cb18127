// Text through Graphics on a real GLES context: glyph placement at every anchor against FreeType's own bitmaps,
// the fallback face, underline, ranges, deferral, and the glyph cache over a full screen of text.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>

#include "gfx/font.h"
#include "gfx/frame_stats.h"
#include "gfx/glyph_font.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/texture_atlas.h"
#include "gfx/image_surface.h"
#include "gfx/text/ft_reference.h"
#include "gfx/text/screen_text.h"
#include "gl_env.h"
#include "platform/errors.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;
using test::readAll;
using test::RefFace;

class TextGl : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    GlyphFont::resetForTests();
    TextureAtlas::resetForTests();  // glyphs live in the atlas: a fresh page for each test
    FrameStats::resetForTests();
  }
  void TearDown() override {
    GpuRenderer::flush();
    GpuRenderer::runQueuedTasks();
    GlyphFont::resetForTests();
  }
};

// A glyph as FreeType renders it on its own, with where its bitmap goes for a pen at (0, baseline 0).
struct RefGlyph {
  int width = 0, rows = 0, left = 0, top = 0;
  long advance = 0;
  std::vector<uint8_t> coverage;
  RefGlyph(RefFace& face, char32_t c, int pixelSize) {
    advance = face.advance(c, pixelSize);
    FT_GlyphSlot slot = face.render(c, pixelSize);
    if (!slot) return;
    width = static_cast<int>(slot->bitmap.width);
    rows = static_cast<int>(slot->bitmap.rows);
    left = slot->bitmap_left;
    top = slot->bitmap_top;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) coverage.push_back(slot->bitmap.buffer[y * slot->bitmap.pitch + x]);
  }
};

// Every pixel's alpha equals the glyph's coverage where its bitmap lands (top-left at gx, gy) and 0 elsewhere.
void expectGlyphAt(const std::vector<int32_t>& px, int w, int h, const RefGlyph& g, int gx, int gy) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int want = 0;
      if (x >= gx && x < gx + g.width && y >= gy && y < gy + g.rows)
        want = g.coverage[static_cast<size_t>((y - gy) * g.width + (x - gx))];
      int got = static_cast<int>(static_cast<uint32_t>(px[static_cast<size_t>(y * w + x)]) >> 24);
      if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << "," << y << ": alpha " << got << ", want " << want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TextGl, EveryAnchorPlacesTheGlyphWhereTheLineBoxSays) {
  RefFace roboto("font/Roboto-Regular.ttf");
  RefGlyph H(roboto, 'H', 22);
  ASSERT_GT(H.width, 0);
  ASSERT_TRUE(roboto.load('H', 22));
  const double cap = roboto.face()->glyph->metrics.horiBearingY / 64.0;
  const double lineHeight = 31;  // the medium font's height
  const double advance = H.advance / 64.0;
  const int x = 100, y = 60;

  struct V {
    int anchor;
    double boxCentre;  // where the centre of the line box sits; NAN for BASELINE
  };
  const V verticals[] = {{Graphics::TOP, y + lineHeight / 2}, {0, y + lineHeight / 2},
                         {Graphics::VCENTER, y}, {Graphics::BOTTOM, y - lineHeight / 2}, {Graphics::BASELINE, NAN}};
  struct Hz {
    int anchor;
    double start;
  };
  const Hz horizontals[] = {{Graphics::LEFT, x}, {0, x}, {Graphics::HCENTER, x - advance / 2},
                            {Graphics::RIGHT, x - advance}};
  auto s = ImageSurface::createMutable(200, 120);
  for (const V& v : verticals)
    for (const Hz& hz : horizontals) {
      int anchor = v.anchor | hz.anchor;
      SCOPED_TRACE("anchor " + std::to_string(anchor));
      GpuRenderer::clearFrameBuffer(s->frameBuffer(), 0);
      Graphics g(s);
      g.setColor(0xFFFFFF);
      g.drawString(u"H", x, y, anchor);
      GpuRenderer::flush();
      // the cap height is centred on the box centre; the baseline is the pixel row below the text
      int baseline = std::isnan(v.boxCentre) ? y : static_cast<int>(std::ceil(v.boxCentre + cap / 2 - 0.5));
      int gx = static_cast<int>(std::floor(hz.start + 0.5)) + H.left;
      expectGlyphAt(readAll(*s), 200, 120, H, gx, baseline - H.top);
    }
}

TEST_F(TextGl, CjkComesFromTheFallbackFace) {
  RefFace roboto("font/Roboto-Regular.ttf");
  RefFace fallback("font/DroidSansFallback.ttf");
  ASSERT_FALSE(roboto.has(U'中'));
  RefGlyph zhong(fallback, U'中', 22);
  ASSERT_GT(zhong.width, 0);
  auto s = ImageSurface::createMutable(64, 48);
  Graphics g(s);
  g.setColor(0x00FF00);
  g.drawChar(u'中', 10, 30, Graphics::BASELINE | Graphics::LEFT);
  GpuRenderer::flush();
  auto px = readAll(*s);
  expectGlyphAt(px, 64, 48, zhong, 10 + zhong.left, 30 - zhong.top);
  for (int32_t p : px) {
    if (p != 0) {
      ASSERT_EQ(p & 0xFFFFFF, 0x00FF00) << "glyphs are tinted with the colour";
    }
  }
}

TEST_F(TextGl, UnderlineRangesAndEmptyText) {
  auto s = ImageSurface::createMutable(80, 40);
  Graphics g(s);
  g.setColor(0xFFFFFF);
  g.setFont(Font::getFont(Font::FACE_SYSTEM, Font::STYLE_UNDERLINED, Font::SIZE_MEDIUM));
  g.drawString(u"HH", 10, 20, Graphics::BASELINE);
  GpuRenderer::flush();
  auto px = readAll(*s);
  const int width = g.getFont()->stringWidth(u"HH");
  auto at = [&](int xx, int yy) { return px[static_cast<size_t>(yy * 80 + xx)]; };
  for (int xx = 10; xx < 10 + width - 1; ++xx) EXPECT_EQ(at(xx, 21), -1) << xx;  // one pixel below the baseline
  EXPECT_EQ(at(9, 21), 0);
  for (int xx = 0; xx < 80; ++xx) EXPECT_EQ(at(xx, 22), 0);

  EXPECT_THROW(g.drawSubstring(u"abc", 2, 2, 0, 0, 0), IndexError);
  EXPECT_THROW(g.drawSubstring(u"abc", -1, 1, 0, 0, 0), IndexError);
  const char16_t chars[] = {u'a', u'b'};
  EXPECT_THROW(g.drawChars(chars, 1, 2, 0, 0, 0), IndexError);
  int before = FrameStats::lenh;
  g.drawString(u"", 0, 0, 0);
  g.drawSubstring(u"abc", 3, 0, 0, 0, 0);
  EXPECT_EQ(FrameStats::lenh, before);
  std::thread([&] {
    g.drawString(u"", 1, 1, 0);
    EXPECT_THROW(g.drawChars(chars, 0, 3, 0, 0, 0), IndexError);  // on the calling thread
  }).join();
  EXPECT_EQ(GpuRenderer::queuedTasks(), 0u);
}

TEST_F(TextGl, DeferredTextDrawsLikeDirectTextWithTheStateOfTheCall) {
  auto direct = ImageSurface::createMutable(120, 40);
  auto deferred = ImageSurface::createMutable(120, 40);
  {
    Graphics g(direct);
    g.setColor(0x3366FF);
    g.drawSubstring(u"xAy bq", 1, 4, 5, 5, Graphics::TOP | Graphics::LEFT);
    GpuRenderer::flush();
  }
  auto g = std::make_shared<Graphics>(deferred);
  std::thread([&] {
    g->setColor(0x3366FF);
    g->drawSubstring(u"xAy bq", 1, 4, 5, 5, 0);  // anchor 0 is TOP | LEFT
    g->setColor(0xFF0000);
    g->setFont(Font::getFont(0, 0, Font::SIZE_LARGE));
  }).join();
  EXPECT_EQ(GpuRenderer::queuedTasks(), 1u);
  GpuRenderer::runQueuedTasks();
  GpuRenderer::flush();
  auto want = readAll(*direct);
  EXPECT_EQ(readAll(*deferred), want);
  int set = 0;
  for (int32_t p : want) set += p != 0;
  EXPECT_GT(set, 50);
}

TEST_F(TextGl, ScreenOfTextRasterisesEachGlyphOnceAndCostsOneOrTwoDrawCalls) {
  GpuRenderer::setClassifyTextures(true);
  GpuRenderer::switchesByTag().clear();
  auto screen = ImageSurface::createMutable(1520, 720);
  auto lines = test::screenLines();
  auto font = Font::getFont(0, 0, Font::SIZE_MEDIUM);  // a font made after the reset: fresh caches
  auto frame = [&] {
    GpuRenderer::clearFrameBuffer(screen->frameBuffer(), 0);
    int xa = FrameStats::xa;
    Graphics g(screen);
    g.setColor(0xFFFFFF);
    g.setFont(font);
    for (size_t i = 0; i < lines.size(); ++i) g.drawString(lines[i], 0, static_cast<int>(i) * test::kScreenLineStep, 0);
    GpuRenderer::flush();
    return FrameStats::xa - xa;
  };
  screen->frameBuffer();
  const int64_t bytesBefore = ImageSurface::allocatedBytes();
  const int coldCalls = frame();
  const int64_t rendered = GlyphFont::renderCount();
  EXPECT_EQ(ImageSurface::allocatedBytes() - bytesBefore, 0x400000);  // one atlas page holds the whole screen
  EXPECT_EQ(GpuRenderer::switchesByTag()["atlas"], 1);
  GpuRenderer::setClassifyTextures(false);
  const auto cold = readAll(*screen);
  const std::u16string all = test::screenText();
  EXPECT_EQ(rendered, static_cast<int64_t>(std::set<char16_t>(all.begin(), all.end()).size()));  // each once
  EXPECT_LE(coldCalls, 2);

  const int uploads = FrameStats::taiLen;
  const int warmCalls = frame();
  EXPECT_EQ(GlyphFont::renderCount(), rendered);
  EXPECT_EQ(FrameStats::taiLen, uploads);  // nothing new for the glyph pages either
  EXPECT_LE(warmCalls, 2);
  EXPECT_EQ(readAll(*screen), cold);
}

}  // namespace
}  // namespace qxn::gfx
