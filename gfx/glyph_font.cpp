/*
 * Measures characters and turns them into atlas glyphs with FreeType, working from the bundled
 * font files. GlyphFont::get builds one font per size and weight; each owns a face of its own,
 * while the fallback and symbol faces are shared by all fonts and re-sized on demand. advance and
 * glyph both ask Impl::faceFor for the face that draws a character, so widths and pictures agree.
 * FreeType work runs under fontLock, but known advances are read from an atomic array without it,
 * and finished glyphs sit in an unlocked map that belongs to the GL thread.
 */
#include "gfx/glyph_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "gfx/frame_stats.h"
#include "gfx/texture_atlas.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"

namespace qxn::gfx {
namespace {

const char* const kRegularFile = "font/Roboto-Regular.ttf";
const char* const kBoldFile = "font/Roboto-Bold.ttf";
const char* const kFallbackFile = "font/DroidSansFallback.ttf";
const char* const kSymbolFile = "font/NotoSansSymbols-Regular-Subsetted.ttf";

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// Shared by the state and every open face; FT_Done_FreeType runs only when the last holder lets
// go, so it comes after the faces are closed.
struct Library {
  FT_Library lib = nullptr;
  Library() {
    if (FT_Init_FreeType(&lib) != 0) throw StateError("Chu: FreeType khong khoi dong duoc");
  }
  ~Library() { FT_Done_FreeType(lib); }
};

// A memory face keeps its bytes and its library alive for as long as it lives.
struct Face {
  std::shared_ptr<Library> library;
  Bytes bytes;
  FT_Face face = nullptr;
  int32_t pixelSize = -1;  // the size last set, so a shared face is re-sized only when another size asks

  // The body runs before the members are released, so the face is closed while its bytes and
  // library still exist. A face whose loading failed is null and needs no lock.
  ~Face() {
    if (face == nullptr) return;
    std::lock_guard lock(GlyphFont::fontLock());
    FT_Done_Face(face);
  }
  void setSize(int32_t size) {
    if (pixelSize == size) return;
    // An impossible size leaves the face unsized: loads then fail and give advance 0 and no pixels.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    pixelSize = size;
  }
};

// Guarded by fontLock. The map holds strong references, so a font once created stays until
// resetForTests.
struct State {
  std::shared_ptr<Library> library;
  Bytes regularBytes, boldBytes;
  std::unique_ptr<Face> fallbackFace;
  Bytes symbolBytes;  // null: not tried yet; empty: the load failed and is not tried again
  std::unique_ptr<Face> symbolFace;
  std::map<int64_t, std::shared_ptr<GlyphFont>> fonts;
};

// Never destroyed: faces dropped during exit still find the lock and the state.
State& state() {
  static State* s = new State;
  return *s;
}

// Never returns null: a name that does not resolve and a file that cannot be read both end in
// StateError.
Bytes readBundle(const char* name) {
  auto path = platform::Files::resolveUnder(platform::Files::bundleRoot(), name);
  std::optional<std::vector<uint8_t>> data;
  if (path) data = platform::Files::readAll(*path);
  if (!data) throw StateError(std::string("Chu: khong doc duoc ") + name);
  return std::make_shared<const std::vector<uint8_t>>(std::move(*data));
}

// A FreeType memory face over all the bytes, face index 0. Under fontLock.
std::unique_ptr<Face> loadFace(const Bytes& bytes) {
  auto f = std::make_unique<Face>();
  if (!state().library) state().library = std::make_shared<Library>();
  f->library = state().library;
  // FT_New_Memory_Face does not copy the buffer, so the face must hold on to the bytes.
  f->bytes = bytes;
  FT_Face face = nullptr;
  if (!bytes || bytes->empty() ||
      FT_New_Memory_Face(f->library->lib, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &face) != 0 ||
      face == nullptr) {
    throw StateError("Chu: FreeType khong mo duoc font");
  }
  f->face = face;
  return f;
}

}  // namespace

struct GlyphFont::Impl {
  std::unique_ptr<Face> face;

