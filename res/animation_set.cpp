/*
 * Decodes an animation file into flat arrays and draws from them. Parts and steps stay packed as
 * 32-bit words and are unpacked at each use, while a frame or animation is a first index and a
 * count into those arrays. Image sets come with the constructor or one by one by name, and the set
 * turns ready once no slot is empty. A tick leads to a step, the step to a frame, and the frame's
 * parts to the image sets in the slots they name. Bounds follow the same path but are refused
 * until the set is ready, because they are cached.
 */
#include "res/animation_set.h"

#include <atomic>

#include "core/byte_codec.h"
#include "core/geometry.h"
#include "core/log_limit.h"
#include "core/utf.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"

namespace qxn::res {

namespace {

// Shared by every set in the process, so bad parts of one file count towards the same limit as
// those of another.
std::atomic<int> drawBadCount{0};
constexpr int kDrawBadLimit = 40;

// Keeps the low bits, flips the sign bit and subtracts it again, which maps the upper half of the
// range to negatives. With 9 bits, 0x1FF becomes 0xFF - 0x100 = -1, and 5 becomes 0x105 - 0x100 =
// 5. Higher bits are masked off, so callers may pass a word that is only shifted.
int signExtend(uint32_t value, int bits) {
  uint32_t m = 1u << (bits - 1);
  value &= (1u << bits) - 1;
  return static_cast<int>((value ^ m)) - static_cast<int>(m);
}

void println(const std::string& line) { platform::Log::out().println(line); }
std::string esc(const std::string& s) { return platform::Log::escape(s); }

}  // namespace

AnimationSet::AnimationSet(std::optional<ImageSets> imageSets, std::span<const uint8_t> bytes) {
  if (bytes.empty()) throw EofError();
  // The version is the top two bits of the first byte, which is also the high byte of the frame
  // count. Bytes 0x80 0x05 give version 2 here and 5 frames in parse, which masks these bits away.
  version_ = bytes[0] >> 6;
  try {
    // parse appends as it reads, so when it throws, what was already read remains. The image names
    // come last in the file: a failure before them leaves none, and a set built without image sets
    // then counts as ready.
    parse(bytes);
    std::string names;
    for (size_t i = 0; i < imageNames_.size(); ++i) names += (i ? "," : "") + esc(imageNames_[i]);
    println("[ANIMLOAD] ver=" + std::to_string(version_) + " frames=" + std::to_string(frameFirst_.size()) +
            " anims=" + std::to_string(animFirst_.size()) + " imgs=" + std::to_string(imageNames_.size()) + " [" +
            names + "]");
  } catch (const std::exception& e) {
    println("[ANIMLOAD] failed: " + esc(e.what()));
  }
  // The given list is taken as it is, so its length may differ from that of imageNames_. Code that
  // pairs slots with names has to check both lengths.
  if (imageSets) {
    imageSets_ = std::move(*imageSets);
    ready_ = true;
    boundsCache_.assign(animFirst_.size(), std::nullopt);
  } else {
    imageSets_.assign(imageNames_.size(), nullptr);
    // Nothing will ever be bound to a file that names no image set.
    if (imageNames_.empty()) {
      ready_ = true;
      boundsCache_.assign(animFirst_.size(), std::nullopt);
    }
  }
}

void AnimationSet::parse(std::span<const uint8_t> bytes) {
  core::ByteArrayInput in(bytes);
  int frames = in.readUnsignedShort() & 0x3FFF;
  size_t partSize = version_ == 2 ? 6 : 4;
  // Each frame needs at least its one count byte, so a larger count cannot be met. Checking first
  // keeps reserve from acting on a false count.
  if (static_cast<size_t>(frames) > in.remaining()) throw EofError();
  frameFirst_.reserve(frames);
  framePartCount_.reserve(frames);
  for (int f = 0; f < frames; ++f) {
    int n = in.readUnsignedByte();
    // Checked before the frame is recorded, so a recorded frame has all its parts even when the
    // file ends early. A part takes 4 bytes, or 6 in version 2 with its separate y.
    if (n * partSize > in.remaining()) throw EofError();
    frameFirst_.push_back(static_cast<int32_t>(parts_.size()));
    framePartCount_.push_back(static_cast<uint8_t>(n));
    for (int i = 0; i < n; ++i) {
      parts_.push_back(in.readInt());
      // Pushed along with the word, so that partY_ and parts_ share one index, as partAt expects.
      if (version_ == 2) partY_.push_back(in.readShort());
    }
  }
  int anims = in.readUnsignedByte();
  for (int a = 0; a < anims; ++a) {
    int m = in.readUnsignedByte();
    if (static_cast<size_t>(m) * 4 > in.remaining()) throw EofError();
    animFirst_.push_back(static_cast<int32_t>(steps_.size()));
    animStepCount_.push_back(static_cast<uint8_t>(m));
    for (int i = 0; i < m; ++i) steps_.push_back(in.readInt());
  }
  int images = in.readUnsignedByte();
  for (int i = 0; i < images; ++i) imageNames_.push_back(core::toUtf8(core::ByteCodec::readModifiedUtf8(in)));
}

// Unpacks image, frame, transform, x and y from the top bit down: 3, 8, 3, 9 and 9 bits in version
// 0, and 5, 8, 3, 8 and 8 in version 1. Version 2 gives x the whole low half and keeps y in
// partY_. In version 1 the word 0x0A1305FE is image 1, frame 66, transform 3, x 5, y -2.
AnimationSet::Part AnimationSet::partAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= parts_.size()) throw IndexError("part " + std::to_string(index));
  uint32_t w = static_cast<uint32_t>(parts_[index]);
  switch (version_) {
    case 0:
      return {static_cast<int>(w >> 29), static_cast<int>(w >> 21 & 0xFF), static_cast<int>(w >> 18 & 7),
              signExtend(w >> 9, 9), signExtend(w, 9)};
    case 1:
      return {static_cast<int>(w >> 27), static_cast<int>(w >> 19 & 0xFF), static_cast<int>(w >> 16 & 7),
              signExtend(w >> 8, 8), signExtend(w, 8)};
    case 2:
      return {static_cast<int>(w >> 27), static_cast<int>(w >> 19 & 0xFF), static_cast<int>(w >> 16 & 7),
              signExtend(w, 16), partY_.at(index)};
    // Only version 3 gets here. Image -1 lies outside the slots, and the loops over parts skip
    // this version before asking.
    default:
      return {-1, 0, 0, 0, 0};
  }
}

