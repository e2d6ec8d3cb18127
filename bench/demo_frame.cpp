// The demo's busiest frame at 1520 x 720 on the headless GLES context, from the demo's generated content (map
// package, unit, icon, digit and panel image sets, animation files): area 1 of the map with the own role and 300
// other players and NPCs walking server segments, each playing its figure's animation under a name plate, damage
// texts floating up, the minimap with a marker per unit, and the scene panel (its image, icons, an image-font
// number, chat lines and the status line). The reference in the same run is the map-view benchmark's busy stage
// (three-layer terrain, 600 map objects, minimap) without units. Per frame: thread CPU of the units' update and the
// whole paint (mean, p95) against the 16 ms goal, the wall time with the software GPU, draw calls against the
// distinct atlas pages drawn from (goal: no more), and the other textures and the switches by kind that explain
// the difference.
#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bundle.h"
#include "busy_stage.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "frame_summary.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "gfx/texture_atlas.h"
#include "platform/gl_batch.h"
#include "platform/gl_context.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "script/object.h"
#include "support/manual_world_clock.h"
#include "tools/content/map_writer.h"
#include "tools/democontent/demo_content.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/npc.h"
#include "world/other_player.h"
#include "world/own_role.h"
#include "world/scene_layer.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

// Which textures a frame draws from: the batch binds a texture before each draw call, so the GL entry points are
// wrapped here (the executable's definitions win over the driver's) and pass on to the driver's own.
namespace {
GLuint gBound = 0;
bool gRecording = false;
std::set<GLuint> gFrameTextures;
std::set<GLuint> gPageTextures;  // the 1024 x 1024 ones: atlas pages

template <class F>
F next(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) std::abort();
  F f;
  std::memcpy(&f, &p, sizeof f);
  return f;
}
}  // namespace

extern "C" {
GL_APICALL void GL_APIENTRY glBindTexture(GLenum target, GLuint texture) {
  static auto real = next<void (*)(GLenum, GLuint)>("glBindTexture");
  if (target == GL_TEXTURE_2D) gBound = texture;
  real(target, texture);
}
GL_APICALL void GL_APIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                         GLsizei height, GLint border, GLenum format, GLenum type,
                                         const void* pixels) {
  static auto real =
      next<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>("glTexImage2D");
  if (target == GL_TEXTURE_2D && level == 0) {
    if (width == qxn::gfx::TextureAtlas::PAGE_SIZE && height == qxn::gfx::TextureAtlas::PAGE_SIZE)
      gPageTextures.insert(gBound);
    else
      gPageTextures.erase(gBound);
  }
  real(target, level, internalformat, width, height, border, format, type, pixels);
}
GL_APICALL void GL_APIENTRY glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  static auto real = next<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
  if (gRecording) gFrameTextures.insert(gBound);
  real(mode, count, type, indices);
}
}

namespace {

using namespace qxn;

constexpr int W = 1520, H = 720, kUnits = 300;
constexpr double kGoalNanos = 16e6;

struct Discard : platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The demo's content as the client reads it.
struct DemoContent {
  std::shared_ptr<res::MapStageData> area;
  std::map<std::string, std::shared_ptr<res::ImageSet>> images;
  std::map<std::string, std::shared_ptr<res::AnimationSet>> animations;
};

struct Scene {
  std::unique_ptr<platform::GlContext> context;
  std::shared_ptr<gfx::ImageSurface> screen;
  std::shared_ptr<gfx::Graphics> graphics;
  DemoContent demo;
  std::shared_ptr<res::MapStageData> busyStage;
  int32_t busyWidth = 0, busyHeight = 0;
};

DemoContent loadDemo() {
  char pattern[] = "/tmp/qxn_demo_frame.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) std::abort();
  const std::filesystem::path dir = made;
  democontent::writeDemoFiles(dir);
  DemoContent d;
  // The stage reaches its package through a shared pointer until a view is built from it.
  d.area = std::make_shared<res::MapPackage>(readFile(dir / "demo.pkg"))->areaData(0);
  for (const char* name : {"units.zib", "digits.zib", "icons.zib", "panel.zib"}) {
    auto set = std::make_shared<res::ImageSet>(readFile(dir / name));
    set->setName(name);
    d.images[name] = set;
  }
  for (const char* name : democontent::kUnitAnimations) {
    auto set = std::make_shared<res::AnimationSet>(std::nullopt, readFile(dir / name));
    for (const auto& image : set->imageNames()) set->bindImageSet(image, d.images.at(image));
    d.animations[name] = set;
  }
  std::filesystem::remove_all(dir);
  return d;
}

Scene& scene() {
  static Scene* s = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bench::useBuildBundle();
    platform::Log::out().setStream(std::make_shared<Discard>());
    auto* made = new Scene;
    made->context = std::make_unique<platform::GlContext>(
        platform::GlContext::Options{.title = "bench", .width = 64, .height = 64, .hidden = true, .vsync = false});
    gfx::GpuRenderer::init();
    gfx::GpuRenderer::setClassifyTextures(true);
    made->screen = gfx::ImageSurface::createMutable(W, H);
    made->graphics = std::make_shared<gfx::Graphics>(made->screen);
    core::WorldFrame::width = W;
    core::WorldFrame::height = H;
    core::ScreenSize::width = W;
    core::ScreenSize::height = H;
    made->demo = loadDemo();
    made->busyStage = bench::busyStage(made->busyWidth, made->busyHeight);
    world::SceneLayer::setNoticePause([] {});
    return made;
  }();
  return *s;
}

