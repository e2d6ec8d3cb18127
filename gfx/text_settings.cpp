/*
 * Holds the icon image set and the default font behind accessors that several threads may call.
 * The image set is swapped and copied under a mutex, while the font is chosen once and kept. The
 * forced height is an atomic that overrides the font's own height.
 */
#include "gfx/text_settings.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "gfx/font.h"
#include "gfx/frame_source.h"

namespace qxn::gfx {
namespace {

std::mutex gIconMutex;
std::shared_ptr<ImageFrameSource> gIconSet;
std::atomic<int32_t> gHeightForTests{-1};

struct DefaultFont {
  std::shared_ptr<Font> font;
  int32_t height = 0;
};

// The static local is initialised once even when two threads arrive together, so no lock is needed
// here.
const DefaultFont& defaults() {
  static const DefaultFont d = [] {
    DefaultFont out;
    out.font = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_SMALL);
    // Heights of 10, 13 and 16 would stop at the medium font; if none reaches 12, the large one
    // stays.
    if (out.font->getHeight() < 12) out.font = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_MEDIUM);
    if (out.font->getHeight() < 12) out.font = Font::getFont(Font::FACE_SYSTEM, Font::STYLE_PLAIN, Font::SIZE_LARGE);
    out.height = out.font->getHeight();
    return out;
  }();
  return d;
}

}  // namespace

std::shared_ptr<Font> TextSettings::defaultFont() { return defaults().font; }

int32_t TextSettings::defaultFontHeight() {
  // A forced height of 0 counts as set; a negative one means none.
  const int32_t forced = gHeightForTests.load(std::memory_order_relaxed);
  return forced >= 0 ? forced : defaults().height;
}

std::shared_ptr<ImageFrameSource> TextSettings::iconImageSet() {
  std::lock_guard lock(gIconMutex);
  return gIconSet;
}

void TextSettings::setIconImageSet(std::shared_ptr<ImageFrameSource> set) {
  // Declared outside the block so that a last reference dies after the unlock: a destructor that
  // asked for the icon set under the lock would deadlock.
  std::shared_ptr<ImageFrameSource> old;
  {
    std::lock_guard lock(gIconMutex);
    old = std::exchange(gIconSet, std::move(set));
  }
  // the old set is released outside the lock
}

void TextSettings::resetForTests() {
  textEffectMode = 0;
  iconBaseFrame = 0;
  digitBaseFrame = 0;
  digitKindStride = 0;
  tickCount = 0;
  textYShift = 0;
  setIconImageSet(nullptr);
  gHeightForTests = -1;
}

void TextSettings::setDefaultFontHeightForTests(int32_t height) { gHeightForTests = height; }

}  // namespace qxn::gfx
