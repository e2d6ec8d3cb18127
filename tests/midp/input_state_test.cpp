// The key state's slots, tick roll, consuming queries, tapped and pressed slots, the touch joystick and the debug
// access code.
#include <gtest/gtest.h>

#include <vector>

#include "core/global_vars.h"
#include "core/input_settings.h"
#include "core/screen_size.h"
#include "midp/input_state.h"
#include "support/capture_stream.h"

namespace qxn::midp {
namespace {

using core::InputSettings;

// Fixture with an empty key state and a screen 720 high. A press becomes readable at the next
// roll, so the tests press, roll and then ask.
class InputStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InputState::resetForTests();
    // The joystick's centre is 199 above the bottom edge, at y = 720 - 199 = 521, so the touches
    // below depend on this height.
    core::ScreenSize::height = 720;
  }
  void TearDown() override {
    InputState::resetForTests();
    core::ScreenSize::height = 0;
  }
  // Moves the pointer without pressing anything; pressSlot, updateJoystick and joystickDiagonal
  // use the position when called, so touch comes first.
  static void touch(int32_t x, int32_t y) {
    InputSettings::pointerX = x;
    InputSettings::pointerY = y;
  }
  static bool pressed(int32_t slot) { return InputState::isPressed(slot, false); }
};

TEST_F(InputStateTest, KeyCodesReachTheirSlots) {
  // Codes can share a slot, as -1 and 38 do. Digits land at code minus 37: 48 gives 11, 57 gives
  // 20. The last four codes must leave nothing pressed.
  struct Case {
    int32_t code;
    std::vector<int32_t> slots;
  } cases[] = {
      {-1, {0}}, {38, {0}}, {-2, {1}}, {40, {1}}, {-3, {2}}, {37, {2}}, {-4, {3}}, {39, {3}}, {-5, {4}},
      {50, {13}}, {48, {11}}, {57, {20}}, {-6, {9}}, {-7, {10}}, {35, {21}}, {42, {22}},
      {0, {}}, {8, {}}, {100, {}}, {INT32_MIN, {}},
  };
  for (const auto& c : cases) {
    // Without the reset the previous case's key, still held, would show up here.
    InputState::resetForTests();
    InputState::keyDown(c.code);
    InputState::roll();
    std::vector<int32_t> seen;
    for (int32_t s = 0; s < 32; s++)
      if (pressed(s)) seen.push_back(s);
    EXPECT_EQ(seen, c.slots) << c.code;
  }
}

TEST_F(InputStateTest, ShortPressesLastOneTickHeldKeysEveryTick) {
  // Both calls come before the roll, yet the press must last for that one tick.
  InputState::keyDown(-5);
  InputState::keyUp(-5);
  InputState::roll();
  EXPECT_TRUE(pressed(4));
  InputState::roll();
  EXPECT_FALSE(pressed(4));
  EXPECT_FALSE(InputState::anyKey());

  InputState::keyDown(38);
  for (int tick = 0; tick < 3; tick++) {
    InputState::roll();
    EXPECT_TRUE(pressed(0)) << tick;
  }
  InputState::keyUp(38);
  InputState::roll();
  EXPECT_FALSE(pressed(0));

  InputState::tapSlot(4);
  InputState::roll();
  EXPECT_TRUE(pressed(4));
  InputState::roll();
  EXPECT_FALSE(pressed(4));
}

TEST_F(InputStateTest, ConsumingAnswersOnceAndForgetsTheHeldKey) {
  InputState::keyDown(38);
  InputState::roll();
  EXPECT_TRUE(InputState::isPressed(0, true));
  EXPECT_FALSE(InputState::isPressed(0, true));
  InputState::roll();
  EXPECT_FALSE(pressed(0));  // still held, but not pressed again

  InputState::pressSlot(4);
  InputState::pressSlot(0);
  InputState::roll();
  // List order decides: 9 is not pressed, so 4 is returned and consumed, and 0 stays pressed.
  const int32_t list[] = {9, 4, 0};
  EXPECT_EQ(InputState::firstPressed(list, true), 4);
  EXPECT_FALSE(pressed(4));
  EXPECT_TRUE(pressed(0));
  const int32_t none[] = {9, 10};
  EXPECT_EQ(InputState::firstPressed(none, true), -1);
  InputState::clear();
  EXPECT_FALSE(InputState::anyKey());
}

TEST_F(InputStateTest, ConsumingKeepsAPressThatCameAfterTheTicksCopy) {
  InputState::keyDown(-5);
  InputState::keyUp(-5);
  InputState::roll();
  InputState::keyDown(-5);  // after the copy: the next tick's
  // Consuming takes the press from this tick's copy; if it also wiped the newer one, the next roll
  // would lose it.
  EXPECT_TRUE(InputState::isPressed(4, true));
  InputState::roll();
  EXPECT_TRUE(pressed(4));
  // the second press still held through a consume reads as not pressed until pressed again
  EXPECT_TRUE(InputState::isPressed(4, true));
  InputState::roll();
  EXPECT_FALSE(pressed(4));
}

