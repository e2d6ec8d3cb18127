// 300 units on the map-view benchmark's stage at 1520 x 720 on the headless GLES context: players, NPCs and
// attendants with bars (types 1, 3 and 6), each playing an animation, with a two-row name plate, 30 of them
// speaking, all walking server segments; the players are other players showing two number popups each. Per frame every unit's view updates and the map view draws them. The
// reference in the same run is 300 of the map-view benchmark's fake units issuing the same draws directly. Prints
// frame CPU (mean, p95) against the reference and the 16.7 ms budget, draw calls, the update time and the
// allocations per unit in the update and the effects' draw.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bundle.h"
#include "busy_stage.h"
#include "frame_summary.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "script/host_objects.h"
#include "support/manual_world_clock.h"
#include "support/map_view_fixture.h"
#include "support/unit_view_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/other_player.h"
#include "world/world_settings.h"

// Allocations are counted by replacing the global operator new with malloc and a counter; GCC sees the
// replacement's free meet the library's new once inlined and warns of a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int64_t> gAllocations{0};
}  // namespace

void* operator new(size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace qxn;

constexpr int W = 1520, H = 720, kUnits = 300, kSpeakers = 30;
constexpr double kBudgetNanos = 16.7e6;

struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

// A unit kind's draw: the effects' first pass, the view, the effects' second pass.
class BenchKind : public test::ViewTestUnit {
 public:
  using ViewTestUnit::ViewTestUnit;
  void draw(gfx::Graphics& g, int32_t cx, int32_t cy) override {
    drawEffects(g, cx, cy, true);
    view().draw(g, cx, cy);
    drawEffects(g, cx, cy, false);
  }
};

// The reference: the same draws, issued directly by a fake unit.
class BenchUnit : public test::FakeUnit {
 public:
  BenchUnit(int32_t type, int32_t x, int32_t y, std::shared_ptr<res::AnimationPlayer> player, world::MapView* view,
            bool speaks)
      : FakeUnit(type, x, y, "u"), player(std::move(player)), view(view), speaks(speaks) {}
  void draw(gfx::Graphics& g, int32_t cx, int32_t cy) override {
    const int32_t sx = x() - cx, sy = y() - cy;
    player->draw(g, sx, sy);
    const int32_t line = gfx::TextSettings::defaultFontHeight();
    view->addTextOverlay(u"Unit name", sx - 40, sy - 60, 0xFFFFFF, 0, 0x24, true, false);
    view->addTextOverlay(u"Guild of the bench", sx - 70, sy - 60 - line, 0xFFFF00, 0, 0x24, true, false);
    if (speaks) view->addStringListOverlay({u"Hello there", u"second line"}, sx, sy - 60 - 2 * line, true);
    if (type() == 6) {
      const int32_t left = sx - 20, top = sy - 60 - line - 14;
      for (int bar = 0; bar < 2; ++bar) {
        const int32_t t = top + bar * 7;
        g.setColor(0xFFFFFF);
        g.fillRect(left, t, 40, 5);
        g.setColor(bar ? 0x000000 : 0x222222);
        g.drawRect(left, t, 40, 5);
        for (int row = 1; row <= 4; ++row) {
          g.setColor(0xFF0000 + row);
          g.drawLine(left + 1, t + row, left + 20, t + row);
        }
      }
    }
  }
  std::shared_ptr<res::AnimationPlayer> player;
  world::MapView* view;
  bool speaks;
};

struct Scene {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::Graphics> graphics;
  std::shared_ptr<res::MapStageData> stage;
  int32_t mapWidth = 0, mapHeight = 0;
};

Scene& scene() {
  static Scene* s = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bench::useBuildBundle();
    platform::Log::out().setStream(std::make_shared<Discard>());
    auto* made = new Scene;
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    made->screen = gfx::ImageSurface::createMutable(W, H);
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    core::WorldFrame::width = W;
    core::WorldFrame::height = H;
    core::ScreenSize::width = W;
    core::ScreenSize::height = H;
    made->stage = bench::busyStage(made->mapWidth, made->mapHeight);
    return made;
  }();
  return *s;
}

// CPU time of this thread: the software GPU's own threads stay out of the frame's figure.
using bench::threadNanos;

struct Result {
  std::vector<int64_t> frameNanos, wallNanos;
  double drawCalls = 0;
  double updateNanos = 0;
  double updateAllocations = 0, effectAllocations = 0, drawAllocations = 0;
};
std::map<std::string, Result> gResults;

