#include "gfx/glyph_font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ft_reference.h"
#include "gfx/font.h"
#include "gfx/texture_atlas.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace qxn::gfx {
namespace {

using test::RefFace;

class CaptureStream : public platform::OutputStream {
 public:
  void write(const uint8_t* data, size_t size) override { text.append(reinterpret_cast<const char*>(data), size); }
  using OutputStream::write;
  std::string text;
};

// Glyphs go into the atlas pages; the pages' uploads are recorded instead of reaching a GPU.
class GlyphFontTest : public ::testing::Test {
 protected:
  struct Upload {
    TextureAtlas* page;
    int x, y;
    AtlasPixels pixels;
  };
  void SetUp() override {
    GlyphFont::resetForTests();
    TextureAtlas::resetForTests();
    TextureAtlas::setGpuHooks({
        nullptr,
        [this](TextureAtlas& p, const AtlasPixels& px, int x, int y) { uploads.push_back({&p, x, y, px}); },
        [this](TextureAtlas& p) { disposed.push_back(&p); },
    });
  }
  void TearDown() override {
    GlyphFont::resetForTests();
    TextureAtlas::setGpuHooks({});
    TextureAtlas::resetForTests();
    platform::Files::setBundleRoot({});
    platform::Log::reset();
  }
  std::vector<Upload> uploads;
  std::vector<TextureAtlas*> disposed;
};

TEST_F(GlyphFontTest, RegistryBySizeAndWeight) {
  auto a = GlyphFont::get(20, false);
  EXPECT_EQ(GlyphFont::get(20, false), a);
  auto b = GlyphFont::get(20, true);
  EXPECT_NE(b, a);
  EXPECT_TRUE(b->bold());
  EXPECT_NE(GlyphFont::get(21, false), a);
  EXPECT_EQ(a->size(), 20);
}

// Latin and Vietnamese come from the weight's own face: every advance is FreeType's, and a width is the ceiling of
// the sum taken once.
TEST_F(GlyphFontTest, AdvancesOfLatinAndVietnameseMatchTheWeightFace) {
  RefFace regular(test::kRegular), bold(test::kBold);
  const std::u16string texts[] = {u"Hello, World!", u"Tiếng Việt có dấu: Đường phố Hà Nội", u"ỹỸơƠưƯăĂđĐ",
                                  u"0123456789 ;:'\"()"};
  for (int size : {17, 20, 22, 24}) {
    auto gf = GlyphFont::get(size, false);
    auto gb = GlyphFont::get(size, true);
    for (const auto& t : texts) {
      long sum = 0;
      for (char16_t c : t) {
        ASSERT_TRUE(regular.has(c)) << int(c);
        long ref = regular.advance(c, size);
        EXPECT_EQ(gf->advance(c), ref) << "size " << size << " char " << int(c);
        EXPECT_EQ(gb->advance(c), bold.advance(c, size)) << "bold size " << size << " char " << int(c);
        sum += ref;
      }
      EXPECT_EQ(gf->substringWidth(t, 0, static_cast<int>(t.size())), (sum + 63) >> 6);
    }
  }
  // The two weights really differ somewhere.
  EXPECT_NE(GlyphFont::get(22, true)->substringWidth(u"Wwww", 0, 4),
            GlyphFont::get(22, false)->substringWidth(u"Wwww", 0, 4));
}

TEST_F(GlyphFontTest, CjkSymbolAndMissingCharactersUseTheFallbackChain) {
  RefFace regular(test::kRegular), fallback(test::kFallback), symbols(test::kSymbols);
  const char16_t cjk = u'中', arrow = u'→', none = 0x0378;  // 0x0378 is unassigned
  ASSERT_FALSE(regular.has(cjk));
  ASSERT_TRUE(fallback.has(cjk));
  ASSERT_FALSE(regular.has(arrow));
  ASSERT_FALSE(fallback.has(arrow));
  ASSERT_TRUE(symbols.has(arrow));
  ASSERT_FALSE(regular.has(none) || fallback.has(none) || symbols.has(none));

  for (int size : {20, 24}) {  // the shared faces are re-sized for each font
    auto gf = GlyphFont::get(size, false);
    EXPECT_EQ(gf->advance(cjk), fallback.advance(cjk, size));
    EXPECT_EQ(gf->advance(arrow), symbols.advance(arrow, size));
    EXPECT_EQ(gf->advance(none), fallback.advance(none, size));  // its missing-glyph shape
    EXPECT_GT(gf->advance(none), 0);
  }
  // Mixed text, summed once: Latin, CJK, symbol.
  auto gf = GlyphFont::get(22, false);
  long sum = regular.advance(u'A', 22) + fallback.advance(cjk, 22) + symbols.advance(arrow, 22);
  EXPECT_EQ(gf->substringWidth(u"xA中→x", 1, 3), (sum + 63) >> 6);
}

TEST_F(GlyphFontTest, SubstringWidthRanges) {
  auto gf = GlyphFont::get(22, false);
  EXPECT_EQ(gf->substringWidth(u"", 0, 0), 0);
  EXPECT_EQ(gf->substringWidth(u"abc", 1, 0), 0);
  EXPECT_EQ(gf->substringWidth(u"abc", 5, -1), 0);
  EXPECT_EQ(gf->substringWidth(u"abc", 1, 2), gf->substringWidth(u"bc", 0, 2));
  EXPECT_THROW(gf->substringWidth(u"abc", 2, 2), IndexError);
  EXPECT_THROW(gf->substringWidth(u"abc", -1, 1), IndexError);
  EXPECT_THROW(gf->substringWidth(u"abc", 1, INT32_MAX), IndexError);
}

TEST_F(GlyphFontTest, CapHeightIsTheTopOfH) {
  RefFace regular(test::kRegular);
  for (int size : {17, 22}) {
    ASSERT_TRUE(regular.load(u'H', size));
    float expected = static_cast<float>(regular.face()->glyph->metrics.horiBearingY) / 64.0f;
    ASSERT_GT(expected, 0);
    EXPECT_FLOAT_EQ(GlyphFont::get(size, false)->capHeight(), expected);
  }
}

TEST_F(GlyphFontTest, GlyphIsRenderedOnceIntoAnAtlasPage) {
  RefFace regular(test::kRegular);
  auto gf = GlyphFont::get(22, false);
  const Glyph& g = gf->glyph(u'A');
  EXPECT_EQ(GlyphFont::renderCount(), 1);

  FT_GlyphSlot ref = regular.render(u'A', 22);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(g.width, static_cast<int>(ref->bitmap.width));
  ASSERT_EQ(g.height, static_cast<int>(ref->bitmap.rows));
  EXPECT_EQ(g.left, ref->bitmap_left);
  EXPECT_EQ(g.top, ref->bitmap_top);
  ASSERT_NE(g.page, nullptr);
  EXPECT_EQ(g.page, TextureAtlas::current());
  EXPECT_EQ(g.page->glyphCount(), 1);
  // one upload: the coverage inside a transparent border, the coordinates one pixel inside it
  ASSERT_EQ(uploads.size(), 1u);
  const Upload& up = uploads[0];
  constexpr float kPage = TextureAtlas::PAGE_SIZE;
  EXPECT_EQ(up.page, g.page.get());
  EXPECT_FLOAT_EQ(g.uLeft, static_cast<float>(up.x + 1) / kPage);
  EXPECT_FLOAT_EQ(g.vTop, static_cast<float>(up.y + 1) / kPage);
  EXPECT_FLOAT_EQ(g.uRight, static_cast<float>(up.x + 1 + g.width) / kPage);
  EXPECT_FLOAT_EQ(g.vBottom, static_cast<float>(up.y + 1 + g.height) / kPage);
  ASSERT_EQ(up.pixels.width, g.width + 2);
  ASSERT_EQ(up.pixels.height, g.height + 2);
  int mismatches = 0;
  for (int y = 0; y < g.height + 2; ++y) {
    for (int x = 0; x < g.width + 2; ++x) {
      const bool inside = x >= 1 && y >= 1 && x <= g.width && y <= g.height;
      uint32_t cover = inside ? ref->bitmap.buffer[(y - 1) * ref->bitmap.pitch + (x - 1)] : 0;
      if (up.pixels.at(x, y) != cover * 0x01010101u) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);

  // Asked again: the same cached glyph, nothing rasterised, nothing uploaded.
  const Glyph& again = gf->glyph(u'A');
  EXPECT_EQ(&again, &g);
  EXPECT_EQ(GlyphFont::renderCount(), 1);
  EXPECT_EQ(uploads.size(), 1u);

  // Another size is another font: rendered on its own.
  GlyphFont::get(20, false)->glyph(u'A');
  EXPECT_EQ(GlyphFont::renderCount(), 2);
}

TEST_F(GlyphFontTest, SpaceHasAnAdvanceButNoPixels) {
  auto gf = GlyphFont::get(22, false);
  EXPECT_GT(gf->advance(u' '), 0);
  const Glyph& g = gf->glyph(u' ');
  EXPECT_EQ(g.page, nullptr);
  EXPECT_EQ(g.width, 0);
  gf->glyph(u' ');
  EXPECT_EQ(GlyphFont::renderCount(), 1);  // cached although it drew nothing
  EXPECT_TRUE(uploads.empty());
  EXPECT_EQ(TextureAtlas::pageCount(), 0);
}

TEST_F(GlyphFontTest, CjkGlyphComesFromTheFallbackFace) {
  RefFace fallback(test::kFallback);
  const Glyph& g = GlyphFont::get(22, false)->glyph(u'中');
  FT_GlyphSlot ref = fallback.render(u'中', 22);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(g.width, static_cast<int>(ref->bitmap.width));
  EXPECT_EQ(g.height, static_cast<int>(ref->bitmap.rows));
  EXPECT_EQ(g.top, ref->bitmap_top);
  EXPECT_NE(g.page, nullptr);
}

// Synthetic bitmaps of a given size, all coverage 0x80.
struct Bitmaps {
  std::vector<std::vector<uint8_t>> store;
  Glyph put(int w, int h) {
    store.emplace_back(static_cast<size_t>(w) * h, 0x80);
    Glyph g;
    GlyphFont::putGlyphBitmap(g, GlyphBitmap{w, h, w, store.back().data()});
    return g;
  }
};

// Glyphs and small images share the atlas's shelves; a glyph keeps a transparent border, an image its replicated one.
TEST_F(GlyphFontTest, GlyphsShareShelvesWithImages) {
  Bitmaps b;
  Glyph g = b.put(10, 5);
  AtlasPixels image(10, 5);
  std::fill(image.pixels.begin(), image.pixels.end(), 0xFF0000FFu);
  AtlasPlacement placed = TextureAtlas::add(image);
  EXPECT_EQ(placed.page, g.page);
  EXPECT_EQ(g.page->shelves().size(), 1u);  // both 7 high with their borders
  EXPECT_FLOAT_EQ(g.uLeft, 1.0f / TextureAtlas::PAGE_SIZE);
  EXPECT_EQ(placed.x, 12 + 1);
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].pixels.at(0, 3), 0u);
  EXPECT_EQ(uploads[0].pixels.at(11, 3), 0u);
  EXPECT_EQ(uploads[1].pixels.at(0, 3), 0xFF0000FFu);
  EXPECT_EQ(g.page->slotCount(), 1);
  EXPECT_EQ(g.page->glyphCount(), 1);
}