TEST_F(InputStateTest, TheJoystickAddsTheDiagonalCompanion) {
  // Right and up by 100: (100, -100) over its length 141.4 gives (0.7071, -0.7071), up being
  // negative.
  touch(283 + 100, 720 - 199 - 100);
  InputState::currentPointer = 1;
  InputState::keyDown(40);  // down is held, and will be cleared
  InputState::keyDown(37);  // left too
  // Besides slot 0 (up) this sets its companion 3 (right) and drops the held down and left.
  InputState::pressSlot(0);
  EXPECT_NEAR(InputState::joystickDirX.load(), 0.7071, 1e-4);
  EXPECT_NEAR(InputState::joystickDirY.load(), -0.7071, 1e-4);
  EXPECT_TRUE(InputState::joystickActive.load());
  EXPECT_TRUE(InputState::joystickEngaged.load());
  EXPECT_EQ(InputState::joystickPointer.load(), 1);
  InputState::roll();
  EXPECT_TRUE(pressed(0));
  EXPECT_TRUE(pressed(3));
  EXPECT_FALSE(pressed(1));
  EXPECT_FALSE(pressed(2));

  InputState::releaseSlot(9);
  EXPECT_TRUE(InputState::joystickActive.load());
  // Slot 2 ends the joystick although the press came in on slot 0.
  InputState::releaseSlot(2);
  EXPECT_FALSE(InputState::joystickActive.load());
}

TEST_F(InputStateTest, DeadZoneAndOutsideTheRing) {
  touch(283 + 10, 720 - 199);
  InputState::updateJoystick();
  EXPECT_FALSE(InputState::joystickActive.load());
  EXPECT_EQ(InputState::joystickDirX.load(), 0.0);

  // Beyond the ring there is no companion, but pressing 3 still clears the held left and down.
  touch(283 + 321, 720 - 199);
  EXPECT_EQ(InputState::joystickDiagonal(0), -1);
  InputState::keyDown(37);
  InputState::keyDown(40);
  InputState::pressSlot(3);
  InputState::roll();
  std::vector<int32_t> seen;
  for (int32_t s = 0; s < 4; s++)
    if (pressed(s)) seen.push_back(s);
  EXPECT_EQ(seen, std::vector<int32_t>{3});

  // no touch: no companion, nothing changes
  touch(-1, -1);
  EXPECT_EQ(InputState::joystickDiagonal(0), -1);
  // more than 22.5 degrees from a diagonal
  touch(283 + 100, 720 - 199 - 20);
  // atan(20 / 100) is 11.3 degrees, which is 33.7 away from the 45-degree diagonal.
  EXPECT_EQ(InputState::joystickDiagonal(0), -1);
  // The companion lies on the other axis: vertical 0 gets left, 2, and horizontal 3 gets down, 1.
  touch(283 - 100, 720 - 199 + 100);
  EXPECT_EQ(InputState::joystickDiagonal(0), 2);
  EXPECT_EQ(InputState::joystickDiagonal(3), 1);
}

TEST_F(InputStateTest, TheAccessCodeTogglesDebugThenTheSendSwitch) {
  test::CapturedLog log{platform::Log::out()};
  bool suppressed = false;
  int toggles = 0;
  InputState::setSendSuppressionToggle([&] {
    toggles++;
    return suppressed = !suppressed;
  });
  const auto& code = InputSettings::debugKeySequence();
  // one key short: only the debug flag and its global
  for (size_t i = 0; i + 1 < code.size(); i++) InputState::keyDown(code[i]);
  // The debug flag flips at the last key but one, before the code is complete.
  EXPECT_TRUE(InputSettings::debugMode.load());
  EXPECT_EQ(core::GlobalVars::getInt(std::string_view("varDebugModel")), 1);
  EXPECT_EQ(toggles, 0);
  InputState::keyDown(38);  // a mismatch starts over
  EXPECT_EQ(InputSettings::debugKeyPosition.load(), 0);

  // The full run flips the flag back, then its last key calls the toggle once and returns the
  // position to 0.
  for (int32_t k : code) InputState::keyDown(k);
  EXPECT_FALSE(InputSettings::debugMode.load());
  EXPECT_EQ(core::GlobalVars::getInt(std::string_view("varDebugModel")), 0);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(suppressed);
  EXPECT_TRUE(log.hasLine("[qxn] chan gui tin: bat"));
  EXPECT_EQ(InputSettings::debugKeyPosition.load(), 0);
}

}  // namespace
}  // namespace qxn::midp
