// The screen's particles at 1520 x 720 on the headless GLES context: the effect in mode 0 with 3000 streaks and 200
// live rings, in mode 1 with 3000 squares, and an emitter of 2000 particles of one 32 px frame. Each frame updates
// and draws. The references in the same run draw the same lines and ellipses, fills and rotated quads at places
// computed before the loop. Prints frame CPU (mean, p95) against the reference and the 16.7 ms budget, and draw
// calls per frame.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "frame_summary.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/image_texture_registry.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "support/manual_world_clock.h"
#include "support/res_fixtures.h"
#include "world/particle_effect.h"
#include "world/particle_emitter.h"

namespace {

using namespace qxn;

// The counts are shared by each effect and its reference, so both draw the same number of shapes.
constexpr int W = 1520, H = 720, kStreaks = 3000, kRings = 200, kSquares = 3000, kSprites = 2000;
// In nanoseconds, the unit of threadNanos and of the summaries.
constexpr double kBudgetNanos = 16.7e6;

// Drops log output, which would otherwise mix with the results.
struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

struct Scene {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::Graphics> graphics;
  std::shared_ptr<res::ImageSet> sprite;
};

// Made on first use and never deleted. The context comes first because the renderer and the
// surface need GL, and the screen sizes are set before any caller can create an effect.
Scene& scene() {
  static Scene* s = [] {
    // Leaves a driver that is already set in the environment as it is.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform::Log::out().setStream(std::make_shared<Discard>());
    auto* made = new Scene;
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    made->screen = gfx::ImageSurface::createMutable(W, H);
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    gfx::Graphics::setScreenGraphics(made->graphics);
    core::ScreenSize::width = W;
    core::ScreenSize::height = H;
    core::WorldFrame::width = W;
    test::Bytes png = test::pngGrid(32, 32);
    made->sprite = std::make_shared<res::ImageSet>(std::span<const uint8_t>(png));
    made->sprite->setName("bench_hat.png");
    return made;
  }();
  return *s;
}

using bench::threadNanos;

struct Result {
  std::vector<int64_t> frameNanos;
  double drawCalls = 0;
};
// The keys are a contract with main, which looks up each name and the same name after "reference
// ".
std::map<std::string, Result> gResults;

// One frame: the work, then the GPU flushed and waited for, so that every frame pays for its own draws.
template <class F>
void runFrames(benchmark::State& state, const std::string& name, F frame) {
  // Fetched before the loop, so that building the scene on first use isn't counted in a frame.
  Scene& s = scene();
  Result& r = gResults[name];
  // If the library calls the benchmark again, only the last call's frames remain.
  r.frameNanos.clear();
  // The counter runs on from one benchmark to the next, so only its growth belongs to this run.
  const int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    // This is the thread's CPU time, not wall time: time spent blocked in glFinish and work done
    // by other threads don't count.
    const int64_t cpu0 = threadNanos();
    s.graphics->reset();
    s.graphics->setClip(0, 0, W, H);
    // The callback gets a frame number that starts at 0, from which the effects derive when to
    // update or what time it is.
    frame(*s.graphics, frames);
    gfx::GpuRenderer::flush();
    glFinish();
    r.frameNanos.push_back(threadNanos() - cpu0);
    ++frames;
  }
  r.drawCalls = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
  state.counters["draw_calls"] = r.drawCalls;
}

// Streaks that mostly never land, and enough landing ones to keep the ring list full.
std::shared_ptr<world::ParticleEffect> streakEffect() {
  (void)scene();  // the screen size comes first
  // The generator is shared static state. Seeding it just before the effect is built makes the run
  // independent of which benchmarks ran earlier.
  world::ParticleEffect::random().setSeed(5);
  return std::make_shared<world::ParticleEffect>(0, 12, kStreaks, 6, 50, 1, 0xC0C0FF, 1000, kRings, -1);
}

void BM_Streaks(benchmark::State& state) {
  // World time stands still except where this benchmark advances ticks itself, so the simulation
  // doesn't depend on how fast the machine is.
  test::ManualWorldClock::Installed clock;
  auto effect = streakEffect();
  // These updates happen outside the timing and without advancing the clock.
  for (int i = 0; i < 400; ++i) effect->update();  // the rings fill up first
  runFrames(state, "streaks", [&](gfx::Graphics& g, int64_t frame) {
    // Frames 0, 5, 10 and so on update, 120 of the 600, while every frame draws. The mean
    // therefore spreads an update over five frames, whereas the p95 tends to fall among the
    // updating frames when updates are costly, since they are a fifth of all.
    if (frame % 5 == 0) {
      ++clock->ticks;
      effect->update();
    }
    effect->draw(g);
  });
}

// All places are drawn from the generator before the loop, so the frames contain drawing only and
// the ratio in main also charges the effect for its updates.
void BM_ReferenceStreaks(benchmark::State& state) {
  std::mt19937 random(5);
  std::vector<std::array<int, 4>> lines(kStreaks), arcs(kRings);
  for (auto& l : lines) {
    l[0] = static_cast<int>(random() % W);
    l[1] = static_cast<int>(random() % H);
    // One pixel across and 12 down gives the slightly slanted line of a streak.
    l[2] = l[0] + 1;
    l[3] = l[1] + 12;
  }
  // Each is a full ellipse in a 20 x 10 box, and all 200 are drawn in every frame.
  for (auto& a : arcs) a = {static_cast<int>(random() % W), static_cast<int>(random() % H), 20, 10};
  runFrames(state, "reference streaks", [&](gfx::Graphics& g, int64_t) {
    g.setColor(0xC0C0FF);
    for (const auto& l : lines) g.drawLine(l[0], l[1], l[2], l[3]);
    for (const auto& a : arcs) g.drawArc(a[0], a[1], a[2], a[3], 0, 360);
  });
}

