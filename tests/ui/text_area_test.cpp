// Text areas with the bundle's font: re-wrap and counters, line and page steps with the side bar, the last line,
// preferred sizes, the zero divisors, paint and clone.
#include "core/global_vars.h"
#include "gfx/font.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "support/fake_frames.h"
#include "ui/text_area.h"
#include "window_fixture.h"

namespace qxn::test {
namespace {

using ui::TextArea;

// Fixture for text areas measured in lines of the default font. Most tests start from threeOfTen,
// an area with ten lines of text and room for three, so line counts, page steps and scroll ranges
// can be worked out by hand. Expected pixels are multiples of fh, which keeps them tied to the
// loaded font.
class TextAreaTest : public WindowTest {
 protected:
  std::shared_ptr<gfx::Font> font = gfx::TextSettings::defaultFont();
  // Members are initialised in the order they are declared, so font has to stay above this line.
  const int32_t fh = font->getHeight();
  static std::u16string tenLines() {
    std::u16string t;
    // The digit is made by adding i to u'0', which works for single digits and so for at most ten
    // lines.
    for (int i = 0; i < 10; ++i) t += (i ? u"\n" : u"") + std::u16string(u"line ") + char16_t(u'0' + i);
    return t;
  }
  std::shared_ptr<TextArea> threeOfTen() {
    auto a = make<TextArea>("area");
    bar = make<ui::SideBar>("bar");
    a->setSideBar(bar);
    // The half line on top of three whole ones does not count as visible, so the area shows three
    // lines.
    a->setBounds(0, 0, 400, 3 * fh + fh / 2);
    a->setText(tenLines());
    return a;
  }
  std::shared_ptr<ui::SideBar> bar;
};

TEST_F(TextAreaTest, TenLinesThreeVisibleCountPagesAndSteps) {
  auto a = make<TextArea>("fresh");
  EXPECT_EQ(a->p(16), fh);
  a = threeOfTen();
  EXPECT_EQ(a->lineCount(), 10);
  EXPECT_EQ(a->visibleLines(), 3);
  // Ten lines at three to a page make four pages, the last with one line. The top line can go to
  // 10 - 3 = 7, and the side bar's range is those seven lines in pixels.
  EXPECT_EQ(a->pageCount(), 4);
  EXPECT_EQ(a->maxTopLine(), 7);
  EXPECT_TRUE(a->isSideBarShown());
  EXPECT_EQ(bar->scrollRange(), 7 * fh);
  for (int i = 0; i < 7; ++i) a->scrollDownStep();
  EXPECT_EQ(a->topLine(), 7);
  a->scrollDownStep();
  EXPECT_EQ(a->topLine(), 7);
  EXPECT_EQ(bar->scrollPosition(), 7 * fh);
  for (int i = 0; i < 9; ++i) a->scrollUpStep();
  EXPECT_EQ(a->topLine(), 0);
  std::vector<int32_t> pages{a->topLine()};
  for (int i = 0; i < 4; ++i) {
    a->autoScrollStep();
    pages.push_back(a->topLine());
  }
  // Page steps add the three visible lines and may pass maxTopLine, which is 7, to reach 9. The
  // step after the last page returns to 0.
  EXPECT_EQ(pages, (std::vector<int32_t>{0, 3, 6, 9, 0}));
  EXPECT_EQ(a->pageIndex(), 0);
  // a new text starts at the top, and the side bar again from 0
  a->scrollDownStep();
  // One tick makes the counter differ from 0, so that the check after setText shows a real
  // restart.
  bar->tick();
  a->setText(u"one\ntwo");
  EXPECT_EQ(a->topLine(), 0);
  EXPECT_EQ(a->maxTopLine(), 0);
  EXPECT_EQ(a->visibleLines(), 2);
  EXPECT_EQ(bar->getTicks(), 0);
  EXPECT_EQ(bar->scrollRange(), 0);
}

TEST_F(TextAreaTest, AZeroDivisorRaisesAndChangesNothing) {
  auto a = threeOfTen();
  a->scrollDownStep();
  a->setLineSpacing(-fh);
  EXPECT_THROW(a->setText(u"a\nb\nc\nd"), ArithmeticError);
  EXPECT_EQ(a->lineCount(), 10);
  EXPECT_EQ(a->lines().size(), 10u);
  EXPECT_EQ(a->topLine(), 1);
  EXPECT_EQ(a->visibleLines(), 3);
  // the last line's divisor: baseline plus spacing plus 2
  auto b = threeOfTen();
  // The spacing cancels the baseline plus 2. The paint raises the same error as lastLine.
  b->setLineSpacing(-(font->getBaselinePosition() + 2));
  EXPECT_THROW(b->lastLine(), ArithmeticError);
  paintOn();
  EXPECT_THROW(b->paintContent(), ArithmeticError);
}

TEST_F(TextAreaTest, LastLineShowsWhatFitsInsideTheParent) {
  auto parent = box("parent");
  parent->setBounds(0, 0, 400, 1000);
  auto a = threeOfTen();
  EXPECT_EQ(a->lastLine(), 3);  // no parent: the visible lines
  parent->addChild(a);
  // all the remaining lines fit inside the tall parent
  EXPECT_EQ(a->lastLine(), 10);
  parent->setBounds(0, 0, 400, 2 * fh);
  EXPECT_EQ(a->lastLine(), 3);
  // a short area: fewer than two lines by the baseline measure
  auto small = make<TextArea>("small");
  small->setBounds(0, 0, 400, fh);
  small->setText(tenLines());
  EXPECT_EQ(small->lastLine(), small->topLine() + fh / (font->getBaselinePosition() + 2));
}

TEST_F(TextAreaTest, PreferredSizes) {
  // The heights below are plain numbers, so the test first makes sure of the font's line. A
  // spacing of 20 - 28 = -8 then gives 20 pixels a line.
  ASSERT_EQ(fh, 28);  // the default font's line
  auto a = make<TextArea>("a", {{10, 2}, {12, 2}, {9, 3}, {11, 5}});
  a->setLineSpacing(20 - fh);  // 20 pixels a line
  a->setTextStyle(u"one\ntwo\nthree", 0, false);
  EXPECT_EQ(a->preferredHeight(300), 72);
  a->p(13) = 500;
  std::vector<std::u16string> lines{u"one", u"two", u"three"};
  EXPECT_EQ(a->preferredWidth(), gfx::TextRender::widestString(&lines, true) + 8);
  EXPECT_EQ(a->lineCount(), 0);  // the style alone does not re-wrap
}

TEST_F(TextAreaTest, PaintDrawsTheShownLinesBelowEachOther) {
  auto g = paintOn();
  auto a = threeOfTen();
  a->setTextStyle(a->getText(), 0x00FF00, false);
  a->p(31) = 5;
  a->scrollDownStep();
  a->paintContent();
  auto s = g->callsOf("drawString");
  ASSERT_EQ(s.size(), 3u) << g->log();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s[static_cast<size_t>(i)].text, u"line " + std::u16string(1, char16_t(u'1' + i)));
    EXPECT_EQ(s[static_cast<size_t>(i)].args.at(1), 1 + i * fh);
    EXPECT_EQ(s[static_cast<size_t>(i)].args.at(0), 5);
  }
  EXPECT_EQ(g->getFont(), gfx::TextSettings::defaultFont());
}