// From the top: 8 bits of frame, 10 each of signed dx and dy, 4 of ticks. 0x03FFC02A is frame 3,
// dx -1, dy 2, 10 ticks. A step can thus name only frames 0 to 255 and last at most 15 ticks.
AnimationSet::Step AnimationSet::stepAt(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= steps_.size()) throw IndexError("step " + std::to_string(index));
  uint32_t w = static_cast<uint32_t>(steps_[index]);
  return {static_cast<int>(w >> 24), signExtend(w >> 14, 10), signExtend(w >> 4, 10), static_cast<int>(w & 15)};
}

// The frame arrays are read with unchecked indexing, so methods that take a frame number call this
// first.
void AnimationSet::checkFrame(int frame) const {
  if (frame < 0 || static_cast<size_t>(frame) >= frameFirst_.size())
    throw IndexError("animation frame " + std::to_string(frame) + " of " + std::to_string(frameFirst_.size()));
}

void AnimationSet::checkAnimation(int animation) const {
  if (animation < 0 || static_cast<size_t>(animation) >= animFirst_.size())
    throw IndexError("animation " + std::to_string(animation) + " of " + std::to_string(animFirst_.size()));
}

int AnimationSet::stepCount(int animation) const {
  checkAnimation(animation);
  return animStepCount_[animation];
}

std::vector<AnimationSet::Step> AnimationSet::stepsOf(int animation) const {
  checkAnimation(animation);
  std::vector<Step> out;
  for (int i = 0; i < animStepCount_[animation]; ++i) out.push_back(stepAt(animFirst_[animation] + i));
  return out;
}

int32_t AnimationSet::duration(int32_t animation) { return durationOf(animation); }

int AnimationSet::durationOf(int animation) const {
  checkAnimation(animation);
  // Summed in place: every playing player asks each tick.
  int total = 0;
  for (int i = 0; i < animStepCount_[animation]; ++i) total += stepAt(animFirst_[animation] + i).ticks;
  return total;
}

// The result counts through the steps of the whole file, so it goes straight to stepAt. With ticks
// 3, 0 and 2, tick 2 finds the first step and tick 3 the third, since a step of 0 ticks never
// shows. Tick 5 gives -1: nothing wraps here, so a caller that loops must reduce the tick itself.
int AnimationSet::stepIndexAt(int animation, int tick) const {
  checkAnimation(animation);
  if (tick < 0) return -1;
  int start = 0;
  for (int i = 0; i < animStepCount_[animation]; ++i) {
    auto s = stepAt(animFirst_[animation] + i);
    if (tick < start + s.ticks) return animFirst_[animation] + i;
    start += s.ticks;
  }
  return -1;
}

