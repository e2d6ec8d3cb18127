/*
 * Implements three widgets that paint from named image sets: a slot with icon, count badge and
 * cover, a signed number in digit glyphs, and a panel with an image background. Setters look up
 * the image set and store it with the layout values, and paintContent() later reads that state
 * without changing it. Measured frame sizes go into the widget's properties, which the slot's
 * painting uses as its box. Each cloneFor() copies properties and settings first, then the
 * widget's own fields, sharing the image sets.
 */
#include "ui/image_widgets.h"

#include "core/int32_ops.h"
#include "gfx/draw_util.h"
#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "platform/errors.h"

namespace qxn::ui {

using core::wrapAdd;
using core::wrapMul;
using core::wrapSub;

namespace {
int32_t boxX(const Widget& w) { return wrapAdd(w.p(31), w.p(7)); }
int32_t boxY(const Widget& w) { return wrapAdd(w.p(32), w.p(8)); }
std::u16string decimal(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}
}  // namespace

// ---- IconSlot ----

void IconSlot::setImage(const Colours& colours, const Name& imageSetName, int32_t frame, int32_t transform,
                        int32_t anchor) {
  auto set = imageSetNamed(imageSetName);
  // Without a name only the colours change; the current icon, frame, transform and anchor stay.
  if (!imageSetName) {
    background_.colours = colours;
    return;
  }
  const auto size = frameSize(set.get(), frame);  // a failing lookup or measure changes nothing
  background_.colours = colours;
  iconSet_ = std::move(set);
  storeFrame(frame, size);
  iconTransform_ = transform;
  iconAnchor_ = anchor;
}

std::optional<std::pair<int32_t, int32_t>> IconSlot::frameSize(gfx::ImageFrameSource* set, int32_t frame) {
  // A negative frame means no icon, so it needs no image set and yields no size.
  if (frame < 0) return std::nullopt;
  if (!set) throw NullError("icon slot: a frame without an image set");
  return std::pair{set->frameWidth(frame), set->frameHeight(frame)};
}

void IconSlot::storeFrame(int32_t frame, const std::optional<std::pair<int32_t, int32_t>>& size) {
  frame_ = frame;
  // With no size, the content size of the previous frame is kept.
  if (!size) return;
  p(14) = size->first;
  p(16) = size->second;
  // Only a width of 0 takes the frame's size: a 32 by 24 frame makes an unsized slot 32 by 24,
  // while a slot 50 wide keeps its width and height, even a height of 0.
  if (p(5) == 0) {
    p(5) = p(14);
    p(6) = p(16);
  }
}

// The size is measured as an argument, before storeFrame() runs, so a throw leaves the old frame
// in place.
void IconSlot::setFrame(int32_t frame) { storeFrame(frame, frameSize(iconSet_.get(), frame)); }

void IconSlot::setBadgeDigits(const Name& imageSetName, int32_t base, int32_t spacing, int32_t rightInset,
                              int32_t bottomInset) {
  // Thrown before any field is written, so the previous badge style survives.
  if (!imageSetName) throw NullError("icon slot: badge digits without an image set");
  digitSet_ = imageSetNamed(imageSetName);
  badgeBase_ = base;
  badgeSpacing_ = spacing;
  badgeRightInset_ = rightInset;
  badgeBottomInset_ = bottomInset;
}

void IconSlot::paintContent() {
  auto gp = paintGraphics();
  if (!gp) return;
  gfx::Graphics& g = *gp;
  DefaultFontAfter restoreFont(g);
  const int32_t x = boxX(*this), y = boxY(*this), w = p(5), h = p(6);
  // The order sets the layering: background, icon, badge, then the cover over all of them.
  background_.paint(g, *this);
  // The anchor point is the box's centre, with halves truncated: x 10 and width 33 give 26.
  if (iconSet_ && frame_ >= 0)
    iconSet_->drawFrameAnchored(g, frame_, wrapAdd(x, w / 2), wrapAdd(y, h / 2), iconTransform_, iconAnchor_);
  // A count of 0 or less, or a negative base, draws no badge.
  if (digitSet_ && badgeBase_ >= 0 && count_ > 0) {
    // The text's bottom right corner is the anchor, so longer counts grow leftwards. With x 10,
    // width 40 and a right inset of 3 it ends at 47.
    gfx::DrawUtil::drawImageFontText(&g, digitSet_, badgeBase_, decimal(count_), wrapSub(wrapAdd(x, w), badgeRightInset_),
                                     wrapSub(wrapAdd(y, h), badgeBottomInset_), badgeSpacing_,
                                     gfx::Graphics::RIGHT | gfx::Graphics::BOTTOM);
  }
  if (overlay_) gfx::DrawUtil::fillTranslucentRect(g, overlayColour_, x, y, w, h);
}

std::shared_ptr<Widget> IconSlot::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto c = create<IconSlot>(vm, 0, copyProperties(), name());
  // A field added to the slot must be copied below too, or the clone starts with its default.
  copySettingsTo(*c);
  c->background_ = background_;
  c->iconSet_ = iconSet_;
  c->digitSet_ = digitSet_;
  c->frame_ = frame_;
  c->iconTransform_ = iconTransform_;
  c->iconAnchor_ = iconAnchor_;
  c->badgeBase_ = badgeBase_;
  c->badgeSpacing_ = badgeSpacing_;
  c->badgeRightInset_ = badgeRightInset_;
  c->badgeBottomInset_ = badgeBottomInset_;
  c->count_ = count_;
  c->overlay_ = overlay_;
  c->overlayColour_ = overlayColour_;
  return c;
}

