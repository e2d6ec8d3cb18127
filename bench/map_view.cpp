// A busy map frame at 1520 x 720 on the headless GLES context: a three-layer terrain, 600 map objects, 200 units
// each drawing an animation player and a name overlay, the minimap, and a camera panning across the stage. The
// ground through the ring buffer against the same frames with the ground drawn directly, in the same run: mean
// and p95 frame time as a share of the 16.7 ms budget, and draw calls per frame.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bundle.h"
#include "busy_stage.h"
#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "support/map_view_fixture.h"
#include "world/map_view.h"

namespace {

using namespace qxn;

// The mutable surface, the world frame, the clip and the camera's range all use this size; the
// hidden window stays at 64 x 64, since frames are drawn into the surface.
constexpr int W = 1520, H = 720;
// In nanoseconds like frameNanos, so a mean of 8.35e6 prints as 0.50x.
constexpr double kBudgetNanos = 16.7e6;

// Swallows the log, so that its lines neither mix with the printed results nor add output cost to
// a timed frame.
struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// A unit that draws its animation and hands its name to the view's overlays, as unit views do.
class BenchUnit : public test::FakeUnit {
 public:
  // The view is held as a plain pointer: it must outlive every draw of the unit, which runFrames
  // ensures by keeping its own shared_ptr through the loop.
  BenchUnit(int32_t x, int32_t y, std::shared_ptr<res::AnimationPlayer> player, world::MapView* view)
      : FakeUnit(5, x, y, "u"), player(std::move(player)), view(view) {}
  // Subtracting the camera turns world into screen coordinates: a unit at x 1000 with the camera
  // at 400 lands at 600. The animation is drawn at once, while the name is only handed to the
  // view, 44 px higher.
  void draw(gfx::Graphics& g, int32_t cx, int32_t cy) override {
    player->draw(g, x() - cx, y() - cy);
    view->addTextOverlay(u"Unit name", x() - cx, y() - cy - 44, 0xFFFFFF, 0, gfx::Graphics::HCENTER | gfx::Graphics::BOTTOM,
                         false, true);
  }
  std::shared_ptr<res::AnimationPlayer> player;
  world::MapView* view;
};

struct Scene {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::Graphics> graphics;
  std::shared_ptr<res::MapStageData> stage;
  int32_t mapWidth = 0, mapHeight = 0;
};

// Built by the first caller and then shared by both benchmarks. The object is never deleted, so
// none of its destructors run at exit.
Scene& scene() {
  static Scene* s = [] {
    // The last argument 0 keeps a driver already chosen in the environment. It has to be set
    // before the context below starts SDL video.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bench::useBuildBundle();
    platform::Log::out().setStream(std::make_shared<Discard>());
    auto* made = new Scene;
    // The context comes before the renderer and the surface, which need a current GL context.
    // Vsync is off so that frame times aren't rounded up to the display's refresh.
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    made->screen = gfx::ImageSurface::createMutable(W, H);
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    core::WorldFrame::width = W;
    core::WorldFrame::height = H;
    // Both sizes start at 0 and nothing else here sets them, so this call has to fill them in:
    // runFrames takes a remainder by mapWidth.
    made->stage = bench::busyStage(made->mapWidth, made->mapHeight);
    std::vector<int32_t> palette(32);
    // A grey ramp: the three bytes stay equal and never carry into each other, as the last entry
    // is 31 * 7 = 217 in each, or 0xD9D9D9.
    for (int i = 0; i < 32; ++i) palette[static_cast<size_t>(i)] = 0x070707 * i;
    world::MapView::setMinimapTables(palette, {static_cast<int32_t>(0xFF000000u), 5, 2, 4, 0xFFFFFF, 0x000000, 0, 4,
                                               0, 0, 0, 0, 1500, 10, 0, 3, 0x00FF00, 0xFFFF00, 0xFF8800, 0xFF0000});
    world::MapView::minimapShown = true;
    return made;
  }();
  return *s;
}

struct Result {
  std::vector<int64_t> frameNanos;
  double drawCalls = 0;
};
std::map<std::string, Result> gResults;

// Each run builds its own view and world over the shared stage, so apart from the ground mode both
// start from the same state.
void runFrames(benchmark::State& state, bool buffered) {
  Scene& s = scene();
  auto view = std::make_shared<world::MapView>(s.stage);
  view->buffered = buffered;
  if (!buffered) view->layoutViewport();
  auto world = std::make_shared<test::FakeWorld>();
  world->own = std::make_shared<test::FakeUnit>(0, 0, 0, "own");
  world->unitList.push_back(world->own);
  // A fixed seed gives both runs the same 200 unit positions, so the units can't explain a
  // difference between them.
  std::mt19937 random(9);
  auto animations = world::MapView::objectAnimations();
  for (int i = 0; i < 200; ++i) {
    auto player = std::make_shared<res::AnimationPlayer>("npc");
    player->setAnimationSet(animations);
    player->play(i % 3, 0, 0, nullptr);
    player->setPlaying(true);
    // Most units stay near the camera's path so that they are drawn.
    world->unitList.push_back(std::make_shared<BenchUnit>(
        static_cast<int32_t>(random() % static_cast<uint32_t>(s.mapWidth)),
        static_cast<int32_t>(random() % 900), std::move(player), view.get()));
  }
  view->attach(world);
  int32_t cx = 0, dx = 6;
  // The reference stays valid when the other run adds its entry, because std::map doesn't move its
  // elements.
  Result& r = gResults[buffered ? "buffered" : "direct"];
  // Google Benchmark may call the function again, for repetitions for example; only the last
  // call's frames are kept.
  r.frameNanos.clear();
  // The batch's counter isn't reset here, so the run's own calls are the difference from this
  // value.
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    gfx::TextSettings::tickCount = static_cast<int32_t>(frames);
    cx += dx;
    // Turns the camera at either edge and steps it back inside: from 0 it goes to -6, then dx
    // becomes 6 and cx ends at 6. This relies on the map being wider than the screen.
    if (cx < 0 || cx > s.mapWidth - W) {
      dx = -dx;
      cx += 2 * dx;
    }
    // Climbs from 60 to 299 and then drops back to 60, so frames 240 and 480 of the 600 carry a
    // vertical jump of 239 px besides the steady pan.
    int32_t cy = 60 + static_cast<int32_t>(frames % 240);
    world->own->moveTo(cx + W / 2, cy + H / 2);
    view->update(cx, cy);
    s.graphics->reset();
    s.graphics->setClip(0, 0, W, H);
    view->draw(*s.graphics, cx, cy);
    // The flush submits what is batched and glFinish waits until GL has completed it, so the wall
    // time of a frame includes its own rendering and none is left to the next.
    gfx::GpuRenderer::flush();
    glFinish();
    r.frameNanos.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++frames;
  }
  r.drawCalls = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
  state.counters["draw_calls"] = r.drawCalls;
}

