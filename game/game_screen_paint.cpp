// One frame of the game: the world unless a UI covers it, the screen effect, the programs, the scene's top band, a
// border flash that scripts raise while the world is covered, the emitter's front pass and the debug overlay.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/draw_counters.h"
#include "core/int32_ops.h"
#include "core/utf.h"
#include "game/game_screen.h"
#include "gfx/frame_stats.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "world/map_view.h"
#include "script/debug_script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {

using core::wrapAdd;
using net::NetManager;
using platform::Log;

namespace {

// The map view whose layer data the paint dropped while covered (so it is dropped and rebuilt once).
std::weak_ptr<world::MapView>& releasedMap() {
  // A weak pointer remembers the map without keeping it alive. A new world's map never compares
  // equal to the old one, so it gets its own release.
  static std::weak_ptr<world::MapView> m;
  return m;
}

// Rounds towards negative infinity, where plain division rounds towards zero: -1 / 4 gives 0, this
// gives -1. advanceStepCounter needs that when t is 0 and it divides t - 1. The divisor must not
// be zero.
int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A paint that fails fails again next frame: each cause once, then counted.
platform::RepeatingFailure& paintFailures() {
  static auto* f = new platform::RepeatingFailure("[game] loi ve: ", 5000, Log::err());  // painted to the end
  return *f;
}
platform::RepeatingFailure& overlayFailures() {
  static auto* f = new platform::RepeatingFailure("[game] loi ve chi so: ", 5000, Log::err());
  return *f;
}

// Record layout as used below: 0 and 1 are the two alternating colours, 2 the number of nested
// outlines, 3 the step length in half ticks, 4 the step limit, 5 nonzero while the flash runs, 6
// the steps taken so far.
constexpr size_t kFlashFields = 7;
constexpr int32_t kSuppressedMarker = 0xFF0000;

}  // namespace

// A borderFlashTime of -1 means no time has been seen yet, so the next advance only records its
// time and counts nothing.
void GameScreen::resetDrawingForTests() {
  releasedMap().reset();
  paintCount = 0;
  releaseMapWhenCovered = false;
  borderFlash.reset();
  borderFlashTime = -1;
  borderFlashUncovered = false;
  paintFailures().reset();
  overlayFailures().reset();
}

// Two units per logic tick, plus one from 50 percent interpolation on: tick 10 at 60 percent gives
// 21. The sum wraps instead of overflowing.
int32_t GameScreen::halfTickTime() {
  return wrapAdd(core::wrapMul(2, logicTicks.load()), interpolationPercent > 49 ? 1 : 0);
}

// Adds to the record the steps that fell between the previous paint and t, so the flash keeps its
// pace when frames are skipped. Without a record it still keeps the time current, so a new flash
// does not inherit old steps.
void GameScreen::advanceStepCounter(int32_t t) {
  std::shared_ptr<std::vector<int32_t>> record = borderFlash;
  const int32_t last = borderFlashTime;
  if (!record || last < 0) {
    borderFlashTime = t;
    return;
  }
  if (t <= last) {
    // A small step back, such as 21 to 20, is ignored and the later time kept, so no boundary is
    // counted twice.
    if (int64_t{last} - t >= 3) borderFlashTime = t;  // the tick counter restarted
    return;
  }
  borderFlashTime = t;
  std::vector<int32_t>& r = *record;
  if (r.size() < kFlashFields) return;
  // This flag still holds the previous paint's state, because paintBorderFlash updates it only
  // after this call.
  if (borderFlashUncovered || r[5] == 0) {
    r[5] = 0;
    r[6] = 0;
    return;
  }
  // Widened before taking the magnitude, since the lowest int32 has no positive counterpart. A
  // zero step length would divide by zero below.
  const int64_t s = std::llabs(static_cast<int64_t>(r[3]));
  if (s == 0) return;
  // Counts the step boundaries passed since the last paint. With s = 4, last = 3 and t = 10 this
  // is 2 - 0 = 2, for the boundaries at 5 and 9.
  const int64_t crossed = floorDiv(int64_t{t} - 1, s) - floorDiv(int64_t{last} - 1, s);
  if (crossed < 1) return;
  // Steps left until the counter passes the limit. With limit 3 and 2 steps taken, room is 2: one
  // crossing gives 3 and the flash goes on, two or more give 4 and end it.
  const int64_t room = std::max<int64_t>(1, int64_t{r[4]} + 1 - r[6]);
  if (crossed < room) {
    r[6] = static_cast<int32_t>(static_cast<uint32_t>(int64_t{r[6]} + crossed));
  } else {
    r[6] = static_cast<int32_t>(static_cast<uint32_t>(int64_t{r[6]} + room));
    r[5] = 0;  // the flash ends; the next paint zeroes the steps
  }
}