// ---- NumberLabel ----

void NumberLabel::setDigitStyle(const Name& imageSetName, bool showSign, int32_t positiveBase, int32_t negativeBase,
                                int32_t spacing, int32_t anchor) {
  if (!imageSetName) return;
  digitSet_ = imageSetNamed(imageSetName);
  showSign_ = showSign;
  positiveBase_ = positiveBase;
  negativeBase_ = negativeBase;
  glyphSpacing_ = spacing;
  anchor_ = anchor;
}

std::optional<int32_t> NumberLabel::parseInt(std::u16string_view s) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) negative = s[0] == u'-', i = 1;
  // Catches both the empty text and a sign with no digits.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    v = v * 10 + (s[i] - u'0');
    // The limit is one above INT32_MAX because 2147483648 is valid after a minus. Checking after
    // each digit also keeps the 64-bit sum from overflowing on long input.
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) v = -v;
  // Refuses 2147483648 without a minus, which the loop let through.
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(v);
}

void NumberLabel::setValue(const Name& s) {
  // Stored before parsing so that a failed parse leaves the raw text to paint. A null text stops
  // the painting but keeps the last value.
  text_ = s;
  if (!s) return;
  auto v = parseInt(*s);
  if (!v) throw FormatError("not a decimal int: " + script::toUtf8(*s));
  value_ = *v;
  // Without showSign_ a negative number loses its minus and differs only by its glyph base. With
  // it, -5 becomes "-5" and 0 becomes "+0".
  std::u16string prefix = !showSign_ ? u"" : value_ >= 0 ? u"+" : u"-";
  // Widened before negating, since INT32_MIN has no positive counterpart in 32 bits.
  const int64_t magnitude = value_ < 0 ? -int64_t{value_} : int64_t{value_};
  text_ = prefix + decimal(magnitude);
}

void NumberLabel::paintContent() {
  if (!digitSet_ || !text_) return;
  auto gp = paintGraphics();
  if (!gp) return;
  gfx::Graphics& g = *gp;
  DefaultFontAfter restoreFont(g);
  // Zero uses the positive glyphs. After a failed parse the base still follows the previous value.
  const int32_t base = value_ >= 0 ? positiveBase_ : negativeBase_;
  gfx::DrawUtil::drawImageFontText(&g, digitSet_, base, *text_, wrapAdd(boxX(*this), p(9)),
                                   wrapAdd(boxY(*this), p(10)), glyphSpacing_, anchor_);
}

std::shared_ptr<Widget> NumberLabel::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto c = create<NumberLabel>(vm, 0, copyProperties(), name());
  copySettingsTo(*c);
  c->digitSet_ = digitSet_;
  // Copied directly, not through setValue(), so raw text that did not parse carries over without
  // throwing.
  c->text_ = text_;
  c->value_ = value_;
  c->positiveBase_ = positiveBase_;
  c->negativeBase_ = negativeBase_;
  c->glyphSpacing_ = glyphSpacing_;
  c->anchor_ = anchor_;
  c->showSign_ = showSign_;
  return c;
}

// ---- ImagePanel ----

void ImagePanel::setImage(const Colours& colours, const Name& imageSetName, int32_t frame) {
  auto set = imageSetNamed(imageSetName);
  // When the lookup gives no set, the old image and content size stay and only the colours change.
  if (set) {
    // the four corners meet: twice the frame each way
    const int32_t w = wrapMul(2, set->frameWidth(frame)), h = wrapMul(2, set->frameHeight(frame));
    // Both measurements are done by now, so a throw from them changes nothing. A 16 by 12 frame
    // gives a content size of 32 by 24; unlike the slot, the panel's own size is not touched.
    background_.imageSet = std::move(set);
    background_.frame = frame;
    p(14) = w;
    p(16) = h;
  }
  background_.colours = colours;
}

void ImagePanel::paintContent() {
  auto gp = paintGraphics();
  if (!gp) return;
  DefaultFontAfter restoreFont(*gp);
  background_.paint(*gp, *this);
}

std::shared_ptr<Widget> ImagePanel::cloneFor(const std::shared_ptr<script::VMGame>& vm) const {
  auto c = create<ImagePanel>(vm, 0, copyProperties(), name());
  copySettingsTo(*c);
  // Carries the colours, image set and frame together.
  c->background_ = background_;
  return c;
}

}  // namespace qxn::ui
