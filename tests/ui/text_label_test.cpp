// Text labels with the bundle's font: flattening, measuring, the ellipsis, the marquee and the paint by anchor.
#include "core/global_vars.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "support/fake_frames.h"
#include "ui/text_label.h"
#include "window_fixture.h"

namespace qxn::test {
namespace {

using ui::TextLabel;

// Fixture for single-line labels. Expected positions come from widths measured with the same
// default font the label uses. The marquee tests need a text of an exact pixel width, which
// textOfWidth searches for, so their offsets can be written as fixed numbers.
class TextLabelTest : public WindowTest {
 protected:
  std::shared_ptr<gfx::Font> font = gfx::TextSettings::defaultFont();
  // A plain text exactly `width` pixels wide in the default font.
  std::u16string textOfWidth(int width) {
    static const char16_t pieces[] = u"mwaeil.|";
    std::u16string t;
    while (font->stringWidth(t + u'm') <= width) t += u'm';
    // The text is first filled with "m" as far as it fits. Each try then drops one "m" and tests
    // endings of two or three narrower or wider letters until the width is exact. If no try
    // succeeds the result has another width, so callers assert it before relying on it.
    for (int tries = 0; tries < 4 && font->stringWidth(t) != width; ++tries) {
      if (!t.empty()) t.pop_back();
      for (char16_t a : std::u16string_view(pieces, 6))
        for (char16_t b : std::u16string_view(pieces, 6))
          for (char16_t c : std::u16string_view(u"\0ilt.", 5)) {
            // A zero c stands for no third letter. The view above is given its length, 5, because
            // the leading zero would otherwise end the string at once.
            std::u16string u = t + a + b;
            if (c) u += c;
            if (font->stringWidth(u) == width) return u;
          }
    }
    return t;
  }
};

// A run of line breaks gives one blank between words, and none at the start or end of the text. A
// blank already beside the run serves as that blank, so "A | B" becomes "A B". Other blanks stay:
// "| A" keeps its leading one and "A  |B" keeps both.
TEST(TextLabelFlatten, LineBreakRunsBecomeOneBlank) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"A|B", u"A B"},   {u"A\r\n\r\nB", u"A B"}, {u"|A|", u"A"},  {u"A| B", u"A B"},
      {u"A | B", u"A B"}, {u"AB|", u"AB"},         {u"| A", u" A"}, {u"A\n|\rB|C", u"A B C"},
      {u"", u""},         {u"|||", u""},           {u"A  |B", u"A  B"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextLabel::flatten(c.in), c.out) << script::toUtf8(c.in);
}

TEST_F(TextLabelTest, MeasuresPlainAndRichTextAndCachesMarkupByValue) {
  auto l = make<TextLabel>("l");
  l->setTextStyle(u"Hello", false, 0xFFFFFF, 0, 20);
  EXPECT_EQ(l->p(14), font->stringWidth(u"Hello"));
  EXPECT_EQ(l->p(16), font->getHeight());
  EXPECT_EQ(l->textWidth(), l->p(14));
  l->setTextStyle(u"Hello", true, 0xFFFFFF, 0, 20);
  EXPECT_EQ(l->p(14), gfx::TextRender::outlinedStringWidth(u"Hello", *font));
  EXPECT_EQ(l->p(16), gfx::TextRender::outlinedFontHeight(*font));
  // rich: a text with markup is measured flattened as rich text, the height stays
  l->setText(u"Hi|there");
  EXPECT_TRUE(l->hasMarkup());
  EXPECT_EQ(l->flatText(), u"Hi there");
  // The expected width comes from the rich text drawing itself, called without a Graphics, so that
  // it just measures.
  EXPECT_EQ(l->textWidth(),
            gfx::TextRender::drawRichTextWithFont(nullptr, u"Hi there", 0, 0, 0, 0, true, 20, *font));
  EXPECT_EQ(l->p(16), gfx::TextRender::outlinedFontHeight(*font));
  // an equal text set anew keeps its cache; a different one of the same length is tested again
  l->setText(std::u16string(u"Hi|there"));
  EXPECT_TRUE(l->hasMarkup());
  l->setText(u"Hi there");
  EXPECT_FALSE(l->hasMarkup());
  EXPECT_EQ(l->flatText(), u"Hi there");
  l->setRichText(false);
  l->setText(u"plain");
  // Turning rich text off leaves the outline from setTextStyle in force, so the width is still the
  // outlined one.
  EXPECT_EQ(l->p(14), gfx::TextRender::outlinedStringWidth(u"plain", *font));
  l->setText(std::nullopt);
  EXPECT_EQ(l->getText(), std::nullopt);
}

