/*
 * Carries the fact that a login screen was up from one event to the next and judges whether a
 * reset must wait. noteScreen sets a flag, noteMessageOpened moves it into a second one, and
 * messageDelay uses that up, so the calls have to come in this order. shouldHold reads neither
 * flag and works from its arguments alone.
 */
#include "game/reset_hold_guard.h"

namespace qxn::game {

namespace {
constexpr std::u16string_view kMessageBox = u"ui_message";
}

bool ResetHoldGuard::isLoginScreen(const std::optional<std::u16string>& name) {
  if (!name) return false;
  return *name == u"ui_mainmenu" || *name == u"ui_role_list" || *name == u"ui_create_role";
}

void ResetHoldGuard::noteScreen(const std::optional<std::u16string>& name) { loginScreenShown = isLoginScreen(name); }

void ResetHoldGuard::noteMessageOpened(std::u16string_view name) {
  if (name != kMessageBox) return;
  // The flag moves instead of being copied, so a second box without a new screen in between counts
  // as ordinary.
  messageOverLogin = loginScreenShown;
  loginScreenShown = false;
}

int32_t ResetHoldGuard::messageDelay(std::u16string_view name, int32_t delay) {
  if (name != kMessageBox) return delay;
  const bool f = messageOverLogin;
  messageOverLogin = false;
  return adjustDelay(f, delay);
}

int32_t ResetHoldGuard::adjustDelay(bool flag, int32_t delay) { return flag && delay == 3000 ? 6000 : delay; }

void ResetHoldGuard::clear() {
  loginScreenShown = false;
  messageOverLogin = false;
}

bool ResetHoldGuard::shouldHold(int32_t type, const std::optional<std::u16string>& requester,
                                int64_t messageOpenedAt, bool messageOpenNow, bool messageSeen, int64_t now) {
  if (type == 3 || !isLoginScreen(requester) || messageOpenedAt <= 0) return false;
  // In 64 bits: a wall clock far from the opening time cannot wrap into the window.
  const int64_t since = now - messageOpenedAt;
  // Holds at 5999 ms after the opening, no longer at 6000.
  if (since < 0 || since >= HOLD_MS) return false;
  return !(messageSeen && !messageOpenNow);
}

}  // namespace qxn::game
