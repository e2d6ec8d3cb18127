#pragma once
// The game's reproducible generator: a 48-bit linear congruential generator whose every draw follows from its
// seed (the same sequence as the Java platform's Random for the same seed).
#include <cstdint>
#include <mutex>

namespace qxn::core {

class Random48 {
 public:
  // Seeded with the wall clock.
  Random48();
  explicit Random48(int64_t seed);
  virtual ~Random48() = default;

  virtual void setSeed(int64_t seed);
  // The top `bits` (1..32) of the next state, as a 32-bit int.
  virtual int32_t next(int bits);
  virtual int32_t nextInt() { return next(32); }
  // Uniform in [0, n); ArgumentError("n must be positive") for n <= 0, before any draw.
  virtual int32_t nextIntBelow(int32_t n);
  virtual int64_t nextLong();

 private:
  static constexpr uint64_t kMultiplier = 0x5DEECE66DULL;
  static constexpr uint64_t kAddend = 0xBULL;
  static constexpr uint64_t kMask = (uint64_t{1} << 48) - 1;

  std::mutex mutex_;
  uint64_t seed_ = 0;
};

}  // namespace qxn::core
