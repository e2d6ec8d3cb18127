#pragma once
// The chrome of the form overlay: the parchment panel, the dark well behind the items, text-field boxes, choice
// chips and the command buttons, which are three-slice images of the bundle ("nut-6x/"), flat bars without them.
#include <array>
#include <memory>
#include <optional>
#include <string>

namespace qxn::gfx {
class Font;
class Graphics;
class Image;
}  // namespace qxn::gfx

namespace qxn::midp {

class FormSkin {
 public:
  static constexpr int BUTTON_HEIGHT = 51;
  // The images: caps of 42 columns on both sides of the one middle column 42 that is repeated.
  static constexpr int IMAGE_WIDTH = 85, CAP = 42;
  static constexpr int GREEN = 0x3F8F1D, RED = 0xA8261B;  // flat buttons

  static void drawPanel(gfx::Graphics& g, int x, int y, int w, int h);
  static void drawTitleBar(gfx::Graphics& g, int x, int y, int w, int h);
  static void drawFieldBox(gfx::Graphics& g, int x, int y, int w, int h, bool focused);
  static void drawChoice(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font,
                         const std::shared_ptr<gfx::Font>& selectedFont, const std::u16string& text, int x, int y,
                         int w, int h, bool selected);
  static int buttonWidth(const gfx::Font& font, const std::u16string& label);

  // Green, green pressed, red, red pressed. Loaded on the first call only; a failure is logged once and leaves
  // none for the life of the process.
  using Images = std::array<std::shared_ptr<gfx::Image>, 4>;
  static const Images* buttonImages();
  static void drawButton(gfx::Graphics& g, const std::shared_ptr<gfx::Font>& font, const std::u16string& label, int x,
                         int y, int w, bool green, bool pressed);

  static bool isBackLabel(const std::optional<std::u16string>& label);
  // "Back" as "Trở về", "确认" as "OK".
  static std::u16string displayLabel(const std::u16string& label);

  // Tests: the images are loaded again on the next call.
  static void resetForTests();
};

}  // namespace qxn::midp