TEST_F(TextLabelTest, ExactFitDoesNotScrollOnePixelMoreDoes) {
  auto l = make<TextLabel>("l", {{9, 4}, {11, 6}});
  l->setText(u"Scrolling text");
  const int32_t w = l->textWidth();
  // The side insets are 4 + 6 = 10, so this box leaves exactly the text's width inside. With w + 9
  // the text is one pixel too wide.
  l->setBounds(0, 0, w + 10, 30);
  EXPECT_FALSE(l->scrollNeeded());
  l->setRunning(true);
  EXPECT_FALSE(l->isRunning());
  l->tick();
  EXPECT_EQ(l->getScrollOffset(), 0);
  l->setBounds(0, 0, w + 9, 30);
  EXPECT_TRUE(l->scrollNeeded());
  // The label runs without a second setRunning call: the earlier request was kept, and isRunning
  // reports it once the text no longer fits.
  EXPECT_TRUE(l->isRunning());
  l->tick();
  // A tick moves the text three pixels to the left unless setTickParam gives another step.
  EXPECT_EQ(l->getScrollOffset(), -3);
  l->setRunning(false);
  EXPECT_EQ(l->getScrollOffset(), 0);
  l->tick();
  EXPECT_EQ(l->getScrollOffset(), 0);
  // always scroll: even text that fits
  l->setBounds(0, 0, w + 100, 30);
  l->setAlwaysScroll(true);
  EXPECT_TRUE(l->scrollNeeded());
}

TEST_F(TextLabelTest, WrappingMarqueeRunsLeftThenReentersFromTheRight) {
  auto text = textOfWidth(100);
  ASSERT_EQ(font->stringWidth(text), 100) << script::toUtf8(text);
  auto l = make<TextLabel>("l");
  l->setBounds(0, 0, 50, 30);
  l->setText(text);
  l->setRunning(true);
  std::vector<int32_t> seen{l->getScrollOffset()};
  for (int i = 0; i < 34; ++i) {
    l->tick();
    seen.push_back(l->getScrollOffset());
  }
  std::vector<int32_t> expected;
  for (int v = 0; v >= -99; v -= 3) expected.push_back(v);
  // 33 ticks lead from 0 to -99. The 34th would give -102, where the 100-pixel text has left the
  // box entirely, so the offset jumps to 50, the label's width.
  expected.push_back(50);
  EXPECT_EQ(seen, expected);
}

TEST_F(TextLabelTest, NonWrappingMarqueeBouncesFivePixelsInsideAndBackToSix) {
  auto text = textOfWidth(100);
  ASSERT_EQ(font->stringWidth(text), 100);
  auto l = make<TextLabel>("l");
  l->setBounds(0, 0, 50, 30);
  l->setText(text);
  l->setMarqueeLoop(false);
  EXPECT_FALSE(l->isMarqueeLoop());
  l->setRunning(true);
  // left until the offset passes 50 - 100 - 5 = -55
  while (!l->atRest()) l->tick();
  // Steps of three go from -54 to -57, the first offset beyond -55, and there the direction turns.
  EXPECT_EQ(l->getScrollOffset(), -57);
  // back right in steps until 6 or more, then left again
  while (l->atRest() && l->getScrollOffset() < 6) l->tick();
  // atRest is true during the whole way back to the right, although the offset moves: 21 ticks of
  // three pixels lead from -57 to 6.
  EXPECT_EQ(l->getScrollOffset(), 6);
  EXPECT_TRUE(l->atRest());
  // Turning left again uses up a tick of its own, so the offset is still 6 after it and the first
  // move follows on the next tick.
  l->tick();
  EXPECT_FALSE(l->atRest());
  EXPECT_EQ(l->getScrollOffset(), 6);
  l->tick();
  EXPECT_EQ(l->getScrollOffset(), 3);
  l->setTickParam(5);
  l->tick();
  // The tick parameter is the step in pixels: 3 - 5 = -2.
  EXPECT_EQ(l->getScrollOffset(), -2);
}

