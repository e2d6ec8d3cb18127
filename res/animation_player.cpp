/*
 * Plays one animation of a shared set: play chooses it, tick advances the position and fires the
 * end event, and draw shows the current step with this instance's artwork changes. A set must be
 * bound before play or any drawing of a running player. Copies share the set and the artwork
 * changes, and a linked copy also draws at the position of the player it follows instead of
 * keeping time itself.
 */
#include "res/animation_player.h"

#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "res/resource_manager.h"

namespace qxn::res {

namespace {
void println(const std::string& line) { platform::Log::out().println(line); }
}  // namespace

// The replacement list exists from the start, so images can be replaced before a set is bound; the
// part overrides need the set's image count and come later.
AnimationPlayer::AnimationPlayer(std::string name)
    : name_(std::move(name)), id_(playerIds.nextId()), replacements_(std::make_shared<AnimationSet::ImageSets>()) {}

AnimationSet& AnimationPlayer::bound() const {
  if (!set_) throw StateError("animation player " + name_ + " has no animation set");
  return *set_;
}

void AnimationPlayer::setAnimationSet(std::shared_ptr<AnimationSet> set) {
  if (!set) throw NullError("animation set missing");
  set_ = std::move(set);
  // A fresh table drops this player's earlier offsets, while copies made before keep the old one.
  overrides_ = std::make_shared<AnimationSet::Overrides>(static_cast<size_t>(set_->imageCount()));
}

void AnimationPlayer::play(int32_t animation, int32_t loopMode, int32_t eventCode,
                           std::shared_ptr<AnimationListener> listener) {
  auto& set = bound();
  // Asking for the current animation with a negative event code keeps its position and only
  // changes mode, code and listener; anything else restarts at tick 0.
  if (!(animation == currentAnimation_ && eventCode < 0)) {
    int32_t n = set.animationCount();
    // Out-of-range numbers wrap: with 6 animations, -1 becomes 5 and 6 becomes 0.
    if (animation < 0) animation = n - 1;
    else if (animation >= n) animation = 0;
    currentAnimation_ = animation;
    currentTick_ = 0;
    eventFired_ = false;
  }
  eventCode_ = eventCode;
  loopMode_ = loopMode;
  listener_ = std::move(listener);
}

void AnimationPlayer::tick() {
  if (!playing_ || followed_) return;
  auto& set = bound();
  ++currentTick_;
  // A set without animations has nothing to end.
  if (currentAnimation_ < 0 || currentAnimation_ >= set.animationCount()) return;
  if (currentTick_ < set.duration(currentAnimation_)) return;
  // With a duration of 10, reaching tick 10 goes back to 0 in mode 0 and holds at 9 in modes 1 and
  // 2. In other modes the tick runs on.
  if (loopMode_ == 0) currentTick_ = 0;
  else if (loopMode_ == 1 || loopMode_ == 2) --currentTick_;
  if (eventCode_ > 0 && !eventFired_) fireEvent(eventCode_, listener_);
  eventFired_ = true;
}

void AnimationPlayer::fireEvent(int32_t code, const std::shared_ptr<AnimationListener>& listener) const {
  if (listener) listener->onAnimationEvent(code, id_);
}

bool AnimationPlayer::hasPendingEvent() const { return loopMode_ != 0 && eventCode_ > 0 && !eventFired_ && playing_; }

void AnimationPlayer::draw(gfx::Graphics& g, int x, int y) {
  if (!playing_) return;
  auto& set = bound();
  // Only the animation and tick come from the followed player; set, overrides and replacements are
  // this one's own.
  const AnimationPlayer& source = followed_ ? *followed_ : *this;
  if (source.currentAnimation_ < 0 || source.currentAnimation_ >= set.animationCount()) return;
  set.drawStepWithOverrides(g, source.currentAnimation_, source.currentTick_, x, y, *overrides_, *replacements_);
}

void AnimationPlayer::drawFrame(gfx::Graphics& g, int frame, int x, int y) {
  if (!playing_) return;
  bound().drawFrameWithOverrides(g, frame, x, y, *overrides_, *replacements_);
}

void AnimationPlayer::setPartOffset(int32_t slot, int32_t frame, int32_t high, int32_t low) {
  if (slot < 0 || !overrides_ || static_cast<size_t>(slot) >= overrides_->size()) {
    println("[OFFBAD] imageId=" + std::to_string(slot) + " index=" + std::to_string(frame) +
            " anim=" + (set_ ? platform::Log::escape(set_->name()) : "null"));
    return;
  }
  auto& list = (*overrides_)[slot];
  if (frame < 0) {
    list.reset();
    return;
  }
  // A slot without an image set counts 0 frames, so every frame is refused.
  int c = set_->imageSetAt(slot) ? set_->imageFrameCount(slot) : 0;
  if (frame >= c) {
    println("[OFFBAD2] imageId=" + std::to_string(slot) + " index=" + std::to_string(frame) +
            " frameCount=" + std::to_string(c) + " anim=" + platform::Log::escape(set_->name()));
    return;
  }
  // Frames not yet changed hold kUnsetWord, that is high -1 and low 0. A high of 2 and a low of -1
  // pack into 0x0002FFFF; the mask keeps the sign bits of low out of the upper half.
  if (!list) list = std::vector<int32_t>(static_cast<size_t>(c), kUnsetWord);
  (*list)[frame] = static_cast<int32_t>(static_cast<uint32_t>(high) << 16 | (static_cast<uint32_t>(low) & 0xFFFF));
}

void AnimationPlayer::replaceImage(const std::string& name) {
  auto set = ResourceManager::current()->getImageSet(name, true);
  println("[RPLIMG] name=" + platform::Log::escape(name) + " found=" + (set ? "true" : "false") +
          " anim=" + (set_ ? platform::Log::escape(set_->name()) : "null"));
  // A missing set is added as null all the same, so the indexes of later replacements do not
  // shift.
  replacements_->push_back(std::move(set));
}

// The copy gets its own id and starts stopped, without event or listener. Its animation is rounded
// down to a multiple of four, so 7 becomes 4.
std::shared_ptr<AnimationPlayer> AnimationPlayer::copy() const {
  auto p = std::make_shared<AnimationPlayer>(name_);
  p->set_ = set_;
  p->overrides_ = overrides_;
  p->replacements_ = replacements_;
  p->currentTick_ = currentTick_;
  p->currentAnimation_ = currentAnimation_ / 4 * 4;
  return p;
}

std::shared_ptr<AnimationPlayer> AnimationPlayer::linkedCopy() const {
  auto p = copy();
  p->followed_ = shared_from_this();
  return p;
}

int AnimationPlayer::animationCount() const { return bound().animationCount(); }

std::array<int32_t, 4> AnimationPlayer::currentBounds() const { return bound().animationBounds(currentAnimation_); }

// The result refers to a member that the next call overwrites.
const std::array<int32_t, 4>& AnimationPlayer::boundsOf(int32_t animation) {
  bound().copyBounds(bounds_, animation < 0 ? currentAnimation_ : animation);
  return bounds_;
}

}  // namespace qxn::res
