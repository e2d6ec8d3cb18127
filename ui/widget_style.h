#pragma once
// What the widget kinds share: image sets named by global variables, a background of nested colour frames and
// image corners, the font a widget measures with, and the Graphics of the paint in progress.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxn::gfx {
class Font;
class Graphics;
class ImageFrameSource;
}  // namespace qxn::gfx

namespace qxn::ui {

class Widget;

// The image set a global variable holds; null for a null name. KindError when the value is not an image set.
std::shared_ptr<gfx::ImageFrameSource> imageSetNamed(const std::optional<std::u16string>& name);

struct Background {
  std::optional<std::vector<int32_t>> colours;
  std::shared_ptr<gfx::ImageFrameSource> imageSet;
  int32_t frame = 0;

  // Colours replaced (copied); the image set and frame only when a name is given.
  void set(const std::optional<std::vector<int32_t>>& c, const std::optional<std::u16string>& name, int32_t f);
  // Over the widget's box shifted by its scroll offset: the colours, then the corners.
  void paint(gfx::Graphics& g, const Widget& w) const;
};

// The widget's font, the default one when it has none.
std::shared_ptr<gfx::Font> fontOf(const Widget& w);
// The Graphics being painted on; null outside a paint.
std::shared_ptr<gfx::Graphics> paintGraphics();
// Selects the default font again when a content paint ends, however it ends.
class DefaultFontAfter {
 public:
  explicit DefaultFontAfter(gfx::Graphics& g) : g_(g) {}
  ~DefaultFontAfter();
  DefaultFontAfter(const DefaultFontAfter&) = delete;
  DefaultFontAfter& operator=(const DefaultFontAfter&) = delete;

 private:
  gfx::Graphics& g_;
};

}  // namespace qxn::ui