void BM_Squares(benchmark::State& state) {
  (void)scene();
  // Seeded for the same reason as in streakEffect; the scene call above it sets the screen size
  // that the effect relies on.
  world::ParticleEffect::random().setSeed(6);
  world::ParticleEffect effect(1, 6, kSquares, 4, 50, 1, 0xFFFFFF, 0, 0, -1);
  runFrames(state, "squares", [&](gfx::Graphics& g, int64_t frame) {
    // The same pace of one update in five frames as the streaks, but with no clock to advance.
    if (frame % 5 == 0) effect.update();
    effect.draw(g);
  });
}

void BM_ReferenceSquares(benchmark::State& state) {
  std::mt19937 random(6);
  std::vector<std::array<int, 3>> squares(kSquares);
  // About half the squares have a side of 6 and half a side of 3.
  for (auto& q : squares) q = {static_cast<int>(random() % W), static_cast<int>(random() % H), random() % 2 ? 6 : 3};
  runFrames(state, "reference squares", [&](gfx::Graphics& g, int64_t) {
    g.setColor(0xFFFFFF);
    for (const auto& q : squares) g.fillRect(q[0], q[1], q[2], q[2]);
  });
}

std::vector<int32_t> spriteDescription() {
  // 2000 particles of 24 +- 8 px falling 120 +- 40 px/s, swaying up to 30 px/s, spinning 90 +- 45 degrees/s,
  // living 4-8 s, drawn in front
  return {kSprites, 24, 8, 120, 40, 1, 30, 0, 0, 0, 90, 45, 6000, 2000, 1};
}

void BM_Emitter(benchmark::State& state) {
  Scene& s = scene();
  // The emitter isn't returned but joins static state, which tick, drawPass and the clear at the
  // end all work on.
  world::ParticleEmitter::create(spriteDescription(), s.sprite,
                                 std::make_shared<const std::vector<int32_t>>(std::vector<int32_t>{0}), W, H, 11, 0);
  runFrames(state, "emitter", [&](gfx::Graphics& g, int64_t frame) {
    // Each frame stands for 16 ms whatever it really took. The 600 frames span about 9.6 s, longer
    // than the longest life of 8 s, so the run includes particles being replaced.
    world::ParticleEmitter::tick(frame * 16);
    world::ParticleEmitter::drawPass(g, 1);
  });
  // Without this the emitter would stay registered and join in any later run of this benchmark.
  world::ParticleEmitter::clear();
}

void BM_ReferenceEmitter(benchmark::State& state) {
  Scene& s = scene();
  std::optional<std::vector<int32_t>> pixels = s.sprite->frameArgb(0);
  // Registered once before the loop and then drawn by id, so no frame pays for it. The pixels stay
  // alive until the function returns.
  const int32_t id = gfx::ImageTextureRegistry::registerImage(u"bench_reference.png", 0, &*pixels, 32, 32);
  std::mt19937 random(11);
  struct Quad {
    double x, y;
    int side, degrees;
  };
  std::vector<Quad> quads(kSprites);
  // The side is 16 plus 0 to 16, so 16 to 32 px, the same range as the emitter's 24 +- 8.
  for (auto& q : quads)
    q = {static_cast<double>(random() % W), static_cast<double>(random() % H), 16 + static_cast<int>(random() % 17),
         static_cast<int>(random() % 360)};
  runFrames(state, "reference emitter", [&](gfx::Graphics&, int64_t) {
    // Goes straight to the registry instead of through Graphics, scaling the whole 32 x 32 image
    // to the quad's side and turning it about its own angle.
    for (const auto& q : quads) gfx::ImageTextureRegistry::drawRotated(-1, id, 0, 0, 32, 32, q.x, q.y, q.side, q.degrees);
  });
}

// Fixed counts give an effect and its reference equally many frames and make the simulated time
// the same on every machine.
BENCHMARK(BM_Streaks)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceStreaks)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Squares)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceSquares)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Emitter)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceEmitter)->Iterations(600)->Unit(benchmark::kMillisecond);

using bench::Summary;
using bench::summarise;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const char* name : {"streaks", "squares", "emitter"}) {
    const Result& a = gResults[name];
    const Result& b = gResults[std::string("reference ") + name];
    // Indexing the map creates an empty result for a benchmark that was filtered out, so a pair is
    // reported only when both halves ran.
    if (a.frameNanos.empty() || b.frameNanos.empty()) continue;
    // The summaries are in nanoseconds: a p95 of 8.35e6 prints as 8.350 ms and 0.50x the budget.
    // The goals are only printed; missing one doesn't change the exit code.
    const Summary x = summarise(a.frameNanos), y = summarise(b.frameNanos);
    std::printf("particles %s: update and draw CPU mean %.3f ms (%.2fx the reference's %.3f ms), p95 %.3f ms "
                "(%.2fx the 16.7 ms budget); %.1f draw calls per frame, reference %.1f (goals: at most 1.3x, no more "
                "draw calls, p95 within the budget)\n",
                name, x.mean / 1e6, x.mean / y.mean, y.mean / 1e6, x.p95 / 1e6, x.p95 / kBudgetNanos, a.drawCalls,
                b.drawCalls);
  }
  benchmark::Shutdown();
  return 0;
}
