// The GL task queue from several threads, and drawing deferred from a thread that is not the GL thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gl_env.h"
#include "platform/log.h"
#include "support/capture_stream.h"

namespace qxn::gfx {
namespace {

// The task queue and the counters are static and shared by the tests. Each test therefore starts
// with dropped surfaces reclaimed and the counters reset, and drains at the end so that no task
// runs in the next test, after the locals it captured are gone.
class TaskQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useGlThread();
    ImageSurface::reclaimDead();
    gfx::FrameStats::resetForTests();
  }
  void TearDown() override { GpuRenderer::runQueuedTasks(); }
};

TEST_F(TaskQueue, PostsFromTwoThreadsKeepTheirOrder) {
  std::mutex m;
  std::vector<int> seen;
  auto producer = [&](int base) {
    for (int i = 0; i < 500; ++i)
      GpuRenderer::post([&, v = base + i] {
        std::lock_guard lock(m);
        seen.push_back(v);
      });
  };
  std::thread a(producer, 0), b(producer, 1000);
  // the GL thread drains while the producers are still posting
  while (seen.size() < 1000) {
    GpuRenderer::runQueuedTasks();
    std::this_thread::yield();
    std::lock_guard lock(m);
    if (seen.size() >= 1000) break;
  }
  a.join();
  b.join();
  GpuRenderer::runQueuedTasks();
  ASSERT_EQ(seen.size(), 1000u);
  // The two producers may interleave in any way, so only the order within each is checked. Values
  // below 1000 are the first producer's (0 to 499), the others the second's (1000 to 1499).
  // Starting at -1 and 999, one below each first value, lets the first comparison hold too.
  int lastA = -1, lastB = 999;
  for (int v : seen) {
    if (v < 1000) {
      EXPECT_GT(v, lastA);
      lastA = v;
    } else {
      EXPECT_GT(v, lastB);
      lastB = v;
    }
  }
  EXPECT_EQ(gfx::FrameStats::xepHang, 1000);
}

TEST_F(TaskQueue, OnTheGlThreadTasksRunInline) {
  int ran = 0;
  GpuRenderer::post([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  GpuRenderer::runAndWait([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(GpuRenderer::queuedTasks(), 0u);
  // An inline task throws straight into the caller of post; in a drain the same error would be
  // caught and counted.
  EXPECT_THROW(GpuRenderer::post([] { throw std::runtime_error("inline"); }), std::runtime_error);
  EXPECT_EQ(gfx::FrameStats::xepHang, 0);
}

TEST_F(TaskQueue, RunAndWaitReturnsAfterTheTaskAndCarriesItsError) {
  std::atomic<bool> stop{false};
  int64_t failed = GpuRenderer::failedTasks();
  int value = 0;
  std::string error;
  // The calls must come from another thread, because on the GL thread runAndWait runs its task
  // inline and never waits.
  std::thread caller([&] {
    GpuRenderer::runAndWait([&] { value = 42; });
    try {
      GpuRenderer::runAndWait([] { throw std::runtime_error("texture lost"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    stop = true;
  });
  // Joining at once would hang: the caller blocks in runAndWait until this thread drains its task.
  while (!stop) {
    GpuRenderer::runQueuedTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "texture lost");
  EXPECT_EQ(gfx::FrameStats::choGl, 2);
  EXPECT_EQ(GpuRenderer::failedTasks(), failed);  // the caller got the error, not the drain
}

TEST_F(TaskQueue, AThrowingTaskIsCountedAndTheDrainGoesOn) {
  using Capture = qxn::test::CaptureStream;
  auto cap = std::make_shared<Capture>();
  platform::Log::out().setStream(cap);
  int64_t failed = GpuRenderer::failedTasks();
  std::vector<int> order;
  // Posted from a second thread because on the GL thread the throwing task would run inline and
  // end the test. Joining before the drain puts all three tasks in the queue first.
  std::thread poster([&] {
    GpuRenderer::post([&] { order.push_back(1); });
    GpuRenderer::post([] { throw std::runtime_error("bad draw"); });
    GpuRenderer::post([&] { order.push_back(3); });
  });
  poster.join();
  GpuRenderer::runQueuedTasks();
  platform::Log::reset();
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_EQ(GpuRenderer::failedTasks(), failed + 1);
  EXPECT_NE(cap->text().find("[gpu] tac vu GL nem loi: bad draw"), std::string::npos);
}

TEST_F(TaskQueue, DrawingFromAnotherThreadIsDeferredWithTheStateOfTheCall) {
  auto s = ImageSurface::createMutable(4, 4);
  auto g = std::make_shared<Graphics>(s);
  std::thread game([&] {
    g->setColor(0xFF0000);
    g->fillRect(0, 0, 2, 4);  // red, as it was at the call
    g->setColor(0x00FF00);
    g->setClip(2, 0, 2, 2);
    g->fillRect(0, 0, 4, 4);  // green, upper right only
    g->fillRect(0, 0, 0, 4);  // nothing, and nothing queued
  });
  game.join();
  // Only the two non-empty fills are queued; setting the colour or the clip queues nothing by
  // itself.
  EXPECT_EQ(GpuRenderer::queuedTasks(), 2u);
  GpuRenderer::runQueuedTasks();
  GpuRenderer::flush();
  auto px = test::readAll(*s);
  // The index is y * 4 + x. Pixel (0, 0) stays red although the colour changed before the drain,
  // (2, 0) lies in the clip and is green, (3, 3) is outside both fills, and (1, 3) is red.
  EXPECT_EQ(px[0], static_cast<int32_t>(0xFFFF0000));
  EXPECT_EQ(px[2], static_cast<int32_t>(0xFF00FF00));
  EXPECT_EQ(px[3 * 4 + 3], 0);
  EXPECT_EQ(px[3 * 4 + 1], static_cast<int32_t>(0xFFFF0000));
}

}  // namespace
}  // namespace qxn::gfx
