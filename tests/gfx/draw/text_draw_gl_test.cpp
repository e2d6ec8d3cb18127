// The outline effect on a real GLES context: mode 0 puts the outline colour around every covered pixel.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "gfx/gl_env.h"

namespace qxn::gfx {
namespace {

constexpr int W = 64, H = 48;

std::vector<int32_t> render(bool outlined) {
  auto surface = ImageSurface::createMutable(W, H);
  Graphics g(surface);
  g.setColor(0xFFFFFF);
  g.fillRect(0, 0, W, H);
  if (outlined) {
    TextRender::drawOutlinedString(g, u"I", 20, 10, 0x0000FF, 0xFF0000, Graphics::TOP | Graphics::LEFT);
  } else {
    g.setColor(0x0000FF);
    g.drawString(u"I", 20, 10, Graphics::TOP | Graphics::LEFT);
  }
  GpuRenderer::flush();
  return test::readAll(*surface);
}

int red(int32_t p) { return (p >> 16) & 0xFF; }
int green(int32_t p) { return (p >> 8) & 0xFF; }
int blue(int32_t p) { return p & 0xFF; }

TEST(TextDrawGl, ModeZeroOutlinesTheEightNeighbours) {
  test::useGlThread();
  TextSettings::resetForTests();
  std::vector<int32_t> plain = render(false);
  std::vector<int32_t> outlined = render(true);
  auto at = [](const std::vector<int32_t>& px, int x, int y) { return px[static_cast<size_t>(y * W + x)]; };
  // a glyph pixel is one the plain text covers fully; the white around it must turn red in all eight directions
  int checked = 0;
  for (int y = 1; y < H - 1; ++y) {
    for (int x = 1; x < W - 1; ++x) {
      if (red(at(plain, x, y)) > 10) continue;  // not fully covered
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          int32_t around = at(plain, x + dx, y + dy);
          if ((dx || dy) && red(around) == 255 && green(around) == 255) {  // untouched white in the plain text
            int32_t p = at(outlined, x + dx, y + dy);
            EXPECT_GT(red(p), 200) << x + dx << "," << y + dy;
            EXPECT_LT(green(p), 60) << x + dx << "," << y + dy;
            EXPECT_LT(blue(p), 60) << x + dx << "," << y + dy;
            ++checked;
          }
        }
      }
      // the text itself stays blue on top
      EXPECT_GT(blue(at(outlined, x, y)), 200);
    }
  }
  EXPECT_GT(checked, 8);
}

}  // namespace
}  // namespace qxn::gfx
