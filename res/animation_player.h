#pragma once
// One playing instance of an animation file: the animation shown, the tick reached, how it ends, and per-instance
// artwork changes (parts moved to other frames, hidden, or taken from replacement image sets). Bound to its set
// when the registry delivers it; game thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/id_counter.h"
#include "res/animation_set.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::res {

class AnimationListener {
 public:
  virtual ~AnimationListener() = default;
  virtual void onAnimationEvent(int32_t code, int32_t playerId) = 0;
};

class AnimationPlayer : public std::enable_shared_from_this<AnimationPlayer> {
 public:
  static inline core::IdCounter playerIds{0};
  static constexpr int32_t kUnsetWord = static_cast<int32_t>(0xFFFF0000u);

  explicit AnimationPlayer(std::string name);
  virtual ~AnimationPlayer() = default;

  virtual void setAnimationSet(std::shared_ptr<AnimationSet> set);
  // StateError before binding (as tick, animationCount and the bounds).
  virtual void play(int32_t animation, int32_t loopMode, int32_t eventCode, std::shared_ptr<AnimationListener> listener);
  void setPlaying(bool on) { playing_ = on; }
  bool isPlaying() const { return playing_; }
  virtual void tick();
  virtual void draw(gfx::Graphics& g, int x, int y);
  virtual void drawFrame(gfx::Graphics& g, int frame, int x, int y);
  // Slot, frame, replacement index (high) and frame delta (low); bad indexes are logged and ignored.
  virtual void setPartOffset(int32_t slot, int32_t frame, int32_t high, int32_t low);
  // Appends the named image set (or none, when it cannot be loaded) to the replacements.
  virtual void replaceImage(const std::string& name);
  std::shared_ptr<AnimationPlayer> copy() const;
  // Needs the player to be shared-owned.
  std::shared_ptr<AnimationPlayer> linkedCopy() const;
  void fireEvent(int32_t code, const std::shared_ptr<AnimationListener>& listener) const;
  bool hasPendingEvent() const;
  int animationCount() const;
  // The game screen's threshold is passed in: it lives above this floor.
  bool meetsAnimationCount(int32_t threshold) const { return animationCount() >= threshold; }
  std::array<int32_t, 4> currentBounds() const;
  // Negative for the current animation.
  const std::array<int32_t, 4>& boundsOf(int32_t animation);
  bool equals(const AnimationPlayer* other) const { return other == this || (other && other->name_ == name_); }

  const std::string& name() const { return name_; }
  int32_t id() const { return id_; }
  int32_t attachPoint() const { return attachPoint_; }
  void setAttachPoint(int32_t v) { attachPoint_ = v; }
  int32_t drawLayer() const { return drawLayer_; }
  void setDrawLayer(int32_t v) { drawLayer_ = v; }
  int32_t drawOrder() const { return drawOrder_; }
  void setDrawOrder(int32_t v) { drawOrder_ = v; }
  bool isAuxiliary() const { return auxiliary_; }
  void setAuxiliary(bool v) { auxiliary_ = v; }
  int32_t loopMode() const { return loopMode_; }
  int32_t currentAnimation() const { return currentAnimation_; }
  int32_t currentTick() const { return currentTick_; }
  const std::shared_ptr<AnimationSet>& animationSet() const { return set_; }
  const std::shared_ptr<AnimationSet::Overrides>& partOverrides() const { return overrides_; }
  const std::shared_ptr<AnimationSet::ImageSets>& replacementSets() const { return replacements_; }

 private:
  AnimationSet& bound() const;

  std::string name_;
  int32_t id_;
  std::shared_ptr<AnimationSet> set_;
  // Shared with copies, as the arrays are.
  std::shared_ptr<AnimationSet::Overrides> overrides_;
  std::shared_ptr<AnimationSet::ImageSets> replacements_;
  std::array<int32_t, 4> bounds_{};
  std::shared_ptr<const AnimationPlayer> followed_;
  int32_t currentAnimation_ = 0;
  int32_t currentTick_ = 0;
  int32_t eventCode_ = 0;
  int32_t loopMode_ = 0;
  std::shared_ptr<AnimationListener> listener_;
  bool eventFired_ = false;
  bool playing_ = false;
  int32_t attachPoint_ = 192;
  int32_t drawLayer_ = 1;
  int32_t drawOrder_ = 0;
  bool auxiliary_ = false;
};

}  // namespace qxn::res
