// Touches parked by the dispatcher and sent to the world at the end of a tick, on recorded world commands, and the
// '*' key's tap and long press.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "game/game_screen.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/capture_stream.h"
#include "script/script_vm.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

using midp::InputState;

// Compared whole, so a test checks a command's id, its arguments and its place in the list at
// once.
struct Command {
  int32_t id;
  std::vector<int32_t> args;
  bool operator==(const Command&) const = default;
};

// Stands in for the world and keeps the commands it is given instead of running them. The argument
// must be an int array.
struct CommandWorld : world::GameWorld {
  std::vector<Command> commands;
  void gameCommand(int32_t command, const script::Ref& arg) override {
    const std::vector<int32_t>& args = script::objectAs<script::IntArray>(arg).data;
    // Stores a copy of the values, so the record does not depend on what happens to the script
    // array afterwards.
    commands.push_back({command, args});
  }
};


// The world here has a VM, a scene with a fixed hit-test result and a fixed camera, so every
// argument of a command is known in advance. Touches are parked by the pointer calls and reach the
// world only through dispatchPointers().
class GameScreenInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameScreen::resetForTests();
    midp::Display::resetForTests();
    screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
    w = std::make_shared<CommandWorld>();
    // Without a VM no command is sent, as a later test shows by taking it away.
    w->setVm(std::make_shared<script::ScriptVM>());
    auto scene = std::make_shared<test::RecordingSceneLayer>(recorder);
    scene->pickResult = {31, 32, 33, 34, 35, 36, 37};
    w->setSceneLayer(scene);
    w->setCamera(500, 60);
    world::GameWorld::setInstance(w);
  }
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    midp::Display::resetForTests();
    GameScreen::resetForTests();
  }
  // The twelve arguments in order: position, camera (500, 60), the seven hit-test values and the
  // pointer id.
  Command cmd(int32_t id, int32_t x, int32_t y, int32_t pointer) {
    return {id, {x, y, 500, 60, 31, 32, 33, 34, 35, 36, 37, pointer}};
  }
  // The commands of one dispatch (the tick's last step), taken off the world.
  std::vector<Command> dispatch() {
    screen->dispatchPointers();
    std::vector<Command> out = std::move(w->commands);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared before the
    // next tick fills it.
    w->commands.clear();
    return out;
  }

  std::shared_ptr<GameScreen> screen;
  test::CallRecorder recorder;
  std::shared_ptr<CommandWorld> w;
};

TEST_F(GameScreenInputTest, PressAndReleaseInOneTickArriveInOrderWithTheHitTest) {
  screen->multiPointerPressed(100, 200, 3);
  screen->multiPointerReleased(110, 210, 3);
  EXPECT_EQ(dispatch(), (std::vector<Command>{cmd(14042, 100, 200, 3), cmd(14043, 110, 210, 3)}));
  // The release at 110, 210 does not move the stored pointer position; it stays where the press
  // put it.
  EXPECT_EQ(GameScreen::pointerX, 100);
  EXPECT_EQ(GameScreen::pointerY, 200);
  EXPECT_EQ(InputState::currentPointer, 3);
  EXPECT_TRUE(dispatch().empty());
}

TEST_F(GameScreenInputTest, ASecondPressWaitsInTheRingForTheNextTick) {
  screen->multiPointerPressed(1, 1, 2);
  screen->multiPointerPressed(2, 2, 2);
  screen->multiPointerPressed(9, 9, 4);
  // Each pointer sends one press per tick. Pointer 4 is not held up by pointer 2's second press,
  // which goes out in the next tick.
  EXPECT_EQ(dispatch(), (std::vector<Command>{cmd(14042, 1, 1, 2), cmd(14042, 9, 9, 4)}));
  EXPECT_EQ(dispatch(), (std::vector<Command>{cmd(14042, 2, 2, 2)}));
  EXPECT_TRUE(dispatch().empty());
}

