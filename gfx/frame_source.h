#pragma once
// What text and the drawing utilities read of the image sets and animation sets that live on a higher floor: the
// resources register their classes through these interfaces and a resolver from a global variable's value. Frame
// and animation numbers outside a set make the calls throw IndexError; the callers here catch it.
#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qxn::gfx {

class Graphics;

// An indexed set of image frames, frame numbers from 0.
class ImageFrameSource {
 public:
  virtual ~ImageFrameSource() = default;
  virtual int32_t frameWidth(int32_t frame) = 0;
  virtual int32_t frameHeight(int32_t frame) = 0;
  // Frame at (x, y) with a transform 0..7 and an anchor: HCENTER moves x left by half the drawn width, else RIGHT
  // by the whole width; VCENTER and BOTTOM likewise for y (drawn sides swapped for transforms 4..7).
  virtual void drawFrameAnchored(Graphics& g, int32_t frame, int32_t x, int32_t y, int32_t transform,
                                 int32_t anchor) = 0;
  // Frame scaled to width x height; nothing when either is below 1.
  virtual void drawFrame(Graphics& g, int32_t frame, int32_t x, int32_t y, int32_t transform, int32_t anchor,
                         int32_t width, int32_t height) = 0;

  // Top-left at (x, y), no transform.
  void drawFrameAt(Graphics& g, int32_t frame, int32_t x, int32_t y) {
    drawFrameAnchored(g, frame, x, y, 0, 0);
  }
  // Top-left at (x, y) with a transform.
  void drawFrameTransformed(Graphics& g, int32_t frame, int32_t x, int32_t y, int32_t transform) {
    drawFrameAnchored(g, frame, x, y, transform, 0);
  }
};

// A set of animations made of frames; animation numbers from 0.
class AnimationFrameSource {
 public:
  virtual ~AnimationFrameSource() = default;
  // {x, y, width, height} of animation a relative to its drawing point.
  virtual std::array<int32_t, 4> animationBounds(int32_t animation) = 0;
  // Total ticks of the animation; 0 for an empty one.
  virtual int32_t duration(int32_t animation) = 0;
  // The frame shown at tick `step` (0 .. duration - 1) with its drawing point at (x, y).
  virtual void drawStep(Graphics& g, int32_t animation, int32_t step, int32_t x, int32_t y) = 0;
};

// A global variable's value seen as a frame source: at most one of the two is set.
struct ResolvedFrames {
  std::shared_ptr<ImageFrameSource> images;
  std::shared_ptr<AnimationFrameSource> animations;
  explicit operator bool() const { return images || animations; }
};

// Turns the value of a global variable into a frame source. The resources install theirs at start; until then
// (and for values of no known kind) a value that already holds one of the interfaces above is taken as it is. A
// resolver may throw: the caller treats that as a failing inline frame.
class FrameResolver {
 public:
  using Function = std::function<ResolvedFrames(const std::any& value)>;
  static ResolvedFrames resolve(const std::any& value);
  // Null restores the built-in resolver.
  static void install(Function resolver);
  // The built-in: shared_ptr to ImageFrameSource or AnimationFrameSource held in the value.
  static ResolvedFrames direct(const std::any& value);
};

}  // namespace qxn::gfx
