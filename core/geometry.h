#pragma once
// Integer geometry of the widgets, the scene, the units and the script natives: rectangle tests, distances, an
// integer square root, sine and cosine in degrees from a table, and the direction tables of the unit views.
// Rectangles are (x, y, w, h); coordinates grow right and down. Sums of coordinates wrap like the game's 32-bit
// integers except where a function says otherwise.
#include <array>
#include <cstdint>
#include <span>

namespace qxn::core {

class Geometry {
 public:
  // Directions (facings): 0 down, 1 right, 2 left, 3 up; (x, y) pairs per direction.
  static constexpr std::array<int32_t, 8> kDirectionVectors{0, 1, 1, 0, -1, 0, 0, -1};
  static constexpr std::array<int32_t, 8> kReverseDirectionVectors{0, -1, -1, 0, 1, 0, 0, 1};
  // Per direction: its vector, then the opposite one.
  static constexpr std::array<int32_t, 16> kDirectionAxisPairs{0, 1, 0, -1, 1, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, 1};
  // Diagonal quadrants: 0 up-right, 1 up-left, 2 down-right, 3 down-left.
  static constexpr std::array<int32_t, 8> kDiagonalVectors{1, -1, -1, -1, 1, 1, -1, 1};
  static constexpr std::array<int32_t, 8> kSecondDiagonalVectors{-1, -1, -1, 1, 1, -1, 1, 1};
  // 25 (x, y) points of a 5 x 5 grid of spacing 20, ring by ring from the top-left corner.
  static constexpr std::array<int32_t, 50> kGridPoints{
      0,  0,  20, 0,  40, 0,  0,  20, 20, 20, 40, 20, 0,  40, 20, 40, 40, 40, 60, 0,  60, 20, 60,
      40, 0,  60, 20, 60, 40, 60, 60, 60, 80, 0,  80, 20, 80, 40, 80, 60, 0,  80, 20, 80, 40, 80,
      60, 80, 80, 80};
  // round(10000 x sin(i degrees)) for i = 0..90.
  static const std::array<int32_t, 91>& sineTable();

  // Touching edges do not overlap.
  static bool rectsOverlap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                           int32_t h2);
  static bool rectContainsRect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                               int32_t h2);
  // Both edges included.
  static bool pointInRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py);
  // Writes {x, y, w, h} of the intersection (edges summed in 64 bits); w or h <= 0 when the rectangles do not meet.
  static void intersectRect(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                            int32_t h2, std::span<int32_t> out);
  // Grows a to the bounding box of a and b; a rectangle of width 0 counts as empty.
  static void unionRect(std::span<int32_t> a, std::span<const int32_t> b);
  // Free distance from the first rectangle to the second on one side of the first (0 above, 1 left, 2 right,
  // 3 below), never below 0; 0 for any other side.
  static int32_t edgeGap(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                         int32_t h2, int32_t side);
  // Exact floor of the Euclidean distance for any two points.
  static int64_t distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // Floor of the square root; 0 for n <= 0.
  static int64_t isqrt(int64_t n);
  // b when a is 0, a when b is 0, else Euclid from the larger argument (remainders take the dividend's sign).
  static int32_t gcd(int32_t a, int32_t b);
  // Sine and cosine x 10000 of an angle in degrees.
  static int32_t sinDeg(int32_t angle);
  static int32_t cosDeg(int32_t angle);
  // Component (0 x, 1 y) of the direction's vector (A) or of its reverse (B), times factor.
  static int32_t tableComponentA(int32_t component, int32_t direction, int32_t factor);
  static int32_t tableComponentB(int32_t component, int32_t direction, int32_t factor);
  // Component of the direction's vector when bit 0 of flag is 0, of the opposite vector when it is 1.
  static int32_t directionAxis(int32_t component, int32_t direction, int32_t flag);
  // Writes the facing and the quadrant of the move from (x0, y0) to (x1, y1) into out[0] and out[1]; no move keeps
  // the defaults.
  static void facingFromDelta(int32_t defaultFacing, int32_t defaultQuadrant, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, std::span<int32_t> out);
};

}  // namespace qxn::core