// The minimap's tables, as the map-view benchmark sets them; `scale` percent of the cells.
void minimapTables(int32_t scale) {
  std::vector<int32_t> palette(32);
  for (int i = 0; i < 32; ++i) palette[static_cast<size_t>(i)] = 0x070707 * i;
  world::MapView::setMinimapTables(palette, {static_cast<int32_t>(0xFF000000u), 5, 2, 4, 0xFFFFFF, 0x000000, 0, scale,
                                             0, 0, 0, 0, 1500, 10, 0, 3, 0x00FF00, 0xFFFF00, 0xFF8800, 0xFF0000});
  world::MapView::minimapShown = true;
}

using bench::threadNanos;

struct Result {
  std::vector<int64_t> frameNanos, wallNanos;
  double drawCalls = 0, textures = 0, pages = 0;
  std::map<std::string, double> switches;
};
std::map<std::string, Result> gResults;

std::shared_ptr<res::AnimationPlayer> playerOf(const std::shared_ptr<res::AnimationSet>& set, const char* name,
                                               int32_t direction) {
  auto player = std::make_shared<res::AnimationPlayer>(name);
  player->setAnimationSet(set);
  player->play(direction, 0, 0, nullptr);
  player->setPlaying(true);
  return player;
}

// A unit as the demo's unit programs set it up: drawn, its plate shown with its name, its figure playing.
void dressUnit(world::Unit& u, const std::shared_ptr<res::AnimationSet>& figure, const char* name,
               const std::u16string& label, int32_t stage, int32_t x, int32_t y, int32_t direction) {
  world::UnitView& v = u.view();
  v.addAnimation(playerOf(figure, name, direction));
  v.setPosition(x, y);
  v.setDirection(direction);
  v.setMapId(stage);
  v.setLayer(0);
  v.setOverlayVisible(true);
  v.setVisible(true);
  v.addPlateRow(label, 0xFFFFFF, nullptr, {});
}

// The demo's scene panel: the panel image with four icons and a gold count on it, two chat lines, the status line.
void buildPanel(world::SceneLayer& layer, const DemoContent& d) {
  const int32_t panel = layer.registerImageSet(d.images.at("panel.zib"));
  const int32_t icons = layer.registerImageSet(d.images.at("icons.zib"));
  const int32_t digits = layer.registerImageSet(d.images.at("digits.zib"));
  const int32_t left = W / 2 - 80, top = H - 56;
  layer.addItemKind2(100, panel, 0, left, top, 0, gfx::Graphics::TOP | gfx::Graphics::LEFT);
  for (int i = 0; i < 4; ++i)
    layer.addItemKind2(101, icons, i, left + 10 + i * 22, top + 16, 0, gfx::Graphics::TOP | gfx::Graphics::LEFT);
  layer.addItemKind7(101, digits, 0, left + 100, top + 18, 1, 20, 12345);
  const int32_t chat = layer.addItemKind13(10, 0, 420, 56, 0, 0, static_cast<int32_t>(0xC0202838u));
  layer.onProgramLoaded(H - 70);
  layer.appendTextN(chat, u"Mira: the court is east of the path", 0xFFFFFF, 5);
  layer.appendTextN(chat, u"Dorn: meet at the pond", 0xC0FFC0, 5);
  layer.configureRootItem(W - 10, 10, 0xFFFFFF, 0, gfx::Graphics::TOP | gfx::Graphics::RIGHT, 100);
  layer.statusItem->obj1 = script::makeString(u"Talvor(20,15)");
  layer.state = world::SceneLayer::stateRunning;
}