// Answers false for a bad animation number, where the other queries throw.
bool AnimationSet::animationDrawable(int animation) const {
  if (animation < 0 || static_cast<size_t>(animation) >= animFirst_.size()) return false;
  try {
    for (const auto& s : stepsOf(animation)) {
      if (s.frame < 0 || static_cast<size_t>(s.frame) >= frameFirst_.size()) return false;
      // Parts of version 3 are not drawn, so only the frame number above can fail.
      if (version_ == 3) continue;
      for (int i = 0; i < framePartCount_[s.frame]; ++i) {
        auto p = partAt(frameFirst_[s.frame] + i);
        if (p.image < 0 || static_cast<size_t>(p.image) >= imageSets_.size() || !imageSets_[p.image]) continue;
        if (!imageSets_[p.image]->frameDrawable(p.frame)) return false;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::shared_ptr<ImageSet> AnimationSet::imageSetAt(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= imageSets_.size()) throw IndexError("image slot " + std::to_string(slot));
  return imageSets_[slot];
}

int AnimationSet::imageFrameCount(int slot) const {
  auto set = imageSetAt(slot);
  if (!set) throw NullError("image slot " + std::to_string(slot) + " is empty");
  return set->frameCount();
}

std::vector<std::string> AnimationSet::missingImageNames() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < imageSets_.size(); ++i)
    if (!imageSets_[i] && i < imageNames_.size()) out.push_back(imageNames_[i]);
  return out;
}

// Fills one slot per call, the first empty one of that name, since the pointer is moved into it. A
// file that names the same image set twice needs two calls. When no empty slot matches, bound
// slots keep their sets and the call is only logged.
void AnimationSet::bindImageSet(const std::string& name, std::shared_ptr<ImageSet> set) {
  bool placed = false;
  for (size_t i = 0; i < imageSets_.size() && i < imageNames_.size(); ++i)
    if (!imageSets_[i] && imageNames_[i] == name) {
      imageSets_[i] = std::move(set);
      placed = true;
      break;
    }
  if (!placed) {
    std::string slots;
    for (size_t i = 0; i < imageSets_.size() && i < imageNames_.size(); ++i)
      slots += (i ? "," : "") + esc(imageNames_[i]) + (imageSets_[i] ? "(da co)" : "(trong)");
    println("[SETIMG-MISS] name=" + esc(name) + " muon=[" + slots + "]");
  }
  checkReady();
}

void AnimationSet::checkReady() {
  for (size_t i = 0; i < imageSets_.size(); ++i)
    if (!imageSets_[i]) {
      println("[NOTREADY] " + esc(name_) + " thieu #" + std::to_string(i) + " = " +
              (i < imageNames_.size() ? esc(imageNames_[i]) : ""));
      return;
    }
  println("[READY] " + esc(name_) + " anims=" + std::to_string(animFirst_.size()));
  // Written once: a set offered again while units hold it (and read its bounds on the game thread) keeps them.
  if (ready_) return;
  // animationBounds relies on one cache slot per animation once ready_ is true, so the cache is
  // sized before the flag is set.
  boundsCache_.assign(animFirst_.size(), std::nullopt);
  ready_ = true;
}

void AnimationSet::draw(gfx::Graphics& g, int frame, int x, int y) {
  checkFrame(frame);
  for (int i = 0; i < framePartCount_[frame]; ++i) {
    if (version_ == 3) continue;
    auto p = partAt(frameFirst_[frame] + i);
    // Separates a slot number outside the list from a slot that is still empty; the log line
    // prints it as null=false or null=true.
    bool inside = p.image >= 0 && static_cast<size_t>(p.image) < imageSets_.size();
    if (!inside || !imageSets_[p.image]) {
      if (core::underLimit(drawBadCount, kDrawBadLimit))
        println("[DRAWBAD] file=" + esc(name_) + " ver=" + std::to_string(version_) + " imageID=" +
                std::to_string(p.image) + "/" + std::to_string(imageSets_.size()) + " iframe=" +
                std::to_string(p.frame) + " ready=" + (ready_ ? "true" : "false") + " null=" + (inside ? "true" : "false"));
      continue;
    }
    imageSets_[p.image]->drawFrameTransformed(g, p.frame, x + p.x, y + p.y, p.transform);
  }
}

void AnimationSet::drawStep(gfx::Graphics& g, int animation, int tick, int x, int y) {
  int index = stepIndexAt(animation, tick);
  if (index < 0) return;
  auto s = stepAt(index);
  draw(g, s.frame, x + s.dx, y + s.dy);
}

// Like draw, but each part can be hidden, moved to another frame or taken from a replacement set,
// as the override word for its slot and frame says.
void AnimationSet::drawFrameWithOverrides(gfx::Graphics& g, int frame, int x, int y, const Overrides& overrides,
                                          const ImageSets& replacements) {
  checkFrame(frame);
  for (int i = 0; i < framePartCount_[frame]; ++i) {
    if (version_ == 3) continue;
    auto p = partAt(frameFirst_[frame] + i);
    // Stricter than draw: a part whose slot has no entry in overrides throws instead of being
    // skipped, so the list must cover each slot the frame uses.
    if (p.image < 0 || static_cast<size_t>(p.image) >= overrides.size() ||
        static_cast<size_t>(p.image) >= imageSets_.size())
      throw IndexError("image slot " + std::to_string(p.image));
    const auto& own = imageSets_[p.image];
    const auto& list = overrides[p.image];
    if (!list) {
      if (own) own->drawFrameTransformed(g, p.frame, x + p.x, y + p.y, p.transform);
      continue;
    }
    if (static_cast<size_t>(p.frame) >= list->size()) throw IndexError("override frame " + std::to_string(p.frame));
    int32_t w = (*list)[p.frame];
    // Bit 15 hides the part. With it clear the low half is 0 to 32767, so the frame number can
    // only go up.
    if (w & 0x8000) continue;
    int drawn = p.frame + (w & 0xFFFF);
    const std::shared_ptr<ImageSet>* set = &own;
    // A replacement index past the list, or naming no set, leaves the part on its own slot.
    if (w >= 0) {
      // The high half picks the replacement: for part frame 4, the word 0x00020003 draws frame 7
      // of replacements[2]. A word of 0 is not neutral, as it selects replacements[0]. A negative
      // word such as 0xFFFF0000 skips this step and keeps the part's own slot and frame.
      size_t r = static_cast<size_t>(w >> 16);
      if (r < replacements.size() && replacements[r]) set = &replacements[r];
    }
    if (*set) (*set)->drawFrameTransformed(g, drawn, x + p.x, y + p.y, p.transform);
  }
}

void AnimationSet::drawStepWithOverrides(gfx::Graphics& g, int animation, int tick, int x, int y,
                                         const Overrides& overrides, const ImageSets& replacements) {
  int index = stepIndexAt(animation, tick);
  if (index < 0) return;
  auto s = stepAt(index);
  drawFrameWithOverrides(g, s.frame, x + s.dx, y + s.dy, overrides, replacements);
}

std::array<int32_t, 4> AnimationSet::frameBounds(int frame) const {
  checkFrame(frame);
  std::array<int32_t, 4> b{0, 0, 0, 0};
  for (int i = 0; i < framePartCount_[frame]; ++i) {
    if (version_ == 3) continue;
    auto p = partAt(frameFirst_[frame] + i);
    // Throws for a slot outside the list, where draw would log and go on.
    auto set = imageSetAt(p.image);
    if (!set) continue;
    std::array<int32_t, 4> r{p.x, p.y, set->frameWidth(p.frame), set->frameHeight(p.frame)};
    // Width 0 means no rectangle has been gathered yet, so the first one is copied rather than
    // joined with the zero rectangle at the origin.
    if (b[2] == 0) b = r;
    else core::Geometry::unionRect(b, r);
  }
  return b;
}

// Refused before the set is ready because the result is kept for good: bounds taken with a slot
// still empty would leave out its parts from then on.
std::array<int32_t, 4> AnimationSet::animationBounds(int32_t animation) {
  checkAnimation(animation);
  if (!ready_) throw StateError("animation set not ready");
  auto& cached = boundsCache_.at(animation);
  if (cached) return *cached;
  std::array<int32_t, 4> b{0, 0, 0, 0};
  for (const auto& s : stepsOf(animation)) {
    auto f = frameBounds(s.frame);
    f[0] += s.dx;
    f[1] += s.dy;
    core::Geometry::unionRect(b, f);
  }
  // Stored only after all steps went through, so a throw on the way leaves the slot empty and the
  // next call computes again.
  cached = b;
  return b;
}

// The length is checked before any work, and elements past the fourth are left as they were.
std::span<int32_t> AnimationSet::copyBounds(std::span<int32_t> target, int animation) {
  if (target.size() < 4) throw IndexError("bounds target shorter than 4");
  auto b = animationBounds(animation);
  std::copy(b.begin(), b.end(), target.begin());
  return target;
}

void AnimationSet::resetLogCounterForTests() { drawBadCount = 0; }

}  // namespace qxn::res