TEST_F(TextLabelTest, EllipsisCutsOnSetEllipsisAlwaysAndOnSetTextOnlyWhenOn) {
  const std::u16string longText = u"A rather long line of text";
  auto l = make<TextLabel>("l");
  l->setText(longText);
  const int32_t full = l->textWidth();
  // The cut happens in this call even with the flag false. The flag decides whether later setText
  // calls cut as well.
  l->setEllipsis(false, 80);
  ASSERT_TRUE(l->getText());
  const std::u16string cut = *l->getText();
  EXPECT_EQ(cut.substr(cut.size() - 3), u"...");
  EXPECT_LT(cut.size(), longText.size());
  // Room for the three dots is taken off the 80 pixels before the text is cut, so the text and its
  // dots fit together.
  EXPECT_LE(font->stringWidth(cut.substr(0, cut.size() - 3)), 80 - font->stringWidth(u"..."));
  EXPECT_EQ(l->textWidth(), full);  // the widths stay those of the whole text
  EXPECT_EQ(l->p(5), 80);
  l->setText(longText);
  EXPECT_EQ(l->getText(), longText);
  l->setEllipsis(true, 80);
  l->setText(longText);
  EXPECT_EQ(l->getText(), cut);
  // markup is cut from its flattened form
  l->setText(u"A rather|long line of text");
  // The line break is replaced by a blank first. The cut text is then the first line that rich
  // wrapping gives for the remaining width, plus the dots.
  auto first = gfx::TextRender::wrapRichText(u"A rather long line of text", 80 - font->stringWidth(u"..."), *font);
  EXPECT_EQ(l->getText(), first.at(0) + u"...");
}

TEST_F(TextLabelTest, ScrollToIsAPercentOfTheInnerWidth) {
  auto l = make<TextLabel>("l", {{9, 2}, {11, 3}});
  l->setBounds(0, 0, 106, 20);
  l->scrollTo(50);
  // The inner width is 106 - 2 - 3 = 101, and half of it, 50.5, is cut to 50. The negative percent
  // is cut towards zero as well and gives -50, not -51.
  EXPECT_EQ(l->getScrollOffset(), 50);
  l->scrollTo(-50);
  EXPECT_EQ(l->getScrollOffset(), -50);
  l->setScrollOffset(7);
  l->resetScroll();
  EXPECT_EQ(l->getScrollOffset(), 0);
}

