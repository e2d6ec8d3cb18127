// The paint hand-off between a game thread and a stand-in GL thread (any thread that called GpuRenderer::init).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "midp/canvas.h"
#include "midp/paint_handoff.h"

namespace qxn::midp {

using gfx::FrameStats;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The empty paint is enough here: the tests tell a canvas by its address and play a paint by
// holding the Taken that beginFrame returns.
struct TestCanvas : Canvas {
  void paint(gfx::Graphics&) override {}
};

// Polls every 100 microseconds and tests the condition before the clock, so one that already holds
// returns without sleeping. False means the limit ran out, which callers turn into a failure
// instead of a hang.
template <class P>
bool waitFor(P pred, std::chrono::milliseconds limit = 10s) {
  auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

// All three values are milliseconds: how long a frame waits for a canvas, how long ve waits, and
// how long choKhe waits.
PaintHandoff::Timeouts timeouts(int64_t render, int64_t ve, int64_t choKhe) { return {render, ve, choKhe}; }

// The FrameStats counters are shared by the whole process. Clearing them before each test lets the
// tests compare absolute values, and resetting the renderer keeps one test's GL thread from
// carrying over to the next.
class PaintHandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::GpuRenderer::resetForTests();
    FrameStats::resetForTests();
  }
  void TearDown() override { gfx::GpuRenderer::resetForTests(); }
};

TEST_F(PaintHandoffTest, VeOnTheGlThreadPostsNothing) {
  // This makes the test thread the GL thread. A ve that waited here would wait for a frame only
  // this same thread could begin, and would sit out its 60 s.
  gfx::GpuRenderer::init();
  PaintHandoff h(timeouts(20, 60000, 60000));
  TestCanvas c;
  for (int i = 0; i < 100; ++i) h.ve(c);
  auto s = h.snapshot();
  EXPECT_EQ(s.pendingCanvas, nullptr);
  EXPECT_EQ(s.paintCount, 0);
  EXPECT_EQ(FrameStats::veQuaHan.load(), 0);
}

TEST_F(PaintHandoffTest, WhilePausedVeAndChoKheReturnAtOnceWithFlagsCleared) {
  // Waits of a minute would make a wrong wait show as a time-out of the test.
  PaintHandoff h(timeouts(20, 60000, 60000));
  TestCanvas c;
  std::atomic<int> roundsDone{0};
  // The two threads go in step: a frame releases choKhe, the pause comes while the game frame is
  // active, and the resume comes only after the game side has made its checks for that round.
  std::thread gl([&] {
    gfx::GpuRenderer::init();
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(waitFor([&] { return h.snapshot().gameWaiting; }));
      // The game side posts nothing until it sees the pause, so this frame brings no canvas and
      // paintCount stays 0 to the end.
      h.beginFrame(true);
      ASSERT_TRUE(waitFor([&] { return h.snapshot().gameActive; }));
      h.pause();
      ASSERT_TRUE(waitFor([&] { return roundsDone.load() == i + 1; }));
      h.resume();
    }
  });
  for (int i = 0; i < 50; ++i) {
    h.choKhe();  // released by the frame: the game frame is under way
    ASSERT_TRUE(waitFor([&] { return h.isPaused(); }));
    h.ve(c);
    auto s = h.snapshot();
    EXPECT_FALSE(s.gameActive);
    EXPECT_EQ(s.pendingCanvas, nullptr);
    h.choKhe();
    s = h.snapshot();
    EXPECT_FALSE(s.gameActive);
    EXPECT_FALSE(s.gameWaiting);
    roundsDone = i + 1;
    // Without this wait the next choKhe could still meet the old pause and return at once, and the
    // GL thread would then look in vain for gameWaiting.
    ASSERT_TRUE(waitFor([&] { return !h.isPaused(); }));
  }
  gl.join();
  EXPECT_EQ(FrameStats::veQuaHan.load(), 0);
  EXPECT_EQ(h.snapshot().paintCount, 0);
}

TEST_F(PaintHandoffTest, UntakenCanvasIsWithdrawnAfterOneSecond) {
  PaintHandoff h;  // the real deadlines
  TestCanvas c;
  auto t0 = Clock::now();
  h.ve(c);
  EXPECT_GE(Clock::now() - t0, 1000ms);
  auto s = h.snapshot();
  EXPECT_EQ(s.pendingCanvas, nullptr);
  EXPECT_FALSE(s.gameActive);
  EXPECT_EQ(FrameStats::veQuaHan.load(), 1);

  // With 3 ms per request and no GL thread, 100 more calls expire one after another, which takes
  // the counter from 1 to 101.
  PaintHandoff quick(timeouts(20, 3, 100));
  for (int i = 0; i < 100; ++i) quick.ve(c);
  EXPECT_EQ(quick.snapshot().pendingCanvas, nullptr);
  EXPECT_EQ(FrameStats::veQuaHan.load(), 101);
}

