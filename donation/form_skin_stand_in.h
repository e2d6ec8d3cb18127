#pragma once
// Stand-in for the device profile's form skin until it is built: the panel, the dark well and flat buttons in the
// form overlay's colours, behind the same calls.
#include <memory>
#include <string>

namespace qxn::gfx {
class Font;
class Graphics;
}  // namespace qxn::gfx

namespace qxn::donation {

struct FormSkinStandIn {
  static constexpr int BUTTON_HEIGHT = 51;
  static void drawPanel(gfx::Graphics& g, int x, int y, int w, int h);
  static void drawTitleBar(gfx::Graphics& g, int x, int y, int w, int h);
  static int buttonWidth(const gfx::Font& font, const std::u16string& label);
  static void drawButton(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font, const std::u16string& label, int x,
                         int y, int w, bool green, bool pressed);
};

}  // namespace qxn::donation
