#pragma once
// An animation file (".ctn", or entry 0 of a map package's NPC archive) parsed: frames made of parts (a frame of
// one of the file's image sets at an offset with a transform) and animations (steps showing a frame for some ticks
// at an offset). Drawing needs the image sets bound. The file is server or store data: every count is checked
// against the bytes left and every frame, slot and animation index is range-checked.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/frame_source.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::res {

class ImageSet;

class AnimationSet : public gfx::AnimationFrameSource {
 public:
  struct Part {
    int image, frame, transform, x, y;
  };
  struct Step {
    int frame, dx, dy, ticks;
  };
  // Per image slot: none, or one override word per frame of that image set.
  using Overrides = std::vector<std::optional<std::vector<int32_t>>>;
  using ImageSets = std::vector<std::shared_ptr<ImageSet>>;

  // With image sets the set is ready at once; without, its slots wait for bindImageSet. A file that names no
  // image set is ready at once. Parse failures are logged and leave the set partly filled; no bytes at all fail.
  AnimationSet(std::optional<ImageSets> imageSets, std::span<const uint8_t> bytes);
  virtual ~AnimationSet() = default;

  virtual void bindImageSet(const std::string& name, std::shared_ptr<ImageSet> set);
  virtual bool isReady() const { return ready_; }
  const std::vector<std::string>& imageNames() const { return imageNames_; }
  std::vector<std::string> missingImageNames() const;
  int imageCount() const { return static_cast<int>(imageSets_.size()); }
  // IndexError outside the slots; null for an empty slot.
  std::shared_ptr<ImageSet> imageSetAt(int slot) const;
  int imageFrameCount(int slot) const;
  int animationCount() const { return static_cast<int>(animFirst_.size()); }
  int frameCount() const { return static_cast<int>(frameFirst_.size()); }
  int32_t duration(int32_t animation) override;
  int durationOf(int animation) const;
  // Whether drawing the animation finds every frame its steps show and every image-set frame their parts use in
  // the bound sets (an unbound slot draws nothing and is no fault).
  bool animationDrawable(int animation) const;

  virtual void draw(gfx::Graphics& g, int frame, int x, int y);
  void drawStep(gfx::Graphics& g, int animation, int tick, int x, int y) override;
  virtual void drawFrameWithOverrides(gfx::Graphics& g, int frame, int x, int y, const Overrides& overrides,
                                      const ImageSets& replacements);
  virtual void drawStepWithOverrides(gfx::Graphics& g, int animation, int tick, int x, int y,
                                     const Overrides& overrides, const ImageSets& replacements);
  // x, y, width, height; computed once the set is ready and kept.
  std::array<int32_t, 4> animationBounds(int32_t animation) override;
  std::span<int32_t> copyBounds(std::span<int32_t> target, int animation);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  int version() const { return version_; }
  Part partAt(int index) const;
  Step stepAt(int index) const;
  // Index of the step showing at tick, or -1.
  int stepIndexAt(int animation, int tick) const;
  std::vector<Step> stepsOf(int animation) const;
  int stepCount(int animation) const;

  static void resetLogCounterForTests();

 private:
  void parse(std::span<const uint8_t> bytes);
  void checkReady();
  void checkFrame(int frame) const;
  void checkAnimation(int animation) const;
  std::array<int32_t, 4> frameBounds(int frame) const;

  std::string name_;
  int version_ = 0;
  std::vector<int32_t> frameFirst_;
  std::vector<uint8_t> framePartCount_;
  std::vector<int32_t> parts_;
  std::vector<int16_t> partY_;
  std::vector<int32_t> animFirst_;
  std::vector<uint8_t> animStepCount_;
  std::vector<int32_t> steps_;
  std::vector<std::string> imageNames_;
  ImageSets imageSets_;
  bool ready_ = false;
  std::vector<std::optional<std::array<int32_t, 4>>> boundsCache_;
};

}  // namespace qxn::res
