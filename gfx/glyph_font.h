#pragma once
// One TrueType face rasterised by FreeType at one pixel size and weight: advance widths (cached, any thread) and
// rendered glyphs packed into shared 1024 x 1024 glyph pages (GL thread).
//
// Glyph pages are kept as CPU pixels with the rectangle written since the last upload; turning a page into a
// texture and uploading what changed is the renderer's part (GlyphPage::pixels, GlyphPage::takeDirty).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qxn::platform {
class GlTexture;
}

namespace qxn::gfx {

// A 1024 x 1024 page of rendered glyphs: premultiplied white RGBA8888, all four bytes of a pixel equal to the
// glyph's coverage, so the renderer tints glyphs with the drawing colour. Never freed.
class GlyphPage {
 public:
  static constexpr int SIZE = 1024;
  struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
    bool empty() const { return x1 <= x0 || y1 <= y0; }
  };

  GlyphPage() : pixels_(static_cast<size_t>(SIZE) * SIZE, 0u) {}
  // SIZE x SIZE pixels, rows top to bottom.
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  uint32_t pixel(int x, int y) const { return pixels_[static_cast<size_t>(y) * SIZE + x]; }
  // What was written since the last take (empty when nothing), then forgets it. Under GlyphFont::fontLock().
  Rect takeDirty();
  Rect dirty() const { return dirty_; }

  // The page's texture and its upload of what changed are the renderer's (GpuRenderer::glyphPageTexture); GL
  // thread only.
  std::shared_ptr<platform::GlTexture> texture;

 private:
  friend class GlyphFont;
  void markDirty(int x0, int y0, int x1, int y1);

  std::vector<uint32_t> pixels_;
  Rect dirty_;
};

// A rendered glyph. Its bitmap's top-left is at (pen x + left, baseline - top).
struct Glyph {
  std::shared_ptr<GlyphPage> page;  // null when the character has no pixels (a space, a failed character)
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
  // The one lock of all FreeType work, the font registry and the glyph pages.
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

  // Copies a rendered bitmap into the glyph pages and fills in the glyph's page and coordinates. Under fontLock.
  static void putGlyphBitmap(Glyph& g, const GlyphBitmap& bitmap);

  // Every glyph page, oldest first (the renderer uploads their dirty parts).
  static std::vector<std::shared_ptr<GlyphPage>> glyphPages();
  struct Cursor {
    int32_t x, y, rowHeight;
  };
  static Cursor cursor();
  // Glyphs rasterised by FreeType since the start (or the last reset).
  static int64_t renderCount() { return renderCount_.load(std::memory_order_relaxed); }

  // Tests: forgets every font, the shared faces, the glyph pages and the counter; the bundle is read again.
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
