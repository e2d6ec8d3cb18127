// The script integer helpers: every row is a value a script can hand a native; under UBSan none may be undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/int32_ops.h"

namespace qxn::core {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// The count is masked with 31 before shifting: 33 becomes 1, so 1 turns into 2; -1 becomes 31, so
// 3 loses its upper bit and leaves kMin; -26 becomes 6, so 0x40 turns into 1.
TEST(Int32Ops, ShiftsTakeTheLowFiveBitsOfTheCount) {
  struct Row {
    int32_t (*op)(int32_t, int32_t);
    int32_t a, n, want;
  };
  const Row rows[] = {
      {shl, 1, 33, 2},         {shl, 1, 31, kMin},      {shl, -1, 32, -1},      {shl, 3, -1, kMin},
      {shr, -1, 28, -1},       {shr, kMin, 31, -1},     {shr, -8, 1, -4},       {shr, 16, 36, 1},
      {shr, 5, 0, 5},          {ushr, -1, 28, 15},      {ushr, kMin, 31, 1},    {ushr, -1, 32, -1},
      {ushr, -1, 0, -1},       {ushr, 0x40, -26, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.op(r.a, r.n), r.want) << r.a << " by " << r.n;
}

TEST(Int32Ops, DivisionWrapsAndRefusesZero) {
  // The true quotient is 2147483648, one above kMax, and plain C++ division leaves that case
  // undefined, so the helper has to treat a divisor of -1 apart.
  EXPECT_EQ(checkedDiv(kMin, -1), kMin);
  EXPECT_EQ(checkedRem(kMin, -1), 0);
  EXPECT_EQ(checkedDiv(-7, 2), -3);
  EXPECT_EQ(checkedRem(-7, 2), -1);
  EXPECT_THROW(checkedDiv(1, 0), ArithmeticError);
  EXPECT_THROW(checkedRem(kMin, 0), ArithmeticError);
  EXPECT_EQ(wrapAbs(kMin), kMin);
  EXPECT_EQ(wrapAbs(-5), 5);
  EXPECT_EQ(wrapAdd(kMax, 1), kMin);
  EXPECT_EQ(wrapMul(kMin, -1), kMin);
}

TEST(Int32Ops, DoublesTruncateAndSaturate) {
  struct Row {
    double v;
    int32_t want;
  };
  // Both fractional rows at the limits are in range once truncated, NaN has no nearest value and
  // gives 0, and the infinity saturates like 1e20.
  const Row rows[] = {
      {std::nan(""), 0}, {1e20, kMax},   {-1e20, kMin},  {-2.7, -2},
      {2.7, 2},          {2147483647.5, kMax}, {-2147483648.9, kMin}, {std::numeric_limits<double>::infinity(), kMax},
      {-0.5, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(toInt(r.v), r.want) << r.v;
}

TEST(Int32Ops, NarrowingKeepsTheLowBitsSigned) {
  // 40000 does not fit 16 signed bits and comes back as 40000 - 65536 = -25536.
  EXPECT_EQ(toInt16(40000), -25536);
  EXPECT_EQ(toInt16(-32769), 32767);
  EXPECT_EQ(toInt16(0x12345678), 0x5678);
  // Same rule with 256: 200 - 256 = -56, and -129 + 256 = 127.
  EXPECT_EQ(toInt8(200), -56);
  EXPECT_EQ(toInt8(-129), 127);
  EXPECT_EQ(lowInt(int64_t{1} << 32 | 5), 5);
  EXPECT_EQ(lowInt(int64_t{0x80000000}), kMin);
  EXPECT_EQ(lowInt(-1), -1);
}

}  // namespace
}  // namespace qxn::core
