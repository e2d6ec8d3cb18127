/*
 * Carries one canvas pointer at a time from the game thread to the GL thread under a single lock
 * and condition variable. ve posts the canvas and sleeps until the paint counter moves; beginFrame
 * takes the pointer and wraps it in a Taken, whose finish moves that counter. choKhe sleeps in the
 * same way on the frame counter that beginFrame advances. Both sides share the one condition
 * variable, so a wake-up proves nothing and the waits recheck the state.
 */
#include "midp/paint_handoff.h"

#include <chrono>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"

namespace qxn::midp {

using gfx::FrameStats;

PaintHandoff& PaintHandoff::instance() {
  // Never destroyed: a game thread may still wait on it while the process ends.
  static auto* handoff = new PaintHandoff();
  return *handoff;
}
namespace {
using Clock = std::chrono::steady_clock;
std::chrono::milliseconds ms(int64_t v) { return std::chrono::milliseconds(v); }
}  // namespace

PaintHandoff::Taken& PaintHandoff::Taken::operator=(Taken&& o) noexcept {
  if (this != &o) {
    // Ends the paint this object still holds; overwriting owner_ first would leave its poster in
    // ve waiting for a count that never comes.
    finish();
    owner_ = o.owner_;
    canvas_ = o.canvas_;
    o.owner_ = nullptr;
  }
  return *this;
}

void PaintHandoff::Taken::finish() {
  if (!owner_) return;
  PaintHandoff* o = owner_;
  // Cleared before the call, so the destructor after an explicit finish does not count the paint
  // twice.
  owner_ = nullptr;
  o->finishPaint();
}

void PaintHandoff::finishPaint() {
  std::lock_guard lock(paintLock_);
  paintCount_ += 1;
  cv_.notify_all();
}

void PaintHandoff::ve(Canvas& canvas) {
  if (gfx::GpuRenderer::isGlThread()) return;  // never a paint from inside a paint
  std::unique_lock lock(paintLock_);
  if (paused_) {
    gameActive_ = false;
    cv_.notify_all();
    return;
  }
  // Read under the lock before the canvas is posted, so this paint's own finish cannot be missed:
  // posted at count 7, the wait ends at 8.
  const uint32_t p0 = paintCount_;
  pendingCanvas_ = &canvas;
  cv_.notify_all();
  const auto deadline = Clock::now() + ms(timeouts_.veWaitMs);
  while (paintCount_ == p0) {
    // While the pointer is still set nobody paints, so the request may be withdrawn.
    if (pendingCanvas_ == &canvas) {
      if (paused_ || Clock::now() >= deadline) {
        pendingCanvas_ = nullptr;
        FrameStats::veQuaHan++;
        break;
      }
      cv_.wait_until(lock, deadline);
    } else {
      // Taken: the paint is under way and always ends by advancing the counter, so no deadline here.
      if (!cv_.wait_for(lock, ms(timeouts_.veWaitMs), [&] { return paintCount_ != p0; })) FrameStats::paintLau++;
    }
  }
  gameActive_ = false;
  cv_.notify_all();
}

void PaintHandoff::choKhe() {
  std::unique_lock lock(paintLock_);
  gameActive_ = false;
  cv_.notify_all();
  if (paused_) return;
  const uint32_t f0 = frameCount_;
  const auto deadline = Clock::now() + ms(timeouts_.choKheMs);
  gameWaiting_ = true;
  while (frameCount_ == f0 && !paused_) {
    if (Clock::now() >= deadline) {
      FrameStats::choKheQuaHan++;
      break;
    }
    cv_.wait_until(lock, deadline);
  }
  gameWaiting_ = false;
  // Swapped with gameWaiting_ under one lock, so beginFrame sees the game frame as under way until
  // the next ve or choKhe.
  gameActive_ = true;
  cv_.notify_all();
}

PaintHandoff::Taken PaintHandoff::beginFrame(bool currentIsCanvas) {
  std::unique_lock lock(paintLock_);
  frameCount_ += 1;
  cv_.notify_all();
  if (pendingCanvas_ == nullptr && !paused_ && currentIsCanvas) {
    const auto deadline = Clock::now() + ms(timeouts_.renderWaitMs);
    while (pendingCanvas_ == nullptr) {
      if ((!gameWaiting_ && !gameActive_) || paused_ || Clock::now() >= deadline) break;
      cv_.wait_until(lock, deadline);
    }
  }
  Canvas* canvas = pendingCanvas_;
  pendingCanvas_ = nullptr;
  if (!canvas) return Taken();
  return Taken(this, canvas);
}

void PaintHandoff::pause() {
  std::lock_guard lock(paintLock_);
  paused_ = true;
  cv_.notify_all();
}

void PaintHandoff::resume() {
  std::lock_guard lock(paintLock_);
  paused_ = false;
  cv_.notify_all();
}

PaintHandoff::Snapshot PaintHandoff::snapshot() const {
  std::lock_guard lock(paintLock_);
  return {static_cast<int32_t>(frameCount_), static_cast<int32_t>(paintCount_), pendingCanvas_, gameWaiting_,
          gameActive_, paused_.load()};
}

}  // namespace qxn::midp
