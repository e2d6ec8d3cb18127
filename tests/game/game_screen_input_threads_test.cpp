// Touches from a dispatcher thread while the game thread dispatches: nothing accepted is lost, duplicated or
// reordered per finger.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "game/game_screen.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "script/script_vm.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

struct CountingWorld : world::GameWorld {
  std::atomic<int64_t> presses{0}, releases{0};
  std::array<int32_t, 10> lastPress{}, lastRelease{};
  bool ordered = true;
  void gameCommand(int32_t command, const script::Ref& arg) override {
    const std::vector<int32_t>& args = script::objectAs<script::IntArray>(arg).data;
    const int32_t x = args[0], id = args[11];
    if (command == GameScreen::CMD_PRESS) {
      ordered = ordered && x > lastPress[static_cast<size_t>(id)];
      lastPress[static_cast<size_t>(id)] = x;
      presses.fetch_add(1);
    } else if (command == GameScreen::CMD_RELEASE) {
      ordered = ordered && x > lastRelease[static_cast<size_t>(id)];
      lastRelease[static_cast<size_t>(id)] = x;
      releases.fetch_add(1);
    }
  }
};


TEST(GameScreenInputThreadsTest, MixedEventsFromTheDispatcherAreAllDelivered) {
  GameScreen::resetForTests();
  midp::Display::resetForTests();
  auto screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
  auto w = std::make_shared<CountingWorld>();
  w->setVm(std::make_shared<script::ScriptVM>());
  world::GameWorld::setInstance(w);

  constexpr int32_t kEvents = 100000;  // press, drag and release, about a third each
  std::atomic<bool> done{false};
  std::atomic<int64_t> pressesSent{0}, releasesSent{0};
  std::thread dispatcher([&] {
    for (int32_t i = 0; i < kEvents; ++i) {
      const int32_t id = i % 10;
      const int32_t x = 1 + i / 30;  // grows for every finger, within 15 bits
      // Keep each ring below its 15 places, so that every event is accepted.
      while (pressesSent.load() - w->presses.load() > 12 || releasesSent.load() - w->releases.load() > 12)
        std::this_thread::yield();
      switch (i % 3) {
        case 0: screen->multiPointerPressed(x, 1, id); ++pressesSent; break;
        case 1: screen->multiPointerDragged(x, 1, id); break;
        default: screen->multiPointerReleased(x, 1, id); ++releasesSent; break;
      }
    }
    done = true;
  });
  while (!done.load() || w->presses.load() < pressesSent.load() || w->releases.load() < releasesSent.load()) {
    screen->dispatchPointers();
    std::this_thread::yield();
  }
  dispatcher.join();
  for (int i = 0; i < 20; ++i) screen->dispatchPointers();
  EXPECT_EQ(w->presses.load(), pressesSent.load());
  EXPECT_EQ(w->releases.load(), releasesSent.load());
  EXPECT_TRUE(w->ordered);

  world::GameWorld::setInstance(nullptr);
  midp::Display::resetForTests();
  GameScreen::resetForTests();
}

// A '*' let go just as the long press falls due, the release on the dispatcher and the tick on the game thread:
// the press ends as a long press or as a tap, never both or neither, and the next short '*' is a tap.
TEST(GameScreenInputThreadsTest, AStarReleasedAgainstTheLongPressTickEndsOneWay) {
  GameScreen::resetForTests();
  midp::Display::resetForTests();
  midp::InputState::resetForTests();
  auto screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
  auto w = std::make_shared<world::GameWorld>();
  w->setSceneLayer(std::make_shared<world::SceneLayer>());
  w->sceneLayer()->state = world::SceneLayer::stateRunning;
  test::CallRecorder recorder;
  w->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 1));
  world::GameWorld::setInstance(w);
  const int32_t star = midp::InputState::keySlot(GameScreen::STAR);

  constexpr int32_t kRounds = 100000;
  std::atomic<int32_t> go{0}, released{0};
  std::thread dispatcher([&] {
    for (int32_t round = 1; round <= kRounds; ++round) {
      for (int spins = 0; go.load() < round;)
        if (++spins > 1000) std::this_thread::yield();  // spin first, so the release meets the tick
      screen->keyReleased(GameScreen::STAR);
      released.store(round);
    }
  });
  int32_t both = 0, neither = 0, nextLost = 0;
  for (int32_t round = 1; round <= kRounds; ++round) {
    recorder.clear();
    screen->keyPressed(GameScreen::STAR);
    for (int32_t i = 0; i < GameScreen::STAR_LONG_PRESS_TICKS; ++i) screen->updateStarLongPress();
    go.store(round);
    screen->updateStarLongPress();  // the tick that fires, against the release
    while (released.load() < round) std::this_thread::yield();
    midp::InputState::roll();
    const bool tap = midp::InputState::isPressed(star, true);
    const bool fired = recorder.count("OwnRole::selectNearestTarget") == 1;
    both += tap && fired;
    neither += !tap && !fired;
    screen->keyPressed(GameScreen::STAR);
    screen->keyReleased(GameScreen::STAR);
    midp::InputState::roll();
    nextLost += !midp::InputState::isPressed(star, true);
  }
  dispatcher.join();
  EXPECT_EQ(both, 0);
  EXPECT_EQ(neither, 0);
  EXPECT_EQ(nextLost, 0);

  world::GameWorld::setInstance(nullptr);
  midp::Display::resetForTests();
  midp::InputState::resetForTests();
  GameScreen::resetForTests();
}

}  // namespace
}  // namespace qxn::game
