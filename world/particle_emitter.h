#pragma once
// Stand-in for the current particle emitter until it is built.
#include <atomic>
#include <cstdint>

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class ParticleEmitter {
 public:
  // Active while its time field is not zero.
  static inline std::atomic<int64_t> time{0};
  static bool isActive() { return time != 0; }
  static void tick(int64_t) {}
  static void drawPass(gfx::Graphics&, int32_t) {}
  static void clear() { time = 0; }
};

}  // namespace qxn::world