// The frame and the overlay have separate try blocks, so the overlay and the marker are still
// drawn after a frame that failed halfway.
void GameScreen::paint(gfx::Graphics& g) {
  try {
    paintSteps(g);
    paintFailures().succeeded();
  } catch (...) {
    const std::string text = errorText(std::current_exception());
    setSystemError(text);
    paintFailures().failed(text);
  }
  try {
    if (debugMode) {
      paintOverlay(g);
    } else {
      setSystemError(std::nullopt);
    }
    // Sends vanish while this is on: it must never go unnoticed, debug mode or not.
    if (net::NetSession::doNotSend) {
      // The clip is set anew because the frame may have left a smaller one that would hide the
      // marker.
      g.setClip(0, 0, screenWidth, screenHeight);
      g.setColor(kSuppressedMarker);
      g.fillRect(screenWidth - 24, 0, 24, 24);
    }
    overlayFailures().succeeded();
  } catch (...) {
    overlayFailures().failed(errorText(std::current_exception()));
  }
}

void GameScreen::paintSteps(gfx::Graphics& g) {
  const int32_t n = paintCount.fetch_add(1) + 1;
  const int32_t width = screenWidth, height = screenHeight;
  if (n % 100 == 0)
    Log::out().println("[PAINT] n=" + std::to_string(n) + " view=" + std::to_string(width) + "x" +
                       std::to_string(height) + " draws=" + std::to_string(script::ScriptVM::drawCounter.load(std::memory_order_relaxed)));
  // Natives and widgets draw into the Graphics of the latest paint until the next one begins.
  std::shared_ptr<gfx::Graphics> screen = gfx::Graphics::screenGraphics();
  // g is only borrowed here, so unless it is the shared screen object, a copy of its state is
  // handed over for use after this call.
  NetManager::setCurrentGraphics(screen.get() == &g ? screen : g.copyState());
  g.setFont(NetManager::defaultFont());
  g.setColor(0x606060);
  g.fillRect(0, 0, width, height);

  const bool uncovered = script::VMGame::isSceneUncovered(false);
  if (world::ParticleEmitter::isActive()) {
    world::ParticleEmitter::tick(NetManager::nowMillis());
    paintChanged = true;
  }
  sceneUncovered = uncovered;
  std::shared_ptr<world::GameWorld> inst = world::GameWorld::instance();
  std::shared_ptr<world::MapView> map = inst ? inst->mapView() : nullptr;
  // Start-up counts as covered, so a half-loaded world is not drawn.
  if (!uncovered || initialising) {
    if (releaseMapWhenCovered && map && releasedMap().lock() != map) {
      map->release();
      releasedMap() = map;
    }
  } else {
    // The layer data must be back before the world draws below. Forgetting the map lets the next
    // cover release it again.
    if (releaseMapWhenCovered && map && releasedMap().lock() == map) {
      map->restore();
      releasedMap().reset();
    }
    if (std::shared_ptr<world::GameWorld> w = world(); w) w->draw(g, 0, 99);
  }
  g.setClip(0, 0, width, height);
  if (auto effect = world::ParticleEffect::current()) effect->draw(g);
  script::VMGame::drawAll(g, 0, 99);
  // Bands 100 to 999 go over the programs, which is why the scene layer is drawn separately from
  // the world above.
  if (inst && inst->sceneLayer()) inst->sceneLayer()->draw(g, 100, 999);
  g.setClip(0, 0, width, height);
  if (borderFlash) paintBorderFlash(g, uncovered);
  world::ParticleEmitter::drawPass(g, 1);
}

