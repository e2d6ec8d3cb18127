/*
 * Each draw steps the 48-bit state through next, which holds the lock for one step only, so the
 * two halves of nextLong can straddle another thread's draw.
 */
#include "core/random48.h"

#include "core/game_util.h"
#include "platform/errors.h"

namespace qxn::core {

Random48::Random48() : Random48(GameUtil::currentTimeMillis()) {}

Random48::Random48(int64_t seed) { Random48::setSeed(seed); }

void Random48::setSeed(int64_t seed) {
  std::lock_guard lock(mutex_);
  seed_ = (static_cast<uint64_t>(seed) ^ kMultiplier) & kMask;
}

int32_t Random48::next(int bits) {
  std::lock_guard lock(mutex_);
  seed_ = (seed_ * kMultiplier + kAddend) & kMask;
  return static_cast<int32_t>(static_cast<uint32_t>(seed_ >> (48 - bits)));
}

int32_t Random48::nextIntBelow(int32_t n) {
  if (n <= 0) throw ArgumentError("n must be positive");
  if ((n & -n) == n) return static_cast<int32_t>((int64_t{n} * next(31)) >> 31);
  int32_t r, v;
  // Values of r from the incomplete last block of n would favour small results. For them r - v + n
  // - 1 wraps below zero, and the draw is repeated.
  do {
    r = next(31);
    v = r % n;
  } while (static_cast<int32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(v) + static_cast<uint32_t>(n - 1)) < 0);
  return v;
}

int64_t Random48::nextLong() {
  uint64_t hi = static_cast<uint64_t>(static_cast<int64_t>(next(32))) << 32;
  uint64_t lo = static_cast<uint64_t>(static_cast<int64_t>(next(32)));
  return static_cast<int64_t>(hi + lo);
}

}  // namespace qxn::core
