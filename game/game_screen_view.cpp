// The frame the world is drawn into (its width is the zoom), the screen shake and the fade flag.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/int32_ops.h"
#include "game/game_screen.h"
#include "platform/log.h"
#include "world/map_view.h"
#include "world/game_world.h"

namespace qxn::game {

using platform::Log;

namespace {

// Float to int32 as a saturating conversion: out-of-range products never become undefined behaviour.
int32_t saturate(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t GameScreen::zoomFrameWidth(int32_t level) {
  level = std::clamp(level, 0, 2);
  const int32_t table = ZOOM_WIDTHS[level];
  const int32_t v = PlatformHooks::zoomSizeOverride(level, table);
  return v >= 1 ? v : table;
}

int32_t GameScreen::frameHeightForWidth(int32_t w) {
  const int32_t sw = screenWidth > 0 ? screenWidth.load() : 1520;
  const int32_t sh = screenHeight > 0 ? screenHeight.load() : 720;
  if (w < 1) w = 1;
  int64_t h = int64_t{sh} * w / sw;
  const float r = static_cast<float>(sw) / static_cast<float>(w);
  // Bounded: the loop only runs while the scaled height falls short of the screen.
  while (h < sh && saturate(r * static_cast<float>(h)) < sh) ++h;
  return static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX));
}

void GameScreen::setWorldZoom(int32_t level) {
  if (!worldScaling) {
    Log::out().println("[THEGIOI] muc=" + std::to_string(level) + " bo qua (nen tang khong phong)");
    return;
  }
  if (level < 0) return;
  level = std::min(level, 2);
  const int32_t w = zoomFrameWidth(level);
  const int32_t h = frameHeightForWidth(w);
  Log::out().println("[THEGIOI] muc=" + std::to_string(level) + " khung=" + std::to_string(w) + "x" +
                     std::to_string(h));
  if (w == worldFrameWidth && h == worldFrameHeight) return;
  worldFrameWidth = w;
  worldFrameHeight = h;
  std::shared_ptr<world::GameWorld> inst = world::GameWorld::instance();
  if (inst && inst->mapView()) inst->mapView()->onScreenResize();
}

void GameScreen::startShake(std::shared_ptr<std::vector<int32_t>> offsets, int32_t period, int32_t repeats) {
  shakeOffsets = std::move(offsets);
  shakePeriod = period;
  shakeRepeats = repeats;
  shakeStep = 0;
  shakeRepeatsDone = 0;
  shakeActive = true;
}

void GameScreen::stopShake() {
  shakeActive = false;
  shakeOffsets.reset();
}

void GameScreen::updateShake() {
  // Period 0 cannot divide: it steps on every tick, as -1 does.
  if (shakePeriod != -1 && shakePeriod != 0 && core::checkedRem(logicTicks, shakePeriod) != 0) return;
  std::shared_ptr<std::vector<int32_t>> offsets = shakeOffsets;
  const int64_t pairs = offsets ? static_cast<int64_t>(offsets->size() / 2) : 0;
  // No whole pair: nothing to step through, so the shake ends.
  if (pairs < 1 || shakeStep < 0 || shakeStep >= pairs) {
    stopShake();
    return;
  }
  std::shared_ptr<world::GameWorld> inst = world::GameWorld::instance();
  if (inst && inst->mapView()) {
    inst->mapView()->shakeX = (*offsets)[2 * static_cast<size_t>(shakeStep)];
    inst->mapView()->shakeY = (*offsets)[2 * static_cast<size_t>(shakeStep) + 1];
  }
  if (++shakeStep < pairs) return;
  ++shakeRepeatsDone;
  if (shakeRepeatsDone < shakeRepeats) {
    shakeStep = 0;
  } else {
    stopShake();
  }
}

// Nothing here starts a fade (no script builds its row), so one found running has nothing to draw and ends.
void GameScreen::updateFade() { stopFade(); }

}  // namespace qxn::game
