/*
 * Packs small images and glyphs into shared texture pages and frees a page once nothing on it is
 * in use. Both ways of adding pixels take room through one placement step, which opens a new page
 * when the current one is full, then upload through the installed hooks and count what was added.
 * An image's slot later reports its death to its page. The current page is exempt from being freed
 * that way, so an emptied one is dealt with when it is replaced. The current page and the hooks
 * are unguarded globals, which is why the work stays on one thread.
 */
#include "gfx/texture_atlas.h"

#include <algorithm>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "platform/errors.h"
#include "platform/gl_texture.h"
#include "platform/properties.h"

namespace qxn::gfx {
namespace {

// GL thread only, like everything that touches a page.
std::shared_ptr<TextureAtlas> gCurrent;
TextureAtlas::GpuHooks gHooks;
std::optional<bool> gDisabled;  // read from the process properties on first use

}  // namespace

void TextureAtlas::setGpuHooks(GpuHooks hooks) { gHooks = std::move(hooks); }

TextureAtlas::GpuHooks TextureAtlas::glHooks() {
  using gfx::FrameStats;
  GpuHooks h;
  h.createPage = [](TextureAtlas& page) {
    // What lies outside the packed rectangles and the white block is never sampled, so it starts undefined.
    page.setTexture(std::make_shared<platform::GlTexture>(PAGE_SIZE, PAGE_SIZE, nullptr,
                                                          platform::GlTexture::Filter::Linear));
    const std::vector<uint32_t> white(WHITE * WHITE, 0xFFFFFFFFu);
    // The block covers rows 1020 to 1023 at the left edge. allocate() stops shelves at row 1020,
    // so no image overwrites it.
    page.texture()->upload(0, PAGE_SIZE - WHITE, WHITE, WHITE, reinterpret_cast<const uint8_t*>(white.data()));
    ImageSurface::addGpuBytes(int64_t{PAGE_SIZE} * PAGE_SIZE * 4);
    FrameStats::tex.fetch_add(1, std::memory_order_relaxed);
    GpuRenderer::addSharedPage(page.texture().get());
    if (GpuRenderer::classifyTextures()) GpuRenderer::tagTexture(page.texture().get(), "atlas");
  };
  h.upload = [](TextureAtlas& page, const AtlasPixels& bordered, int x, int y) {
    if (!page.texture()) return;
    page.texture()->upload(x, y, bordered.width, bordered.height,
                           reinterpret_cast<const uint8_t*>(bordered.pixels.data()));
  };
  h.disposePage = [](TextureAtlas& page) {
    if (!page.texture()) return;
    GpuRenderer::flush();  // batched quads may still sample the page
    // Both removals look the texture up by its raw pointer, so they come before the page lets go
    // of it.
    GpuRenderer::untagTexture(page.texture().get());
    GpuRenderer::removeSharedPage(page.texture().get());
    page.setTexture(nullptr);
    FrameStats::tex.fetch_sub(1, std::memory_order_relaxed);
  };
  return h;
}

bool TextureAtlas::atlasDisabled() {
  if (!gDisabled) gDisabled = platform::ProcessProperties::has("qxn.khongatlas");
  return *gDisabled;
}

std::shared_ptr<TextureAtlas> TextureAtlas::current() { return gCurrent; }

// Zero and negative sizes pass this test; add() rejects them with an exception.
bool TextureAtlas::fits(int width, int height) { return !atlasDisabled() && width <= MAX_SIDE && height <= MAX_SIDE; }

std::shared_ptr<TextureAtlas> TextureAtlas::newPage() {
  auto page = std::make_shared<TextureAtlas>(Key{});
  if (gHooks.createPage) gHooks.createPage(*page);
  pageCount_.fetch_add(1, std::memory_order_relaxed);
  return page;
}

std::optional<std::array<int32_t, 2>> TextureAtlas::allocate(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || w > PAGE_SIZE || h > PAGE_SIZE) return std::nullopt;
  // First fit over the shelves: one no lower than h and at most a quarter plus 4 pixels taller.
  for (Shelf& s : shelves_) {
    // The height limit keeps low images from wasting tall shelves: for h = 18 a shelf of 18 to 26
    // pixels is taken (18 + 4 + 4), and one of 27 is passed over.
    if (h <= s.height && s.height <= h + (h >> 2) + 4 && s.usedWidth + w <= PAGE_SIZE) {
      std::array<int32_t, 2> pos{s.usedWidth, s.y};
      s.usedWidth += w;
      return pos;
    }
  }
  // A new shelf is exactly as high as its first rectangle. With 1000 rows used, a height of 20
  // still fits above the white block and 21 does not.
  if (usedHeight_ + h <= PAGE_SIZE - WHITE) {
    int32_t y = usedHeight_;
    shelves_.push_back({y, h, w});
    usedHeight_ += h;
    return std::array<int32_t, 2>{0, y};
  }
  return std::nullopt;
}