TEST_F(PaintHandoffTest, PauseWithdrawsAWaitingRequest) {
  for (int i = 0; i < 50; ++i) {
    PaintHandoff h(timeouts(20, 60000, 60000));
    TestCanvas c;
    std::thread game([&] { h.ve(c); });
    // Seeing the canvas posted proves that the game thread is inside ve, so the pause meets a
    // request that is already waiting.
    ASSERT_TRUE(waitFor([&] { return h.snapshot().pendingCanvas == &c; }));
    h.pause();
    game.join();
    EXPECT_EQ(h.snapshot().pendingCanvas, nullptr);
  }
  // A request withdrawn by a pause adds to this counter, one for each of the 50 rounds, whereas a
  // ve called during a pause adds nothing.
  EXPECT_EQ(FrameStats::veQuaHan.load(), 50);
}

TEST_F(PaintHandoffTest, ThrowingPaintStillAdvancesThePaintCountAndReleasesTheGameThread) {
  constexpr int kFrames = 300;
  // A withdrawal would take 30 s: every request here must end by its paint.
  PaintHandoff h(timeouts(50, 30000, 30000));
  TestCanvas c;
  std::atomic<bool> gameDone{false};
  std::atomic<int> taken{0}, failed{0};
  std::thread gl([&] {
    gfx::GpuRenderer::init();
    while (!gameDone) {
      try {
        // Taken is declared inside the try block, so the throw destroys it before the handler
        // runs. That destruction ends the paint and lets ve return.
        PaintHandoff::Taken t = h.beginFrame(true);
        if (t) {
          taken++;
          if (taken % 2 == 1) throw std::runtime_error("paint failed");
        }
      } catch (const std::runtime_error&) {
        failed++;
      }
      std::this_thread::sleep_for(200us);
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    h.choKhe();
    // Only the ve below can lead to a paint, so the count cannot move between this reading and
    // that call. It must have risen by the time ve returns.
    int before = h.snapshot().paintCount;
    h.ve(c);
    EXPECT_EQ(h.snapshot().paintCount, before + 1);
  }
  gameDone = true;
  gl.join();
  EXPECT_EQ(taken.load(), kFrames);
  // Odd values of taken throw: 1, 3, up to 299, which is 150 of the 300 paints.
  EXPECT_EQ(failed.load(), (kFrames + 1) / 2);
  EXPECT_EQ(h.snapshot().paintCount, kFrames);
  EXPECT_EQ(FrameStats::veQuaHan.load(), 0);
}

TEST_F(PaintHandoffTest, CanvasPostedLateIsPaintedAtTheStartOfTheNextFrame) {
  for (int i = 0; i < 20; ++i) {
    PaintHandoff h(timeouts(20, 30000, 30000));
    TestCanvas c;
    std::atomic<bool> firstFrameOver{false};
    std::thread game([&] {
      h.choKhe();
      while (!firstFrameOver) std::this_thread::sleep_for(100us);
      h.ve(c);
    });
    gfx::GpuRenderer::init();
    ASSERT_TRUE(waitFor([&] { return h.snapshot().gameWaiting; }));
    {
      // The game thread is released by this frame but holds its canvas back until firstFrameOver,
      // so the 20 ms render wait ends empty-handed.
      PaintHandoff::Taken first = h.beginFrame(true);  // the game frame runs past the render wait
      EXPECT_FALSE(first);
    }
    firstFrameOver = true;
    ASSERT_TRUE(waitFor([&] { return h.snapshot().pendingCanvas == &c; }));
    {
      // The inner block matters: ve returns only when the paint ends, so this Taken must be gone
      // before the join below.
      PaintHandoff::Taken second = h.beginFrame(true);
      EXPECT_EQ(second.canvas(), &c);
    }
    game.join();
    auto s = h.snapshot();
    EXPECT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.paintCount, 1);
    EXPECT_FALSE(s.gameActive);
    gfx::GpuRenderer::resetForTests();
  }
  EXPECT_EQ(FrameStats::veQuaHan.load(), 0);
}

TEST_F(PaintHandoffTest, IdleGameThreadCostsTheGlThreadNoWait) {
  // A render wait of 30 s: any wait at all would show.
  PaintHandoff h(timeouts(30000, 30000, 30000));
  TestCanvas c;
  auto t0 = Clock::now();
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(h.beginFrame(true));
  // One single render wait would last 30 s, so staying under 10 s for all 200 frames shows that
  // none of them waited.
  EXPECT_LT(Clock::now() - t0, 10s);

  // After a finished frame of the game thread both flags are clear again.
  std::thread game([&] {
    h.choKhe();
    h.ve(c);
  });
  ASSERT_TRUE(waitFor([&] { return h.snapshot().gameWaiting; }));
  {
    PaintHandoff::Taken t = h.beginFrame(true);  // waits while the game frame is under way
    // A frame that comes back empty is no failure here: the canvas is awaited and the next frame
    // takes it.
    if (!t) {
      ASSERT_TRUE(waitFor([&] { return h.snapshot().pendingCanvas == &c; }));
      t = h.beginFrame(true);
    }
    EXPECT_EQ(t.canvas(), &c);
  }
  game.join();
  t0 = Clock::now();
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(h.beginFrame(true));
  EXPECT_LT(Clock::now() - t0, 10s);
}

TEST_F(PaintHandoffTest, NoWaitWhenTheCurrentDisplayableIsNoCanvas) {
  PaintHandoff h(timeouts(30000, 30000, 30000));
  std::thread game([&] { h.choKhe(); });
  ASSERT_TRUE(waitFor([&] { return h.snapshot().gameWaiting; }));
  auto t0 = Clock::now();
  // The false argument says that no canvas is on show. The frame still releases choKhe but skips
  // the 30 s render wait.
  EXPECT_FALSE(h.beginFrame(false));  // the game frame is under way, but nothing of it is shown
  EXPECT_LT(Clock::now() - t0, 10s);
  game.join();
}

TEST_F(PaintHandoffTest, ChoKheEndsWithTheNextFrameOrAtItsDeadline) {
  PaintHandoff h(timeouts(20, 30000, 30000));
  for (int i = 0; i < 100; ++i) {
    std::thread game([&] { h.choKhe(); });
    ASSERT_TRUE(waitFor([&] { return h.snapshot().gameWaiting; }));
    // The frame releases choKhe before its 30 s deadline and leaves gameActive set, as no ve
    // follows to end the game frame.
    h.beginFrame(false);
    game.join();
    EXPECT_TRUE(h.snapshot().gameActive);
  }
  EXPECT_EQ(FrameStats::choKheQuaHan.load(), 0);

  PaintHandoff quick(timeouts(20, 30000, 2));
  // No frame begins on this object, so each call runs into its 2 ms deadline, counts once and
  // clears gameWaiting on its way out.
  for (int i = 0; i < 20; ++i) quick.choKhe();
  EXPECT_EQ(FrameStats::choKheQuaHan.load(), 20);
  EXPECT_FALSE(quick.snapshot().gameWaiting);
}

TEST_F(PaintHandoffTest, TakenPaintHasNoDeadlineAndLongPaintsAreCounted) {
  // A request may expire before it is taken on a loaded machine; such a round is counted and run again.
  int taken = 0, expired = 0;
  while (taken < 5 && expired < 50) {
    PaintHandoff h(timeouts(20, 10, 30000));
    TestCanvas c;
    std::atomic<bool> returned{false};
    std::thread game([&] {
      h.ve(c);
      returned = true;
    });
    // Either outcome ends the wait: the canvas is on offer, or ve has already given up after its
    // 10 ms.
    ASSERT_TRUE(waitFor([&] { return h.snapshot().pendingCanvas == &c || returned; }));
    PaintHandoff::Taken t = h.beginFrame(true);
    if (t.canvas() != &c) {
      game.join();
      ++expired;
      continue;
    }
    std::this_thread::sleep_for(60ms);  // six times the request deadline
    EXPECT_FALSE(returned);
    // The paint must be ended by hand, because t would otherwise last until the end of the round
    // and the join below would wait for it.
    t.finish();
    game.join();
    EXPECT_EQ(h.snapshot().paintCount, 1);
    ++taken;
  }
  EXPECT_EQ(taken, 5);
  // Only expired rounds may count here. A taken paint held for 60 ms adds to paintLau instead.
  EXPECT_EQ(FrameStats::veQuaHan.load(), expired);
  EXPECT_GE(FrameStats::paintLau.load(), 5);
}

}  // namespace
}  // namespace qxn::midp
