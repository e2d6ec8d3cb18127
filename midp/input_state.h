#pragma once
// The one key state that the game polls: a 64-bit word of two-bit slots (bit 2s: pressed since the last tick roll,
// bit 2s + 1: held), its copy taken once per tick, and a touch joystick that turns the last touch position into a
// direction. Keys arrive on the input dispatcher thread; the roll, the natives and the queries run on the game
// thread. The key words change only by atomic or/and, so a key event during a roll or a consuming query is
// neither lost nor revived.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

namespace qxn::midp {

class InputState {
 public:
  static constexpr int32_t JOYSTICK_CENTRE_X = 283;
  static constexpr int32_t JOYSTICK_CENTRE_FROM_BOTTOM = 199;
  static constexpr int64_t JOYSTICK_OUTER_SQUARED = 320 * 320;
  static constexpr int64_t JOYSTICK_DEAD_SQUARED = 20 * 20;
  static constexpr int64_t DIAGONAL_RATIO_PER_MILLE = 414;

  static inline std::atomic<uint64_t> liveKeys{0};
  static inline std::atomic<uint64_t> tickKeys{0};
  static inline std::atomic<bool> joystickActive{false};
  static inline std::atomic<double> joystickDirX{0};
  static inline std::atomic<double> joystickDirY{0};
  static inline std::atomic<bool> joystickEngaged{false};
  static inline std::atomic<int32_t> joystickPointer{-1};
  static inline std::atomic<int32_t> currentPointer{-1};

  // The slot of a key code (its absolute value), or -1.
  static int32_t directionSlot(int32_t code);
  static int32_t keySlot(int32_t code);

  // Input dispatcher thread.
  static void keyDown(int32_t code);
  static void keyUp(int32_t code);
  // Game thread.
  static void tapSlot(int32_t slot);
  static void pressSlot(int32_t slot);
  static void releaseSlot(int32_t slot);
  static bool isPressed(int32_t slot, bool consume);
  static int32_t firstPressed(std::span<const int32_t> slots, bool consume);
  static bool anyKey();
  static void clear();
  static void updateJoystick();
  static int32_t joystickDiagonal(int32_t slot);
  // Once per logical tick: the copy for the tick, then every pressed bit cleared and every held bit kept.
  static void roll();

  // The network's send-suppression switch, flipped by the debug access code: the hook toggles it and answers its
  // new state. Installed by the shell; none: the code only toggles the debug flag.
  using SendSuppressionToggle = std::function<bool()>;
  static void setSendSuppressionToggle(SendSuppressionToggle toggle);

  // Tests: every field back to its start.
  static void resetForTests();
};

}  // namespace qxn::midp