  // The face that draws c, set to the font's size. Under fontLock.
  static FT_Face faceFor(GlyphFont& gf, char16_t c) {
    State& s = state();
    Face* own = gf.impl_->face.get();
    // Index 0 means the face lacks the character. The font's own face was sized in the constructor
    // and is used by this font alone, so it needs no setSize here.
    if (FT_Get_Char_Index(own->face, c) != 0) return own->face;
    if (!s.fallbackFace) s.fallbackFace = loadFace(readBundle(kFallbackFile));  // a failure here propagates
    Face* answer = s.fallbackFace.get();
    if (FT_Get_Char_Index(answer->face, c) == 0) {
      if (!s.symbolFace && !s.symbolBytes) {
        try {
          Bytes bytes = readBundle(kSymbolFile);
          s.symbolBytes = bytes;
          s.symbolFace = loadFace(bytes);
        } catch (const std::exception& e) {
          // The empty vector replaces the null that means "not tried", so a missing symbol font
          // costs one attempt and one log line, not one per character.
          s.symbolBytes = std::make_shared<const std::vector<uint8_t>>();
          s.symbolFace.reset();
          platform::Log::out().println(std::string("[chu] khong nap duoc font ky hieu: ") + e.what());
        }
      }
      // Neither has it: the fallback face draws its missing-glyph shape.
      if (s.symbolFace && FT_Get_Char_Index(s.symbolFace->face, c) != 0) answer = s.symbolFace.get();
    }
    // Another font may have left the shared face at its own size, so the size is set again before
    // each use.
    answer->setSize(gf.size_);
    return answer->face;
  }
};

// Recursive because holders take it again: glyph calls putGlyphBitmap under it, and ~Face may run
// while resetForTests has it.
std::recursive_mutex& GlyphFont::fontLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::shared_ptr<GlyphFont> GlyphFont::get(int32_t size, bool bold) {
  std::lock_guard lock(fontLock());
  State& s = state();
  if (!s.regularBytes || !s.boldBytes) {
    if (!s.library) s.library = std::make_shared<Library>();
    // Both files are read before either is stored, so a failure on the second leaves the state
    // unchanged and the next call starts over.
    Bytes regular = readBundle(kRegularFile);
    Bytes boldBytes = readBundle(kBoldFile);
    s.regularBytes = std::move(regular);
    s.boldBytes = std::move(boldBytes);
  }
  // The low bit carries the weight: size 12 gives key 24 for regular and 25 for bold.
  const int64_t key = static_cast<int64_t>(size) * 2 + (bold ? 1 : 0);
  auto it = s.fonts.find(key);
  if (it != s.fonts.end()) return it->second;
  std::shared_ptr<GlyphFont> font(new GlyphFont(size, bold));
  s.fonts.emplace(key, font);
  return font;
}

GlyphFont::GlyphFont(int32_t size, bool bold)
    : size_(size), bold_(bold), impl_(std::make_unique<Impl>()), advances_(new std::atomic<int16_t>[65536]()) {
  State& s = state();
  impl_->face = loadFace(bold ? s.boldBytes : s.regularBytes);
  impl_->face->setSize(size);
  FT_Face f = impl_->face->face;
  // FreeType metrics are in 1/64 pixel: a bearing of 576 gives 9.0. If the load fails, the height
  // stays 0 and the next line estimates it, 14.4 for size 20.
  if (FT_Load_Char(f, 'H', FT_LOAD_DEFAULT) == 0) capHeight_ = static_cast<float>(f->glyph->metrics.horiBearingY) / 64.0f;
  if (!(capHeight_ > 0)) capHeight_ = static_cast<float>(size) * 0.72f;
}

GlyphFont::~GlyphFont() = default;

int32_t GlyphFont::advance(char16_t c) {
  int16_t v = advances_[c].load(std::memory_order_relaxed);
  if (v != 0) return v - 1;
  {
    std::lock_guard lock(fontLock());
    FT_Face f = Impl::faceFor(*this, c);
    int64_t a = 0;
    if (FT_Load_Char(f, c, FT_LOAD_DEFAULT) == 0) a = f->glyph->advance.x;
    // Stored one higher so that a real advance of 0 differs from "not known": 0 is kept as 1.
    // Negative advances become 0, and the largest result is 32766, just under 512 pixels.
    v = static_cast<int16_t>(std::clamp<int64_t>(a + 1, 1, 0x7FFF));
  }
  // Two threads may both miss and measure the same character; they store the same value, so
  // relaxed order is enough.
  advances_[c].store(v, std::memory_order_relaxed);
  return v - 1;
}

int32_t GlyphFont::substringWidth(std::u16string_view text, int32_t offset, int32_t length) {
  if (length <= 0) return 0;
  // Added in 64 bits, so a large offset plus length cannot wrap round and pass the check.
  if (offset < 0 || static_cast<int64_t>(offset) + length > static_cast<int64_t>(text.size())) {
    throw IndexError("substringWidth: offset " + std::to_string(offset) + " length " + std::to_string(length) +
                     " outside a text of " + std::to_string(text.size()));
  }
  int64_t sum = 0;
  for (int32_t i = offset, end = offset + length; i < end; ++i) sum += advance(text[static_cast<size_t>(i)]);
  // Rounded up once, after summing: two advances of 420 make 840, and (840 + 63) >> 6 is 14 pixels
  // for 13.125.
  return static_cast<int32_t>(std::min<int64_t>((sum + 63) >> 6, INT32_MAX));
}

const Glyph& GlyphFont::glyph(char16_t c) {
  auto it = glyphCache_.find(c);
  if (it != glyphCache_.end()) return it->second;
  Glyph g;
  {
    std::lock_guard lock(fontLock());
    FT_Face f = Impl::faceFor(*this, c);
    if (FT_Load_Char(f, c, FT_LOAD_DEFAULT) == 0 && FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      renderCount_.fetch_add(1, std::memory_order_relaxed);
      const FT_GlyphSlot slot = f->glyph;
      // The bitmap belongs to the face's glyph slot and is overwritten by the next load, so the
      // lock is held until the pixels are copied.
      const FT_Bitmap& bm = slot->bitmap;
      g.width = static_cast<int32_t>(bm.width);
      g.height = static_cast<int32_t>(bm.rows);
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      if (g.width > 0 && g.height > 0 && bm.buffer != nullptr) {
        // Rows may run bottom-up (negative pitch): start from the top row either way.
        const int pitch = bm.pitch;
        // With height 10 and pitch -16 the top row starts at buffer + 144, and each following row
        // lies 16 bytes earlier.
        const uint8_t* top = pitch >= 0 ? bm.buffer : bm.buffer + static_cast<ptrdiff_t>(g.height - 1) * -pitch;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
          putGlyphBitmap(g, GlyphBitmap{g.width, g.height, pitch, top});
        } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
          // Embedded one-bit bitmaps: full coverage for set bits.
          std::vector<uint8_t> grey(static_cast<size_t>(g.width) * g.height);
          for (int y = 0; y < g.height; ++y) {
            const uint8_t* row = top + static_cast<ptrdiff_t>(y) * pitch;
            for (int x = 0; x < g.width; ++x) {
              // The leftmost pixel is the high bit: x = 10 reads byte 1 with mask 0x20.
              grey[static_cast<size_t>(y) * g.width + x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFF : 0;
            }
          }
          putGlyphBitmap(g, GlyphBitmap{g.width, g.height, g.width, grey.data()});
        }
      }
    }
  }
  // References into an unordered_map survive rehashing, so glyphs returned earlier stay valid as
  // the cache grows.
  return glyphCache_.emplace(c, std::move(g)).first->second;
}

