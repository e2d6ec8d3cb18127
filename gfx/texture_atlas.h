#pragma once
// Shared 1024 x 1024 pages that hold many small immutable images, packed in shelves with a 1-pixel border of
// replicated edge pixels, the glyphs of the glyph fonts, and a small block of white that solid fills sample. So an
// ordered mix of fills, small images and text draws from one texture, without a flush between them. Pages are
// never compacted: a page goes away when its last image has died, it holds no glyph (glyphs are never freed) and
// it is no longer the page being filled. GL thread only.
//
// The packing, the border and the counters live here; what a page needs of the GPU (its texture, the sub-image
// upload, freeing it) goes through TextureAtlas::GpuHooks, which the renderer installs.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qxn::platform {
class GlTexture;
}

namespace qxn::gfx {

// Pixels in CPU memory: one element per pixel, premultiplied RGBA8888 (its four bytes in memory order R, G, B, A),
// rows top to bottom.
struct AtlasPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // width x height

  AtlasPixels() = default;
  AtlasPixels(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h)) {}
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

class TextureAtlas;

// One packed image. The image surface registers it for reclaim and releases it when the image has died.
class AtlasSlot {
 public:
  AtlasSlot(std::shared_ptr<TextureAtlas> page, int32_t area) : page_(std::move(page)), area_(area) {}
  const std::shared_ptr<TextureAtlas>& page() const { return page_; }
  int32_t area() const { return area_; }
  // One live image fewer; a second call does nothing (the counters must not go below what is really packed).
  void release();

 private:
  std::shared_ptr<TextureAtlas> page_;
  int32_t area_;
  bool released_ = false;
};

// Where add() put an image.
struct AtlasPlacement {
  std::shared_ptr<TextureAtlas> page;
  std::shared_ptr<AtlasSlot> slot;
  int x = 0, y = 0;  // top-left of the image's own pixels inside the page (inside the border)
};

class TextureAtlas : public std::enable_shared_from_this<TextureAtlas> {
 public:
  static constexpr int PAGE_SIZE = 1024;
  static constexpr int MAX_SIDE = 512;
  static constexpr int BORDER = 1;
  // Every page's bottom-left WHITE x WHITE pixels are opaque white; shelves stay above them. A fill samples the
  // block's middle, where a linear sample meets white only.
  static constexpr int WHITE = 4;
  static constexpr float WHITE_U = (WHITE / 2.0f) / PAGE_SIZE;
  static constexpr float WHITE_V = (PAGE_SIZE - WHITE / 2.0f) / PAGE_SIZE;

  // What a page needs of the GPU. Unset hooks do nothing, so packing runs without a GL context.
  struct GpuHooks {
    // 1024 x 1024 RGBA8888, linear filters, its white block written, its GPU bytes counted
    std::function<void(TextureAtlas& page)> createPage;
    std::function<void(TextureAtlas& page, const AtlasPixels& bordered, int x, int y)> upload;  // sub-image at (x, y)
    std::function<void(TextureAtlas& page)> disposePage;  // flush the renderer, then free the texture
  };
  static void setGpuHooks(GpuHooks hooks);
  // The hooks on a real GLES context: a texture per page, sub-image uploads, freeing after a renderer flush.
  // The renderer installs them when it starts.
  static GpuHooks glHooks();

  // Private constructor in spirit: pages are made by add().
  struct Key {
   private:
    Key() = default;
    friend class TextureAtlas;
  };
  explicit TextureAtlas(Key) {}
  // A page that goes away undisposed (its last holder let go while it was current) is disposed then.
  ~TextureAtlas() { dispose(); }
  TextureAtlas(const TextureAtlas&) = delete;
  TextureAtlas& operator=(const TextureAtlas&) = delete;

  // true when packing is on and the image is at most 512 x 512.
  static bool fits(int width, int height);
  // Packs the pixels into the current page (a new one when it is full). Only for pixels that fit.
  static AtlasPlacement add(const AtlasPixels& pixmap);
  // Packs a glyph's pixels as they are (the caller gives them their transparent border), for good: the page is
  // never freed. Returns no slot; x, y is the top-left of the pixels given. Pixels larger than a page throw
  // ArgumentError (see fitsGlyph).
  static AtlasPlacement addGlyph(const AtlasPixels& pixels);
  // Whether w x h pixels (border included) fit an empty page.
  static bool fitsGlyph(int width, int height);
  // Room for a w x h rectangle (border included) in this page: its top-left, or none when the page is full for h.
  std::optional<std::array<int32_t, 2>> allocate(int32_t w, int32_t h);
  // A copy of W x H pixels inside a (W + 2) x (H + 2) frame of its own edge pixels.
  static AtlasPixels withBorder(const AtlasPixels& pixmap);
  // One live image fewer on this page; the last one frees a page that is no longer being filled and holds no glyph.
  void release();
  // Frees the page's texture (once).
  void dispose();

  struct Shelf {
    int32_t y, height, usedWidth;
  };
  const std::vector<Shelf>& shelves() const { return shelves_; }
  int32_t slotCount() const { return slotCount_; }
  int32_t glyphCount() const { return glyphCount_; }
  int32_t usedHeight() const { return usedHeight_; }
  bool disposed() const { return disposed_; }
  // The page's texture, set by the createPage hook (none without a GL context).
  const std::shared_ptr<platform::GlTexture>& texture() const { return texture_; }
  void setTexture(std::shared_ptr<platform::GlTexture> texture) { texture_ = std::move(texture); }

  // Process-wide figures for the frame statistics.
  static int32_t pageCount() { return pageCount_.load(std::memory_order_relaxed); }
  static int32_t liveSlots() { return liveSlots_.load(std::memory_order_relaxed); }
  static int64_t liveArea() { return liveArea_.load(std::memory_order_relaxed); }
  static bool atlasDisabled();
  static std::shared_ptr<TextureAtlas> current();

  // Tests: no current page, counters at 0, the switch read again from the process properties, hooks kept.
  static void resetForTests();

 private:
  friend class AtlasSlot;
  static std::shared_ptr<TextureAtlas> newPage();
  // Room for w x h in the current page, or in a new one when it is full; returns the top-left.
  static std::array<int32_t, 2> place(int32_t w, int32_t h);
  bool holdsNothing() const { return slotCount_ <= 0 && glyphCount_ == 0; }

  std::vector<Shelf> shelves_;
  int32_t slotCount_ = 0;
  int32_t glyphCount_ = 0;
  int32_t usedHeight_ = 0;
  bool disposed_ = false;
  std::shared_ptr<platform::GlTexture> texture_;

  static inline std::atomic<int32_t> pageCount_{0};
  static inline std::atomic<int32_t> liveSlots_{0};
  static inline std::atomic<int64_t> liveArea_{0};
};

}  // namespace qxn::gfx
