#include "script/debug_script_vm.h"

#include "platform/clock.h"
#include "platform/log.h"

namespace qxn::script {

using platform::Log;

namespace {
constexpr int64_t kPeakMillis = 3000;
}

void DebugHooks::beforeInstruction() { vm.beforeInstruction(); }

void DebugHooks::entered() { vm.functionEvent(true, (vm.mod_ << 12) | vm.fn_); }

void DebugHooks::leaving(bool valueReturn, int32_t descriptor) {
  vm.functionEvent(false, (vm.mod_ << 12) | vm.fn_);
  if (vm.depth_ == 0) return;
  int64_t args = (descriptor >> 16) & 0xFFFF, locals = descriptor & 0xFFFF;
  int64_t expected = static_cast<int64_t>(vm.fp_) + args + locals + (valueReturn ? 4 : 3);
  if (vm.sp_ != expected) throw StateError("从函数返回时栈不为空，函数ID：" + std::to_string(vm.fn_));
}

DebugScriptVM::DebugScriptVM(std::shared_ptr<ScriptOwner> owner)
    : ScriptVM(std::move(owner)), breakpoints_(std::make_shared<const std::vector<Breakpoint>>()) {
  // one dispatch per instruction, so that every instruction passes the stop check
  setFusedDispatch(false);
}

DebugScriptVM::~DebugScriptVM() {
  // a VM dropped without release takes its slots out of the count all the same
  liveAllocations_ -= static_cast<int32_t>(allocationSites_.size());
}

void DebugScriptVM::attachDebugger(std::span<const uint8_t> file, std::span<const uint8_t> debugFile) {
  (void)debugFile;
  load(file);
  std::lock_guard lock(monitor());
  liveAllocations_ -= static_cast<int32_t>(allocationSites_.size());
  allocationSites_.clear();
}

bool DebugScriptVM::isLinked() const { return false; }

void DebugScriptVM::runChecked(bool unchecked) {
  DebugHooks hooks{*this};
  interpret(unchecked, hooks);
}

void DebugScriptVM::beforeInstruction() {
  const int32_t mode = stepMode_.load(std::memory_order_relaxed);
  int32_t reason = 0;
  if (mode == kStep) {
    reason = kStopStep;
  } else {
    if (anyBreakpoint_.load(std::memory_order_relaxed)) {
      const int32_t ref = (mod_ << 12) | fn_;
      auto list = breakpoints_.load();
      for (const Breakpoint& b : *list) {
        if (b.ref == ref && b.start <= pc_ && pc_ < b.end) {
          reason = kStopStep;
          break;
        }
      }
    }
    if (reason == 0 && mode == kStepOver &&
        ((mod_ == stepMod_ && fn_ == stepFn_ && fp_ == stepFp_) || fp_ < stepFp_)) {
      reason = kStopTarget;
    } else if (reason == 0 && mode == kStepOut && fp_ < stepFp_) {
      reason = kStopTarget;
    }
  }
  if (reason != 0) reportStop(reason);
  eventCount_.store(eventCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++rateCount_;
}

void DebugScriptVM::setStepMode(int32_t mode) {
  if (mode == kStepOver || mode == kStepOut) {
    // the step frame is the script's registers: read while it is stopped or between calls
    std::lock_guard lock(monitor());
    stepMod_ = mod_;
    stepFn_ = fn_;
    stepFp_ = fp_;
  }
  stepMode_.store(mode);
}

void DebugScriptVM::addBreakpoint(const Breakpoint& b) {
  auto old = breakpoints_.load();
  for (;;) {
    for (const Breakpoint& have : *old) {
      if (have == b) return;
    }
    auto next = std::make_shared<std::vector<Breakpoint>>(*old);
    next->push_back(b);
    std::shared_ptr<const std::vector<Breakpoint>> list = std::move(next);
    if (breakpoints_.compare_exchange_weak(old, list)) break;
  }
  anyBreakpoint_.store(true);
}

void DebugScriptVM::removeBreakpoint(const Breakpoint& b) {
  auto old = breakpoints_.load();
  for (;;) {
    auto next = std::make_shared<std::vector<Breakpoint>>(*old);
    std::erase(*next, b);
    bool any = !next->empty();
    std::shared_ptr<const std::vector<Breakpoint>> list = std::move(next);
    if (breakpoints_.compare_exchange_weak(old, list)) {
      anyBreakpoint_.store(any);
      return;
    }
  }
}

void DebugScriptVM::reportStop(int32_t reason) {
  if (!isLinked()) return;
  (void)reason;
}

void DebugScriptVM::functionEvent(bool entry, int32_t ref) {
  if (!isLinked()) return;
  (void)entry;
  (void)ref;
}

void DebugScriptVM::execute(int32_t ref, std::span<const int32_t> args) {
  std::lock_guard lock(monitor());
  const int64_t before = rateCount_;
  functionEvent(true, ref);
  ScriptVM::execute(ref, args);
  functionEvent(false, ref);
  rateCounter_ += rateCount_ - before;
}

void DebugScriptVM::onExecuteError(const std::exception& e) {
  Log::err().println(errorText(e));
  reportStop(kStopError);
  rewindFunction();
}

void DebugScriptVM::continueSuspended() {
  try {
    ScriptVM::continueSuspended();
  } catch (const std::exception& e) {
    Log::err().println(errorText(e));
    reportStop(kStopError);
    rewindFunction();
  }
}

bool DebugScriptVM::functionInfo(int32_t m, int32_t f, int32_t& descriptor, int32_t& start) const {
  ScriptVM* vm = m >= 0 ? module(static_cast<size_t>(m)) : nullptr;
  if (!vm) return false;
  std::shared_ptr<const CodeImage> image = vm == this ? ScriptVM::image() : vm->image();
  if (!image || f < 0 || 3 * static_cast<size_t>(f) + 2 >= image->functions.size()) return false;
  descriptor = image->functions[3 * f];
  start = image->functions[3 * f + 1];
  return true;
}

void DebugScriptVM::rewindFunction() {
  int32_t descriptor, start;
  if (!functionInfo(mod_, fn_, descriptor, start)) return;
  const int64_t args = (descriptor >> 16) & 0xFFFF, locals = descriptor & 0xFFFF;
  const int64_t size = static_cast<int64_t>(stack().size());
  pc_ = start;
  const int64_t top = static_cast<int64_t>(fp_) + args + locals + 2;
  if (fp_ >= 0 && top < size) sp_ = static_cast<int32_t>(top);
  for (int64_t i = fp_ + args; i < fp_ + args + locals; ++i) {
    if (i >= 0 && i < size) stack()[static_cast<size_t>(i)] = 0;
  }
}

DebugScriptVM::CallStack DebugScriptVM::callStack() const {
  CallStack out;
  int32_t m = mod_, f = fn_, descriptor, start;
  if (!functionInfo(m, f, descriptor, start)) return out;
  out.emplace_back((m << 12) | f, pc_ - start);
  const auto& words = const_cast<DebugScriptVM*>(this)->stack();
  const int64_t size = static_cast<int64_t>(words.size());
  int64_t fp = fp_;
  for (int32_t d = depth_; d > 0; --d) {
    int64_t frame = fp + ((descriptor >> 16) & 0xFFFF) + (descriptor & 0xFFFF);
    if (fp < 0 || frame + 3 >= size) break;
    int32_t callerFp = words[frame], cm = words[frame + 1], cf = words[frame + 2], returnPc = words[frame + 3];
    if (!functionInfo(cm, cf, descriptor, start)) break;
    out.emplace_back((cm << 12) | cf, returnPc - start - 4);
    fp = callerFp;
  }
  return out;
}

int32_t DebugScriptVM::allocSlot() {
  std::lock_guard lock(monitor());
  int32_t slot = ScriptVM::allocSlot();
  allocationSites_[slot] = callStack();
  ++liveAllocations_;
  return slot;
}

void DebugScriptVM::freeSlot(int32_t slot) {
  std::lock_guard lock(monitor());
  allocationSites_.erase(slot);
  ObjectTable& t = table();
  if (slot < t.ringSize()) {
    ScriptVM::freeSlot(slot);
    return;
  }
  if (slot < t.size() && !t.isAllocated(slot)) throw StateError("错误：试图重复free一个内存单元。");
  ScriptVM::freeSlot(slot);
  --liveAllocations_;
}

std::optional<DebugScriptVM::CallStack> DebugScriptVM::allocationSite(int32_t slot) const {
  std::lock_guard lock(const_cast<DebugScriptVM*>(this)->monitor());
  auto it = allocationSites_.find(slot);
  if (it == allocationSites_.end()) return std::nullopt;
  return it->second;
}

void DebugScriptVM::release() {
  std::lock_guard lock(monitor());
  liveAllocations_ -= static_cast<int32_t>(allocationSites_.size());
  allocationSites_.clear();
  ScriptVM::release();
  breakpoints_.store(std::make_shared<const std::vector<Breakpoint>>());
  anyBreakpoint_.store(false);
  stepMode_.store(kStep);
}

std::string DebugScriptVM::instructionRateText() {
  const int64_t rate = rateCounter_.exchange(0);
  const int64_t now = platform::Clock::get().monotonicNanos() / 1000000;
  if (rate > peakRate_.load() || now - peakMillis_.load() > kPeakMillis) {
    peakRate_.store(rate);
    peakMillis_.store(now);
  }
  return std::to_string(rate) + " (" + std::to_string(peakRate_.load()) + ")";
}

}  // namespace qxn::script
