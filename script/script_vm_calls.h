// Stand-in for the script VM's host-call surface until the VM is wired in: the calls the game screen makes.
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