void GameScreen::paintBorderFlash(gfx::Graphics& g, bool uncovered) {
  // Advancing comes before the flag below is updated and before the colour is chosen, so this
  // paint shows the step that belongs to its time.
  advanceStepCounter(halfTickTime());
  borderFlashUncovered = uncovered;
  std::shared_ptr<std::vector<int32_t>> record = borderFlash;
  // A script's record too short to be one is ignored.
  if (!record || record->size() < kFlashFields) return;
  std::vector<int32_t>& r = *record;
  if (uncovered || r[5] == 0) {
    r[5] = 0;
    r[6] = 0;
    return;
  }
  // The double remainder keeps the index at 0 or 1 even for a negative counter: -1 gives -1, then
  // 1.
  g.setColor(r[static_cast<size_t>(((r[6] % 2) + 2) % 2)]);
  const int32_t width = screenWidth, height = screenHeight;
  for (int32_t i = 0; i < r[2]; ++i) {
    // Each outline lies one pixel inside the last: width 100 and i = 2 give 95, so the right edge
    // is at 97. The 64-bit sums cannot overflow for a huge outline count.
    const int64_t w = int64_t{width} - 2 * int64_t{i} - 1, h = int64_t{height} - 2 * int64_t{i} - 1;
    if (w < 0 || h < 0) break;  // nothing left to outline
    g.drawRect(i, i, static_cast<int>(w), static_cast<int>(h));
  }
}

void GameScreen::paintOverlay(gfx::Graphics& g) {
  const int32_t width = screenWidth, height = screenHeight;
  g.setClip(0, 0, width, height);
  const int32_t h = NetManager::defaultFontHeight();
  auto line = [&](int32_t k, const std::string& text) {
    drawOverlayLine(g, core::fromUtf8(text), static_cast<int32_t>(int64_t{height} - int64_t{k} * h));
  };
  if (std::optional<std::string> error = systemError()) line(10, *error);
  // Reading this counter and the next also zeroes them, so the figures cover the time since the
  // previous overlay.
  line(9, " K: " + std::to_string(core::DrawCounters::paletteDecodeCount.exchange(0)));
  line(8, " D: " + std::to_string(core::DrawCounters::imageDrawCount.exchange(0)));
  line(7, " E: " + script::DebugScriptVM::instructionRateText());
  line(6, " V: " + std::to_string(script::DebugScriptVM::liveAllocations()));
  std::shared_ptr<world::GameWorld> w = world();
  line(5, " N: " + std::to_string(w ? w->unitList().size() : 0));
  line(4, " P: " + std::to_string(paintMillis.load()));
  line(3, " C: " + std::to_string(updateMillis.load()));
  const gfx::FrameStats::HeapFigures heap = gfx::FrameStats::heapFigures();
  // Clamped because the used figure can exceed the size figure, and a negative amount would be
  // shown.
  line(2, " M: " + std::to_string(std::max<int64_t>(0, heap.sizeBytes - heap.usedBytes) / 1024) + "K");
}

void GameScreen::drawOverlayLine(gfx::Graphics& g, std::u16string_view text, int32_t y) {
  gfx::TextRender::drawOutlinedString(g, text, 10, y, 0xFFFFFF, 0, gfx::Graphics::TOP | gfx::Graphics::LEFT);
}

}  // namespace qxn::game
