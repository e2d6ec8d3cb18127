/*
 * Checks the metrics of fonts against fixed figures for each size code and against FreeType's own
 * advances for the bundle's files. A Font reports the face, style and size it was asked for, while
 * the measuring is done by a glyph font that fonts of the same pixel size share. Advances are in
 * 1/64 pixel, and (units + 63) >> 6 rounds them up to whole pixels. A string is rounded once,
 * after its advances are summed, so its width can be less than the sum of its character widths.
 */
#include "gfx/font.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ft_reference.h"
#include "gfx/glyph_font.h"
#include "platform/errors.h"

namespace qxn::gfx {
namespace {

using test::RefFace;

// The unknown codes 5 and -1 measure like medium, yet getSize still returns the code as given. The
// heights in the table are 1.4 times the pixel size, rounded to nearest: 17 gives 23.8, so 24.
TEST(FontTest, SizeCodesGivePixelSizesAndLineHeights) {
  const std::vector<std::tuple<int, int, int>> cases = {
      {Font::SIZE_SMALL, 20, 28}, {12, 17, 24}, {Font::SIZE_LARGE, 24, 34}, {Font::SIZE_MEDIUM, 22, 31},
      {5, 22, 31},                {-1, 22, 31},
  };
  for (auto [code, pixels, height] : cases) {
    auto f = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, code);
    EXPECT_EQ(f->getSize(), code);
    EXPECT_EQ(f->pixelSize(), pixels) << code;
    EXPECT_EQ(f->getBaselinePosition(), pixels) << code;
    EXPECT_EQ(f->getHeight(), height) << code;
  }
}

TEST(FontTest, StyleIsReportedButMeasuresLikePlain) {
  auto f = Font::getFont(Font::FACE_PROPORTIONAL, Font::STYLE_BOLD, Font::SIZE_LARGE);
  EXPECT_EQ(f->getFace(), 64);
  EXPECT_EQ(f->getStyle(), 1);
  EXPECT_EQ(f->getSize(), 16);
  EXPECT_TRUE(f->isBold());
  EXPECT_FALSE(f->isItalic());
  EXPECT_FALSE(f->isPlain());
  EXPECT_EQ(f->getHeight(), 34);
  EXPECT_EQ(f->getBaselinePosition(), 24);
  auto plain = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_LARGE);
  // Bold is only a reported attribute here: the glyph font is the very object the plain font uses,
  // so the widths cannot differ.
  EXPECT_EQ(f->glyphFont(), plain->glyphFont());
  EXPECT_FALSE(f->glyphFont()->bold());
  EXPECT_EQ(f->stringWidth(u"Wide Words"), plain->stringWidth(u"Wide Words"));

  auto u = Font::getFont(0, Font::STYLE_ITALIC | Font::STYLE_UNDERLINED, 0);
  EXPECT_TRUE(u->isItalic());
  EXPECT_TRUE(u->isUnderlined());
  EXPECT_TRUE(Font::getFont(0, 0, 0)->isPlain());
}

TEST(FontTest, FactoriesAndDefaultFont) {
  auto a = Font::getFont(0, 0, Font::SIZE_SMALL);
  auto b = Font::getFont(0, 0, Font::SIZE_SMALL);
  // Each call with face, style and size makes a new Font, but equal sizes share one glyph font.
  // The default font is a single object, which the input and static text fonts return as well.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->glyphFont(), b->glyphFont());
  EXPECT_EQ(a->glyphFont(), GlyphFont::get(20, false));

  auto d = Font::getDefaultFont();
  EXPECT_EQ(Font::getDefaultFont(), d);
  EXPECT_EQ(Font::getFont(Font::FONT_INPUT_TEXT), d);
  EXPECT_EQ(Font::getFont(Font::FONT_STATIC_TEXT), d);
  EXPECT_EQ(d->getFace(), Font::FACE_SYSTEM);
  EXPECT_EQ(d->getStyle(), Font::STYLE_PLAIN);
  EXPECT_EQ(d->getSize(), Font::SIZE_MEDIUM);
  EXPECT_EQ(d->pixelSize(), 22);
  EXPECT_EQ(d->getHeight(), 31);
}