std::shared_ptr<res::AnimationPlayer> playerFor(int i) {
  auto player = std::make_shared<res::AnimationPlayer>("npc");
  player->setAnimationSet(world::MapView::objectAnimations());
  player->play(i % 3, 0, 0, nullptr);
  player->setPlaying(true);
  return player;
}

int8_t typeOf(int i) { return static_cast<int8_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 3 : 6); }

// Where a unit stands: near the camera's path, so that most are drawn.
std::array<int32_t, 2> spot(std::mt19937& random, const Scene& s) {
  return {static_cast<int32_t>(random() % static_cast<uint32_t>(s.mapWidth)), static_cast<int32_t>(random() % 900)};
}

struct Camera {
  int32_t x = 0, dx = 6;
  int32_t next(const Scene& s) {
    x += dx;
    if (x < 0 || x > s.mapWidth - W) {
      dx = -dx;
      x += 2 * dx;
    }
    return x;
  }
};

void finish(benchmark::State& state, Result& r, int64_t calls0, int64_t frames) {
  r.drawCalls = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / static_cast<double>(frames);
  state.counters["draw_calls"] = r.drawCalls;
}

void drawFrame(Scene& s, world::MapView& view, int32_t cx, int32_t cy) {
  view.update(cx, cy);
  s.graphics->reset();
  s.graphics->setClip(0, 0, W, H);
  view.draw(*s.graphics, cx, cy);
  gfx::GpuRenderer::flush();
  glFinish();
}

void BM_UnitViews(benchmark::State& state) {
  Scene& s = scene();
  test::ManualWorldClock::Installed clock;
  clock->server = 100000;
  auto view = std::make_shared<world::MapView>(s.stage);
  auto world = std::make_shared<world::GameWorld>();
  world->setMapView(view);
  world::GameWorld::setInstance(world);
  auto bag = std::make_shared<script::MapObject>();
  std::mt19937 random(9);
  // The popups stay up for the whole run: a long lifetime, a long single-phase one drawn with the unit and a
  // phased one that rises and holds as a map overlay.
  world::WorldSettings::popupLifetimeMs = 1 << 30;
  std::vector<std::shared_ptr<world::Unit>> units;
  for (int i = 0; i < kUnits; ++i) {
    std::shared_ptr<world::Unit> u;
    if (typeOf(i) == 1) {
      u = world::Unit::make<world::OtherPlayer>(i + 1, i + 1);
      u->view().showPopup(0, u"", 100 + i, 0, 30, 1 << 30, 1, 0);
      u->view().showPhasedPopup(0, u"", 1000 + i, 1, 1, 5, 2, 1 << 29, 1, 1, 0, 0);
    } else {
      u = world::Unit::make<BenchKind>(typeOf(i), i + 1, i + 1);
    }
    u->setBars(60 + i % 40, 100, 30, 50);
    world::UnitView& v = u->view();
    v.addAnimation(playerFor(i));
    auto [x, y] = spot(random, s);
    v.setPosition(x, y);
    // On the stage's map (key 7) and layer, as the reference's fakes are.
    v.setMapId(7);
    v.setLayer(0);
    v.setOverlayVisible(true);
    v.setVisible(true);
    v.addPlateRow(u"Unit name", 0xFFFFFF, nullptr, {});
    v.addPlateRow(u"Guild of the bench", 0xFFFF00, nullptr, {});
    if (i < kSpeakers) v.setSpeech(u"Hello there\nsecond line", 1000000);
    if (typeOf(i) == 6) bag->map.put(script::ScriptKey(script::makeInt(i + 1)), script::makeInt(1));
    world->addUnit(u);
    units.push_back(u);
  }
  world->putData(u"vmDataAttendantBag", bag);
  view->attach(world);
  Camera camera;
  Result& r = gResults["units"];
  r.frameNanos.clear();
  r.wallNanos.clear();
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0, updateNanos = 0, updateAllocs = 0, effectAllocs = 0, drawAllocs = 0;
  for (auto _ : state) {
    const int64_t cpu0 = threadNanos();
    auto start = std::chrono::steady_clock::now();
    gfx::TextSettings::tickCount = static_cast<int32_t>(frames);
    clock->server += 16;
    if (frames % 5 == 0) ++clock->ticks;
    const int32_t cx = camera.next(s), cy = 60 + static_cast<int32_t>(frames % 240);
    // Every unit starts a new server segment now and then (one in 60 each frame).
    for (int i = static_cast<int>(frames % 60); i < kUnits; i += 60) {
      world::UnitView& v = units[static_cast<size_t>(i)]->view();
      v.moveTo(v.x() + static_cast<int32_t>(random() % 200) - 100, v.y() + static_cast<int32_t>(random() % 100) - 50,
               0, 0, false, 0, 0, 90, units[static_cast<size_t>(i)], false, -1);
    }
    auto u0 = std::chrono::steady_clock::now();
    gAllocations = 0;
    gCounting = true;
    for (auto& u : units) u->view().update();
    gCounting = false;
    updateAllocs += gAllocations.load();
    updateNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - u0).count();
    gAllocations = 0;
    gCounting = true;
    for (auto& u : units) u->drawEffects(*s.graphics, cx, cy, true);
    gCounting = false;
    effectAllocs += gAllocations.load();
    gAllocations = 0;
    gCounting = true;
    drawFrame(s, *view, cx, cy);
    gCounting = false;
    drawAllocs += gAllocations.load();
    r.frameNanos.push_back(threadNanos() - cpu0);
    r.wallNanos.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++frames;
  }
  finish(state, r, calls0, frames);
  const double perUnitFrame = static_cast<double>(frames) * kUnits;
  r.updateNanos = static_cast<double>(updateNanos) / static_cast<double>(frames);
  r.updateAllocations = static_cast<double>(updateAllocs) / perUnitFrame;
  r.effectAllocations = static_cast<double>(effectAllocs) / perUnitFrame;
  r.drawAllocations = static_cast<double>(drawAllocs) / perUnitFrame;
  world->reset();
  world::GameWorld::setInstance(nullptr);
  world::WorldSettings::reset();
}

