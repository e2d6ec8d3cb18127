/*
 * Measures, shortens, scrolls and draws one line of text. Setting a text measures it, cuts it if
 * the ellipsis is on and it is too wide, then restarts the marquee; the order matters because the
 * later steps read the measured width. tick() moves the scroll offset while the label runs and
 * scrolling is needed, and paintContent() adds that offset to x. A rich label whose text holds
 * markup is drawn from a flattened copy, cached by the text's value; other texts are drawn as they
 * are.
 */
#include "ui/text_label.h"

#include "core/geometry.h"
#include "core/int32_ops.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"

namespace qxn::ui {

using core::wrapAdd;
using core::wrapSub;

namespace {
bool isBreak(char16_t c) { return c == u'\r' || c == u'\n' || c == u'|'; }
// '|' counts as markup, CR and LF alone do not: a text with only those takes the plain path.
bool holdsMarkup(std::u16string_view t) { return t.find_first_of(u"<{|") != std::u16string_view::npos; }
constexpr int32_t kLeftTop = gfx::Graphics::LEFT | gfx::Graphics::TOP;
}  // namespace

// A run of breaks is skipped as a whole. CR LF between "a" and "b" gives "a b", the blank being
// added because neither neighbour is one. In "a | b" the blank before stays and the one after is
// skipped, again "a b". A run at the start or the end leaves nothing.
std::u16string TextLabel::flatten(std::u16string_view t) {
  std::u16string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (!isBreak(t[i])) {
      out += t[i++];
      continue;
    }
    size_t j = i;
    while (j < t.size() && isBreak(t[j])) ++j;
    if (j == t.size()) break;  // no blank at the end
    if (!out.empty()) {
      const bool before = out.back() == u' ', after = t[j] == u' ';
      if (before && after) {
        ++j;  // one blank stays, not two
      } else if (!before && !after) {
        out += u' ';
      }
    }
    i = j;
  }
  return out;
}

// The cache follows the text's value: an equal text set again keeps it, any other text drops it.
bool TextLabel::hasMarkup() {
  if (!text_) return false;
  if (markupOf_ != text_) {
    markupOf_ = text_;
    hasMarkup_ = holdsMarkup(*text_);
    flat_.reset();
  }
  return hasMarkup_;
}

const std::u16string& TextLabel::flatText() {
  hasMarkup();
  if (!flat_) flat_ = flatten(text_ ? std::u16string_view(*text_) : std::u16string_view());
  return *flat_;
}

int32_t TextLabel::innerWidth() const { return wrapSub(wrapSub(p(5), p(9)), p(11)); }

void TextLabel::plainMeasure() {
  auto font = fontOf(*this);
  std::u16string_view t = text_ ? std::u16string_view(*text_) : std::u16string_view();
  if (outlined_) {
    p(16) = gfx::TextRender::outlinedFontHeight(*font);
    p(14) = gfx::TextRender::outlinedStringWidth(t, *font);
  } else {
    p(16) = font->getHeight();
    p(14) = font->stringWidth(t);
  }
  textHeight_ = p(16);
  textWidth_ = p(14);
}

int32_t TextLabel::widthMeasure() {
  auto font = fontOf(*this);
  if (hasMarkup()) {
    // Without a Graphics to draw on, the call serves only for the width it returns.
    return gfx::TextRender::drawRichTextWithFont(nullptr, flatText(), 0, 0, colour_, outlineColour_, true, kLeftTop,
                                                 *font);
  }
  return font->stringWidth(text_ ? std::u16string_view(*text_) : std::u16string_view());
}

void TextLabel::setTextStyle(Text text, bool outlined, int32_t colour, int32_t outlineColour, int32_t anchor) {
  text_ = std::move(text);
  outlined_ = outlined;
  colour_ = colour;
  outlineColour_ = outlineColour;
  anchor_ = anchor;
  plainMeasure();
}