// Widths checked against FreeType on the bundle's files: Latin, Vietnamese, CJK through the fallback face and a
// symbol through the symbol face, at every size code.
TEST(FontTest, WidthsOfKnownStrings) {
  RefFace regular(test::kRegular), fallback(test::kFallback), symbols(test::kSymbols);
  // Repeats the lookup order the fonts must follow: regular, fallback, symbols. A character that
  // no face has takes the advance of the fallback's missing-glyph shape.
  auto ref = [&](char16_t c, int size) {
    if (regular.has(c)) return regular.advance(c, size);
    if (fallback.has(c)) return fallback.advance(c, size);
    if (symbols.has(c)) return symbols.advance(c, size);
    return fallback.advance(c, size);
  };
  const std::u16string texts[] = {u"Quest accepted", u"Nhiệm vụ đã hoàn thành!", u"Bạn nhận được 100 vàng",
                                  u"你好世界", u"→ ↑ ←", u"Mua 中文 ↓ x"};
  for (int code : {Font::SIZE_SMALL, 12, Font::SIZE_LARGE, Font::SIZE_MEDIUM}) {
    auto f = Font::getFont(0, 0, code);
    for (const auto& t : texts) {
      // Two sums show where the rounding happens. Two characters of 650 units each are 11 pixels
      // wide alone, 22 together, but as a string (1300 + 63) >> 6 gives 21.
      long sum = 0;
      long charSum = 0;
      for (char16_t c : t) {
        long a = ref(c, f->pixelSize());
        ASSERT_GE(a, 0);
        sum += a;
        charSum += (a + 63) >> 6;
        EXPECT_EQ(f->charWidth(c), (a + 63) >> 6);
      }
      EXPECT_EQ(f->stringWidth(t), (sum + 63) >> 6) << code;
      EXPECT_GE(charSum, f->stringWidth(t));
      EXPECT_EQ(f->charsWidth(t, 0, static_cast<int>(t.size())), f->stringWidth(t));
    }
  }
  // Vietnamese letters come from the Latin face, not the fallback.
  for (char16_t c : std::u16string(u"ệịọụẫẵỹđ")) EXPECT_TRUE(regular.has(c)) << int(c);
}

// Fonts keep a small table of the advances they measured: characters that share a slot (more characters than
// slots, met in two orders) and U+0000 must still measure as the glyph font says.
TEST(FontTest, RemeasuredCharactersKeepTheGlyphFontsAdvances) {
  auto f = Font::getFont(0, 0, Font::SIZE_SMALL);
  GlyphFont& gf = *f->glyphFont();
  // The count constructor is needed, since a u"\0" literal would be read as an empty string. With
  // 2048 CJK characters and 560 from the space up to U+024F the text has 2609 characters.
  std::u16string text(1, u'\0');
  for (char16_t c = 0x4E00; c < 0x5600; ++c) text += c;
  for (char16_t c = u' '; c < 0x250; ++c) text += c;
  // Reversing the order changes which of two characters sharing a slot is measured last, so a
  // stale entry would show up in one of the rounds.
  for (int round = 0; round < 2; ++round) {
    std::vector<int32_t> bulk(text.size());
    f->advancesOf(text, bulk.data());
    int64_t sum = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      // forwards in the first round, backwards in the second
      size_t k = round == 0 ? i : text.size() - 1 - i;
      char16_t c = text[k];
      int32_t a = gf.advance(c);
      ASSERT_EQ(f->advanceUnits(c), a) << int(c);
      ASSERT_EQ(f->charWidth(c), (a + 63) >> 6) << int(c);
      ASSERT_EQ(bulk[k], a) << int(c);
      sum += a;
    }
    EXPECT_EQ(f->stringWidth(text), (sum + 63) >> 6);
  }
}

TEST(FontTest, SubstringsAndRanges) {
  auto f = Font::getDefaultFont();
  const std::u16string t = u"abcdef";
  EXPECT_EQ(f->stringWidth(static_cast<const std::u16string*>(nullptr)), 0);
  EXPECT_EQ(f->stringWidth(&t), f->stringWidth(t));
  EXPECT_EQ(f->stringWidth(u""), 0);
  EXPECT_EQ(f->substringWidth(t, 2, 3), f->stringWidth(u"cde"));
  // A length of zero or less gives 0 here before the offset is looked at, so even offset 9 in a
  // text of 6 is accepted. charsWidth is stricter and throws for a negative length.
  EXPECT_EQ(f->substringWidth(t, 9, 0), 0);
  EXPECT_EQ(f->substringWidth(t, 9, -2), 0);
  EXPECT_THROW(f->substringWidth(t, 4, 3), IndexError);
  EXPECT_EQ(f->charsWidth(t, 1, 2), f->stringWidth(u"bc"));
  // An offset equal to the size is valid with length 0, whereas 5 + 2 runs past the end and
  // throws.
  EXPECT_EQ(f->charsWidth(t, 6, 0), 0);
  EXPECT_EQ(f->charsWidth(t, 0, 0), 0);
  EXPECT_THROW(f->charsWidth(t, 5, 2), IndexError);
  EXPECT_THROW(f->charsWidth(t, -1, 1), IndexError);
  EXPECT_THROW(f->charsWidth(t, 0, -1), IndexError);
}

}  // namespace
}  // namespace qxn::gfx
