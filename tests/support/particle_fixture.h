#pragma once
// A running particle emitter for tests that only need one to exist: a 2 x 2 PNG set, one frame, the given pass.
#include <memory>
#include <span>
#include <vector>

#include "res/image_set.h"
#include "support/res_fixtures.h"
#include "world/particle_emitter.h"

namespace qxn::test {

inline std::vector<int32_t> emitterDescription(int32_t count = 3, int32_t pass = 0) {
  // count, size 8 +- 0, fall 100 +- 0 px/s, straight, no sideways speed, handles, no rotation, life 1 s, pass
  return {count, 8, 0, 100, 0, 0, 0, 0, 0, 2, 0, 0, 1000, 0, pass};
}

inline std::shared_ptr<res::ImageSet> pngImageSet(int width = 2, int height = 2) {
  Bytes png = pngGrid(width, height);
  return std::make_shared<res::ImageSet>(std::span<const uint8_t>(png));
}

inline void startEmitter(int32_t pass = 0) {
  world::ParticleEmitter::create(emitterDescription(3, pass), pngImageSet(),
                                 std::make_shared<const std::vector<int32_t>>(std::vector<int32_t>{0}), 100, 100, 1,
                                 0);
}

}  // namespace qxn::test