void TextLabel::setAlwaysScroll(bool v) {
  alwaysScroll_ = v;
  // Switching it off leaves scrollNeeded_ as it is until resetMarquee() compares the widths again.
  if (v) scrollNeeded_ = true;
}

void TextLabel::setBackground(const std::optional<std::vector<int32_t>>& colours, const Text& imageSetName,
                              int32_t frame) {
  background_.set(colours, imageSetName, frame);
}

void TextLabel::setRichText(bool v) {
  rich_ = v;
  if (!text_) return;
  int32_t w = widthMeasure();
  p(14) = w;
  textWidth_ = w;
}

void TextLabel::setText(Text s) {
  text_ = std::move(s);
  if (rich_) {
    setRichText(true);
  } else {
    plainMeasure();
  }
  // The limit here is the whole width, paddings included, while the marquee compares with the
  // inner width.
  if (ellipsis_ && textWidth_ > p(5)) cut();
  resetMarquee();
}

void TextLabel::setEllipsis(bool on, int32_t width) {
  ellipsis_ = on;
  p(5) = width;
  if (!text_) return;
  // Only a negative width is measured again; otherwise the last measure counts.
  if (textWidth_ < 0) {
    if (rich_) {
      setRichText(true);
    } else {
      plainMeasure();
    }
  }
  if (textWidth_ > p(5)) cut();
}

// The measured widths stay those of the whole text.
void TextLabel::cut() {
  auto font = fontOf(*this);
  const int32_t e = font->stringWidth(u"...");
  std::u16string source = rich_ && hasMarkup() ? flatText() : (text_ ? *text_ : std::u16string());
  // Keeps the first line that fits beside the dots: at width 100 with dots 9 wide, the text wraps
  // at 91. The result replaces text_, so widening the label later does not bring the rest back;
  // that takes a new setText().
  auto lines = gfx::TextRender::wrapRichText(source, wrapSub(p(5), e), *font);
  text_ = (lines.empty() ? std::u16string() : lines.front()) + u"...";
}

void TextLabel::resetMarquee() {
  scrollNeeded_ = textWidth_ > innerWidth();
  scrollOffset_ = 0;
  atRest_ = false;
  if (alwaysScroll_) scrollNeeded_ = true;
}

void TextLabel::setRunning(bool v) {
  running_ = v;
  if (!v) scrollOffset_ = 0;
}

// With wrap the text leaves on the left and enters again on the right: 200 wide in an inner width
// of 100 at step 3, the offset falls to -201 and jumps to 100. Without wrap it falls to -108, the
// first value below -105, then climbs back to 6. atRest_ marks this way back, not a standstill;
// the ticks that switch it move nothing.
void TextLabel::tick() {
  if (!running_ || !scrollNeeded_) return;
  if (atRest_) {
    if (scrollOffset_ >= 6) {
      atRest_ = false;
    } else {
      scrollOffset_ = wrapAdd(scrollOffset_, scrollStep_);
    }
    return;
  }
  // Without wrap: once the text's end is 5 pixels inside the right padding, it runs back.
  if (!wrap_ && int64_t{scrollOffset_} < int64_t{p(5)} - textWidth_ - p(9) - p(11) - 5) {
    atRest_ = true;
    return;
  }
  scrollOffset_ = wrapSub(scrollOffset_, scrollStep_);
  if (wrap_ && int64_t{scrollOffset_} + textWidth_ < 0) scrollOffset_ = innerWidth();
}

void TextLabel::scrollTo(int32_t percent) {
  // The product is 64-bit so that it cannot overflow before the division: 50 percent of an inner
  // width of 120 gives 60.
  scrollOffset_ = static_cast<int32_t>(int64_t{innerWidth()} * percent / 100);
}

void TextLabel::setFont(std::shared_ptr<gfx::Font> font) {
  Widget::setFont(std::move(font));
  plainMeasure();
}

