#pragma once
// What the mixed screen natives keep for the whole process.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "script/object.h"

namespace qxn::natives {

// A 64-bit integer as scripts hold one (0x5703 makes it, 0x5704 splits it).
class BoxedLong : public script::HostObject {
 public:
  explicit BoxedLong(int64_t v) : value(v) {}
  std::string describe() const override { return "Long(" + std::to_string(value) + ")"; }
  const int64_t value;
};

// Two flags only scripts use (0x5724 sets, 0x5725 reads), numbered 0 and 1.
struct ScriptFlags {
  static inline std::array<std::atomic<bool>, 2> flags{};
  // Tests: both false again.
  static void resetForTests() {
    for (auto& f : flags) f = false;
  }
};

}  // namespace qxn::natives