// Glyphs are never freed, so neither is a page that holds one: not when it is replaced while its images are all
// dead, and not when its last image dies later.
TEST_F(GlyphFontTest, APageWithGlyphsIsNeverFreed) {
  Bitmaps b;
  AtlasPlacement image = TextureAtlas::add(AtlasPixels(4, 4));  // the first shelf, 6 high
  // 1002 x 102 with the border: nine fit below the image and above the white block
  Glyph first;
  for (int i = 0; i < 9; ++i) {
    Glyph g = b.put(1000, 100);
    if (i == 0) first = g;
    EXPECT_EQ(g.page, image.page);
    EXPECT_FLOAT_EQ(g.vTop, static_cast<float>(6 + i * 102 + 1) / TextureAtlas::PAGE_SIZE);
  }
  Glyph next = b.put(1000, 100);
  EXPECT_NE(next.page, first.page);
  EXPECT_FLOAT_EQ(next.vTop, 1.0f / TextureAtlas::PAGE_SIZE);
  image.slot->release();  // the old page's last image
  EXPECT_TRUE(disposed.empty());
  EXPECT_FALSE(first.page->disposed());
  EXPECT_EQ(TextureAtlas::pageCount(), 2);
}

TEST_F(GlyphFontTest, CopiesRowsByPitch) {
  // 2 x 2 coverage in rows 4 bytes apart.
  const uint8_t data[] = {0x10, 0x20, 0xEE, 0xEE, 0x30, 0xFF, 0xEE, 0xEE};
  Glyph g;
  GlyphFont::putGlyphBitmap(g, GlyphBitmap{2, 2, 4, data});
  ASSERT_NE(g.page, nullptr);
  ASSERT_EQ(uploads.size(), 1u);
  const AtlasPixels& px = uploads[0].pixels;
  EXPECT_EQ(px.at(1, 1), 0x10101010u);
  EXPECT_EQ(px.at(2, 1), 0x20202020u);
  EXPECT_EQ(px.at(1, 2), 0x30303030u);
  EXPECT_EQ(px.at(2, 2), 0xFFFFFFFFu);
  EXPECT_EQ(px.at(3, 1), 0u);
}