TEST_F(TextLabelTest, PaintPlacesTheTextByAnchor) {
  auto g = paintOn();
  auto parent = box("parent");
  parent->setBounds(100, 200, 400, 100);
  auto l = make<TextLabel>("l", {{9, 4}, {10, 2}, {11, 6}, {12, 8}, {31, 1000}, {32, 10}});
  parent->addChild(l);
  l->setBounds(10, 20, 120, 50);  // absolute 110, 220; inner 110 x 40
  const int32_t fh = font->getHeight();
  // All positions start from the absolute corner plus the insets and the offsets 1000 and 10.
  // Anchors 3 and 17 add half the inner width, 55. For anchor 3 the label works out the vertical
  // centre itself and passes 17 to drawString, so that the centring is not applied twice.
  struct Case {
    int32_t anchor, x, y, drawn;
  } cases[] = {
      {3, 1000 + 110 + 4 + 55, 10 + 220 + 2 + (40 - fh) / 2, 17},
      {17, 1000 + 110 + 4 + 55, 10 + 220 + 2, 17},
      {6, 1000 + 110 + 4, 10 + 220 + 2, 6},
      {36, 1000 + 110 + 4, 10 + 220 + 2, 36},
  };
  for (const auto& c : cases) {
    g->clear();
    l->setTextStyle(u"Hi", false, 0x123456, 0, c.anchor);
    l->paintContent();
    auto s = g->callsOf("drawString");
    ASSERT_EQ(s.size(), 1u) << g->log();
    EXPECT_EQ(s[0].args, (std::vector<int64_t>{c.x, c.y, c.drawn})) << c.anchor;
    EXPECT_EQ(s[0].colour, 0x123456);
    EXPECT_EQ(s[0].clipW, 1520);  // not running: no clip
  }
  EXPECT_EQ(g->getFont(), gfx::TextSettings::defaultFont());
}

TEST_F(TextLabelTest, RunningMarqueePaintsClippedToTheInnerBoxAndRestoresTheClip) {
  auto g = paintOn();
  auto l = make<TextLabel>("l", {{9, 4}, {10, 2}, {11, 6}, {12, 8}});
  l->setBounds(10, 20, 40, 50);
  l->setTextStyle(u"Much too wide for the box", false, 0, 0, 20);
  l->setText(u"Much too wide for the box");
  l->setRunning(true);
  l->tick();
  l->paintContent();
  auto s = g->callsOf("drawString");
  ASSERT_EQ(s.size(), 1u);
  // The text starts at the inner left edge, 10 + 4 = 14, moved by the one tick's offset of -3. The
  // clip stays at 14: its width is 40 - 4 - 6 = 30 and its height 50 - 2 - 8 = 40.
  EXPECT_EQ(s[0].args.at(0), 10 + 4 - 3);
  EXPECT_EQ((std::vector<int32_t>{s[0].clipX, s[0].clipY, s[0].clipW, s[0].clipH}),
            (std::vector<int32_t>{14, 22, 30, 40}));
  EXPECT_EQ(g->getClipWidth(), 1520);
}

TEST_F(TextLabelTest, CloneCopiesTextStyleAndBackgroundButNotRunning) {
  auto g = paintOn();
  auto set = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{4, 4}});
  core::GlobalVars::set(u"labelCorners", std::any(std::shared_ptr<gfx::ImageFrameSource>(set)));
  auto l = make<TextLabel>("l");
  l->setBounds(0, 0, 30, 20);
  l->setBackground(std::vector<int32_t>{0x010203, 0x040506}, u"labelCorners", 0);
  l->setTextStyle(u"Long text for a marquee", true, 0xAA, 0xBB, 20);
  l->setRunning(true);
  auto c = std::dynamic_pointer_cast<TextLabel>(l->cloneFor(game));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->getText(), l->getText());
  EXPECT_EQ(c->textWidth(), l->textWidth());
  EXPECT_FALSE(c->isRunning());
  c->paintContent();
  // Two background colours give one filled and one outlined rectangle. The clone of a label also
  // draws the corner frames, which the clone of a text area does not.
  EXPECT_EQ(g->count("fillRect"), 1u);
  EXPECT_EQ(g->count("drawRect"), 1u);
  EXPECT_EQ(g->count("frame"), 4u);
  // a name whose value is not an image set fails and changes nothing
  core::GlobalVars::set(u"notASet", std::u16string(u"x"));
  // The value behind the name is a string. The call also passes no colours, so the paint below
  // would lose its fill if anything were stored before the check failed.
  EXPECT_THROW(l->setBackground(std::nullopt, u"notASet", 0), KindError);
  g->clear();
  l->paintContent();
  EXPECT_EQ(g->count("frame"), 4u);
  EXPECT_EQ(g->count("fillRect"), 1u);
}

}  // namespace
}  // namespace qxn::test
