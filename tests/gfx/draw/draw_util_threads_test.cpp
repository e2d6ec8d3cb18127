// The game thread clears the translucent caches while the GL thread fills: run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "support/recording_graphics.h"

namespace qxn::gfx {
namespace {

// One thread fills with 300 rotating colours and one steady colour, while the main thread clears
// the caches, changes the screen width and asks for the steady colour's strip. The row cache must
// end within its cap.
TEST(DrawUtilThreads, ClearingWhileFilling) {
  DrawUtil::resetForTests();
  core::ScreenSize::width = 64;
  std::atomic<bool> stop{false};
  std::atomic<int> fills{0};
  std::thread gl([&] {
    test::RecordingGraphics g(64, 64);
    for (int i = 0; !stop.load(); ++i) {
      DrawUtil::fillTranslucentRect(g, static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(i % 300)), 0, 0, 64, 40);
      DrawUtil::fillTranslucentRect(g, 0x40FF0000, 0, 0, 64, 40);
      g.clear();
      fills.fetch_add(1);
    }
  });
  // Runs until both 500 clears and 200 fills are done, so the threads really overlap; the break
  // bounds the wait.
  for (int i = 0; i < 500 || fills.load() < 200; ++i) {
    DrawUtil::clearTranslucentCache();
    core::ScreenSize::width = 32 + i % 64;
    DrawUtil::translucentStrip(0x40FF0000, 64);
    if (i > 200000) break;
  }
  stop = true;
  gl.join();
  EXPECT_LE(DrawUtil::rowImageCount(), DrawUtil::MAX_ROW_COLOURS);
  DrawUtil::resetForTests();
  core::ScreenSize::width = 0;
}

}  // namespace
}  // namespace qxn::gfx
