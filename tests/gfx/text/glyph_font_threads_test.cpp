#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ft_reference.h"
#include "gfx/font.h"
#include "gfx/glyph_font.h"

namespace qxn::gfx {
namespace {

// Game thread measuring while the GL thread renders: the advance cache is filled from several threads at once and
// every one of them sees FreeType's answers.
TEST(GlyphFontThreads, MeasuringFromManyThreadsWhileRendering) {
  GlyphFont::resetForTests();
  std::u16string text = u"Chào mừng bạn đến với thế giới 你好世界 → ↓";
  for (char16_t c = u'a'; c <= u'z'; ++c) text += c;
  for (char16_t c = 0x4E00; c < 0x4E40; ++c) text += c;

  std::vector<long> expected;
  {
    test::RefFace regular(test::kRegular), fallback(test::kFallback), symbols(test::kSymbols);
    for (char16_t c : text) {
      expected.push_back(regular.has(c)    ? regular.advance(c, 22)
                         : fallback.has(c) ? fallback.advance(c, 22)
                                           : symbols.advance(c, 22));
    }
  }

  auto gf = GlyphFont::get(22, false);
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Fonts of one size made on different threads share one glyph font.
      auto f = Font::getFont(0, 0, Font::SIZE_MEDIUM);
      if (f->glyphFont() != gf) ++failures[t];
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < text.size(); ++i) {
          size_t k = (i * 7 + t * 13) % text.size();
          if (gf->advance(text[k]) != expected[k]) ++failures[t];
        }
      }
    });
  }
  // This thread plays the GL thread.
  for (char16_t c : text) gf->glyph(c);
  GlyphFont::get(24, false)->glyph(u'x');
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  GlyphFont::resetForTests();
}

// One font measured from several threads at once (the default font is shared by the GL and game threads): its
// small advance table is filled and overwritten concurrently and every answer is still FreeType's.
TEST(GlyphFontThreads, OneFontMeasuredFromManyThreads) {
  auto f = Font::getFont(0, 0, Font::SIZE_LARGE);
  GlyphFont& gf = *f->glyphFont();
  std::u16string text;
  for (char16_t c = 0x4E00; c < 0x5200; ++c) text += c;  // more characters than the table has slots
  for (char16_t c = u'a'; c <= u'z'; ++c) text += c;
  std::vector<int32_t> expected;
  for (char16_t c : text) expected.push_back(gf.advance(c));
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int32_t> bulk(text.size());
      for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < text.size(); ++i) {
          size_t k = (i * 7 + static_cast<size_t>(t) * 13) % text.size();
          if (f->advanceUnits(text[k]) != expected[k]) ++failures[t];
        }
        f->advancesOf(text, bulk.data());
        if (bulk != expected) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace qxn::gfx
