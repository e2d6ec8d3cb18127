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

// Shifts take the low 5 bits of the count, as the game's integers do.
constexpr int32_t shl(int32_t a, int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(a) << (n & 31)); }
// Arithmetic (sign-filling) right shift.
constexpr int32_t shr(int32_t a, int32_t n) {
  const uint32_t u = static_cast<uint32_t>(a), s = static_cast<uint32_t>(n & 31);
  const uint32_t fill = a < 0 && s != 0 ? ~(~0u >> s) : 0u;
  return static_cast<int32_t>((u >> s) | fill);
}
// Logical (zero-filling) right shift.
constexpr int32_t ushr(int32_t a, int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(a) >> (n & 31)); }
// |a|; INT_MIN stays INT_MIN.
constexpr int32_t wrapAbs(int32_t a) { return a < 0 ? wrapNeg(a) : a; }
// Truncates toward zero; out-of-range values saturate, NaN gives 0.
constexpr int32_t toInt(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
// Narrowing that keeps the low bits, sign-extended.
constexpr int32_t toInt16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
constexpr int32_t toInt8(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(v))); }
// The low 32 bits of a 64-bit value.
constexpr int32_t lowInt(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace qxn::core
