// Stand-in for the script VM's diagnostic figures until the debugging VM is built: what the debug overlay and the
// paint's periodic line show.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace qxn::script {

class DebugScriptVM {
 public:
  // Calls of the first family of drawing natives since process start.
  static inline std::atomic<int32_t> drawNativeCalls{0};
  static std::string instructionRateText() { return "0 (0)"; }
  static int32_t liveAllocations() { return 0; }
};

}  // namespace qxn::script
