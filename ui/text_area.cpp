/*
 * Wraps a text to the widget's inner width and paints the lines that show, from a top line moved
 * by line or by page. A new text, font or size leads to rewrap(), which stores lines and counters
 * and sets the side bar's range. The scroll steps then change only the top line and page index and
 * report the position to the bar. Painting reads this state and asks lastLine() where to stop.
 * Sizes come from property slots: 5 and 6 are width and height, 9 to 12 the left, top, right and
 * bottom padding.
 */
#include "ui/text_area.h"

#include <algorithm>

#include "core/int32_ops.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "platform/errors.h"

namespace qxn::ui {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

TextArea::TextArea(const std::shared_ptr<script::VMGame>& owner, int32_t kind, std::shared_ptr<script::IntArray> props,
                   std::u16string name)
    : WidgetContainer(owner, kind, std::move(props), std::move(name)) {
  p(16) = fontOf(*this)->getHeight();
}

std::vector<std::u16string> TextArea::wrapTo(int32_t width) const {
  if (!text_) return {};
  return gfx::TextRender::wrapRichText(*text_, width, *fontOf(*this));
}

// Does not wrap again: the stored lines stay those of the earlier text until rewrap() runs.
void TextArea::setTextStyle(Text text, int32_t colour, bool outlined) {
  text_ = std::move(text);
  colour_ = colour;
  outlined_ = outlined;
}

void TextArea::setBackground(const std::optional<std::vector<int32_t>>& colours, const Text& imageSetName,
                             int32_t frame) {
  background_.set(colours, imageSetName, frame);
}

void TextArea::setText(Text text) {
  text_ = std::move(text);
  rewrap();
}

// Lines and counters are computed first and stored together, so the paint never sees lines and counters that
// disagree.
void TextArea::rewrap() {
  auto font = fontOf(*this);
  auto lines = wrapTo(wrapSub(wrapSub(p(5), p(9)), p(11)));
  const int32_t count = static_cast<int32_t>(std::min<size_t>(lines.size(), INT32_MAX));
  const int32_t step = wrapAdd(font->getHeight(), lineSpacing_);
  if (step == 0) throw ArithmeticError("text area: font height plus line spacing is 0");
  // The last line needs no spacing below it, so one spacing is added before dividing. Height 100,
  // paddings 4 and 4, font height 12 and spacing 2 give 94 / 14 = 6 lines: they take 82 of the 92
  // pixels, a seventh would need 96.
  const int32_t n = core::checkedDiv(wrapAdd(wrapSub(wrapSub(p(6), p(10)), p(12)), lineSpacing_), step);
  int32_t visible = n, pages;
  if (n < 1) {
    pages = 1;
  } else {
    // Rounds up: 20 lines at 6 a page give 25 / 6 = 4 pages.
    pages = core::checkedDiv(wrapSub(wrapAdd(n, count), 1), n);
    setSideBarShown(true);
  }
  if (count < visible) visible = count;
  topLine_ = 0;
  pageIndex_ = 0;
  lines_ = std::move(lines);
  lineCount_ = count;
  visibleLines_ = visible;
  pageCount_ = pages;
  maxTopLine_ = wrapSub(count, visible);
  if (auto s = sideBar()) {
    // resetPosition() also zeroes the range, so the range must be set after it.
    s->resetPosition();
    // Counted in font heights without the line spacing; reportPosition() has to use the same unit.
    s->setScrollRange(wrapMul(maxTopLine_, font->getHeight()));
  }
}

void TextArea::reportPosition() {
  if (auto s = sideBar()) s->setScrollPosition(wrapMul(topLine_, fontOf(*this)->getHeight()));
}

void TextArea::scrollDownStep() {
  topLine_ = std::min(wrapAdd(topLine_, 1), maxTopLine_);
  reportPosition();
}

void TextArea::scrollUpStep() {
  topLine_ = std::max(wrapSub(topLine_, 1), 0);
  reportPosition();
}

// Moves by a full page and starts over at the end: 20 lines with 6 visible give tops 0, 6, 12, 18,
// then 0. The top may pass maxTopLine_ (14 here), so the last page can be short. A negative top
// means the sum wrapped round.
void TextArea::autoScrollStep() {
  topLine_ = wrapAdd(topLine_, visibleLines_);
  pageIndex_ = wrapAdd(pageIndex_, 1);
  if (topLine_ >= lineCount_ || topLine_ < 0) topLine_ = 0, pageIndex_ = 0;
  reportPosition();
}

// Lets the paint go beyond visibleLines_ where the parent has room. All remaining lines are drawn
// if they end above the parent's bottom edge; failing that, n lines if those fit; otherwise the
// visible ones. The result may lie past lineCount_, so paintContent() caps it.
int32_t TextArea::lastLine() const {
  auto font = fontOf(*this);
  const int32_t end = wrapAdd(topLine_, visibleLines_);
  const int32_t d = wrapAdd(wrapAdd(font->getBaselinePosition(), lineSpacing_), 2);
  if (d == 0) throw ArithmeticError("text area: baseline plus line spacing plus 2 is 0");
  const int32_t n = core::checkedDiv(wrapAdd(wrapSub(wrapSub(p(6), p(10)), p(12)), lineSpacing_), d);
  if (n < 2) return wrapAdd(topLine_, n);
  auto parent = this->parent();
  if (lineCount_ <= end || !parent) return end;
  const int64_t top = int64_t{p(32)} + p(8) + p(10) + 1 + font->getHeight();
  const int64_t step = int64_t{font->getHeight()} + lineSpacing_;
  const int64_t bottom = int64_t{parent->p(32)} + parent->p(8) + parent->p(6);
  if (top + (int64_t{lineCount_} - topLine_ - 1) * step <= bottom) return lineCount_;
  if (visibleLines_ < n && top + step * (n - 1) <= bottom) return wrapAdd(topLine_, n);
  return end;
}

void TextArea::paintContent() {
  auto gp = paintGraphics();
  if (!gp) return;
  gfx::Graphics& g = *gp;
  DefaultFontAfter restoreFont(g);
  background_.paint(g, *this);
  const int32_t last = std::min(lastLine(), lineCount_);
  auto font = fontOf(*this);
  g.setColor(colour_);
  g.setFont(font);
  const int32_t x = wrapAdd(wrapAdd(p(31), p(7)), p(9));
  const int32_t y0 = wrapAdd(wrapAdd(wrapAdd(p(32), p(8)), p(10)), 1);
  const int32_t step = wrapAdd(font->getHeight(), lineSpacing_);
  // The counters and the lines were stored together; the bounds keep every index inside the lines.
  const int32_t end = std::min(last, static_cast<int32_t>(std::min<size_t>(lines_.size(), INT32_MAX)));
  for (int32_t i = std::max(topLine_, 0); i < end; ++i) {
    gfx::TextRender::drawRichTextWithFont(&g, lines_[static_cast<size_t>(i)], x,
                                          wrapAdd(y0, wrapMul(wrapSub(i, topLine_), step)), colour_, 0, outlined_,
                                          gfx::Graphics::LEFT | gfx::Graphics::TOP, *font);
  }
}

int32_t TextArea::preferredWidth() const {
  auto lines = wrapTo(wrapSub(wrapSub(p(13), p(9)), p(11)));
  return wrapAdd(wrapAdd(gfx::TextRender::widestString(&lines, true), p(9)), p(11));
}

int32_t TextArea::preferredHeight(int32_t width) const {
  auto lines = wrapTo(wrapSub(wrapSub(width, p(9)), p(11)));
  const int32_t count = static_cast<int32_t>(std::min<size_t>(lines.size(), INT32_MAX));
  const int32_t step = wrapAdd(fontOf(*this)->getHeight(), lineSpacing_);
  // Spacing lies between lines only: 3 lines of 12 with spacing 2 and paddings 4 and 4 need 42 - 2
  // + 8 = 48.
  return wrapAdd(wrapAdd(wrapSub(wrapMul(step, count), lineSpacing_), p(10)), p(12));
}

int32_t TextArea::lineOffset(int32_t line) const {
  return wrapMul(line, wrapAdd(fontOf(*this)->getHeight(), lineSpacing_));
}

int32_t TextArea::wrappedHeight() const {
  if (lineCount_ <= 0) return 0;
  return wrapSub(lineOffset(lineCount_), lineSpacing_);
}

void TextArea::setFont(std::shared_ptr<gfx::Font> font) {
  WidgetContainer::setFont(std::move(font));
  rewrap();
}

void TextArea::setBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  // The base call goes first, since rewrap() reads the new width and height.
  WidgetContainer::setBounds(x, y, w, h);
  rewrap();
}

std::shared_ptr<Widget> TextArea::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto c = create<TextArea>(vm, 0, copyProperties(), name());
  copySettingsTo(*c);
  c->text_ = text_;
  c->colour_ = colour_;
  c->outlined_ = outlined_;
  c->lineSpacing_ = lineSpacing_;
  // Counters and lines are copied together instead of wrapped again, so they agree in the clone
  // too.
  c->lineCount_ = lineCount_;
  c->visibleLines_ = visibleLines_;
  c->maxTopLine_ = maxTopLine_;
  c->topLine_ = topLine_;
  c->pageIndex_ = pageIndex_;
  c->pageCount_ = pageCount_;
  c->keptValue_ = keptValue_;
  c->lines_ = lines_;
  c->background_.colours = background_.colours;  // the corner image set is not carried over
  return c;
}

}  // namespace qxn::ui
