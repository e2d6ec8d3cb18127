/*
 * Keeps a set of falling sprites moving and puts them on the screen. Creation checks the script's
 * numbers and fills one shared slot; each tick and each paint pass then takes its own pointer from
 * that slot, so the emitter stays alive while it is being worked on. Advancing moves the particles
 * and respawns those that have left or expired, while drawing looks up a texture per frame.
 * Texture ids sit in process-wide tables, so a later emitter with the same image set finds them
 * again. An exception from either path empties the slot.
 */
#include "world/particle_emitter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "core/int32_ops.h"
#include "core/utf.h"
#include "gfx/image_texture_registry.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"

namespace qxn::world {

namespace {

// Saturates instead of wrapping: a sum such as 2147483647 + 5 becomes 2147483647, not a negative
// number.
int32_t clampInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Shared by all emitters of the process, so a failure that comes back with each new emitter is
// logged once.
std::atomic<bool> failureLogged{false};

// Lives as long as the process, beyond any single emitter. The one mutex guards all the members.
struct Tables {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<res::ImageSet>> cachedSets;
  std::map<std::u16string, std::pair<int32_t, std::pair<int32_t, int32_t>>> textures;  // key -> id, size
  // Unnamed sets by identity: a freed set's entry expires, so a new set at the same address gets a new serial.
  std::map<std::weak_ptr<res::ImageSet>, uint64_t, std::owner_less<>> serials;
  uint64_t nextSerial = 0;
};

Tables& tables() {
  static Tables t;
  return t;
}

// Call with t.mutex held, since this changes the serial table. A named set is keyed by its name,
// an unnamed one by "#1", "#2" and so on in order of first use.
std::u16string keyName(const std::shared_ptr<res::ImageSet>& set, Tables& t) {
  if (!set->name().empty()) return core::fromUtf8(set->name());
  std::erase_if(t.serials, [](const auto& e) { return e.first.expired(); });
  auto [it, added] = t.serials.try_emplace(set, 0);
  // Only a new entry takes a number; a set seen before keeps its serial and so finds its textures
  // again.
  if (added) it->second = ++t.nextSerial;
  return u"#" + core::fromUtf8(std::to_string(it->second));
}

}  // namespace

ParticleEmitter::ParticleEmitter(std::vector<int32_t> description, std::shared_ptr<res::ImageSet> set,
                                 std::vector<int32_t> frames, int32_t screenW, int32_t screenH, int64_t seed,
                                 int64_t startTime)
    : description_(std::move(description)), set_(std::move(set)), frames_(std::move(frames)), width_(screenW),
      height_(screenH), random_(seed), startTime_(startTime), lastUpdate_(startTime) {
  // The size test comes first because entry 0 can be read only when the vector holds it.
  if (description_.size() < kDescriptionSize || !set_ || description_[0] < 1 || description_[0] > kMaxParticles)
    throw ArgumentError("particle description");
  particles_.resize(static_cast<size_t>(description_[0]));
  // Spawning reads the description, the frames, the screen size and the generator, so all of them
  // must be set by now.
  for (size_t i = particles_.size(); i-- > 0;) spawn(particles_[i], 0, true);
}

int32_t ParticleEmitter::create(std::vector<int32_t> description, std::shared_ptr<res::ImageSet> set,
                                std::shared_ptr<const std::vector<int32_t>> frames, int32_t screenW,
                                int32_t screenH, int64_t seed, int64_t startTime) {
  // Done before the checks, so a refused description also leaves the screen without an emitter.
  clear();
  if (description.size() < kDescriptionSize || description[0] < 1 || description[1] < 1 || description[3] < 1 ||
      !set || !frames)
    return 0;
  // Tested here as well as in the constructor, so that too large a count is logged and refused
  // instead of thrown at the caller.
  if (description[0] > kMaxParticles) {
    platform::Log::err().println("[X-HAT] so hat qua gioi han: " + std::to_string(description[0]) + " > " +
                                 std::to_string(kMaxParticles));
    return 0;
  }
  exchange(std::make_shared<ParticleEmitter>(std::move(description), std::move(set), *frames, screenW, screenH, seed,
                                             startTime));
  return 0;
}

std::shared_ptr<ParticleEmitter> ParticleEmitter::current() {
  std::lock_guard lock(currentMutex_);
  return current_;
}

std::shared_ptr<ParticleEmitter> ParticleEmitter::exchange(std::shared_ptr<ParticleEmitter> next) {
  std::lock_guard lock(currentMutex_);
  return std::exchange(current_, std::move(next));
}

void ParticleEmitter::clear() { exchange(nullptr); }

std::shared_ptr<res::ImageSet> ParticleEmitter::loadParticleSet(const std::string& name) {
  const bool cached = name == "tianqi.zib" || name == "yumao.zib";
  Tables& t = tables();
  if (cached) {
    std::lock_guard lock(t.mutex);
    if (auto it = t.cachedSets.find(name); it != t.cachedSets.end()) return it->second;
  }
  // Built without the lock, so other users of the tables need not wait for the load.
  auto set = std::make_shared<res::ImageSet>(name);
  set->setName(name);
  if (cached) {
    std::lock_guard lock(t.mutex);
    // If two threads built the same set, the first one stored wins and both get that one.
    return t.cachedSets.try_emplace(name, set).first->second;
  }
  return set;
}

void ParticleEmitter::fail(const std::shared_ptr<ParticleEmitter>& emitter, const char* where,
                           std::exception_ptr error) {
  std::shared_ptr<ParticleEmitter> dropped;  // released outside the lock
  {
    std::lock_guard lock(currentMutex_);
    // Switches off only the emitter that failed; one that has replaced it in the meantime stays.
    if (current_ == emitter) dropped = std::exchange(current_, nullptr);
  }
  if (!failureLogged.exchange(true))
    platform::Log::err().println(std::string("[X-HAT] loi ") + where + " -- tat bo hat: " +
                                 platform::Log::escape(errorText(error)));
}

void ParticleEmitter::resetLogForTests() { failureLogged = false; }

void ParticleEmitter::tick(int64_t nowMs) {
  // This copy keeps the emitter alive through the call even if the slot is cleared meanwhile.
  std::shared_ptr<ParticleEmitter> e = current();
  if (!e) return;
  try {
    e->advance(nowMs);
  } catch (...) {
    fail(e, "nhip", std::current_exception());
  }
}

void ParticleEmitter::drawPass(gfx::Graphics&, int32_t pass) {
  std::shared_ptr<ParticleEmitter> e = current();
  if (!e || (e->description_[14] == 0) != (pass == 0)) return;
  try {
    e->draw();
  } catch (...) {
    fail(e, "ve", std::current_exception());
  }
}

// Draws a whole number with both ends included, in whichever order they come: between(0, 359) has
// a span of 360 and an offset of 0 to 359. Spans too large for an int32 bound use the remainder of
// an unsigned 64-bit draw, so the offset cannot be negative.
int32_t ParticleEmitter::between(int64_t a, int64_t b) {
  const int64_t lo = std::min(a, b), hi = std::max(a, b);
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  int64_t offset;
  if (span <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    offset = random_.nextIntBelow(static_cast<int32_t>(span));
  else
    offset = static_cast<int64_t>(static_cast<uint64_t>(random_.nextLong()) % span);
  return clampInt(lo + offset);
}

// Mode 0 spins from a random angle, mode 1 turns the sprite along its path, and mode 2 keeps it
// upright. Any other number counts as 2.
int32_t ParticleEmitter::rotationMode() const {
  const int32_t m = description_[9];
  return m >= 0 && m <= 2 ? m : 2;
}

// Reuses the particle in place; t is in milliseconds since the emitter started. The order of the
// draws matters: changing it gives a different picture for the same seed.
void ParticleEmitter::spawn(Particle& p, double t, bool initial) {
  const auto& d = description_;
  p.spawnTime = t;
  p.size = std::max(2, between(int64_t{d[1]} - d[2], int64_t{d[1]} + d[2]));
  // The minimum of 1 keeps the particle falling and keeps the division by speedY below away from
  // zero.
  p.speedY = std::max(1, between(int64_t{d[3]} - d[4], int64_t{d[3]} + d[4]));
  if (d[5] == 1) {
    p.speedX = between(-int64_t{d[6]}, d[6]);
    p.swayTimer = between(30, 70);
    p.x = between(0, width_);
  } else {
    p.speedX = d[6];
    // The sideways distance covered while falling one screen height. With height 800, speedY 100
    // and speedX 50 it is 400, so x starts between -400 and the width, and the lower left corner
    // gets particles too.
    const double drift = static_cast<double>(height_) / p.speedY * p.speedX;
    p.x = p.speedX <= 0 ? between(0, core::toInt(width_ - drift)) : between(core::toInt(-drift), width_);
  }
  if (frames_.size() >= 2)
    p.frame = frames_[static_cast<size_t>(between(0, static_cast<int64_t>(frames_.size()) - 1))];
  else
    p.frame = frames_.empty() ? 0 : frames_[0];
  const int32_t mode = rotationMode();
  if (mode == 0) {
    p.angle = between(0, 359);
    p.spin = between(int64_t{d[10]} - d[11], int64_t{d[10]} + d[11]);
  } else {
    p.angle = 0;
    if (mode == 2) p.spin = 0;
  }
  p.life = between(int64_t{d[12]} - d[13], int64_t{d[12]} + d[13]);
  // The first batch is spread over one screen height above the top edge, so it arrives gradually;
  // later ones start at the edge.
  p.y = initial ? between(-int64_t{height_}, 0) : 0;
}

void ParticleEmitter::advance(int64_t now) {
  // A long pause (a covered screen, a debugger) must not fling every particle off the screen.
  const double step = static_cast<double>(std::clamp<int64_t>(now - lastUpdate_, 1, 99));
  lastUpdate_ = now;
  // Uses the real clock, not the limited step, so lifetimes keep running through a pause.
  const double elapsed = static_cast<double>(now - startTime_);
  const int32_t mode = rotationMode();
  const int32_t maxSway = description_[6];
  for (size_t i = particles_.size(); i-- > 0;) {
    Particle& p = particles_[i];
    // A respawned particle is not moved until the next tick.
    if (p.y > static_cast<double>(height_) + p.size / 2 || elapsed > p.spawnTime + p.life) {
      spawn(p, elapsed, false);
      continue;
    }
    if (description_[5] == 1) {
      p.swayTimer = core::toInt(p.swayTimer - step);
      if (p.swayTimer < 1) {
        // Changes the sideways speed by at most 10 and keeps it within maxSway: from 15 with a
        // maxSway of 20, the new speed lies between 5 and 20.
        p.speedX = between(std::max<int64_t>(int64_t{p.speedX} - 10, -int64_t{maxSway}),
                           std::min<int64_t>(int64_t{p.speedX} + 10, maxSway));
        p.swayTimer = between(30, 70);
      }
    }
    // Speeds are per second and step is in milliseconds. A particle still waiting well above the
    // screen keeps its x, so it enters where it was placed.
    if (p.y > -p.size) p.x += step * p.speedX / 1000;
    p.y += step * p.speedY / 1000;
    if (mode == 1) {
      double degrees = std::round(std::atan2(static_cast<double>(p.speedY), p.speedX) * 180 / M_PI);
      if (degrees < 0) degrees += 360;
      if (degrees >= 360) degrees -= 360;
      // Straight down is 90 degrees and gives 0. Equal speeds down and right give 45, then -45,
      // which the wrap below turns into 315.
      p.angle = degrees - 90;
    } else {
      p.angle += static_cast<double>(p.spin) * step / 1000;
    }
    // Brings the angle back into one turn: -370 becomes 350, 725 becomes 5, and 720 becomes 360.
    if (p.angle < 0) {
      p.angle = std::fmod(p.angle, 360.0);
      if (p.angle < 0) p.angle += 360;
    } else if (p.angle > 360) {
      p.angle = std::fmod(p.angle, 360.0);
      if (p.angle == 0) p.angle = 360;
    }
  }
}

// Looks in the emitter's own slots, then in the shared table, and registers the image only when
// both miss. The frame must not be negative. The reference points into a vector that a later call
// may resize, so use it before calling again.
const ParticleEmitter::FrameTexture& ParticleEmitter::textureOf(int32_t frame) {
  if (textures_.size() <= static_cast<size_t>(frame)) textures_.resize(static_cast<size_t>(frame) + 1);
  std::optional<FrameTexture>& slot = textures_[static_cast<size_t>(frame)];
  if (slot) return *slot;
  Tables& t = tables();
  std::u16string name;
  {
    std::lock_guard lock(t.mutex);
    name = keyName(set_, t);
    if (auto it = t.textures.find(gfx::ImageTextureRegistry::keyOf(name, frame)); it != t.textures.end()) {
      slot = FrameTexture{it->second.first, it->second.second.first, it->second.second.second};
      return *slot;
    }
  }
  // Without pixels the id stays -1, and that result is stored too, so the frame is not tried
  // again.
  FrameTexture tex;
  if (std::optional<std::vector<int32_t>> pixels = set_->frameArgb(frame)) {
    tex.width = set_->frameWidth(frame);
    tex.height = set_->frameHeight(frame);
    tex.id = gfx::ImageTextureRegistry::registerImage(name, frame, &*pixels, tex.width, tex.height);
  }
  {
    std::lock_guard lock(t.mutex);
    t.textures.try_emplace(gfx::ImageTextureRegistry::keyOf(name, frame),
                           std::pair{tex.id, std::pair{tex.width, tex.height}});
  }
  slot = tex;
  return *slot;
}

void ParticleEmitter::draw() {
  const int32_t frames = set_->frameCount();
  for (size_t i = particles_.size(); i-- > 0;) {
    const Particle& p = particles_[i];
    // A frame number outside the set falls back to frame 0, which also bounds the index that
    // textureOf uses.
    const int32_t frame = p.frame >= 0 && p.frame < frames ? p.frame : 0;
    const FrameTexture& tex = textureOf(frame);
    if (tex.id < 0) continue;
    gfx::ImageTextureRegistry::drawRotated(-1, tex.id, 0, 0, tex.width, tex.height, p.x, p.y, p.size,
                                           core::toInt(p.angle));
  }
}

}  // namespace qxn::world