void BM_ReferenceUnits(benchmark::State& state) {
  Scene& s = scene();
  auto view = std::make_shared<world::MapView>(s.stage);
  auto world = std::make_shared<test::FakeWorld>();
  world->own = std::make_shared<test::FakeUnit>(0, 0, 0, "own");
  world->unitList.push_back(world->own);
  std::mt19937 random(9);
  for (int i = 0; i < kUnits; ++i) {
    auto [x, y] = spot(random, s);
    world->unitList.push_back(std::make_shared<BenchUnit>(typeOf(i), x, y, playerFor(i), view.get(), i < kSpeakers));
  }
  view->attach(world);
  Camera camera;
  Result& r = gResults["reference"];
  r.frameNanos.clear();
  r.wallNanos.clear();
  int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0;
  for (auto _ : state) {
    const int64_t cpu0 = threadNanos();
    auto start = std::chrono::steady_clock::now();
    gfx::TextSettings::tickCount = static_cast<int32_t>(frames);
    const int32_t cx = camera.next(s), cy = 60 + static_cast<int32_t>(frames % 240);
    drawFrame(s, *view, cx, cy);
    r.frameNanos.push_back(threadNanos() - cpu0);
    r.wallNanos.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    ++frames;
  }
  finish(state, r, calls0, frames);
}

BENCHMARK(BM_UnitViews)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceUnits)->Iterations(600)->Unit(benchmark::kMillisecond);

using bench::Summary;
using bench::summarise;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Result& u = gResults["units"];
  const Result& ref = gResults["reference"];
  if (!u.frameNanos.empty() && !ref.frameNanos.empty()) {
    const Summary a = summarise(u.frameNanos), b = summarise(ref.frameNanos);
    std::printf("units: frame CPU mean %.2f ms (%.2fx the reference's %.2f ms), p95 %.2f ms (%.2fx the reference's); "
                "p95 %.2fx the 16.7 ms budget (goals: at most 1.25x, p95 within the budget)\n",
                a.mean / 1e6, a.mean / b.mean, b.mean / 1e6, a.p95 / 1e6, a.p95 / b.p95, a.p95 / kBudgetNanos);
    const Summary aw = summarise(u.wallNanos), bw = summarise(ref.wallNanos);
    std::printf("units: frame wall time with the software GPU: mean %.2f ms (reference %.2f ms), p95 %.2f ms "
                "(reference %.2f ms)\n",
                aw.mean / 1e6, bw.mean / 1e6, aw.p95 / 1e6, bw.p95 / 1e6);
    std::printf("units: %.1f draw calls per frame, reference %.1f (goal: as many)\n", u.drawCalls, ref.drawCalls);
    std::printf("units: update of %d views %.3f ms per frame (goal: under 1 ms)\n", kUnits, u.updateNanos / 1e6);
    std::printf("units: allocations per unit and frame: update %.3f, effects %.3f (goal: none); draw %.3f\n",
                u.updateAllocations, u.effectAllocations, u.drawAllocations);
  }
  benchmark::Shutdown();
  return 0;
}
