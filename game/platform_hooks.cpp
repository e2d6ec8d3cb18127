/*
 * Answers the game's requests to its host, passing image and scale work straight to gfx. Each loop
 * pass goes through frameWait, which first lets the optional error watch compare the stored error
 * text with the last one seen, then waits on the paint handoff. The watch switch and last text
 * share one mutex.
 */
#include "game/platform_hooks.h"

#include <atomic>
#include <mutex>

#include "game/game_screen.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "midp/paint_handoff.h"
#include "platform/log.h"
#include "platform/properties.h"

namespace qxn::game {
namespace {

struct State {
  std::mutex mutex;
  // Read from the process properties when the state is first used, and again only by
  // resetForTests.
  bool watch = platform::ProcessProperties::has("qxn.goloi");
  std::optional<std::string> lastSystemError;
};

State& state() {
  // Never destroyed: the game thread's frame wait may still reach it while the process exits.
  static auto* s = new State();
  return *s;
}

}  // namespace

bool PlatformHooks::systemErrorWatch() {
  std::lock_guard lock(state().mutex);
  return state().watch;
}

void PlatformHooks::frameWait(int32_t) {
  if (systemErrorWatch()) watchSystemError();
  midp::PaintHandoff::instance().choKhe();
}

void PlatformHooks::watchSystemError() {
  try {
    // Fetched before the lock is taken, so this mutex is not held during the call into GameScreen.
    std::optional<std::string> now = game::GameScreen::systemError();
    std::lock_guard lock(state().mutex);
    if (now && now != state().lastSystemError) platform::Log::out().println("[systemError] " + *now);
    // A cleared error is stored too, so the same text is printed again if it returns after a gap.
    state().lastSystemError = std::move(now);
  } catch (...) {
  }
}

std::shared_ptr<gfx::Image> PlatformHooks::transformImage(const std::shared_ptr<gfx::Image>& image, int32_t x,
                                                          int32_t y, int32_t width, int32_t height,
                                                          int32_t transform, int32_t displayWidth,
                                                          int32_t displayHeight) {
  return gfx::Image::createTransformedRegion(image, x, y, width, height, transform, displayWidth, displayHeight);
}

void PlatformHooks::setGraphicsScale(gfx::Graphics* g, int32_t numerator, int32_t denominator) {
  if (g) g->setTargetScale(numerator, denominator);
}

void PlatformHooks::resetForTests() {
  std::lock_guard lock(state().mutex);
  state().watch = platform::ProcessProperties::has("qxn.goloi");
  state().lastSystemError.reset();
}

}  // namespace qxn::game
