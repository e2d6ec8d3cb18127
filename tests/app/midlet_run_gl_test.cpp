// A headless run of the game MIDlet on the host's frame loop with no server: the game thread paints through the
// hand-off at about the frame rate, no paint fails, and a quit request ends the application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/ung_dung.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "gfx/frame_stats.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/gl_thread.h"
#include "support/screen_shot.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {

using game::TalvorMIDlet;
using gfx::FrameStats;
using midp::Display;
using midp::MIDlet;

namespace {

using namespace std::chrono_literals;

struct GameMidlet : TaoMidlet {
  std::shared_ptr<MIDlet> tao() override { return TalvorMIDlet::create(); }
};

using qxn::test::waitFor;

TEST(MidletRunGlTest, GameThreadPaintsThroughTheHandOffUntilQuit) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  test::CapturedLog log(platform::Log::out());
  FrameStats::resetForTests();
  Display::resetForTests();
  UngDung::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();

  auto factory = std::make_shared<GameMidlet>();
  auto host = std::make_shared<UngDung>(factory);
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);
  std::atomic<int32_t> paintsPerSecond{0};
  std::atomic<bool> ended{false};
  std::optional<test::Shot> shot;

  std::thread startup([&] {
    ASSERT_TRUE(waitFor([&] { return app->getFrameId() > 5; }));
    // The start-up thread of the host does not start the game yet: start it as it will.
    std::shared_ptr<MIDlet> midlet = factory->tao();
    MIDlet::start(*midlet);
    ASSERT_TRUE(waitFor([] { return game::GameScreen::logicTicks >= 2; }));
    // What the game's paint left on the host's screen, read back.
    bool saved = false;
    const auto file = home.path() / "man.png";
    if (test::onGlThread(*app, [&] { saved = test::saveSurfacePng(*host->screenSurface(), file); }) && saved)
      shot = test::loadPng(file);
    const int32_t paints0 = UngDung::paintHandoff().snapshot().paintCount;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    const int32_t paints1 = UngDung::paintHandoff().snapshot().paintCount;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    paintsPerSecond = static_cast<int32_t>((paints1 - paints0) / seconds);
    net::NetManager::quitRequested = true;  // the game loop ends and ends the application
    ended = waitFor([&] { return app->exitRequested(); });
    if (!ended) app->exit();
  });
  EXPECT_EQ(app->run(), 0);
  startup.join();
  TalvorMIDlet::resetForTests();

  RecordProperty("paintsPerSecond", paintsPerSecond.load());
  // An empty game: the paint's grey background over the whole screen.
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(shot->rgb(0, 0), 0x606060u);
  EXPECT_EQ(shot->rgb(760, 360), 0x606060u);
  EXPECT_EQ(shot->rgb(1519, 719), 0x606060u);
  EXPECT_TRUE(ended);
  // The game thread keeps painting, paced at 16 ms and at most once per GL frame (60 per second). How many it
  // manages on a loaded machine is the benchmarks' business, so only the pacing bound is checked here.
  EXPECT_GE(paintsPerSecond.load(), 1);
  EXPECT_LE(paintsPerSecond.load(), 70);
  EXPECT_EQ(FrameStats::loiPaint.load(), 0);
  const auto snap = UngDung::paintHandoff().snapshot();
  EXPECT_LE(snap.paintCount, snap.frameCount);
  EXPECT_FALSE(log.hasLineContaining("paint nem loi"));
  EXPECT_TRUE(log.hasLine("[qxn] thoat app"));
  EXPECT_EQ(TalvorMIDlet::instance(), nullptr);

  Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
