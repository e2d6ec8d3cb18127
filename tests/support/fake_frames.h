#pragma once
// Fakes for text and drawing tests: a fixed-advance font whose whole-string width is below the sum of its rounded
// character widths, and frame sources with known sizes that record what they draw into a RecordingGraphics (on
// any other Graphics they fill their box, so GL tests see them). Header only.
#include <array>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "gfx/frame_source.h"
#include "gfx/graphics.h"
#include "gfx/text_metrics.h"
#include "platform/errors.h"
#include "support/recording_graphics.h"

namespace qxn::test {

// Advances in half pixels: 19 (9.5 px) for most characters, 39 (19.5 px) from U+2E80 on (CJK); so a character
// measures 10 (or 20) on its own and n of them measure ceil(9.5 n) together.
class FakeFont : public gfx::TextMetrics {
 public:
  explicit FakeFont(int halfAdvance = 19, int height = 20, int wideHalfAdvance = 39)
      : half_(halfAdvance), wide_(wideHalfAdvance), height_(height), id_(nextId()) {}
  int halfOf(char16_t c) const { return c >= 0x2E80 ? wide_ : half_; }
  int charWidth(char16_t c) const override { return (halfOf(c) + 1) / 2; }
  int stringWidth(std::u16string_view text) const override {
    long long sum = 0;
    for (char16_t c : text) sum += halfOf(c);
    return widthOfUnits(sum);
  }
  int getHeight() const override { return height_; }
  int32_t advanceUnits(char16_t c) const override { return halfOf(c); }
  int32_t unitsPerPixel() const override { return 2; }
  Key cacheKey() const override { return Key{-1, 0, id_}; }

 private:
  static int nextId() {
    static std::atomic<int> n{0};
    return ++n;
  }
  int half_, wide_, height_, id_;
};

inline void placeByAnchor(int& x, int& y, int w, int h, int anchor) {
  if (anchor & gfx::Graphics::HCENTER) {
    x -= w / 2;
  } else if (anchor & gfx::Graphics::RIGHT) {
    x -= w;
  }
  if (anchor & gfx::Graphics::VCENTER) {
    y -= h / 2;
  } else if (anchor & gfx::Graphics::BOTTOM) {
    y -= h;
  }
}

class FakeImageSet : public gfx::ImageFrameSource {
 public:
  explicit FakeImageSet(std::vector<std::pair<int, int>> sizes, int fillColour = 0x00FF00)
      : sizes_(std::move(sizes)), fill_(fillColour) {}
  int32_t frameWidth(int32_t frame) override { return size(frame).first; }
  int32_t frameHeight(int32_t frame) override { return size(frame).second; }
  // Recorded as "frame"(frame, x, y, transform, anchor).
  void drawFrameAnchored(gfx::Graphics& g, int32_t frame, int32_t x, int32_t y, int32_t transform,
                         int32_t anchor) override {
    auto [w, h] = size(frame);
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) {
      r->record("frame", {frame, x, y, transform, anchor}, this);
      return;
    }
    if (transform >= 4) std::swap(w, h);
    placeByAnchor(x, y, w, h, anchor);
    g.setColor(fill_);
    g.fillRect(x, y, w, h);
  }
  // Recorded as "frameScaled"(frame, x, y, transform, anchor, width, height).
  void drawFrame(gfx::Graphics& g, int32_t frame, int32_t x, int32_t y, int32_t transform, int32_t anchor,
                 int32_t width, int32_t height) override {
    size(frame);
    if (width < 1 || height < 1) return;
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) {
      r->record("frameScaled", {frame, x, y, transform, anchor, width, height}, this);
      return;
    }
    placeByAnchor(x, y, width, height, anchor);
    g.setColor(fill_);
    g.fillRect(x, y, width, height);
  }

 private:
  std::pair<int, int> size(int32_t frame) const {
    if (frame < 0 || static_cast<size_t>(frame) >= sizes_.size())
      throw IndexError("frame " + std::to_string(frame) + " outside a set of " + std::to_string(sizes_.size()));
    return sizes_[static_cast<size_t>(frame)];
  }
  std::vector<std::pair<int, int>> sizes_;
  int fill_;
};

class FakeAnimationSet : public gfx::AnimationFrameSource {
 public:
  struct Animation {
    std::array<int32_t, 4> bounds;
    int32_t duration;
  };
  explicit FakeAnimationSet(std::vector<Animation> animations) : animations_(std::move(animations)) {}
  std::array<int32_t, 4> animationBounds(int32_t a) override { return at(a).bounds; }
  int32_t duration(int32_t a) override { return at(a).duration; }
  // Recorded as "step"(animation, step, x, y).
  void drawStep(gfx::Graphics& g, int32_t a, int32_t step, int32_t x, int32_t y) override {
    const Animation& an = at(a);
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) {
      r->record("step", {a, step, x, y}, this);
      return;
    }
    g.fillRect(x + an.bounds[0], y + an.bounds[1], an.bounds[2], an.bounds[3]);
  }

 private:
  const Animation& at(int32_t a) const {
    if (a < 0 || static_cast<size_t>(a) >= animations_.size()) throw IndexError("animation " + std::to_string(a));
    return animations_[static_cast<size_t>(a)];
  }
  std::vector<Animation> animations_;
};

}  // namespace qxn::test
