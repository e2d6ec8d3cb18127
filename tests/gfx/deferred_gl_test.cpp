// Drawing from a game thread while the GL thread drains its queue: each call keeps the state it was made with,
// calls run in their order, read-backs see what was drawn before them, and what can never succeed is refused on
// the calling thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gl_env.h"
#include "platform/errors.h"

namespace qxn::gfx {
namespace {

constexpr int32_t kRed = static_cast<int32_t>(0xFFFF0000), kGreen = static_cast<int32_t>(0xFF00FF00),
                  kBlue = static_cast<int32_t>(0xFF0000FF);

class Deferred : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    gfx::FrameStats::resetForTests();
  }
  void TearDown() override {
    GpuRenderer::runQueuedTasks();
    GpuRenderer::flush();
  }
  // Runs body on a game thread while this (GL) thread drains the queue as the host's frames do.
  static void onGameThread(const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread game([&] {
      body();
      done = true;
    });
    while (!done) {
      GpuRenderer::beginFrame();
      GpuRenderer::runQueuedTasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    game.join();
    GpuRenderer::runQueuedTasks();
  }
};

TEST_F(Deferred, GameThreadDrawsKeepTheirStateAndOrderAndReadBackSeesThem) {
  auto img = Image::createImage(6, 2);
  std::vector<int32_t> blue(2, kBlue);
  auto stamp = Image::createRGBImage(blue, 1, 2, true);
  std::vector<int32_t> got(12, 7);
  onGameThread([&] {
    auto g = img->getGraphics();
    g->setColor(0xFF0000);
    g->fillRect(0, 0, 6, 2);    // red everywhere
    g->setColor(0x00FF00);
    g->translate(3, 0);         // no effect, here as everywhere
    g->setClip(1, 0, 2, 2);
    g->fillRect(0, 0, 6, 2);    // green, inside the clip of the call only
    g->setClip(0, 0, 6, 2);
    g->drawImage(stamp, 5, 0, Graphics::TOP | Graphics::RIGHT);  // blue column at x = 4
    std::vector<int32_t> rgb = {kBlue, kBlue};
    g->drawRGB(rgb, 0, 1, 5, 0, 1, 2, true);
    rgb[0] = rgb[1] = kGreen;   // too late to change the queued draw
    g->setColor(0x000000);
    img->getRGB(got, 0, 6, 0, 0, 6, 2);  // waits for the GL thread, after the draws above
  });
  const std::vector<int32_t> row = {kRed, kGreen, kGreen, kRed, kBlue, kBlue};
  std::vector<int32_t> want(row);
  want.insert(want.end(), row.begin(), row.end());
  EXPECT_EQ(got, want);
}

TEST_F(Deferred, WhatCanNeverSucceedIsRefusedOnTheCallingThread) {
  auto immutable = Image::createRGBImage(std::vector<int32_t>(4, kRed), 2, 2, true);
  auto img = Image::createImage(4, 4);
  const int64_t failed = GpuRenderer::failedTasks();
  onGameThread([&] {
    Graphics onImmutable(immutable->surface());
    EXPECT_THROW(onImmutable.fillRect(0, 0, 1, 1), StateError);
    EXPECT_THROW(onImmutable.drawString(u"a", 0, 0, 0), StateError);
    auto g = img->getGraphics();
    EXPECT_THROW(g->drawRegion(immutable, 1, 1, 2, 2, 0, 0, 0, 0), ArgumentError);  // "Area out of Image"
    EXPECT_THROW(g->drawImage(img, 0, 0, 0), ArgumentError);                        // into itself
    EXPECT_THROW(g->drawRGB(std::vector<int32_t>(3), 0, 2, 0, 0, 2, 2, true), IndexError);
    g->fillRect(0, 0, 0, 4);  // empty: nothing queued
  });
  EXPECT_EQ(GpuRenderer::failedTasks(), failed);
  EXPECT_EQ(gfx::FrameStats::xepHang, 0);
}

TEST_F(Deferred, ScaleFromTheGameThreadActsOnTheCallersTarget) {
  auto img = Image::createImage(4, 4);
  std::vector<int32_t> got(16);
  onGameThread([&] {
    auto g = img->getGraphics();
    g->setTargetScale(2, 1);
    g->setColor(0xFFFFFF);
    g->fillRect(0, 0, 1, 1);
    g->setTargetScale(1, 1);
    img->getRGB(got, 0, 4, 0, 0, 4, 4);
  });
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(got[static_cast<size_t>(y * 4 + x)] != 0, x < 2 && y < 2) << x << "," << y;
}

}  // namespace
}  // namespace qxn::gfx