// One frame as the game screen paints it: the background, the world (map view, then the scene's lower layers),
// the scene's upper layers; then the batch is drawn and the software GPU finishes.
void paint(Scene& s, world::GameWorld& world) {
  gfx::GpuRenderer::beginFrame();
  gfx::Graphics& g = *s.graphics;
  g.reset();
  g.setFont(gfx::TextSettings::defaultFont());
  g.setClip(0, 0, W, H);
  g.setColor(0x606060);
  g.fillRect(0, 0, W, H);
  world.draw(g, 0, 99);
  g.setClip(0, 0, W, H);
  if (world.sceneLayer()) world.sceneLayer()->draw(g, 100, 999);
  gfx::GpuRenderer::flush();
  glFinish();
}

// Runs the frames; `step` moves the world on to the next frame.
template <class Step>
void measure(benchmark::State& state, const char* name, world::GameWorld& world, Step step) {
  Scene& s = scene();
  Result& r = gResults[name];
  r.frameNanos.clear();
  r.wallNanos.clear();
  // One frame first: images reach their atlas pages on their first draw.
  step(0);
  paint(s, world);
  gfx::GpuRenderer::switchesByTag().clear();
  const int64_t calls0 = gfx::GpuRenderer::batch().renderCalls();
  int64_t frames = 0, textures = 0, pages = 0;
  for (auto _ : state) {
    const int64_t cpu0 = threadNanos();
    const auto wall0 = std::chrono::steady_clock::now();
    gRecording = true;
    step(static_cast<int32_t>(frames + 1));
    paint(s, world);
    gRecording = false;
    r.frameNanos.push_back(threadNanos() - cpu0);
    r.wallNanos.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0).count());
    textures += static_cast<int64_t>(gFrameTextures.size());
    for (GLuint t : gFrameTextures) pages += gPageTextures.count(t) ? 1 : 0;
    gFrameTextures.clear();
    ++frames;
  }
  const auto n = static_cast<double>(frames);
  r.drawCalls = static_cast<double>(gfx::GpuRenderer::batch().renderCalls() - calls0) / n;
  r.textures = static_cast<double>(textures) / n;
  r.pages = static_cast<double>(pages) / n;
  for (const auto& [tag, count] : gfx::GpuRenderer::switchesByTag()) r.switches[tag] = count / n;
  state.counters["draw_calls"] = r.drawCalls;
  state.counters["textures"] = r.textures;
}

void BM_DemoFrame(benchmark::State& state) {
  Scene& s = scene();
  const DemoContent& d = s.demo;
  test::ManualWorldClock::Installed clock;
  clock->server = 100000;
  world::WorldSettings::popupLifetimeMs = 1 << 30;
  minimapTables(300);
  const int32_t stageKey = d.area->stageKey, mapW = d.area->mapWidth, mapH = d.area->mapHeight;
  auto view = std::make_shared<world::MapView>(d.area);
  auto world = std::make_shared<world::GameWorld>();
  world->setSceneLayer(std::make_shared<world::SceneLayer>());
  world::GameWorld::setInstance(world);
  world->enterMap(d.area, view, {1, 0, mapW / 2, mapH / 2});
  buildPanel(*world->sceneLayer(), d);
  auto own = world::Unit::make<world::OwnRole>(1);
  own->setName(u"Aria");
  dressUnit(*own, d.animations.at("role.ctn"), "role.ctn", u"Aria", stageKey, mapW / 2, mapH / 2, 0);
  world->setOwnRole(own);
  world->addUnit(own);
  std::mt19937 random(9);
  std::vector<std::shared_ptr<world::Unit>> units;
  for (int i = 0; i < kUnits; ++i) {
    const bool player = i % 4 != 0;
    std::shared_ptr<world::Unit> u;
    if (player)
      u = world::Unit::make<world::OtherPlayer>(i + 2, i + 2);
    else
      u = world::Unit::make<world::Npc>(world::Unit::NPC_A, i + 2, i + 2);
    const char* figure = player ? "player.ctn" : "npc.ctn";
    const std::string label = (player ? "Player " : "Guard ") + std::to_string(i);
    dressUnit(*u, d.animations.at(figure), figure, std::u16string(label.begin(), label.end()), stageKey,
              static_cast<int32_t>(random() % static_cast<uint32_t>(mapW)),
              static_cast<int32_t>(random() % static_cast<uint32_t>(mapH)), i % 4);
    u->setShownOnMinimap(true);
    u->setMinimapColors({player ? 0x40A0FF : 0xFFD000, 0xFFFFFF});
    world->addUnit(u);
    units.push_back(u);
  }
  world::WorldSettings::popupSpacingTicks = 0;
  int32_t ox = mapW / 2, oy = mapH / 2, odx = 3, ody = 2;
  measure(state, "demo", *world, [&](int32_t frame) {
    gfx::TextSettings::tickCount = frame;
    clock->server += 16;
    clock->mono += 16;
    if (frame % 5 == 0) ++clock->ticks;
    // Every unit starts a new server segment now and then (one in 60 each frame).
    for (int i = frame % 60; i < kUnits; i += 60) {
      world::UnitView& v = units[static_cast<size_t>(i)]->view();
      const int32_t x = std::clamp(v.x() + static_cast<int32_t>(random() % 200) - 100, 0, mapW - 1);
      const int32_t y = std::clamp(v.y() + static_cast<int32_t>(random() % 100) - 50, 0, mapH - 1);
      v.moveTo(x, y, 0, 0, false, 0, 0, 90, units[static_cast<size_t>(i)], false, -1);
    }
    // Damage floats up over a few units each frame, now and then a miss over the map. As text: the demo's digit
    // set has no sign frames, which a number popup draws first.
    for (int i = frame % 20; i < kUnits; i += 20) {
      world::UnitView& v = units[static_cast<size_t>(i)]->view();
      if (i % 3) {
        const std::string n = "-" + std::to_string(10 + (frame * 7 + i) % 990);
        v.showPopup(world::FloatingText::TEXT, std::u16string(n.begin(), n.end()), 0, 0xFF4040, 40, 30, 1, 0);
      } else {
        v.showPopup(world::FloatingText::OUTLINED_TEXT, u"Miss", 0, 0xFFFF40, 40, 30, 0, 0);
      }
    }
    // The own role walks back and forth; the camera follows it.
    ox += odx;
    oy += ody;
    if (ox < 0 || ox >= mapW) odx = -odx, ox += 2 * odx;
    if (oy < 0 || oy >= mapH) ody = -ody, oy += 2 * ody;
    own->view().setPosition(ox, oy);
    own->view().update();
    for (auto& u : units) u->view().update();
    world->updateCamera();
    view->update(world->cameraX(), world->cameraY());
  });
  world->reset();
  world::GameWorld::setInstance(nullptr);
  world::WorldSettings::reset();
}

