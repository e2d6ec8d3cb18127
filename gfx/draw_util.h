#pragma once
// Composite drawing on Graphics: the image digit font.
#include <cstdint>
#include <memory>
#include <string_view>

namespace qxn::gfx {

class Graphics;
class ImageFrameSource;

class DrawUtil {
 public:
  // Frame offset from the base frame of a character of the image digit font: '0'..'9' 0..9, '+' 10, '-' 11,
  // '/' 12, '(' 13, ')' 14, anything else -1 (it advances like a glyph but draws nothing).
  static int32_t digitIndex(char16_t c);
  // The text in frames of `set` from `base`; every glyph is placed and advanced by the base frame's size plus the
  // spacing (the spacing is not part of the anchored width). Returns n x (frame width + spacing); 0 without a set.
  // A null Graphics only measures. A base frame the set lacks throws IndexError.
  static int32_t drawImageFontText(Graphics* g, const std::shared_ptr<ImageFrameSource>& set, int32_t base,
                                   std::u16string_view text, int32_t x, int32_t y, int32_t spacing, int32_t anchor);
};

}  // namespace qxn::gfx
