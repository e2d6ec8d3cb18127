/*
 * Paints form panels, title bars and buttons as stacks of filled round rectangles, each later one
 * laid over the last so that the rim left uncovered reads as a border. No state is kept here, but
 * the Graphics is left with the last colour and font set.
 */
#include "donation/form_skin_stand_in.h"

#include <algorithm>

#include "gfx/font.h"
#include "gfx/graphics.h"

namespace qxn::donation {
namespace {

void roundRect(gfx::Graphics& g, int colour, int x, int y, int w, int h, int arc) {
  g.setColor(colour);
  g.fillRoundRect(x, y, w, h, arc, arc);
}

}  // namespace

void FormSkinStandIn::drawPanel(gfx::Graphics& g, int x, int y, int w, int h) {
  // The outer border reaches 4 pixels beyond the given rectangle on each side: a 100 by 50 panel
  // covers 108 by 58.
  roundRect(g, 0x2D120B, x - 4, y - 4, w + 8, h + 8, 20);
  roundRect(g, 0xB0976F, x, y, w, h, 14);
  roundRect(g, 0x9F8760, x + 1, y + 1, w - 2, h - 2, 12);
  roundRect(g, 0xDAC7A1, x + 4, y + 4, w - 8, h - 8, 10);
  roundRect(g, 0xECE2B2, x + 5, y + 5, w - 10, h - 10, 8);
}

void FormSkinStandIn::drawTitleBar(gfx::Graphics& g, int x, int y, int w, int h) {
  roundRect(g, 0x3E2A15, x, y, w, h, 12);
  roundRect(g, 0x664627, x + 2, y + 2, w - 4, h - 4, 10);
  g.setColor(0x4E321D);
  g.fillRect(x + 6, y + 2, w - 12, 3);
}

int FormSkinStandIn::buttonWidth(const gfx::Font& font, const std::u16string& label) {
  // A label 140 wide gives 200; one of 100 gives the minimum, 170.
  return std::max(170, font.stringWidth(label) + 60);
}

void FormSkinStandIn::drawButton(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font,
                                 const std::u16string& label, int x, int y, int w, bool green, bool) {
  roundRect(g, green ? 0x3F8F1D : 0xA8261B, x, y, w, BUTTON_HEIGHT, 16);
  g.setFont(font);
  const int ty = y + (BUTTON_HEIGHT - font->getHeight()) / 2 - 2, cx = x + w / 2;
  constexpr int centre = gfx::Graphics::HCENTER | gfx::Graphics::TOP;
  g.setColor(green ? 0x0D4400 : 0x5A0000);
  // Eight shifted copies form the outline; the white label must follow, or they would cover it.
  for (int dy = -2; dy <= 2; dy += 2)
    for (int dx = -2; dx <= 2; dx += 2)
      if (dx != 0 || dy != 0) g.drawString(label, cx + dx, ty + dy, centre);
  g.setColor(0xFFFFFF);
  g.drawString(label, cx, ty, centre);
}

}  // namespace qxn::donation
