#pragma once
// The game's static utility class: the wall clock, packed pair keys, the shared random generator, string helpers,
// bundle resources, the device identifier and (inherited) the geometry functions. The byte codec, the inflater,
// the global variables and the record-store utilities are further groups with their own classes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "core/random48.h"

namespace qxn::core {

class GameUtil : public Geometry {
 public:
  // ms since 1970-01-01 UTC from the platform clock.
  static int64_t currentTimeMillis();

  // Two ints in one 64-bit key: a in bits 63..32, b in bits 31..0.
  static constexpr int64_t packPair(int32_t a, int32_t b) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b));
  }
  static constexpr int32_t pairHigh(int64_t key) { return static_cast<int32_t>(static_cast<uint64_t>(key) >> 32); }
  static constexpr int32_t pairLow(int64_t key) { return static_cast<int32_t>(static_cast<uint32_t>(key)); }

  // The shared generator, seeded with the wall clock when first used.
  static Random48& sharedRandom();
  // a when a >= b (no draw); else a value in [a, b) from one draw of the shared generator.
  static int32_t randomRange(int32_t a, int32_t b);

  // The pieces of s between occurrences of c, empty pieces kept.
  static std::vector<std::u16string> split(std::u16string_view s, char16_t c);
  static std::vector<std::u16string> splitLines(std::u16string_view s) { return split(s, u'\n'); }

  // The whole bundle resource "/" + name, or none (logged) when it is missing, unreadable or would lie outside
  // the bundle.
  static std::optional<std::vector<uint8_t>> loadResource(const std::string& name);

  // The device identifier from the process properties, or "".
  static std::string deviceImei();
};

// The game loop's repaint policy: every mask asks for a repaint.
class AlwaysTrue {
 public:
  AlwaysTrue() = delete;
  static constexpr bool test(int32_t /*mask*/) { return true; }
};

}  // namespace qxn::core
