// The game thread creates and clears emitters while the GL thread advances and draws the current one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/screen_size.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "support/particle_fixture.h"
#include "support/recording_graphics.h"
#include "world/particle_effect.h"
#include "world/particle_emitter.h"

namespace qxn::world {
namespace {

// Passes when nothing crashes or hangs: the emitter may be replaced or cleared between any two
// calls of the drawing loop, so no particular drawing can be expected.
TEST(ParticleEmitterThreads, CreateAndClearWhileAnotherThreadTicksAndDraws) {
  core::ScreenSize::width = 200;
  core::ScreenSize::height = 100;
  // this thread is the GL thread; the game thread is made below
  test::useGlThread();
  auto screen = std::make_shared<test::RecordingGraphics>();
  gfx::Graphics::setScreenGraphics(screen);
  auto set = test::pngImageSet();
  auto frames = std::make_shared<const std::vector<int32_t>>(std::vector<int32_t>{0});
  std::atomic<bool> done{false};
  std::thread game([&] {
    // Two creates are followed by one clear, and the pass number alternates between 0 and 1, which
    // are the two passes the loop below draws.
    for (int i = 0; i < 400; ++i) {
      if (i % 3 == 2)
        ParticleEmitter::clear();
      else
        ParticleEmitter::create(test::emitterDescription(20, i % 2), set, frames, 200, 100, i, 0);
      if (i % 50 == 0)
        ParticleEffect::setCurrent(std::make_shared<ParticleEffect>(1, 4, 10, 2, 0, 0, 0, 0, 0, -1));
    }
    done = true;
  });
  test::RecordingGraphics unused;
  int rounds = 0;
  // At least 50 rounds run even if the game thread finishes first, which is what the last check
  // counts on.
  for (int64_t now = 0; !done || rounds < 50; now += 16, ++rounds) {
    ParticleEmitter::tick(now);
    ParticleEmitter::drawPass(unused, 0);
    ParticleEmitter::drawPass(unused, 1);
    if (auto effect = ParticleEffect::current()) effect->draw(unused);
    // Recorded calls would otherwise pile up over all the rounds.
    screen->clear();
  }
  // The thread uses this function's locals by reference, so it must end before they and the shared
  // state are torn down.
  game.join();
  gfx::Graphics::setScreenGraphics(nullptr);
  gfx::GpuRenderer::flush();
  ParticleEmitter::clear();
  ParticleEffect::setCurrent(nullptr);
  core::ScreenSize::width = 0;
  core::ScreenSize::height = 0;
  EXPECT_GE(rounds, 50);
}

}  // namespace
}  // namespace qxn::world
