#pragma once
// What the text layout measures with. Font is one; tests lay out with fixed-advance fakes.
#include <cstdint>
#include <string_view>

namespace qxn::gfx {

class TextMetrics {
 public:
  // Fonts with equal keys measure alike, so they share one layout cache.
  struct Key {
    int face = 0, style = 0, size = 0;
    bool operator==(const Key&) const = default;
  };

  virtual ~TextMetrics() = default;
  // One character on its own, rounded up to whole pixels.
  virtual int charWidth(char16_t c) const = 0;
  // The text drawn as a whole; at most the sum of its characters' widths.
  virtual int stringWidth(std::u16string_view text) const = 0;
  virtual int getHeight() const = 0;
  // The same widths from running sums, so a growing run is measured whole without a second pass:
  // stringWidth(t) == widthOfUnits(sum of advanceUnits over t), charWidth(c) == widthOfUnits(advanceUnits(c)).
  virtual int32_t advanceUnits(char16_t c) const = 0;
  // Units in a pixel (at least 1); whole widths round their sum of units up.
  virtual int32_t unitsPerPixel() const = 0;
  // advanceUnits of every character of text into out (as long as text).
  virtual void advancesOf(std::u16string_view text, int32_t* out) const {
    for (char16_t c : text) *out++ = advanceUnits(c);
  }
  int32_t widthOfUnits(int64_t units) const {
    int64_t per = unitsPerPixel() > 0 ? unitsPerPixel() : 1;
    int64_t w = units >= 0 ? (units + per - 1) / per : units / per;
    return static_cast<int32_t>(w > INT32_MAX ? INT32_MAX : w < INT32_MIN ? INT32_MIN : w);
  }
  virtual Key cacheKey() const = 0;
};

}  // namespace qxn::gfx
