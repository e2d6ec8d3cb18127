#pragma once
// Holds back a reset that a login screen asks for while its message box is still up, so that the player can read
// the message: at most 6 s after the box opened, and only until the box, once seen, is closed. It also doubles the
// 3 s timer of a message box that a login screen opened. Game thread only (script natives and the loop).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qxn::game {

class ResetHoldGuard {
 public:
  static constexpr int64_t HOLD_MS = 6000;
  static inline bool loginScreenShown = false;
  static inline bool messageOverLogin = false;

  static bool isLoginScreen(const std::optional<std::u16string>& name);
  static void noteScreen(const std::optional<std::u16string>& name);
  static void noteMessageOpened(std::u16string_view name);
  static int32_t messageDelay(std::u16string_view name, int32_t delay);
  static int32_t adjustDelay(bool flag, int32_t delay);
  static void clear();
  static bool shouldHold(int32_t type, const std::optional<std::u16string>& requester, int64_t messageOpenedAt,
                         bool messageOpenNow, bool messageSeen, int64_t now);
};

}  // namespace qxn::game
