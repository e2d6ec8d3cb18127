/*
 * Checks the integer geometry helpers: scaled sine and cosine, square root and distance, divisor,
 * rectangles, direction tables and facing. Rectangles are passed as x, y, width, height, and
 * several helpers write their result into a caller's vector, which must be long enough or
 * IndexError is thrown. Many cases sit at the 32-bit limits, where sums or differences of
 * coordinates no longer fit.
 */
#include "core/geometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "core/game_util.h"
#include "platform/errors.h"

using qxn::core::GameUtil;

TEST(Geometry, SineAndCosineInDegrees) {
  // Expected values are the sine times 10000, rounded to nearest: sin 1 is 0.01745, so 175.
  // INT_MAX is 127 modulo 360, hence 7986.
  struct Case {
    int32_t angle, sin;
  } cases[] = {{0, 0},     {1, 175},    {5, 872},     {6, 1045}, {90, 10000}, {179, 175},      {180, 0},
               {270, -10000}, {359, -175}, {360, 0}, {-1, -175}, {450, 10000}, {-90, -10000}, {INT_MAX, 7986},
               {INT_MIN, -7880}};
  for (const auto& c : cases) EXPECT_EQ(GameUtil::sinDeg(c.angle), c.sin) << c.angle;
  EXPECT_EQ(GameUtil::cosDeg(0), 10000);
  EXPECT_EQ(GameUtil::cosDeg(90), 0);
  EXPECT_EQ(GameUtil::cosDeg(180), -10000);
  EXPECT_EQ(GameUtil::cosDeg(INT_MIN), GameUtil::sinDeg(90 + 128));  // -2^31 = 232 (mod 360) degrees
  const auto& t = GameUtil::sineTable();
  EXPECT_EQ(t[2], 349);
  EXPECT_EQ(t[3], 523);
  EXPECT_EQ(t[89], 9998);
}