TEST_F(GlyphFontTest, GlyphLargerThanAPageIsNotPlaced) {
  std::vector<uint8_t> data(1023 * 2, 0xFF);
  Glyph g;
  GlyphFont::putGlyphBitmap(g, GlyphBitmap{1023, 2, 1023, data.data()});  // 1025 wide with its border
  EXPECT_EQ(g.page, nullptr);
  EXPECT_TRUE(uploads.empty());
  EXPECT_EQ(TextureAtlas::pageCount(), 0);
}

// A bundle with the given font files copied from the real one.
std::filesystem::path makeBundle(const test::TempDir& dir, std::initializer_list<const char*> names) {
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "font");
  for (const char* n : names) fs::copy_file(platform::Files::bundleRoot() / n, dir.path() / n);
  return dir.path();
}

// The regular face with the outline of one glyph made unreadable: a contour count far beyond the glyph's bytes.
void breakGlyph(const std::filesystem::path& file, unsigned glyphIndex) {
  std::vector<uint8_t> b;
  {
    std::ifstream in(file, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto u16 = [&](size_t o) { return static_cast<unsigned>(b.at(o) << 8 | b.at(o + 1)); };
  auto u32 = [&](size_t o) { return u16(o) << 16 | u16(o + 2); };
  size_t head = 0, loca = 0, glyf = 0;
  for (unsigned i = 0, n = u16(4); i < n; ++i) {
    size_t rec = 12 + 16 * i;
    std::string tag(b.begin() + rec, b.begin() + rec + 4);
    if (tag == "head") head = u32(rec + 8);
    if (tag == "loca") loca = u32(rec + 8);
    if (tag == "glyf") glyf = u32(rec + 8);
  }
  ASSERT_TRUE(head && loca && glyf);
  size_t at = glyf + (u16(head + 50) == 0 ? 2 * u16(loca + 2 * glyphIndex) : u32(loca + 4 * glyphIndex));
  b.at(at) = 0x70;  // numberOfContours 0x7000
  b.at(at + 1) = 0x00;
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST_F(GlyphFontTest, CharacterThatCannotBeLoadedHasNoAdvanceAndNoPixels) {
  test::TempDir dir;
  unsigned a, h;
  {
    RefFace regular(test::kRegular);
    a = FT_Get_Char_Index(regular.face(), 'A');
    h = FT_Get_Char_Index(regular.face(), 'H');
  }
  ASSERT_TRUE(a && h);
  auto root = makeBundle(dir, {test::kRegular, test::kBold, test::kFallback, test::kSymbols});
  breakGlyph(root / test::kRegular, a);
  breakGlyph(root / test::kRegular, h);
  {
    RefFace broken((root / test::kRegular).string());
    ASSERT_FALSE(broken.load('A', 22)) << "the outline still loads";
    ASSERT_FALSE(broken.load('H', 22));
    ASSERT_TRUE(broken.load('B', 22));
  }
  platform::Files::setBundleRoot(root);
  auto gf = GlyphFont::get(22, false);
  EXPECT_EQ(gf->advance(u'A'), 0);
  EXPECT_GT(gf->advance(u'B'), 0);
  const Glyph& g = gf->glyph(u'A');
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.page, nullptr);
  EXPECT_EQ(&gf->glyph(u'A'), &g);
  EXPECT_EQ(GlyphFont::renderCount(), 0);
  EXPECT_EQ(Font::getFont(0, 0, 0)->glyphFont(), gf);
  EXPECT_FLOAT_EQ(gf->capHeight(), 22 * 0.72f);  // no "H" to measure
}

TEST_F(GlyphFontTest, MissingSymbolFileIsReportedOnceAndNotRetried) {
  test::TempDir dir;
  RefFace fallback(test::kFallback);
  auto root = makeBundle(dir, {test::kRegular, test::kBold, test::kFallback});
  auto capture = std::make_shared<CaptureStream>();
  platform::Log::out().setStream(capture);
  platform::Files::setBundleRoot(root);

  auto gf = GlyphFont::get(22, false);
  EXPECT_EQ(gf->advance(u'中'), fallback.advance(u'中', 22));
  EXPECT_EQ(capture->text, "");  // found in the fallback: the symbol file is not needed yet
  EXPECT_EQ(gf->advance(u'→'), fallback.advance(0x0378, 22));  // the fallback's missing-glyph shape
  EXPECT_EQ(capture->text,
            "[chu] khong nap duoc font ky hieu: Chu: khong doc duoc font/NotoSansSymbols-Regular-Subsetted.ttf\n");
  gf->advance(u'←');
  gf->glyph(u'↑');
  GlyphFont::get(20, false)->advance(u'↓');
  EXPECT_EQ(capture->text.find('\n'), capture->text.size() - 1);  // one line only
}

TEST_F(GlyphFontTest, UnreadableSymbolFileIsReportedWithTheOpenFailure) {
  test::TempDir dir;
  auto root = makeBundle(dir, {test::kRegular, test::kBold, test::kFallback});
  std::ofstream(root / test::kSymbols) << "not a font";
  auto capture = std::make_shared<CaptureStream>();
  platform::Log::out().setStream(capture);
  platform::Files::setBundleRoot(root);
  GlyphFont::get(22, false)->advance(u'→');
  EXPECT_EQ(capture->text, "[chu] khong nap duoc font ky hieu: Chu: FreeType khong mo duoc font\n");
}

TEST_F(GlyphFontTest, BrokenWeightOrFallbackFileFails) {
  test::TempDir dir;
  auto root = makeBundle(dir, {test::kBold});
  platform::Files::setBundleRoot(root);
  EXPECT_THROW(GlyphFont::get(22, false), StateError);  // no regular file

  std::ofstream(root / test::kRegular) << "not a font";
  GlyphFont::resetForTests();
  try {
    GlyphFont::get(22, false);
    ADD_FAILURE() << "opened a broken font";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Chu: FreeType khong mo duoc font");
  }
  EXPECT_NO_THROW(GlyphFont::get(22, true));  // the bold face is fine

  // The fallback is loaded only for a character the weight lacks; its failure reaches the caller.
  std::ofstream(root / test::kFallback) << "not a font either";
  auto gb = GlyphFont::get(22, true);
  EXPECT_GT(gb->advance(u'A'), 0);
  EXPECT_THROW(gb->advance(u'中'), StateError);
}

}  // namespace
}  // namespace qxn::gfx
