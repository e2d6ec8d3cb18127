/*
 * Measures text in 26.6 units and rounds up to whole pixels at the end. Most widths read each
 * character's advance through a small per-font table, filled from the shared glyph font on a miss;
 * substringWidth asks the glyph font directly. The glyph font and the table are both made on first
 * use, and several threads may race to make them.
 */
#include "gfx/font.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gfx/glyph_font.h"
#include "platform/errors.h"

namespace qxn::gfx {

int32_t Font::pixelSizeFor(int size) {
  switch (size) {
    case SIZE_SMALL:
      return 20;
    case 12:  // the donation dialog's size
      return 17;
    case SIZE_LARGE:
      return 24;
    default:
      return 22;
  }
}

// Rounds to the nearest pixel: a pixel size of 22 gives 3130 / 100 = 31.
int32_t Font::lineHeightFor(int size) { return (pixelSizeFor(size) * 140 + 50) / 100; }

Font::Font(int face, int style, int size) : face_(face), style_(style), size_(size), pixelSize_(pixelSizeFor(size)) {}

Font::~Font() { delete[] hot_.load(std::memory_order_acquire); }

std::shared_ptr<Font> Font::getFont(int face, int style, int size) { return std::make_shared<Font>(face, style, size); }

std::shared_ptr<Font> Font::getDefaultFont() {
  static const std::shared_ptr<Font> font = std::make_shared<Font>(FACE_SYSTEM, STYLE_PLAIN, SIZE_MEDIUM);
  return font;
}

std::shared_ptr<Font> Font::getFont(int /*specifier*/) { return getDefaultFont(); }

const std::shared_ptr<GlyphFont>& Font::glyphFont() const {
  // The release store follows the write of glyphFont_, so a thread that sees the flag set may read
  // the pointer without the lock.
  if (!fetched_.load(std::memory_order_acquire)) {
    std::lock_guard lock(fetch_);
    if (!glyphFont_) glyphFont_ = GlyphFont::get(pixelSize_, false);  // always the regular weight
    fetched_.store(true, std::memory_order_release);
  }
  return glyphFont_;
}

std::atomic<uint32_t>* Font::hotTable() const {
  std::atomic<uint32_t>* table = hot_.load(std::memory_order_acquire);
  if (table) return table;
  // The trailing () zeroes the slots, which hotAdvance reads as empty.
  auto* made = new std::atomic<uint32_t>[HOT_ADVANCES]();
  if (hot_.compare_exchange_strong(table, made, std::memory_order_acq_rel)) return made;
  delete[] made;  // another thread made it first
  return table;
}

// A glyph font's advance never changes once known, so an entry never goes stale; a lost race only stores the same
// value twice.
inline int32_t Font::hotAdvance(std::atomic<uint32_t>* table, char16_t c) const {
  // 'A' (0x41) with an advance of 640 goes to slot 65 as 0x00410281. Storing the advance + 1 lets
  // a zero low half mean empty, even for character 0.
  std::atomic<uint32_t>& slot = table[(c ^ (c >> 10)) & (HOT_ADVANCES - 1)];
  uint32_t e = slot.load(std::memory_order_relaxed);
  if ((e >> 16) == c && (e & 0xFFFF) != 0) [[likely]] return static_cast<int32_t>(e & 0xFFFF) - 1;
  int32_t a = glyphFont()->advance(c);
  slot.store(uint32_t{c} << 16 | static_cast<uint32_t>(std::clamp(a + 1, 1, 0xFFFF)), std::memory_order_relaxed);
  return a;
}

int Font::stringWidth(std::u16string_view text) const {
  std::atomic<uint32_t>* table = hotTable();
  int64_t sum = 0;
  for (char16_t c : text) sum += hotAdvance(table, c);
  // Two characters of 650 units sum to 1300, so 21 pixels; rounded one by one they would give 22.
  return static_cast<int32_t>(std::min<int64_t>((sum + 63) >> 6, INT32_MAX));
}

int Font::substringWidth(std::u16string_view text, int offset, int length) const {
  return glyphFont()->substringWidth(text, offset, length);
}

int Font::charWidth(char16_t c) const { return (hotAdvance(hotTable(), c) + 63) >> 6; }

int32_t Font::advanceUnits(char16_t c) const { return hotAdvance(hotTable(), c); }

void Font::advancesOf(std::u16string_view text, int32_t* out) const {
  std::atomic<uint32_t>* table = hotTable();
  for (char16_t c : text) *out++ = hotAdvance(table, c);
}

int Font::charsWidth(std::u16string_view chars, int offset, int length) const {
  // The sum is taken in 64 bits so that a large offset plus length cannot wrap past the check.
  if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > static_cast<int64_t>(chars.size())) {
    throw IndexError("charsWidth: offset " + std::to_string(offset) + " length " + std::to_string(length) +
                     " outside an array of " + std::to_string(chars.size()));
  }
  return stringWidth(chars.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
}

}  // namespace qxn::gfx
