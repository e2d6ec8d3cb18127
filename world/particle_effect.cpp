/*
 * Simulates and paints a full-screen particle effect in screen coordinates. Mode 0 draws slanted
 * falling lines that leave growing rings where they splash; mode 1 draws falling squares that
 * change their sideways drift. Particles live in parallel 16-bit rows indexed by particle number,
 * and those leaving the screen re-enter at the opposite edge. Updates move them, while drawing
 * also ages the rings. One effect is current at a time, held under a mutex, and it withdraws
 * itself after its end time.
 */
#include "world/particle_effect.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/int32_ops.h"
#include "core/random48.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/graphics.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "world/game_world.h"
#include "world/world_clock.h"

namespace qxn::world {

namespace {

// Row indices into rows_. Both modes share the storage, so the same row means different things in
// each.
enum Row { kX = 0, kY, kTailX, kTailY, kSpeed, kSplash, kVisible };
// Mode 1's names for rows 2, 3, 5 and 6.
enum SquareRow { kSize = 2, kChoice = 3, kAge = 5, kDrift = 6 };

// The sum is formed in 64 bits before it is narrowed to the width of a row.
int16_t add16(int32_t a, int64_t b) { return static_cast<int16_t>(core::toInt16(core::lowInt(a + b))); }

int32_t clampInt(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void refuseCount(int32_t count) {
  platform::Log::err().println("[HAT] so hat qua gioi han: " + std::to_string(count) + " > " +
                               std::to_string(ParticleEffect::kMaxCount));
}

void cameraNow(int32_t& x, int32_t& y) {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  x = w ? w->cameraX() : 0;
  y = w ? w->cameraY() : 0;
}

}  // namespace

std::shared_ptr<ParticleEffect> ParticleEffect::current() {
  std::lock_guard lock(currentMutex_);
  return current_;
}

void ParticleEffect::setCurrent(std::shared_ptr<ParticleEffect> effect) {
  std::shared_ptr<ParticleEffect> old;  // released outside the lock
  // Declared after old and therefore destroyed before it: the mutex is free when the previous
  // effect's destructor runs.
  std::lock_guard lock(currentMutex_);
  old = std::exchange(current_, std::move(effect));
}

core::Random48& ParticleEffect::random() {
  static core::Random48 generator;
  return generator;
}

ParticleEffect::ParticleEffect(int32_t mode, int32_t size, int32_t count, int32_t speed, int32_t speedVariation,
                               int32_t slant, int32_t colour, int32_t ringLife, int32_t maxRings, int32_t endTime)
    : mode_(mode), size_(size), count_(count), speed_(speed), speedVariation_(speedVariation), slant_(slant),
      colour_(colour), ringLife_(ringLife), maxRings_(maxRings), endTime_(endTime) {
  // An excessive count is refused before the rows are sized; a negative one becomes 0.
  if (count > kMaxCount) {
    refuseCount(count);
    throw ArgumentError("particle count over the cap");
  }
  count_ = std::max(0, count);
  // The rows must have count_ entries before initRange writes to them.
  for (auto& row : rows_) row.assign(static_cast<size_t>(count_), 0);
  initRange(0, count_);
}

int32_t ParticleEffect::rand(int64_t n) { return random().nextIntBelow(clampInt(n)); }

void ParticleEffect::initRange(int32_t from, int32_t to) {
  const int32_t w = core::ScreenSize::width, h = core::ScreenSize::height;
  for (int32_t i = from; i < to; ++i) {
    const auto k = static_cast<size_t>(i);
    if (mode_ == 0) {
      rows_[kX][k] = static_cast<int16_t>(rand(w));
      rows_[kY][k] = static_cast<int16_t>(rand(h));
      setTail(k);
      rows_[kVisible][k] = 1;
    } else if (mode_ == 1) {
      rows_[kX][k] = static_cast<int16_t>(rand(w));
      rows_[kY][k] = static_cast<int16_t>(rand(h));
    }
  }
  // This covers the whole effect, not just the given range: adding particles also gives the old
  // ones new speeds and clears the rings.
  rerandomiseSpeeds();
}

void ParticleEffect::setTail(size_t i) {
  // The tail is the lower end of the line. A head at (100, 40) with slant -3 and size 12 has its
  // tail at (97, 52).
  rows_[kTailX][i] = add16(rows_[kX][i], slant_);
  rows_[kTailY][i] = add16(rows_[kY][i], size_);
}

void ParticleEffect::rerandomiseSpeeds() {
  // The variation is a percentage added on top of the base speed: speed 10 with 50 gives a bound
  // of 6, so speeds run from 10 to 15. The 1 keeps the bound positive at zero variation.
  const int64_t bound = int64_t{speed_} * speedVariation_ / 100 + 1;
  for (size_t i = 0; i < static_cast<size_t>(count_); ++i) {
    rows_[kSpeed][i] = add16(speed_, rand(bound));
    if (mode_ == 1) {
      rows_[kSize][i] = static_cast<int16_t>(core::toInt16(rand(2) == 1 ? size_ / 2 : size_));
      newDrift(i);
    }
  }
  newSplashDistances();
}

void ParticleEffect::newDrift(size_t i) {
  const int32_t choice = rand(3);
  rows_[kChoice][i] = static_cast<int16_t>(choice);
  rows_[kAge][i] = 0;
  int64_t drift = slant_;
  // The drift keeps the slant or differs from it by one: slant 3 gives 3, 4 or 2, and slant -3
  // gives -3, -4 or -2.
  if (choice == 1) drift = slant_ >= 0 ? drift + 1 : drift - 1;
  if (choice == 2) drift = slant_ >= 0 ? drift - 1 : drift + 1;
  rows_[kDrift][i] = add16(0, drift);
}

void ParticleEffect::newSplashDistances() {
  if (mode_ == 0) {
    const int64_t h = core::ScreenSize::height;
    for (size_t i = 0; i < static_cast<size_t>(count_); ++i) {
      // Picks how far the tail falls before it splashes: height 320 and tail 300 give 0 to 19. A
      // tail at or below the bottom edge gets the largest value, which puts the splash off until
      // the line re-enters.
      const int64_t room = h - rows_[kTailY][i];
      rows_[kSplash][i] = room >= 1 ? static_cast<int16_t>(core::toInt16(rand(room))) : int16_t{32767};
    }
  }
  rings_.clear();
}

void ParticleEffect::setParam(int32_t kind, int32_t value) {
  const int32_t floor0 = std::max(0, value);
  switch (kind) {
    case 0:
      // Existing lines keep their length until they splash or re-enter, when setTail applies the
      // new size.
      size_ = floor0;
      break;
    case 1: {
      // A count over the cap leaves the old particles running, without the exception the
      // constructor throws.
      if (value > kMaxCount) {
        refuseCount(value);
        break;
      }
      const int32_t old = count_;
      count_ = floor0;
      // Rows and count_ change together, because the loops index the rows up to count_. Shrinking
      // drops the highest-numbered particles.
      for (auto& row : rows_) row.resize(static_cast<size_t>(count_), 0);
      if (count_ > old) initRange(old, count_);
      break;
    }
    case 2:
      speed_ = floor0;
      rerandomiseSpeeds();
      break;
    case 3:
      speedVariation_ = floor0;
      rerandomiseSpeeds();
      break;
    case 4:
      slant_ = value;
      break;
    case 5:
      colour_ = value;
      break;
    case 6:
    case 7:
      ringLife_ = floor0;
      newSplashDistances();
      break;
    case 8:
      endTime_ = value;
      break;
    default:
      break;
  }
}

void ParticleEffect::update() {
  // -1 means no end. The wrapped difference must be above 0, so the effect still runs at the end
  // time itself.
  if (endTime_ != -1 && core::wrapSub(WorldClock::current().serverTime(), endTime_) > 0) {
    std::shared_ptr<ParticleEffect> self;  // released outside the lock
    std::lock_guard lock(currentMutex_);
    // Withdraws only itself; an effect that has already replaced it stays. The local pointer keeps
    // this object alive until the lock is released.
    if (current_.get() == this) self = std::exchange(current_, nullptr);
    return;
  }
  const int32_t w = core::ScreenSize::width, h = core::ScreenSize::height;
  const auto n = static_cast<size_t>(count_);
  if (mode_ == 0) {
    int32_t camX = 0, camY = 0;
    cameraNow(camX, camY);
    for (size_t i = 0; i < n; ++i) {
      const int32_t sp = rows_[kSpeed][i];
      rows_[kX][i] = add16(rows_[kX][i], slant_);
      rows_[kY][i] = add16(rows_[kY][i], sp);
      rows_[kTailX][i] = add16(rows_[kTailX][i], slant_);
      rows_[kTailY][i] = add16(rows_[kTailY][i], sp);
      // The distance shrinks with the fall: 25 at speed 10 becomes 15, 5 and then -5, which
      // splashes on the third update.
      rows_[kSplash][i] = add16(rows_[kSplash][i], -int64_t{sp});
      bool splashed = false;
      // With the rings at their limit the line stays as it is and tries again on the next update.
      if (rows_[kSplash][i] < 1 && static_cast<int64_t>(rings_.size()) < maxRings_) {
        // A splashed line goes on moving unseen and shows again once it re-enters the screen.
        rows_[kVisible][i] = 0;
        // Position, camera at the splash, life and age, in the order draw reads them.
        rings_.push_back({rows_[kTailX][i], rows_[kTailY][i], static_cast<int16_t>(core::toInt16(camX)),
                          static_cast<int16_t>(core::toInt16(camY)), static_cast<int16_t>(core::toInt16(ringLife_)),
                          0});
        splashed = true;
      }
      bool restart = true;
      if (rows_[kY][i] > h) {
        // Subtracting the height keeps the overshoot: 326 on a 320 screen becomes 6, so lines do
        // not bunch at the top edge.
        rows_[kY][i] = add16(rows_[kY][i], -int64_t{h});
      } else if (slant_ < 0 && rows_[kX][i] < 0) {
        rows_[kX][i] = add16(rows_[kX][i], w);
      } else if (slant_ >= 0 && rows_[kX][i] > w) {
        rows_[kX][i] = add16(rows_[kX][i], -int64_t{w});
      } else {
        restart = false;
      }
      if (restart) rows_[kVisible][i] = 1;
      if (restart || splashed) {
        setTail(i);
        const int64_t room = int64_t{h} - rows_[kTailY][i];
        rows_[kSplash][i] = room >= 1 ? static_cast<int16_t>(core::toInt16(rand(room))) : int16_t{32767};
      }
    }
  } else if (mode_ == 1) {
    const int64_t driftAge = int64_t{speed_} * size_;
    auto newSizeAndDrift = [&](size_t i) {
      rows_[kSize][i] = static_cast<int16_t>(core::toInt16(rand(2) == 1 ? size_ / 2 : size_));
      newDrift(i);
    };
    for (size_t i = 0; i < n; ++i) {
      rows_[kAge][i] = add16(rows_[kAge][i], 1);
      // A drift lasts speed times size updates: with 2 and 8, the 17th update picks a new one.
      if (rows_[kAge][i] > driftAge) newDrift(i);
      const int32_t drift = rows_[kDrift][i];
      rows_[kX][i] = add16(rows_[kX][i], drift);
      rows_[kY][i] = add16(rows_[kY][i], rows_[kSpeed][i]);
      if (rows_[kY][i] > h) {
        rows_[kY][i] = add16(rows_[kY][i], -int64_t{h});
        newSizeAndDrift(i);
      } else if (drift >= 0 && rows_[kX][i] > w) {
        rows_[kX][i] = add16(rows_[kX][i], -int64_t{w});
        newSizeAndDrift(i);
      } else if (drift < 0 && rows_[kX][i] < 0) {
        rows_[kX][i] = add16(rows_[kX][i], w);
        newSizeAndDrift(i);
      }
    }
  }
}

void ParticleEffect::draw(gfx::Graphics& g) {
  const auto n = static_cast<size_t>(count_);
  if (mode_ == 0) {
    g.setColor(colour_);
    for (size_t i = 0; i < n; ++i)
      if (rows_[kVisible][i] != 0) g.drawLine(rows_[kX][i], rows_[kY][i], rows_[kTailX][i], rows_[kTailY][i]);
    const int32_t tick = WorldClock::current().tick();
    // Rings age once per clock tick, however often the effect is painted within it.
    const bool age = tick != lastTick_;
    lastTick_ = tick;
    int32_t camX = 0, camY = 0;
    cameraNow(camX, camY);
    const int64_t k = core::ScreenSize::width, f = core::WorldFrame::width;
    std::vector<Ring> kept;
    kept.reserve(rings_.size());
    for (Ring r : rings_) {
      if (age) r[5] = add16(r[5], 1);
      if (r[5] >= r[4]) continue;
      kept.push_back(r);
      // Ages 0 and 1 are not painted, so a ring with life 5 shows at 2, 3 and 4.
      if (r[5] > 1) {
        // Camera movement since the splash, scaled from world frame to screen, keeps the ring at
        // its place on the ground. From camera 100 to 90, with screen 480 and frame 240, it shifts
        // by 20.
        const int64_t dx = f > 0 ? (int64_t{r[2]} - camX) * k / f : 0;
        const int64_t dy = f > 0 ? (int64_t{r[3]} - camY) * k / f : 0;
        // The age is the width and half of it the height, which makes a flat, growing ellipse.
        g.drawArc(clampInt(r[0] + dx), clampInt(r[1] + dy), r[5], r[5] / 2, 0, 360);
      }
    }
    rings_ = std::move(kept);
  } else if (mode_ == 1) {
    g.setColor(colour_);
    for (size_t i = 0; i < n; ++i) g.fillRect(rows_[kX][i], rows_[kY][i], rows_[kSize][i], rows_[kSize][i]);
  }
}

}  // namespace qxn::world
