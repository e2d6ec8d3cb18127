#pragma once
// The settings that text drawing reads and higher floors write: the game screen's text effect, icon image set and
// tick count, and the game's default font. Safe to read on the GL thread while the game thread writes.
#include <atomic>
#include <cstdint>
#include <memory>

namespace qxn::gfx {

class Font;
class ImageFrameSource;

class TextSettings {
 public:
  // Face 0, style 0, the smallest size whose line is at least 12 pixels high; fixed at first use.
  static std::shared_ptr<Font> defaultFont();
  // Its line height: the height that icon numbers are centred on.
  static int32_t defaultFontHeight();
  // Subtracted from y by the plain string drawing (the network manager's text y shift; 0 unless set).
  static inline std::atomic<int32_t> textYShift{0};
  static int32_t textOffsetY() { return textYShift.load(); }

  // Outline effect: 0 eight neighbours, 1 four, 2 a one-pixel shadow, anything else none.
  static inline std::atomic<int32_t> textEffectMode{0};
  // Frame of digit 0 of the image digit font, in the icon image set.
  static inline std::atomic<int32_t> iconBaseFrame{0};
  // First frame and frame stride of the digit glyph kinds.
  static inline std::atomic<int32_t> digitBaseFrame{0};
  static inline std::atomic<int32_t> digitKindStride{0};
  // The game screen's tick count: picks the step of animated inline frames.
  static inline std::atomic<int32_t> tickCount{0};

  // The image set of the digit font and digit glyphs; none until a script sets one.
  static std::shared_ptr<ImageFrameSource> iconImageSet();
  static void setIconImageSet(std::shared_ptr<ImageFrameSource> set);

  // Tests: every setting back to its start value (the default font stays).
  static void resetForTests();
  // Tests: the default font's height reads as this (a degenerate font of height 0, say) until resetForTests.
  static void setDefaultFontHeightForTests(int32_t height);
};

}  // namespace qxn::gfx
