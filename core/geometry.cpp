/*
 * Computes rectangle relations, distances, roots, angles and directions on plain integers. The
 * only stored data besides the constant tables is the sine table, built once on first use. Most
 * edge sums go through the wrapping helpers, while intersectRect, distance and facingFromDelta
 * widen first so that far coordinates stay exact. Results of several numbers go into a caller's
 * span, whose length is checked through at, with IndexError when it is too short.
 */
#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "core/int32_ops.h"
#include "platform/errors.h"

namespace qxn::core {

namespace {

[[noreturn]] void outOfBounds(int64_t index, size_t length) {
  throw IndexError("Index " + std::to_string(index) + " out of bounds for length " + std::to_string(length));
}

template <class T>
T& at(std::span<T> s, size_t i) {
  if (i >= s.size()) outOfBounds(static_cast<int64_t>(i), s.size());
  return s[i];
}

int32_t component(const std::array<int32_t, 8>& table, int32_t comp, int32_t direction) {
  // Both parts are checked separately because a comp of 2 could still give an index inside the
  // table, but in the next direction's pair. Direction 2 with comp 0 reads element 4.
  if (comp < 0 || comp > 1) outOfBounds(comp, 2);
  if (direction < 0 || direction > 3) outOfBounds(direction, 4);
  return table[static_cast<size_t>(direction * 2 + comp)];
}

// Angle in degrees reduced to 0..359, any 64-bit angle.
int32_t sinOfReduced(int64_t angle) {
  int64_t i = angle % 360;
  // The remainder keeps the sign of the angle, so -30 becomes 330 here.
  if (i < 0) i += 360;
  const auto& t = Geometry::sineTable();
  // The table covers one quarter turn and the others are folded onto it: 150 reads t[30], 210
  // gives -t[30] = -5000 and 300 gives -t[60] = -8660.
  if (i <= 90) return t[i];
  if (i <= 180) return t[180 - i];
  if (i <= 270) return -t[i - 180];
  return -t[360 - i];
}

}  // namespace

const std::array<int32_t, 91>& Geometry::sineTable() {
  static const std::array<int32_t, 91> table = [] {
    std::array<int32_t, 91> t{};
    for (int i = 0; i <= 90; ++i) t[i] = static_cast<int32_t>(std::lround(10000.0 * std::sin(i * std::numbers::pi / 180.0)));
    return t;
  }();
  return table;
}

bool Geometry::rectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                            int32_t h2) {
  return x1 < wrapAdd(x2, w2) && x2 < wrapAdd(x1, w1) && y1 < wrapAdd(y2, h2) && y2 < wrapAdd(y1, h1);
}

bool Geometry::rectContainsRect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                                int32_t h2) {
  return x1 <= x2 && wrapAdd(x2, w2) <= wrapAdd(x1, w1) && y1 <= y2 && wrapAdd(y2, h2) <= wrapAdd(y1, h1);
}

bool Geometry::pointInRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py) {
  return x <= px && px <= wrapAdd(x, w) && y <= py && py <= wrapAdd(y, h);
}

void Geometry::intersectRect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                             int32_t h2, std::span<int32_t> out) {
  int32_t x = std::max(x1, x2), y = std::max(y1, y2);
  int64_t right = std::min(int64_t{x1} + w1, int64_t{x2} + w2);
  int64_t bottom = std::min(int64_t{y1} + h1, int64_t{y2} + h2);
  // Only the low side needs a clamp. The right edge is at most x1 + w1 and x2 + w2, and x is one
  // of x1 and x2, so right - x never exceeds that rectangle's width. For rectangles far apart the
  // difference can fall below the 32-bit range.
  auto clampLow = [](int64_t v) { return static_cast<int32_t>(std::max<int64_t>(v, INT32_MIN)); };
  at(out, 0) = x;
  at(out, 1) = y;
  at(out, 2) = clampLow(right - x);
  at(out, 3) = clampLow(bottom - y);
}

void Geometry::unionRect(std::span<int32_t> a, std::span<const int32_t> b) {
  // An empty b leaves a untouched, and an empty a below is replaced by b whole, so the position of
  // an empty rectangle never stretches the box.
  if (at(b, 2) == 0) return;
  if (at(a, 2) == 0) {
    for (size_t i = 0; i < 4; ++i) at(a, i) = at(b, i);
    return;
  }
  // These checked reads also prove that a has four elements, which the unchecked writes at the end
  // rely on.
  int32_t ax = at(a, 0), ay = at(a, 1), aw = at(a, 2), ah = at(a, 3);
  int32_t bx = at(b, 0), by = at(b, 1), bw = b[2], bh = at(b, 3);
  int32_t x = std::min(ax, bx), y = std::min(ay, by);
  int32_t right = std::max(wrapAdd(ax, aw), wrapAdd(bx, bw));
  int32_t bottom = std::max(wrapAdd(ay, ah), wrapAdd(by, bh));
  a[0] = x;
  a[1] = y;
  a[2] = wrapSub(right, x);
  a[3] = wrapSub(bottom, y);
}

