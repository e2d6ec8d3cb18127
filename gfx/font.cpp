#include "gfx/font.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gfx/glyph_font.h"
#include "platform/errors.h"

namespace qxn::gfx {

int32_t Font::pixelSizeFor(int size) {
  switch (size) {
    case SIZE_SMALL:
      return 20;
    case 12:  // the donation dialog's size
      return 17;
    case SIZE_LARGE:
      return 24;
    default:
      return 22;
  }
}

int32_t Font::lineHeightFor(int size) { return (pixelSizeFor(size) * 140 + 50) / 100; }

Font::Font(int face, int style, int size) : face_(face), style_(style), size_(size), pixelSize_(pixelSizeFor(size)) {}

std::shared_ptr<Font> Font::getFont(int face, int style, int size) { return std::make_shared<Font>(face, style, size); }

std::shared_ptr<Font> Font::getDefaultFont() {
  static const std::shared_ptr<Font> font = std::make_shared<Font>(FACE_SYSTEM, STYLE_PLAIN, SIZE_MEDIUM);
  return font;
}

std::shared_ptr<Font> Font::getFont(int /*specifier*/) { return getDefaultFont(); }

const std::shared_ptr<GlyphFont>& Font::glyphFont() const {
  if (!fetched_.load(std::memory_order_acquire)) {
    std::lock_guard lock(fetch_);
    if (!glyphFont_) glyphFont_ = GlyphFont::get(pixelSize_, false);  // always the regular weight
    fetched_.store(true, std::memory_order_release);
  }
  return glyphFont_;
}

int Font::stringWidth(std::u16string_view text) const {
  return glyphFont()->substringWidth(text, 0, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

int Font::substringWidth(std::u16string_view text, int offset, int length) const {
  return glyphFont()->substringWidth(text, offset, length);
}

int Font::charWidth(char16_t c) const { return (glyphFont()->advance(c) + 63) >> 6; }

int32_t Font::advanceUnits(char16_t c) const { return glyphFont()->advance(c); }

void Font::advancesOf(std::u16string_view text, int32_t* out) const {
  GlyphFont& gf = *glyphFont();
  for (char16_t c : text) *out++ = gf.advance(c);
}

int Font::charsWidth(std::u16string_view chars, int offset, int length) const {
  if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > static_cast<int64_t>(chars.size())) {
    throw IndexError("charsWidth: offset " + std::to_string(offset) + " length " + std::to_string(length) +
                     " outside an array of " + std::to_string(chars.size()));
  }
  return stringWidth(chars.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
}

}  // namespace qxn::gfx