void GlyphFont::putGlyphBitmap(Glyph& g, const GlyphBitmap& bitmap) {
  std::lock_guard lock(fontLock());
  const int w = bitmap.width, h = bitmap.rows;
  g.width = w;
  g.height = h;
  // The transparent border keeps a magnified glyph from sampling its neighbours in the page.
  if (w <= 0 || h <= 0 || bitmap.buffer == nullptr || !TextureAtlas::fitsGlyph(w + 2, h + 2)) return;
  AtlasPixels px(w + 2, h + 2);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    uint32_t* out = &px.at(1, y + 1);
    // The multiplication copies the coverage into all four bytes, 0x80 to 0x80808080, whatever the
    // byte order.
    for (int x = 0; x < w; ++x) out[x] = row[x] * 0x01010101u;
  }
  AtlasPlacement placed = TextureAtlas::addGlyph(px);
  FrameStats::taiLen.fetch_add(1, std::memory_order_relaxed);
  constexpr float kScale = 1.0f / TextureAtlas::PAGE_SIZE;
  g.page = placed.page;
  // The coordinates leave out the border: a glyph 8 wide placed at x = 30 spans texels 31 to 39.
  g.uLeft = static_cast<float>(placed.x + 1) * kScale;
  g.vTop = static_cast<float>(placed.y + 1) * kScale;
  g.uRight = static_cast<float>(placed.x + 1 + w) * kScale;
  g.vBottom = static_cast<float>(placed.y + 1 + h) * kScale;
}

void GlyphFont::resetForTests() {
  std::lock_guard lock(fontLock());
  State& s = state();
  // Fonts still held elsewhere keep their own face, bytes and library.
  s.fonts.clear();
  s.fallbackFace.reset();
  s.symbolFace.reset();
  // Null rather than empty, so the symbol font is tried again.
  s.symbolBytes.reset();
  s.regularBytes.reset();
  s.boldBytes.reset();
  s.library.reset();
  renderCount_ = 0;
}

}  // namespace qxn::gfx
