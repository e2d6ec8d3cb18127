#pragma once
// The debugging variant of the VM: the same files and instructions, run by the same interpreter loop with hooks
// that stop for a debugger (breakpoints, stepping), report function entries and exits, check the stack height on
// every return, catch double frees, record where each heap slot was allocated and count instructions.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "script/debug_link.h"
#include "script/script_vm.h"

namespace qxn::script {

class DebugScriptVM;

// The debugging VM's interpreter hooks.
struct DebugHooks {
  static constexpr bool kDebug = true;
  static constexpr bool kCatchNativeErrors = false;  // a failing native ends the run
  DebugScriptVM& vm;
  void beforeInstruction();
  void entered();
  void leaving(bool valueReturn, int32_t descriptor);
};

class DebugScriptVM : public ScriptVM {
 public:
  struct Breakpoint {
    int32_t ref = 0;  // module << 12 | function
    int32_t start = 0, end = 0;  // absolute code offsets, end exclusive
    bool operator==(const Breakpoint&) const = default;
  };
  // {function reference, offset in the function}, innermost first
  using CallStack = std::vector<std::pair<int32_t, int32_t>>;
  enum StepMode : int32_t { kRun = 0, kStep = 1, kStepOver = 2, kStepOut = 3 };
  enum StopReason : int32_t { kStopStep = 3, kStopTarget = 4, kStopError = 7 };

  explicit DebugScriptVM(std::shared_ptr<ScriptOwner> owner = nullptr);
  ~DebugScriptVM() override;

  // Loads the program, then tries to open the debugger link and hand it both files; a link failure leaves the
  // VM without a debugger (a program that does not load fails the call).
  void attachDebugger(std::span<const uint8_t> file, std::span<const uint8_t> debugFile);

  void run(bool unchecked) override { runChecked(unchecked); }
  void runChecked(bool unchecked);
  void execute(int32_t ref, std::span<const int32_t> args = {}) override;
  void continueSuspended() override;
  int32_t allocSlot() override;
  void freeSlot(int32_t slot) override;
  void release() override;

  // Stop event and wait for the debugger's continue; returns at once without a link.
  void reportStop(int32_t reason);
  CallStack callStack() const;

  // Process-wide: instructions since the last query, " (", the peak, ")".
  static std::string instructionRateText();
  static int32_t liveAllocations() { return liveAllocations_.load(); }

  int32_t stepMode() const { return stepMode_.load(); }
  void setStepMode(int32_t mode);
  void addBreakpoint(const Breakpoint& b);
  void removeBreakpoint(const Breakpoint& b);
  std::shared_ptr<const std::vector<Breakpoint>> breakpoints() const;
  int32_t eventCount() const { return eventCount_.load(std::memory_order_relaxed); }
  // The call stack recorded at the allocation of a heap slot, if any.
  std::optional<CallStack> allocationSite(int32_t slot) const;
  bool isLinked() const;
  // The debugger thread's body: serves commands until the link closes.
  void debuggerLoop();

 protected:
  void onExecuteError(const std::exception& e) override;

 private:
  friend struct DebugHooks;
  void beforeInstruction();
  void functionEvent(bool entry, int32_t ref);
  // After an error: the current function starts again with its locals cleared.
  void rewindFunction();
  // The descriptor (argc << 16 | locals) and start of function f of module m, or false.
  bool functionInfo(int32_t m, int32_t f, int32_t& descriptor, int32_t& start) const;

  std::shared_ptr<DebugLink> currentLink() const;
  void disconnect();
  void stopDebuggerThread();
  void serve(DebugLink& link, int32_t type);
  // Runs a command that reads or changes the machine: on the stopped script thread when it is stopped, else
  // under the monitor once the script's call has ended.
  void withMonitor(std::function<void()> task);
  // The function's start for a debugger reference, or false.
  bool functionStart(int32_t ref, int32_t& start) const;
  void writeStack(DebugLink& link, int32_t type, const CallStack& stack);
  void writeDump(DebugLink& link);

  mutable std::mutex linkMutex_;
  std::shared_ptr<DebugLink> link_;
  std::thread debugger_;
  // a stop: the stopped flag, the debugger's continue and the commands the stopped thread serves
  struct Task {
    std::function<void()> run;
    bool done = false;
  };
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopped_ = false, continued_ = false;
  std::deque<std::shared_ptr<Task>> tasks_;

  // an immutable list, swapped whole under its own small lock (not the monitor: the script holds that)
  mutable std::mutex breakpointsMutex_;
  std::shared_ptr<const std::vector<Breakpoint>> breakpoints_;
  std::atomic<bool> anyBreakpoint_{false};
  std::atomic<int32_t> stepMode_{kStep};
  int32_t stepMod_ = 0, stepFn_ = 0, stepFp_ = 0;  // the step frame
  std::atomic<int32_t> eventCount_{0};
  int32_t rateCount_ = 0;
  std::map<int32_t, CallStack> allocationSites_;  // under the monitor

  static inline std::atomic<int64_t> rateCounter_{0};
  static inline std::atomic<int64_t> peakRate_{0};
  static inline std::atomic<int64_t> peakMillis_{0};
  static inline std::atomic<int32_t> liveAllocations_{0};
};

}  // namespace qxn::script
