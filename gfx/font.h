#pragma once
// The device profile's font. Every font measures and draws with the regular weight of one family at a pixel size
// chosen by the size code; face, bold and italic are kept and reported but change neither glyphs nor widths.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "gfx/text_metrics.h"

namespace qxn::gfx {

class GlyphFont;

class Font : public TextMetrics {
 public:
  static constexpr int FACE_SYSTEM = 0, FACE_MONOSPACE = 32, FACE_PROPORTIONAL = 64;
  static constexpr int STYLE_PLAIN = 0, STYLE_BOLD = 1, STYLE_ITALIC = 2, STYLE_UNDERLINED = 4;
  static constexpr int SIZE_SMALL = 8, SIZE_MEDIUM = 0, SIZE_LARGE = 16;
  static constexpr int FONT_STATIC_TEXT = 0, FONT_INPUT_TEXT = 1;

  // A new font on every call; fonts of one pixel size share their glyph font.
  static std::shared_ptr<Font> getFont(int face, int style, int size);
  static std::shared_ptr<Font> getDefaultFont();
  // The default font, whatever the specifier.
  static std::shared_ptr<Font> getFont(int specifier);

  // 8 -> 20, 12 -> 17, 16 -> 24, anything else -> 22.
  static int32_t pixelSizeFor(int size);
  // (pixel size x 140 + 50) / 100
  static int32_t lineHeightFor(int size);

  Font(int face, int style, int size);
  ~Font() override;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  int getFace() const { return face_; }
  int getStyle() const { return style_; }
  int getSize() const { return size_; }
  int getHeight() const override { return lineHeightFor(size_); }
  int getBaselinePosition() const { return pixelSize_; }
  bool isBold() const { return (style_ & STYLE_BOLD) != 0; }
  bool isItalic() const { return (style_ & STYLE_ITALIC) != 0; }
  bool isUnderlined() const { return (style_ & STYLE_UNDERLINED) != 0; }
  bool isPlain() const { return style_ == STYLE_PLAIN; }
  int32_t pixelSize() const { return pixelSize_; }
  // Face, style and size: fonts that measure alike.
  Key cacheKey() const override { return Key{face_, style_, size_}; }
  // The regular-weight glyph font of this pixel size, fetched on first use. Any thread.
  const std::shared_ptr<GlyphFont>& glyphFont() const;

  // Widths in pixels: the ceiling of the summed advances, taken once over the whole text.
  int stringWidth(std::u16string_view text) const override;
  int stringWidth(const std::u16string* text) const { return text ? stringWidth(std::u16string_view(*text)) : 0; }
  // 0 when length <= 0; IndexError when the range leaves the text.
  int substringWidth(std::u16string_view text, int offset, int length) const;
  // One character on its own, rounded up to whole pixels.
  int charWidth(char16_t c) const override;
  // 26.6 advances; whole widths round their sum up.
  int32_t advanceUnits(char16_t c) const override;
  int32_t unitsPerPixel() const override { return 64; }
  void advancesOf(std::u16string_view text, int32_t* out) const override;
  // Width of chars[offset .. offset + length); IndexError when the range leaves the array.
  int charsWidth(std::u16string_view chars, int offset, int length) const;

 private:
  int face_, style_, size_;
  int32_t pixelSize_;
  mutable std::mutex fetch_;
  mutable std::atomic<bool> fetched_{false};
  mutable std::shared_ptr<GlyphFont> glyphFont_;
  // Advances this font has measured, a small table beside the glyph font's large one: laying out a long text reads
  // the same few hundred characters over and over. Made on first use; entries are (code unit << 16) | advance + 1.
  static constexpr size_t HOT_ADVANCES = 1024;
  mutable std::atomic<std::atomic<uint32_t>*> hot_{nullptr};
  int32_t hotAdvance(std::atomic<uint32_t>* table, char16_t c) const;
  std::atomic<uint32_t>* hotTable() const;
};

}  // namespace qxn::gfx
