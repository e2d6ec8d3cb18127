#pragma once
// What the text layout measures with. Font is one; tests lay out with fixed-advance fakes.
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
  virtual Key cacheKey() const = 0;
};

}  // namespace qxn::gfx
