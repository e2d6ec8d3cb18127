// The host-call surface of a script VM that the game screen uses: ScriptVM, and the world's stand-in until the
// world runs a real one.
#pragma once
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace qxn::script {

class ScriptVMCalls {
 public:
  virtual ~ScriptVMCalls() = default;
  // Calls an exported function by name; 0 when it does not exist. Callers hold the monitor.
  virtual int32_t callByName(const std::u16string& name, std::span<const int32_t> args) = 0;
  // The VM's re-entrant monitor, held by every call into the VM.
  virtual std::recursive_mutex& monitor() = 0;
};

}  // namespace qxn::script
