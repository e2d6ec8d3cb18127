// The host on the real application loop (headless GLES): start-up order, loading frames, and a game thread whose
// paints and queued GL tasks fail without ever being left waiting.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/ung_dung.h"
#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "midp/music_manager.h"
#include "net/kho_tai_ve.h"
#include "net/store_repair_flag.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {

using gfx::FrameStats;
using midp::Canvas;
using midp::Display;
using midp::MIDlet;
using midp::MusicManager;

namespace {

using namespace std::chrono_literals;

using Recorder = qxn::test::CaptureStream;

// Gives the host no midlet, so the test's own thread can play the game's part.
struct NoMidlet : TaoMidlet {
  std::shared_ptr<MIDlet> tao() override { return nullptr; }
};

struct FailingCanvas : Canvas {
  std::atomic<int> paints{0};
  std::atomic<bool> onGlThread{true};
  void paint(gfx::Graphics&) override {
    if (!gfx::GpuRenderer::isGlThread()) onGlThread = false;
    // The counter goes up before the throw, so failed paints count too. Calls 0, 2, 4 and so on
    // fail: 30 of 60.
    if (paints++ % 2 == 0) throw std::runtime_error("ve hong");
  }
};

using qxn::test::waitFor;

// SDL copies the event into its queue and lets other threads push, so the game thread can call
// this and the loop meets the event like one from the window system.
void pushWindowEvent(uint8_t what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  SDL_PushEvent(&e);
}

TEST(UngDungGlTest, HostRunsFramesAndFailingPaintsNeverStrandTheGameThread) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<Recorder>();
  platform::Log::out().setStream(log);
  // These counters and the host's state are static, so what an earlier test left would spoil the
  // exact counts below.
  FrameStats::resetForTests();
  Display::resetForTests();
  UngDung::resetForTests();

  // The hand-off's counters are process-wide: count from this test's start.
  const int32_t paintsBefore = UngDung::paintHandoff().snapshot().paintCount;
  auto host = std::make_shared<UngDung>(std::make_shared<NoMidlet>());
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);
  auto canvas = std::make_shared<FailingCanvas>();
  constexpr int kPaints = 60;
  std::atomic<int> veDone{0}, pausedVeDone{0};

  // The game needs its own thread because app->run() keeps this one for the loop and the GL
  // context.
  std::thread game([&] {
    // Frames run before anything is current (the loading screen).
    ASSERT_TRUE(waitFor([&] { return app->getFrameId() > 5; }));
    Display::getDisplay()->setCurrent(canvas);
    for (int i = 0; i < kPaints; ++i) {
      UngDung::choKhe();
      // Failing work from both queues is mixed in between the paints: 20 GL tasks (i = 0, 3, ...
      // 57) and 12 runnables (i = 0, 5, ... 55). None may end the loop or keep ve from returning.
      if (i % 3 == 0) gfx::GpuRenderer::post([] { throw std::runtime_error("tac vu hong"); });
      if (i % 5 == 0) app->postRunnable([] { throw std::runtime_error("runnable hong"); });
      UngDung::ve(*canvas);
      veDone++;
    }
    pushWindowEvent(SDL_WINDOWEVENT_HIDDEN);
    // the host pauses the paints, then the music: both have happened once the music is suspended
    ASSERT_TRUE(waitFor([&] { return UngDung::paintHandoff().isPaused() && MusicManager::isSuspended(); }));
    // Read only after the pause has been seen, so the 20 rounds below must leave this number as it
    // is.
    int before = canvas->paints;
    for (int i = 0; i < 20; ++i) {
      UngDung::choKhe();
      UngDung::ve(*canvas);  // both return at once while paused
      pausedVeDone++;
    }
    EXPECT_EQ(canvas->paints.load(), before);
    pushWindowEvent(SDL_WINDOWEVENT_SHOWN);
    ASSERT_TRUE(waitFor([&] { return !UngDung::paintHandoff().isPaused() && !MusicManager::isSuspended(); }));
    // Ends the loop, which is what lets run() return on the test thread. The join has to come
    // after that.
    app->exit();
  });
  EXPECT_EQ(app->run(), 0);
  game.join();

  // A ve that never returned would keep the game thread from reaching exit. These counts also show
  // that each call came back, whether its paint failed or not.
  EXPECT_EQ(veDone.load(), kPaints);
  EXPECT_EQ(pausedVeDone.load(), 20);
  EXPECT_EQ(canvas->paints.load(), kPaints);
  EXPECT_TRUE(canvas->onGlThread.load());
  EXPECT_EQ(FrameStats::loiPaint.load(), kPaints / 2);
  EXPECT_EQ(FrameStats::veQuaHan.load(), 0);
  // Exactly one hand-off for each unpaused ve: the 20 calls made while paused add nothing.
  EXPECT_EQ(UngDung::paintHandoff().snapshot().paintCount - paintsBefore, kPaints);

  // What create set up.
  EXPECT_EQ(UngDung::host(), host);
  ASSERT_NE(host->screenSurface(), nullptr);
  EXPECT_EQ(host->screenSurface()->width(), 1520);
  EXPECT_EQ(host->screenSurface()->height(), 720);
  ASSERT_NE(MIDlet::properties(), nullptr);
  ASSERT_NE(UngDung::store(), nullptr);
  // The repair flag and the music manager have to point at this same store, or they would work on
  // other data than the host.
  EXPECT_EQ(UngDung::store()->root(), platform::Files::localRoot() / "kho");
  EXPECT_EQ(net::StoreRepairFlag::storeRoot(), UngDung::store()->root());
  EXPECT_EQ(MusicManager::byteSource(), UngDung::store());
  EXPECT_NE(std::dynamic_pointer_cast<HostInputAdapter>(app->getInputProcessor()), nullptr);

  std::string text = log->text();
  EXPECT_NE(text.find("[kho] bat dau\n"), std::string::npos);
  EXPECT_NE(text.find("[qxn] paint nem loi: ve hong\n"), std::string::npos);
  // The display, the log and the home root outlive this test, so its canvas, stream and folder are
  // taken out of them.
  Display::getDisplay()->setCurrent(nullptr);
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
