/*
 * Turns key codes and touches into key slots that game code polls tick by tick. Each slot has a
 * pressed and a held bit in a 64-bit word: input calls change liveKeys, roll copies that word to
 * tickKeys once per tick, and isPressed, firstPressed and anyKey read only the copy, so a press is
 * not visible before the next roll. Direction slots 0 to 3 are up, down, left and right, and
 * pressing one also updates the on-screen joystick. Key codes feed a debug key sequence as well.
 */
#include "midp/input_state.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/global_vars.h"
#include "core/input_settings.h"
#include "core/screen_size.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::midp {

using core::InputSettings;
using platform::Log;

namespace {

// The lower bit of each slot's pair, the one roll clears.
constexpr uint64_t kPressedBits = 0x5555555555555555ull;

// The mask keeps the shift even and within 0 to 62, so it is defined for any slot, but slot 32
// shares its bits with slot 0. Slot 4 has its pressed bit at 8 and its held bit at 9.
uint64_t bothBits(int32_t slot) { return uint64_t{3} << ((2 * static_cast<uint32_t>(slot)) & 62); }
uint64_t pressedBit(int32_t slot) { return uint64_t{1} << ((2 * static_cast<uint32_t>(slot)) & 62); }
uint64_t heldBit(int32_t slot) { return uint64_t{2} << ((2 * static_cast<uint32_t>(slot)) & 62); }
bool isDirection(int32_t slot) { return slot >= 0 && slot <= 3; }

int32_t magnitude(int32_t code) {
  // the absolute value in 64 bits: INT_MIN names no key
  const int64_t c = std::llabs(static_cast<int64_t>(code));
  return c > 0x7FFFFFFF ? -1 : static_cast<int32_t>(c);
}

struct Hooks {
  std::mutex mutex;
  InputState::SendSuppressionToggle toggle;
};
Hooks& hooks() {
  static auto* h = new Hooks();  // the dispatcher thread may still press keys while the process exits
  return *h;
}

// The touch position relative to the joystick centre; false when there is no touch.
bool touchOffset(int64_t& dx, int64_t& dy) {
  // A negative pointerX stands for no touch.
  const int32_t px = InputSettings::pointerX.load(), py = InputSettings::pointerY.load();
  if (px < 0) return false;
  // The centre is measured from the bottom edge, so it needs a height; 720 serves until a positive
  // one is set. A negative dy lies above the centre.
  int32_t height = core::ScreenSize::height.load();
  if (height <= 0) height = 720;
  dx = int64_t{px} - InputState::JOYSTICK_CENTRE_X;
  dy = int64_t{py} - (int64_t{height} - InputState::JOYSTICK_CENTRE_FROM_BOTTOM);
  return true;
}

// The access code: a mismatch starts over, a match advances; one key short of the end toggles the debug flag, the
// whole code also flips the send-suppression switch.
void stepDebugSequence(int32_t c) {
  const auto& sequence = InputSettings::debugKeySequence();
  const int32_t length = static_cast<int32_t>(sequence.size());
  int32_t position = InputSettings::debugKeyPosition.load();
  // The range test comes first, so the index stays valid and an empty sequence never matches.
  if (position < 0 || position >= length || sequence[static_cast<size_t>(position)] != c) {
    InputSettings::debugKeyPosition = 0;
    return;
  }
  position++;
  InputSettings::debugKeyPosition = position;
  // With a sequence of five keys the fourth flips the debug flag and the fifth flips the switch; a
  // wrong fifth key does not undo the fourth.
  if (position == length - 1) {
    const bool on = !InputSettings::debugMode.load();
    InputSettings::debugMode = on;
    core::GlobalVars::setInt(std::string_view("varDebugModel"), on ? 1 : 0);
  }
  if (position >= length) {
    InputSettings::debugKeyPosition = 0;
    // Copied under the lock but called outside it, so a toggle that itself calls
    // setSendSuppressionToggle does not deadlock.
    InputState::SendSuppressionToggle toggle;
    {
      std::lock_guard lock(hooks().mutex);
      toggle = hooks().toggle;
    }
    if (toggle) {
      const bool suppressed = toggle();
      Log::out().println(std::string("[qxn] chan gui tin: ") + (suppressed ? "bat" : "tat"));
    }
  }
}

}  // namespace

// The sign is ignored, so -1 and 1 both give slot 0. No code has a slot both here and in keySlot.
int32_t InputState::directionSlot(int32_t code) {
  switch (magnitude(code)) {
    case 1:
    case 38: return 0;
    case 2:
    case 40: return 1;
    case 3:
    case 37: return 2;
    case 4:
    case 39: return 3;
    default: return -1;
  }
}

int32_t InputState::keySlot(int32_t code) {
  const int32_t c = magnitude(code);
  // The digits take slots 11 to 20: '5' is code 53 and gives 16.
  if (c >= 48 && c <= 57) return 11 + (c - 48);
  switch (c) {
    case 5: return 4;
    case 6: return 9;
    case 7: return 10;
    case 35: return 21;
    case 42: return 22;
    default: return -1;
  }
}

void InputState::keyDown(int32_t code) {
  try {
    const int32_t d = directionSlot(code), k = keySlot(code);
    if (d >= 0) liveKeys.fetch_or(bothBits(d));
    if (k >= 0) liveKeys.fetch_or(bothBits(k));
    // Runs for codes without a slot too. If it throws, the key bits set above remain.
    stepDebugSequence(magnitude(code));
  } catch (...) {
    Log::err().println("[qxn] phim " + std::to_string(code) + " loi: " + errorText(std::current_exception()));
  }
}