TEST(Geometry, IntegerSquareRootAndDistance) {
  EXPECT_EQ(GameUtil::isqrt(0), 0);
  EXPECT_EQ(GameUtil::isqrt(3), 1);
  EXPECT_EQ(GameUtil::isqrt(4), 2);
  EXPECT_EQ(GameUtil::isqrt(-9), 0);
  EXPECT_EQ(GameUtil::isqrt(INT64_MAX), 3037000499);
  EXPECT_EQ(GameUtil::isqrt(3037000499LL * 3037000499LL), 3037000499);
  // A bare double square root rounds this up to 3037000499, so the result needs an integer
  // correction to be a true floor.
  EXPECT_EQ(GameUtil::isqrt(3037000499LL * 3037000499LL - 1), 3037000498);
  EXPECT_EQ(GameUtil::distance(0, 0, 3, 4), 5);
  // past 46340 pixels the squares no longer fit 32 bits; the distance stays exact
  EXPECT_EQ(GameUtil::distance(0, 0, 46341, 0), 46341);
  EXPECT_EQ(GameUtil::distance(-30000, -40000, 30000, 40000), 100000);
  // Each delta is 4294967295, so the sum of squares passes even 2^64, and the result, 6074000998,
  // does not fit 32 bits.
  EXPECT_EQ(GameUtil::distance(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
            static_cast<int64_t>(std::floor(std::sqrt(2.0) * 4294967295.0)));
}

TEST(Geometry, GreatestCommonDivisor) {
  EXPECT_EQ(GameUtil::gcd(0, 7), 7);
  EXPECT_EQ(GameUtil::gcd(7, 0), 7);
  EXPECT_EQ(GameUtil::gcd(12, 18), 6);
  EXPECT_EQ(GameUtil::gcd(18, 12), 6);
  // The sign is whatever Euclid's truncating remainders leave: (-4, 6), (6, -4), (-4, 2), then 2.
  // The result is not made positive, as the next cases show.
  EXPECT_EQ(GameUtil::gcd(-4, 6), 2);
  // INT_MIN % -1 is undefined in C++ because the quotient overflows, so this pair cannot go
  // through a plain remainder.
  EXPECT_EQ(GameUtil::gcd(INT_MIN, -1), -1);
  EXPECT_EQ(GameUtil::gcd(-1, INT_MIN), -1);
  EXPECT_EQ(GameUtil::gcd(INT_MIN, INT_MIN), INT_MIN);
}

TEST(Geometry, RectangleTests) {
  EXPECT_FALSE(GameUtil::rectsOverlap(0, 0, 10, 10, 10, 0, 10, 10));
  EXPECT_TRUE(GameUtil::rectsOverlap(0, 0, 10, 10, 9, 9, 10, 10));
  EXPECT_TRUE(GameUtil::pointInRect(0, 0, 10, 10, 10, 10));
  EXPECT_FALSE(GameUtil::pointInRect(0, 0, 10, 10, 11, 10));
  EXPECT_TRUE(GameUtil::rectContainsRect(0, 0, 10, 10, 2, 2, 8, 8));
  EXPECT_FALSE(GameUtil::rectContainsRect(0, 0, 10, 10, 2, 2, 9, 8));
  // The last argument picks the side of the first rectangle on which the second is sought: 0
  // smaller y, 1 smaller x, 2 larger x, 3 larger y. Here the gap is 100 - 50; a rectangle on the
  // wrong side, or an unknown side, gives 0.
  EXPECT_EQ(GameUtil::edgeGap(0, 100, 10, 10, 0, 0, 10, 50, 0), 50);
  EXPECT_EQ(GameUtil::edgeGap(0, 100, 10, 10, 0, 0, 10, 50, 3), 0);
  EXPECT_EQ(GameUtil::edgeGap(0, 0, 10, 10, 30, 0, 5, 5, 2), 20);
  EXPECT_EQ(GameUtil::edgeGap(50, 0, 10, 10, 30, 0, 5, 5, 1), 15);
  EXPECT_EQ(GameUtil::edgeGap(0, 0, 10, 10, 0, 30, 5, 5, 3), 20);
  EXPECT_EQ(GameUtil::edgeGap(0, 0, 10, 10, 0, 30, 5, 5, 9), 0);
  // sums past the 32-bit range wrap instead of being undefined
  EXPECT_FALSE(GameUtil::rectsOverlap(INT_MAX, 0, 10, 10, 0, 0, 10, 10));
}

TEST(Geometry, IntersectAndUnion) {
  std::vector<int32_t> out(4);
  GameUtil::intersectRect(0, 0, 10, 10, 20, 20, 5, 5, out);
  // Disjoint rectangles are not reported as such: the right edge 10 minus the left edge 20 leaves
  // -10, so callers must check the size.
  EXPECT_EQ(out, (std::vector<int32_t>{20, 20, -10, -10}));
  GameUtil::intersectRect(0, 0, 10, 10, 5, 2, 10, 3, out);
  EXPECT_EQ(out, (std::vector<int32_t>{5, 2, 5, 3}));
  GameUtil::intersectRect(INT_MAX, 0, INT_MAX, 1, INT_MIN, 0, 1, 1, out);
  // The true width, -4294967294, is clamped; wrapped to 32 bits it would be 2 and look like an
  // overlap.
  EXPECT_EQ(out[2], INT_MIN);

  // Zero width alone makes a rectangle empty, whatever its height, so the union is just b.
  std::vector<int32_t> a{0, 0, 0, 5}, b{3, 4, 2, 2};
  GameUtil::unionRect(a, b);
  EXPECT_EQ(a, (std::vector<int32_t>{3, 4, 2, 2}));
  std::vector<int32_t> c{0, 0, 10, 10}, d{5, -5, 10, 10}, e{1, 1, 0, 9};
  GameUtil::unionRect(c, d);
  EXPECT_EQ(c, (std::vector<int32_t>{0, -5, 15, 15}));
  GameUtil::unionRect(c, e);
  EXPECT_EQ(c, (std::vector<int32_t>{0, -5, 15, 15}));

  std::vector<int32_t> shortOut(2, 7);
  EXPECT_THROW(GameUtil::intersectRect(0, 0, 1, 1, 0, 0, 1, 1, shortOut), qxn::IndexError);
  EXPECT_EQ(shortOut, (std::vector<int32_t>{0, 0}));  // written before the failing index
  std::vector<int32_t> three{1, 1, 1};
  EXPECT_THROW(GameUtil::unionRect(c, three), qxn::IndexError);
}

TEST(Geometry, DirectionTables) {
  EXPECT_EQ(GameUtil::tableComponentA(0, 1, 5), 5);
  EXPECT_EQ(GameUtil::tableComponentA(1, 0, 3), 3);
  EXPECT_EQ(GameUtil::tableComponentA(1, 3, 3), -3);
  EXPECT_EQ(GameUtil::tableComponentB(0, 1, 5), -5);
  EXPECT_EQ(GameUtil::tableComponentB(1, 3, 2), 2);
  EXPECT_EQ(GameUtil::directionAxis(1, 0, 0), 1);
  EXPECT_EQ(GameUtil::directionAxis(1, 0, 1), -1);
  EXPECT_EQ(GameUtil::directionAxis(0, 2, 3), 1);
  for (auto [c, d] : {std::pair{2, 0}, {-1, 0}, {0, 4}, {0, -1}}) {
    EXPECT_THROW(GameUtil::tableComponentA(c, d, 1), qxn::IndexError);
    EXPECT_THROW(GameUtil::directionAxis(c, d, 0), qxn::IndexError);
  }
  EXPECT_EQ(GameUtil::kGridPoints[18], 60);
  EXPECT_EQ(GameUtil::kGridPoints[49], 80);
}

TEST(Geometry, FacingFromDelta) {
  // Facing is 0 for +y, 1 for +x, 2 for -x and 3 for -y along the longer delta, a tie going to x.
  // Quadrant adds 1 for negative x and 2 for y not negative, so (-1, 5) gives 0 and 3. With no
  // movement the first two arguments, 7 and 8, come back.
  struct Case {
    int32_t x1, y1, facing, quadrant;
  } cases[] = {{5, 5, 1, 2}, {0, 0, 7, 8}, {1, -5, 3, 0}, {-1, -5, 3, 1}, {1, 5, 0, 2}, {-1, 5, 0, 3},
               {-5, -1, 2, 1}, {-5, 1, 2, 3}, {5, -1, 1, 0}, {5, 0, 1, 2}};
  for (const auto& c : cases) {
    std::vector<int32_t> out(2);
    GameUtil::facingFromDelta(7, 8, 0, 0, c.x1, c.y1, out);
    EXPECT_EQ(out, (std::vector<int32_t>{c.facing, c.quadrant})) << c.x1 << "," << c.y1;
  }
  std::vector<int32_t> one(1);
  EXPECT_THROW(GameUtil::facingFromDelta(0, 0, 0, 0, 1, 1, one), qxn::IndexError);
  std::vector<int32_t> out(2);
  // In 32 bits the x delta would wrap to -1 and turn the facing to 2.
  GameUtil::facingFromDelta(0, 0, INT_MIN, 0, INT_MAX, 1, out);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2}));
}
