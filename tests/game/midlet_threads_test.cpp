// The game MIDlet's start on a start-up thread: the screen made current and attached, one game thread however
// often it is started, and the game's end through a quit request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ung_dung.h"
#include "core/countdown_timer.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "support/memory_connection.h"
#include "support/capture_stream.h"
#include "support/wait.h"

namespace qxn::game {

using app::UngDung;
using midp::Display;
using midp::MIDlet;

namespace {

using namespace std::chrono_literals;

struct EndRecordingMidlet : TalvorMIDlet {
  std::atomic<int> destroyed{0};
  void notifyDestroyed() override { destroyed++; }  // the process stays
};

using qxn::test::waitFor;

TEST(MidletThreadsTest, StartRunsOneGameLoopUntilQuit) {
  Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
  UngDung::paintHandoff().pause();  // no GL thread: frame waits and paints return at once
  auto midlet = std::make_shared<EndRecordingMidlet>();

  std::thread startup([&] { MIDlet::start(*midlet); });
  startup.join();
  ASSERT_TRUE(TalvorMIDlet::running);
  EXPECT_EQ(TalvorMIDlet::instance(), midlet);
  auto screen = midlet->screen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(game::GameScreen::instance(), screen);
  EXPECT_EQ(TalvorMIDlet::display(), Display::getDisplay());
  EXPECT_EQ(Display::getDisplay()->getCurrent(), screen);
  EXPECT_EQ(net::NetManager::canvas(), screen);
  EXPECT_EQ(net::NetManager::display(), Display::getDisplay());
  // Server-clock timers now run on the network manager's estimate of the server's clock.
  net::NetManager::sampleServerTime(1'000'000);
  const int32_t timer = core::CountdownTimer::create(60'000);
  // The estimate runs on from the sample: the timer starts up to `lag` ms after it, however busy the machine.
  const int32_t lag = net::NetManager::serverTime() - 1'000'000;
  EXPECT_LT(core::CountdownTimer::elapsedMs(timer), 1000);
  net::NetManager::sampleServerTime(1'030'000);
  EXPECT_GE(core::CountdownTimer::elapsedMs(timer), 30'000 - lag);
  EXPECT_LT(core::CountdownTimer::elapsedMs(timer), 31'000);
  core::CountdownTimer::remove(timer);

  ASSERT_TRUE(waitFor([] { return game::GameScreen::logicTicks >= 3; }));
  std::thread again([&] { MIDlet::start(*midlet); });  // a second start while running does nothing
  again.join();
  EXPECT_EQ(midlet->screen(), screen);
  EXPECT_EQ(game::GameScreen::instance(), screen);

  net::NetManager::setSession(test::idleSession());
  net::NetManager::quitRequested = true;
  ASSERT_TRUE(waitFor([&] { return midlet->destroyed == 1; }));
  TalvorMIDlet::resetForTests();  // joins the game thread
  EXPECT_FALSE(TalvorMIDlet::running);
  EXPECT_FALSE(net::NetManager::quitRequested);
  EXPECT_EQ(net::NetManager::session(), nullptr);
  EXPECT_EQ(TalvorMIDlet::instance(), nullptr);
  EXPECT_EQ(midlet->destroyed, 1);

  UngDung::paintHandoff().resume();
  core::CountdownTimer::resetForTests();
  Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
}

}  // namespace
}  // namespace qxn::game

namespace qxn::game {
namespace {

TEST(MidletThreadsTest, GameLoopFailureEndsOnlyItsThread) {
  Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
  UngDung::paintHandoff().pause();
  test::StdioCapture log;
  // The pass's pacing runs outside its guard: a failure there leaves the loop.
  GameScreen::setSleeper([](int64_t) { throw StateError("nhip vong hong"); });
  auto midlet = std::make_shared<EndRecordingMidlet>();
  MIDlet::start(*midlet);
  ASSERT_TRUE(test::waitFor([&] { return log.err().find("nhip vong hong") != std::string::npos; }));
  TalvorMIDlet::resetForTests();  // joins the ended game thread
  EXPECT_NE(log.err().find("[qxn] vong game nem loi: "), std::string::npos);
  EXPECT_EQ(midlet->destroyed, 0);

  UngDung::paintHandoff().resume();
  Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
}

}  // namespace
}  // namespace qxn::game