void InputState::keyUp(int32_t code) {
  try {
    const int32_t d = directionSlot(code), k = keySlot(code);
    // The pressed bit stays, so a key that goes down and up between two rolls is still seen for
    // one tick.
    if (d >= 0) liveKeys.fetch_and(~heldBit(d));
    if (k >= 0) liveKeys.fetch_and(~heldBit(k));
  } catch (...) {
    Log::err().println("[qxn] phim " + std::to_string(code) + " loi: " + errorText(std::current_exception()));
  }
}

// Without the held bit the slot shows in one tick only; a slot that was being held is let go as
// well.
void InputState::tapSlot(int32_t slot) {
  if (slot < 0) return;
  liveKeys.fetch_or(pressedBit(slot));
  liveKeys.fetch_and(~heldBit(slot));
}

void InputState::pressSlot(int32_t slot) {
  if (isDirection(slot)) {
    updateJoystick();
    const int32_t diagonal = joystickDiagonal(slot);
    // A touch up and to the left with slot 0 gives diagonal 2, so 1 and 3 are cleared and 0 and 2
    // set. Clearing tickKeys too stops the old direction within the current tick.
    uint64_t others = 0;
    for (int32_t s = 0; s <= 3; s++)
      if (s != slot && s != diagonal) others |= bothBits(s);
    liveKeys.fetch_and(~others);
    tickKeys.fetch_and(~others);
    if (diagonal >= 0) liveKeys.fetch_or(bothBits(diagonal));
  }
  if (slot >= 0) liveKeys.fetch_or(bothBits(slot));
}

void InputState::releaseSlot(int32_t slot) {
  if (slot < 0) return;
  liveKeys.fetch_and(~heldBit(slot));
  // joystickEngaged stays set, so a later updateJoystick can turn the stick active again.
  if (isDirection(slot)) joystickActive = false;
}

// True for a pressed or a held slot. Once consumed, a held key stops reporting until it is pressed
// again.
bool InputState::isPressed(int32_t slot, bool consume) {
  const uint64_t mask = bothBits(slot);
  if ((tickKeys.load() & mask) == 0) return false;
  if (consume) {
    // only the held bit: a press that came after this tick's copy belongs to the next tick
    liveKeys.fetch_and(~heldBit(slot));
    tickKeys.fetch_and(~mask);
  }
  return true;
}

// Earlier slots take priority, and only the one returned is consumed.
int32_t InputState::firstPressed(std::span<const int32_t> slots, bool consume) {
  for (int32_t slot : slots)
    if (isPressed(slot, consume)) return slot;
  return -1;
}

bool InputState::anyKey() { return tickKeys.load() != 0; }

void InputState::clear() {
  liveKeys.fetch_and(0);
  tickKeys.fetch_and(0);
  joystickActive = false;
  joystickEngaged = false;
}

void InputState::updateJoystick() {
  int64_t dx = 0, dy = 0;
  if (!touchOffset(dx, dy)) return;
  const int64_t d2 = dx * dx + dy * dy;
  // An offset of (30, -40) inside this ring has length 50 and gives the direction (0.6, -0.8).
  if (d2 >= JOYSTICK_DEAD_SQUARED && d2 <= JOYSTICK_OUTER_SQUARED) {
    const double length = std::sqrt(static_cast<double>(d2));
    joystickDirX = static_cast<double>(dx) / length;
    joystickDirY = static_cast<double>(dy) / length;
    joystickActive = true;
    const int32_t pointer = currentPointer.load();
    joystickEngaged = pointer >= 0;
    joystickPointer = pointer;
  } else if (joystickEngaged.load()) {
    joystickActive = true;
  }
}

int32_t InputState::joystickDiagonal(int32_t slot) {
  int64_t dx = 0, dy = 0;
  if (!touchOffset(dx, dy)) return -1;
  if (dx * dx + dy * dy > JOYSTICK_OUTER_SQUARED) return -1;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  // Both axes must be large enough relative to each other, or the touch counts as a straight
  // direction. The test is multiplied out to avoid dividing by zero.
  if (1000 * ax < DIAGONAL_RATIO_PER_MILLE * ay || 1000 * ay < DIAGONAL_RATIO_PER_MILLE * ax) return -1;
  if (slot == 0 || slot == 1) return dx < 0 ? 2 : 3;
  if (slot == 2 || slot == 3) return dy < 0 ? 0 : 1;
  return -1;
}

void InputState::roll() {
  // one read-modify-write: a press arriving now lands either in this tick's copy or stays for the next
  const uint64_t old = liveKeys.fetch_and(~kPressedBits);
  tickKeys.store(old);
}

void InputState::setSendSuppressionToggle(SendSuppressionToggle toggle) {
  std::lock_guard lock(hooks().mutex);
  hooks().toggle = std::move(toggle);
}

void InputState::resetForTests() {
  liveKeys = 0;
  tickKeys = 0;
  joystickActive = false;
  joystickDirX = 0;
  joystickDirY = 0;
  joystickEngaged = false;
  joystickPointer = -1;
  currentPointer = -1;
  // Back to no touch, so touchOffset returns false.
  InputSettings::pointerX = -1;
  InputSettings::pointerY = -1;
  InputSettings::debugKeyPosition = 0;
  InputSettings::debugMode = false;
  setSendSuppressionToggle(nullptr);
}

}  // namespace qxn::midp