// Linear filtering at an image's edge blends in the pixel beside it; the copied edge makes that
// the image's own colour instead of a neighbour's. A 1 x 1 image becomes 3 x 3 pixels of one
// colour.
AtlasPixels TextureAtlas::withBorder(const AtlasPixels& src) {
  const int W = src.width, H = src.height;
  // The product is taken in size_t so that large sides cannot overflow int and match by accident.
  if (W <= 0 || H <= 0 || src.pixels.size() != static_cast<size_t>(W) * static_cast<size_t>(H)) {
    throw ArgumentError("atlas: pixel buffer does not match its size");
  }
  AtlasPixels out(W + 2, H + 2);
  for (int y = 0; y < H; ++y) {
    std::copy_n(&src.pixels[static_cast<size_t>(y) * W], W, &out.at(1, y + 1));
    out.at(0, y + 1) = src.at(0, y);
    out.at(W + 1, y + 1) = src.at(W - 1, y);
  }
  std::copy_n(&src.pixels[0], W, &out.at(1, 0));
  std::copy_n(&src.pixels[static_cast<size_t>(H - 1) * W], W, &out.at(1, H + 1));
  out.at(0, 0) = src.at(0, 0);
  out.at(W + 1, 0) = src.at(W - 1, 0);
  out.at(0, H + 1) = src.at(0, H - 1);
  out.at(W + 1, H + 1) = src.at(W - 1, H - 1);
  return out;
}

std::array<int32_t, 2> TextureAtlas::place(int32_t w, int32_t h) {
  if (!gCurrent) gCurrent = newPage();
  auto pos = gCurrent->allocate(w, h);
  if (!pos) {
    // The local reference keeps the old page alive while gCurrent is replaced. If its images all
    // died while it was current, release() left it alone, so it is disposed here; otherwise the
    // release of its last image does that.
    auto old = gCurrent;
    gCurrent = newPage();
    if (old->holdsNothing()) old->dispose();
    pos = gCurrent->allocate(w, h);  // anything that fits an empty page fits here
    if (!pos) throw ArgumentError("atlas: rectangle does not fit a page");
  }
  return *pos;
}

bool TextureAtlas::fitsGlyph(int width, int height) {
  // The full width is usable, but the height stops at 1020 because the white block takes the
  // bottom rows.
  return width > 0 && height > 0 && width <= PAGE_SIZE && height <= PAGE_SIZE - WHITE;
}

AtlasPlacement TextureAtlas::add(const AtlasPixels& pixmap) {
  if (pixmap.width <= 0 || pixmap.height <= 0 || pixmap.width > MAX_SIDE || pixmap.height > MAX_SIDE) {
    throw ArgumentError("atlas: image does not fit a page");
  }
  const int32_t w = pixmap.width + 2 * BORDER, h = pixmap.height + 2 * BORDER;
  // Done before place(), so a buffer of the wrong size throws before any room is taken.
  AtlasPixels bordered = withBorder(pixmap);
  const auto pos = place(w, h);
  if (gHooks.upload) gHooks.upload(*gCurrent, bordered, pos[0], pos[1]);

  // place() may have switched pages, so gCurrent is read after it and names the page that holds
  // the pixels.
  gCurrent->slotCount_ += 1;
  liveSlots_.fetch_add(1, std::memory_order_relaxed);
  liveArea_.fetch_add(static_cast<int64_t>(w) * h, std::memory_order_relaxed);
  AtlasPlacement out;
  out.page = gCurrent;
  // The area includes the border, matching what liveArea_ gained: a 10 x 10 image counts 144, and
  // the slot's release takes the same 144 off.
  out.slot = std::make_shared<AtlasSlot>(gCurrent, w * h);
  out.x = pos[0] + BORDER;
  out.y = pos[1] + BORDER;
  return out;
}

AtlasPlacement TextureAtlas::addGlyph(const AtlasPixels& pixels) {
  if (!fitsGlyph(pixels.width, pixels.height) ||
      pixels.pixels.size() != static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height)) {
    throw ArgumentError("atlas: glyph does not fit a page");
  }
  const auto pos = place(pixels.width, pixels.height);
  if (gHooks.upload) gHooks.upload(*gCurrent, pixels, pos[0], pos[1]);
  // Nothing lowers this count, so holdsNothing() stays false for the page and release() cannot
  // dispose it.
  gCurrent->glyphCount_ += 1;
  AtlasPlacement out;
  out.page = gCurrent;
  out.x = pos[0];
  out.y = pos[1];
  return out;
}

void TextureAtlas::release() {
  slotCount_ -= 1;
  // An empty current page is kept because it is still being filled; place() disposes it when it
  // moves on.
  if (holdsNothing() && gCurrent.get() != this) dispose();
}

void TextureAtlas::dispose() {
  // The destructor calls this again for a page already disposed, and the flag keeps the hook and
  // the page count from running twice.
  if (disposed_) return;
  disposed_ = true;
  if (gHooks.disposePage) gHooks.disposePage(*this);
  pageCount_.fetch_sub(1, std::memory_order_relaxed);
}

void AtlasSlot::release() {
  if (released_) return;
  released_ = true;
  TextureAtlas::liveSlots_.fetch_sub(1, std::memory_order_relaxed);
  TextureAtlas::liveArea_.fetch_sub(area_, std::memory_order_relaxed);
  page_->release();
}

void TextureAtlas::resetForTests() {
  // Dropping the page may run its destructor, which lowers pageCount_, so the counters are zeroed
  // afterwards.
  gCurrent.reset();
  gDisabled.reset();
  pageCount_ = 0;
  liveSlots_ = 0;
  liveArea_ = 0;
}

}  // namespace qxn::gfx