TEST_F(TextAreaTest, CloneDrawsTheColoursButNoImageSet) {
  auto g = paintOn();
  auto set = std::make_shared<FakeImageSet>(std::vector<std::pair<int, int>>{{4, 4}});
  // std::any gives a value back only as the exact type stored, so the fake is put in as a pointer
  // to its base ImageFrameSource.
  core::GlobalVars::set(u"areaCorners", std::any(std::shared_ptr<gfx::ImageFrameSource>(set)));
  auto a = threeOfTen();
  a->setBackground(std::vector<int32_t>{0x111111}, u"areaCorners", 0);
  a->scrollDownStep();
  a->paintContent();
  EXPECT_EQ(g->count("frame"), 4u);
  auto c = std::dynamic_pointer_cast<TextArea>(a->cloneFor(game));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->lines(), a->lines());
  EXPECT_EQ(c->topLine(), 1);
  EXPECT_EQ(c->pageCount(), 4);
  // The log is emptied so that the counts below belong to the clone alone: its background and
  // three lines, but no corner frames.
  g->clear();
  c->paintContent();
  EXPECT_EQ(g->count("frame"), 0u);
  EXPECT_EQ(g->count("fillRect"), 1u);
  EXPECT_EQ(g->count("drawString"), 3u);
}

}  // namespace
}  // namespace qxn::test