void TextLabel::setBounds(int32_t x, int32_t y, int32_t w, int32_t h) {
  // The base call may narrow the width, so the marquee is judged after it.
  Widget::setBounds(x, y, w, h);
  resetMarquee();
}

void TextLabel::paintContent() {
  auto gp = paintGraphics();
  if (!gp) return;
  gfx::Graphics& g = *gp;
  DefaultFontAfter restoreFont(g);
  const int cx = g.getClipX(), cy = g.getClipY(), cw = g.getClipWidth(), ch = g.getClipHeight();
  getScreenRect(screenRect_);
  background_.paint(g, *this);
  if (!text_) return;
  auto font = fontOf(*this);
  const int32_t iw = innerWidth(), ih = wrapSub(wrapSub(p(6), p(10)), p(12));
  int32_t x, y, anchor = anchor_;
  // Vertical centring is computed here and the text anchored at its top: inner height 40 and font
  // height 12 move it down by 14.
  if (anchor_ == 3) {
    x = wrapAdd(wrapAdd(wrapAdd(scrollOffset_, p(7)), p(9)), iw / 2);
    y = wrapAdd(wrapAdd(p(8), p(10)), wrapSub(ih, font->getHeight()) / 2);
    anchor = gfx::Graphics::HCENTER | gfx::Graphics::TOP;
  } else if (anchor_ == 17) {
    x = wrapAdd(wrapAdd(wrapAdd(scrollOffset_, p(7)), p(9)), iw / 2);
    y = wrapAdd(p(8), p(10));
  } else {
    x = wrapAdd(wrapAdd(scrollOffset_, p(7)), p(9));
    y = wrapAdd(p(8), p(10));
  }
  x = wrapAdd(x, p(31));
  y = wrapAdd(y, p(32));
  core::Geometry::intersectRect(screenRect_[0], screenRect_[1], screenRect_[2], screenRect_[3],
                                wrapAdd(wrapAdd(p(31), p(7)), p(9)), wrapAdd(wrapAdd(p(32), p(8)), p(10)), iw, ih,
                                clip_);
  // Only a scrolling text gets the clip; the earlier one is put back on both ways out, also when
  // drawing throws.
  const bool clipped = running_ && scrollNeeded_;
  if (clipped) g.setClip(clip_[0], clip_[1], clip_[2], clip_[3]);
  g.setFont(font);
  try {
    if (rich_ && hasMarkup()) {
      gfx::TextRender::drawRichTextWithFont(&g, flatText(), x, y, colour_, outlineColour_, outlined_, anchor, *font);
    } else if (outlined_) {
      gfx::TextRender::drawOutlinedString(g, *text_, x, y, colour_, outlineColour_, anchor);
    } else {
      g.setColor(colour_);
      g.drawString(*text_, x, y, anchor);
    }
  } catch (...) {
    if (clipped) g.setClip(cx, cy, cw, ch);
    throw;
  }
  if (clipped) g.setClip(cx, cy, cw, ch);
}

std::shared_ptr<Widget> TextLabel::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  // running_ is not copied, so a clone's marquee stands until setRunning(). The markup cache is
  // left out too and fills again on demand.
  auto c = create<TextLabel>(vm, 0, copyProperties(), name());
  copySettingsTo(*c);
  c->text_ = text_;
  c->outlined_ = outlined_;
  c->colour_ = colour_;
  c->outlineColour_ = outlineColour_;
  c->anchor_ = anchor_;
  c->background_ = background_;
  c->scrollNeeded_ = scrollNeeded_;
  c->textWidth_ = textWidth_;
  c->textHeight_ = textHeight_;
  c->scrollStep_ = scrollStep_;
  c->rich_ = rich_;
  c->ellipsis_ = ellipsis_;
  c->scrollOffset_ = scrollOffset_;
  c->atRest_ = atRest_;
  c->wrap_ = wrap_;
  c->alwaysScroll_ = alwaysScroll_;
  return c;
}

}  // namespace qxn::ui
