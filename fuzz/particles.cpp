// The screen's particle effect and the sprite particle emitter driven by the input: the effect's ten values,
// parameter changes, screen and frame sizes, server times, ticks and draws; the emitter's descriptions, frame lists
// and clocks. The only failure allowed is the effect's refusal (an argument error); a crash, a hang or undefined
// behaviour is a failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/screen_size.h"
#include "core/world_frame.h"
#include "fuzz_input.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "support/manual_world_clock.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "world/particle_effect.h"
#include "world/particle_emitter.h"

namespace {

using namespace qxn;

struct Stage {
  std::shared_ptr<test::ManualWorldClock> clock = std::make_shared<test::ManualWorldClock>();
  std::shared_ptr<res::ImageSet> set;
  Stage() {
    world::WorldClock::install(clock);
    test::Bytes png = test::pngGrid(4, 4);
    set = std::make_shared<res::ImageSet>(std::span<const uint8_t>(png));
  }
};

Stage& stage() {
  static Stage* s = new Stage;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
  world::ParticleEffect::random().setSeed(1);
  (void)stage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stage& s = stage();
  fuzz::Reader r{data, size};
  core::ScreenSize::width = r.value();
  core::ScreenSize::height = r.value();
  core::WorldFrame::width = r.value();
  s.clock->server = r.int32();
  std::shared_ptr<world::ParticleEffect> effect;
  try {
    int32_t p[10];
    for (int32_t& v : p) v = r.value();
    // Keep one input's work bounded: the cap itself is tested, the count here stays small.
    p[2] = p[2] % 3000;
    effect = std::make_shared<world::ParticleEffect>(p[0] & 3, p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                                                     p[9]);
  } catch (const ArgumentError&) {
  }
  world::ParticleEffect::setCurrent(effect);
  test::RecordingGraphics g;
  for (int op = 0; op < 40 && r.n > 0; ++op) {
    switch (r.byte() % 6) {
      case 0:
        if (effect) {
          const int32_t kind = r.byte() % 10, value = r.value();
          try {
            effect->setParam(kind, kind == 1 ? value % 3000 : value);
          } catch (const ArgumentError&) {
          }
        }
        break;
      case 1:
        s.clock->server = r.int32();
        s.clock->ticks = r.value();
        if (auto e = world::ParticleEffect::current()) e->update();
        break;
      case 2:
        if (auto e = world::ParticleEffect::current()) e->draw(g);
        g.clear();
        break;
      case 3: {
        std::vector<int32_t> d(static_cast<size_t>(r.byte() % 18));
        for (int32_t& v : d) v = r.value();
        if (!d.empty()) d[0] = d[0] % 2000;
        std::vector<int32_t> frames(static_cast<size_t>(r.byte() % 4));
        for (int32_t& v : frames) v = r.value();
        const uint8_t flags = r.byte();
        world::ParticleEmitter::create(std::move(d), flags & 1 ? s.set : nullptr,
                                       flags & 2 ? std::make_shared<const std::vector<int32_t>>(frames) : nullptr,
                                       r.value(), r.value(), r.int32(), r.int32());
        break;
      }
      case 4:
        world::ParticleEmitter::tick(static_cast<int64_t>(r.int32()) * (r.byte() % 3 == 0 ? 1000 : 1));
        break;
      default:
        world::ParticleEmitter::clear();
        break;
    }
  }
  world::ParticleEmitter::clear();
  world::ParticleEffect::setCurrent(nullptr);
  return 0;
}