void BM_BufferedGround(benchmark::State& state) { runFrames(state, true); }
void BM_DirectGround(benchmark::State& state) { runFrames(state, false); }
// A fixed count rather than a timed one makes both modes walk exactly the same camera path.
BENCHMARK(BM_BufferedGround)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectGround)->Iterations(600)->Unit(benchmark::kMillisecond);

void summarise(const char* name, const Result& r) {
  if (r.frameNanos.empty()) return;
  std::vector<int64_t> sorted = r.frameNanos;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (int64_t n : sorted) mean += static_cast<double>(n);
  mean /= static_cast<double>(sorted.size());
  // For 600 frames the index is 570, which leaves 29 slower frames above it.
  double p95 = static_cast<double>(sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)]);
  std::printf("map view (%s ground): mean %.2fx and p95 %.2fx the 16.7 ms budget, %.1f draw calls per frame\n", name,
              mean / kBudgetNanos, p95 / kBudgetNanos, r.drawCalls);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summarise("buffered", gResults["buffered"]);
  summarise("direct", gResults["direct"]);
  auto& b = gResults["buffered"];
  auto& d = gResults["direct"];
  // A benchmark filtered out on the command line leaves an empty result, which is skipped here and
  // in summarise rather than divided by.
  if (!b.frameNanos.empty() && d.drawCalls > 0)
    std::printf("map view: buffered draw calls %.2fx the direct ones (goal below 1, p95 within the budget)\n",
                b.drawCalls / d.drawCalls);
  benchmark::Shutdown();
  return 0;
}
