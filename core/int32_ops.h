#pragma once
// 32-bit game arithmetic that wraps like the game's integers and never hits undefined behaviour.
#include <cstdint>
#include <limits>

#include "platform/errors.h"

namespace qxn::core {

constexpr int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t wrapNeg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
// Quotient truncated toward zero; INT_MIN / -1 wraps to INT_MIN; ArithmeticError for a zero divisor.
inline int32_t checkedDiv(int32_t a, int32_t b) {
  if (b == 0) throw ArithmeticError("/ by zero");
  if (b == -1) return wrapNeg(a);
  return a / b;
}
// Remainder with the sign of the dividend; INT_MIN % -1 is 0; ArithmeticError for a zero divisor.
inline int32_t checkedRem(int32_t a, int32_t b) {
  if (b == 0) throw ArithmeticError("/ by zero");
  if (b == -1) return 0;
  return a % b;
}

}  // namespace qxn::core