void BM_BusyMapWithoutUnits(benchmark::State& state) {
  Scene& s = scene();
  minimapTables(4);
  world::MapView::reloadObjectAnimations = true;
  auto view = std::make_shared<world::MapView>(s.busyStage);
  auto world = std::make_shared<world::GameWorld>();
  world->setMapView(view);
  view->attach(world);
  int32_t cx = 0, dx = 6;
  measure(state, "reference", *world, [&](int32_t frame) {
    gfx::TextSettings::tickCount = frame;
    cx += dx;
    if (cx < 0 || cx > s.busyWidth - W) {
      dx = -dx;
      cx += 2 * dx;
    }
    const int32_t cy = 60 + frame % 240;
    world->setCamera(cx, cy);
    view->update(cx, cy);
  });
}

BENCHMARK(BM_DemoFrame)->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyMapWithoutUnits)->Iterations(600)->Unit(benchmark::kMillisecond);

using bench::Summary;
using bench::summarise;

void report(const char* what, const Result& r) {
  const Summary cpu = summarise(r.frameNanos), wall = summarise(r.wallNanos);
  std::printf("%s: frame CPU mean %.2f ms, p95 %.2f ms (p95 %.2fx 16 ms); wall with the software GPU mean %.2f ms, "
              "p95 %.2f ms\n",
              what, cpu.mean / 1e6, cpu.p95 / 1e6, cpu.p95 / kGoalNanos, wall.mean / 1e6, wall.p95 / 1e6);
  std::printf("%s: %.1f draw calls per frame from %.1f distinct textures, %.1f of them atlas pages; switches by "
              "kind:",
              what, r.drawCalls, r.textures, r.pages);
  for (const auto& [tag, count] : r.switches) std::printf(" %s %.1f", tag.c_str(), count);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const Result& a = gResults["demo"];
  const Result& b = gResults["reference"];
  if (!a.frameNanos.empty() && !b.frameNanos.empty()) {
    report("demo frame", a);
    report("busy map without units", b);
    const Summary x = summarise(a.frameNanos), y = summarise(b.frameNanos);
    std::printf("demo frame: CPU mean %.2fx and p95 %.2fx the busy map's\n", x.mean / y.mean, x.p95 / y.p95);
    std::printf("demo frame: goal frame CPU p95 within 16 ms: %s; goal draw calls (%.1f) no more than the distinct atlas "
                "pages drawn from (%.1f): %s\n",
                x.p95 <= kGoalNanos ? "met" : "missed", a.drawCalls, a.pages, a.drawCalls <= a.pages ? "met" : "missed");
  }
  benchmark::Shutdown();
  return 0;
}