TEST_F(GameScreenInputTest, SixteenPressesFillSlotAndRingAndTheNextIsDropped) {
  // One press sits in the slot and fifteen in the ring, so the press with x = 16 finds no room.
  for (int32_t i = 0; i < 17; ++i) screen->multiPointerPressed(i, 0, 5);
  std::vector<int32_t> xs;
  // More ticks than presses, so an extra or repeated command would also show up in the list.
  for (int tick = 0; tick < 20; ++tick)
    for (const Command& c : dispatch()) xs.push_back(c.args[0]);
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 16; ++i) expected.push_back(i);  // one per tick, in order; the 17th found the ring full
  EXPECT_EQ(xs, expected);
  // The same for releases.
  for (int32_t i = 0; i < 17; ++i) screen->multiPointerReleased(i, 0, 5);
  int released = 0;
  for (int tick = 0; tick < 20; ++tick) released += static_cast<int>(dispatch().size());
  EXPECT_EQ(released, 16);
}

TEST_F(GameScreenInputTest, DragsCoalesceAndBadIdsAreIgnored) {
  // Only the last position of a tick matters for a drag: five moves become the single command at
  // 50, 5.
  for (int32_t i = 1; i <= 5; ++i) screen->multiPointerDragged(10 * i, i, 0);
  // 10 is the first id past the accepted range. The ignored calls also leave the stored position
  // alone, or pointerX would be 1.
  for (int32_t id : {10, -1, INT32_MIN}) {
    screen->multiPointerPressed(1, 1, id);
    screen->multiPointerDragged(1, 1, id);
    screen->multiPointerReleased(1, 1, id);
  }
  EXPECT_EQ(dispatch(), (std::vector<Command>{cmd(14044, 50, 5, 0)}));
  EXPECT_EQ(GameScreen::pointerX, 50);
  EXPECT_TRUE(dispatch().empty());
}

TEST_F(GameScreenInputTest, CoordinatesArePackedInFifteenBits) {
  screen->multiPointerPressed(32768 + 7, 300, 1);
  screen->multiPointerDragged(-1, 2, 1);
  // Only the low 15 bits of a coordinate survive: 32775 becomes 7 and -1 becomes 32767.
  EXPECT_EQ(dispatch(), (std::vector<Command>{cmd(14042, 7, 300, 1), cmd(14044, 0x7FFF, 2, 1)}));
  // x fills the low 15 bits and y starts at bit 15, so 5 and 6 pack to 196613.
  EXPECT_EQ(GameScreen::packPosition(5, 6), 5 | (6 << 15));
}

TEST_F(GameScreenInputTest, WithoutAWorldVmTheHitTestStillRunsAndTheJoystickStops) {
  w->setVm(nullptr);
  screen->multiPointerPressed(3, 4, 6);
  EXPECT_TRUE(dispatch().empty());
  // The hit test ran although no command could be sent, so picking must not depend on the VM.
  EXPECT_EQ(recorder.count("SceneLayer::pick"), 1);

  // No world at all: releasing the finger on the joystick still stops it.
  world::GameWorld::setInstance(nullptr);
  // The joystick belongs to pointer 6, so the release of pointer 7 must leave it running and only
  // that of 6 may stop it.
  InputState::joystickPointer = 6;
  InputState::joystickEngaged = true;
  InputState::joystickActive = true;
  screen->multiPointerReleased(3, 4, 7);
  screen->dispatchPointers();
  EXPECT_TRUE(InputState::joystickActive);  // another finger
  screen->multiPointerReleased(3, 4, 6);
  screen->dispatchPointers();
  EXPECT_EQ(InputState::joystickPointer, -1);
  EXPECT_FALSE(InputState::joystickEngaged);
  EXPECT_FALSE(InputState::joystickActive);
}

TEST_F(GameScreenInputTest, TheSinglePointerPathLogsAndSendsPointerZero) {
  test::StdioCapture log;
  screen->pointerPressed(12, 34);
  screen->pointerDragged(13, 35);
  screen->pointerReleased(14, 36);
  // The position follows the press and the drag as they happen, before any dispatch, and the
  // release at 14 leaves it at 13.
  EXPECT_EQ(GameScreen::pointerX, 13);
  EXPECT_EQ(dispatch(),
            (std::vector<Command>{cmd(14042, 12, 34, 0), cmd(14044, 13, 35, 0), cmd(14043, 14, 36, 0)}));
  // Presses and releases are logged twice, once on arrival and once on dispatch; drags are not
  // logged, which keeps a moving finger from flooding the output.
  EXPECT_EQ(log.out(),
            "[PTR] pressRaw 12,34\n[PTR] releaseRaw 14,36\n[PTR] dispatchP 12,34 vm=true\n"
            "[PTR] dispatchR 14,36 vm=true\n");
}