int32_t Geometry::edgeGap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                          int32_t h2, int32_t side) {
  int32_t gap;
  switch (side) {
    case 0: gap = wrapSub(y1, wrapAdd(y2, h2)); break;
    case 1: gap = wrapSub(x1, wrapAdd(x2, w2)); break;
    case 2: gap = wrapSub(x2, wrapAdd(x1, w1)); break;
    case 3: gap = wrapSub(y2, wrapAdd(y1, h1)); break;
    default: return 0;
  }
  // A negative gap means the second rectangle overlaps that side or lies elsewhere. For side 2, x1
  // = 0, w1 = 10 and x2 = 25 give 15; x2 = 5 gives -5, hence 0.
  return gap < 0 ? 0 : gap;
}

namespace {
// Finds the root one binary digit at a time, without division. bit must start at a power of four
// no smaller than the highest one within n; a larger start only adds idle rounds. For n = 10 and
// bit = 4, the first round leaves n = 6 and root = 4, the second leaves n = 1 and root = 3, the
// answer.
template <class U>
U isqrtBits(U n, U bit) {
  U root = 0;
  while (bit != 0) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}
}  // namespace

int64_t Geometry::distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Deltas reach 2^32 - 1 and the sum of squares 2^65: wide arithmetic keeps far points exact.
  int64_t dx = int64_t{x2} - x1, dy = int64_t{y2} - y1;
  unsigned __int128 sum = static_cast<unsigned __int128>(dx * static_cast<__int128>(dx)) +
                          static_cast<unsigned __int128>(dy * static_cast<__int128>(dy));
  // 2^66 is a power of four above the largest possible sum. The root stays below 2^33, so the
  // narrowing loses nothing.
  return static_cast<int64_t>(isqrtBits<unsigned __int128>(sum, static_cast<unsigned __int128>(1) << 66));
}

int64_t Geometry::isqrt(int64_t n) {
  if (n <= 0) return 0;
  // 2^62 is the highest power of four a positive 64-bit signed value can contain.
  return static_cast<int64_t>(isqrtBits<uint64_t>(static_cast<uint64_t>(n), uint64_t{1} << 62));
}

int32_t Geometry::gcd(int32_t a, int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  // 12 and 18 go through (18, 12) and (12, 6) to 6. Negative arguments are not made positive
  // first, so the result can be negative: 4 and -6 give -2.
  int32_t x = std::max(a, b), y = std::min(a, b);
  while (y != 0) {
    int32_t r = checkedRem(x, y);
    x = y;
    y = r;
  }
  return x;
}

int32_t Geometry::sinDeg(int32_t angle) { return sinOfReduced(angle); }

// Uses cos(a) = sin(90 - a), so 120 becomes -30 and gives -5000. The 64-bit subtraction keeps 90
// minus the smallest angle from overflowing.
int32_t Geometry::cosDeg(int32_t angle) { return sinOfReduced(90 - int64_t{angle}); }

int32_t Geometry::tableComponentA(int32_t comp, int32_t direction, int32_t factor) {
  return wrapMul(component(kDirectionVectors, comp, direction), factor);
}

int32_t Geometry::tableComponentB(int32_t comp, int32_t direction, int32_t factor) {
  return wrapMul(component(kReverseDirectionVectors, comp, direction), factor);
}

int32_t Geometry::directionAxis(int32_t comp, int32_t direction, int32_t flag) {
  if (comp < 0 || comp > 1) outOfBounds(comp, 2);
  if (direction < 0 || direction > 3) outOfBounds(direction, 4);
  // Each direction owns four entries, two per vector: direction 1, flag 1 and comp 0 read element
  // 6, which is -1.
  return kDirectionAxisPairs[static_cast<size_t>(direction * 4 + (flag & 1) * 2 + comp)];
}

void Geometry::facingFromDelta(int32_t defaultFacing, int32_t defaultQuadrant, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, std::span<int32_t> out) {
  // Writing the defaults first checks the span before any early return and makes the plain writes
  // at the end valid.
  at(out, 0) = defaultFacing;
  at(out, 1) = defaultQuadrant;
  int64_t dx = int64_t{x1} - x0, dy = int64_t{y1} - y0;
  if (dx == 0 && dy == 0) return;
  int32_t facing, quadrant;
  // The longer axis decides the facing, and a tie goes to the horizontal one: (3, -3) gives facing
  // 1 and quadrant 0, while (-2, 5) gives facing 0 and quadrant 3. A zero dx counts as right and a
  // zero dy as down when the quadrant is chosen.
  if ((dx < 0 ? -dx : dx) < (dy < 0 ? -dy : dy)) {
    if (dy < 0) facing = 3, quadrant = dx >= 0 ? 0 : 1;
    else facing = 0, quadrant = dx >= 0 ? 2 : 3;
  } else {
    if (dx < 0) facing = 2, quadrant = dy < 0 ? 1 : 3;
    else facing = 1, quadrant = dy < 0 ? 0 : 2;
  }
  out[0] = facing;
  out[1] = quadrant;
}

}  // namespace qxn::core
