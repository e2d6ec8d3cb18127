#pragma once
// One TrueType face rasterised by FreeType at one pixel size and weight: advance widths (cached, any thread) and
// rendered glyphs (GL thread), packed into the shared atlas pages beside the small images, so text and images
// draw from one texture.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qxn::gfx {

class TextureAtlas;

// A rendered glyph. Its bitmap's top-left is at (pen x + left, baseline - top). Its page's pixels are premultiplied
// white: all four bytes of a pixel equal the glyph's coverage, so the renderer tints glyphs with the drawing colour.
struct Glyph {
  std::shared_ptr<TextureAtlas> page;  // null when the character has no pixels (a space, a failed character)
  float uLeft = 0, vTop = 0, uRight = 0, vBottom = 0;
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0;
};

// A rendered coverage bitmap as FreeType hands it over: 8-bit grey, rows `pitch` bytes apart.
struct GlyphBitmap {
  int width = 0;
  int rows = 0;
  int pitch = 0;
  const uint8_t* buffer = nullptr;
};

class GlyphFont {
 public:
  // The shared font for (pixel size, weight), created on first request.
  static std::shared_ptr<GlyphFont> get(int32_t size, bool bold);
  // The one lock of all FreeType work and the font registry.
  static std::recursive_mutex& fontLock();

  ~GlyphFont();
  GlyphFont(const GlyphFont&) = delete;
  GlyphFont& operator=(const GlyphFont&) = delete;

  int32_t size() const { return size_; }
  bool bold() const { return bold_; }
  // Top of "H" above the baseline in pixels.
  float capHeight() const { return capHeight_; }

  // Advance of one UTF-16 code unit in 1/64 pixel. Any thread.
  int32_t advance(char16_t c);
  // Ceiling of the summed advances of text[offset .. offset + length) in pixels; 0 when length <= 0. Any thread.
  int32_t substringWidth(std::u16string_view text, int32_t offset, int32_t length);
  // The rendered glyph, rendered on first request and cached (also when it has no pixels). GL thread only.
  const Glyph& glyph(char16_t c);

  // Copies a rendered bitmap, inside a 1-pixel transparent border, into the atlas and fills in the glyph's page and
  // coordinates; a bitmap larger than a page is not placed. GL thread, under fontLock.
  static void putGlyphBitmap(Glyph& g, const GlyphBitmap& bitmap);

  // Glyphs rasterised by FreeType since the start (or the last reset).
  static int64_t renderCount() { return renderCount_.load(std::memory_order_relaxed); }

  // Tests: forgets every font, the shared faces and the counter; the bundle is read again.
  static void resetForTests();

  struct Impl;  // FreeType objects, kept out of this header

 private:
  GlyphFont(int32_t size, bool bold);
  friend struct Impl;

  int32_t size_;
  bool bold_;
  float capHeight_ = 0;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<std::atomic<int16_t>[]> advances_;  // 0 = not known yet, else advance + 1
  std::unordered_map<char16_t, Glyph> glyphCache_;

  static inline std::atomic<int64_t> renderCount_{0};
};

}  // namespace qxn::gfx