TEST_F(GameScreenInputTest, StarTapReachesTheKeyStateOnReleaseAndALongPressPicksATarget) {
  const int32_t star = InputState::keySlot(42);
  // A long press selects a target only while the scene is running.
  w->sceneLayer()->state = world::SceneLayer::stateRunning;
  w->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 1));
  // Held six ticks: a tap, delivered when let go.
  screen->keyPressed(42);
  for (int i = 0; i < 6; ++i) screen->updateStarLongPress();
  // The press of '*' is held back until it is known to be a tap, so the key state is still empty
  // here.
  EXPECT_EQ(InputState::liveKeys, 0u);
  screen->keyReleased(42);
  // The key state shows the tap only after roll().
  InputState::roll();
  EXPECT_TRUE(InputState::isPressed(star, true));
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 0);

  // Seven ticks: the target once, and the key state never hears of it.
  screen->keyPressed(42);
  // If a repeat restarted or doubled the count, the checks on the sixth and seventh ticks would no
  // longer fit.
  screen->keyPressed(42);  // a repeat does not restart the count
  for (int i = 0; i < 10; ++i) {
    screen->updateStarLongPress();
    // i == 5 is the sixth tick, the last that still counts as a tap. The seventh selects the
    // target, and the three after it must not do so again.
    if (i == 5) {
      EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 0);
    }
  }
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 1);
  screen->keyReleased(42);
  InputState::roll();
  // A long press uses up the key: its release sends no tap, and it also clears starHoldFired for
  // the next press.
  EXPECT_FALSE(InputState::isPressed(star, false));
  EXPECT_FALSE(GameScreen::starHoldFired);

  // Other keys go straight through.
  screen->keyPressed(49);
  EXPECT_NE(InputState::liveKeys, 0u);
  screen->keyReleased(49);
}

TEST_F(GameScreenInputTest, ALongPressOutsidePlayFiresButSelectsNothing) {
  w->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 1));
  screen->keyPressed(42);
  // Eight ticks are past the limit of seven, so the press does fire; nothing is selected because
  // the scene was never set running.
  for (int i = 0; i < 8; ++i) screen->updateStarLongPress();
  EXPECT_TRUE(GameScreen::starHoldFired);
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 0);
}

TEST_F(GameScreenInputTest, TheFirstTargetIsPickedOncePerWorldWhenTheStartUpHasRunAndTheScenePlays) {
  w->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 1));
  w->sceneLayer()->setState(world::SceneLayer::stateRunning);
  // Each refusal has just one condition missing: first the scene runs one tick too early, then the
  // tick count is enough but the scene waits.
  GameScreen::tickCalls = GameScreen::FIRST_TARGET_TICKS - 1;
  screen->selectFirstTarget();
  GameScreen::tickCalls = GameScreen::FIRST_TARGET_TICKS;
  w->sceneLayer()->setState(world::SceneLayer::stateWaiting);
  screen->selectFirstTarget();
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 0);
  w->sceneLayer()->setState(world::SceneLayer::stateRunning);
  screen->selectFirstTarget();
  // The second call must find the pick already made for this world.
  screen->selectFirstTarget();
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 1);
  // a new world starts over
  auto next = std::make_shared<CommandWorld>();
  next->setSceneLayer(std::make_shared<test::RecordingSceneLayer>(recorder));
  next->sceneLayer()->setState(world::SceneLayer::stateRunning);
  next->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 2));
  world::GameWorld::setInstance(next);
  // tickCalls is still at its threshold, so the new world gets its pick at once; what starts over
  // is the once-per-world mark.
  screen->selectFirstTarget();
  EXPECT_EQ(recorder.count("OwnRole::selectNearestTarget"), 2);
}

}  // namespace
}  // namespace qxn::game
