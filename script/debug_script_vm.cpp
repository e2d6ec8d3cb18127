/*
 * Two threads work together here. The script thread runs the interpreter and checks for a stop
 * before each instruction, while a debugger thread reads commands from the link. Commands that
 * need the machine go through withMonitor, which queues them for a stopped script thread or runs
 * them itself once it gets the monitor. A stop keeps the monitor from its event until the continue
 * and serves the queue meanwhile. Replies and events are written under the link's writer lock and
 * start with kMagic. When the link fails, disconnect wakes both sides and the script goes on
 * without a debugger.
 */
#include "script/debug_script_vm.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/tls_socket.h"
#include "script/handles.h"

namespace qxn::script {

using platform::Log;

namespace {
// A peak older than this gives way to the current rate, even a lower one.
constexpr int64_t kPeakMillis = 3000;
constexpr int kMaxNesting = 16;          // object arrays may hold themselves
constexpr size_t kMaxTextUnits = 20000;  // fits the 16-bit length of a text in any encoding

enum EventType : int32_t { kStopEvent = 0, kTextReply = 1, kStackReply = 7, kDumpReply = 8, kSiteReply = 9,
                           kStateReply = 11, kFunctionEvent = 15 };

// Cuts long text instead of failing. Even at 3 bytes a unit, 20000 units make 60000 bytes, below
// the 65535 a 16-bit length can hold.
void writeText(net::DataOutputStream& out, std::u16string text) {
  if (text.size() > kMaxTextUnits) text.resize(kMaxTextUnits);
  out.writeUTF(text);
}

// Widens byte by byte without decoding, so the input has to be plain ASCII.
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

template <class A>
std::u16string joinNumbers(const A& a, const char16_t* type) {
  std::u16string out = type;
  out += u"[] {";
  for (size_t i = 0; i < a.data.size(); ++i) out += (i ? u", " : u"") + ascii(std::to_string(a.data[i]));
  return out + u" }";
}

// Nested arrays are described by recursion, one item per line. The nesting count is what ends the
// recursion when an array holds itself, directly or through another array.
std::u16string describeObject(const Ref& o, int nesting = 0) {
  if (!o) return u"null";
  switch (o->kind()) {
    case ObjKind::String: return static_cast<const StringObject&>(*o).text;
    case ObjKind::BoxedInt: return ascii(std::to_string(static_cast<const BoxedInt&>(*o).value));
    case ObjKind::BoolArray: return joinNumbers(static_cast<const BoolArray&>(*o), u"boolean");
    case ObjKind::ShortArray: return joinNumbers(static_cast<const ShortArray&>(*o), u"short");
    case ObjKind::IntArray: return joinNumbers(static_cast<const IntArray&>(*o), u"int");
    case ObjKind::ByteArray: {
      std::u16string out = u"byte[] {";
      const auto& a = static_cast<const ByteArray&>(*o);
      char hex[16];
      for (size_t i = 0; i < a.data.size(); ++i) {
        // The value is widened to 32 bits with its sign, so a byte of -1 prints as 0xffffffff.
        // That is the longest result, 10 characters and the terminator, and fits the buffer.
        snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(static_cast<int32_t>(a.data[i])));
        out += (i ? u", " : u"") + ascii(hex);
      }
      return out + u" }";
    }
    case ObjKind::ObjectArray: {
      if (nesting >= kMaxNesting) return u"Object[] {...}";
      std::u16string out = u"Object[] {";
      const auto& a = static_cast<const ObjectArray&>(*o);
      // Stops adding items once the text is longer than writeText would send. This also bounds the
      // work for arrays that hold themselves several times, where each level would multiply the
      // output.
      for (size_t i = 0; i < a.items.size() && out.size() < kMaxTextUnits; ++i) {
        out += (i ? u"\n" : u"") + describeObject(a.items[i], nesting + 1);
      }
      return out + u"\n}";
    }
    default: return ascii(std::string(kindName(o->kind())) + ": " + o->describe());
  }
}

// Shared layout of the primitive arrays: type byte, element count, then the elements in the width
// that the passed writer chooses.
template <class A, class W>
void writeArray(net::DataOutputStream& out, int type, const A& a, W write) {
  out.writeByte(type);
  out.writeInt(static_cast<int32_t>(a.data.size()));
  for (auto v : a.data) write(v);
}

// Writes a value as a type byte and its content, with 255 for null. Kinds without a layout of
// their own go out as type 10 with their description, so the reader can still step over them.
void serialize(net::DataOutputStream& out, const Ref& o, int nesting = 0) {
  if (!o) return out.writeByte(255);
  switch (o->kind()) {
    case ObjKind::BoolArray:
      return writeArray(out, 1, static_cast<const BoolArray&>(*o), [&](auto v) { out.writeBoolean(v != 0); });
    case ObjKind::ByteArray:
      return writeArray(out, 2, static_cast<const ByteArray&>(*o), [&](auto v) { out.writeByte(v); });
    case ObjKind::ShortArray:
      return writeArray(out, 3, static_cast<const ShortArray&>(*o), [&](auto v) { out.writeShort(v); });
    case ObjKind::IntArray:
      return writeArray(out, 4, static_cast<const IntArray&>(*o), [&](auto v) { out.writeInt(v); });
    case ObjKind::String:
      out.writeByte(5);
      return writeText(out, static_cast<const StringObject&>(*o).text);
    case ObjKind::ObjectArray: {
      const auto& a = static_cast<const ObjectArray&>(*o);
      if (nesting >= kMaxNesting) {
        out.writeByte(10);
        return writeText(out, u"Object[] {...}");
      }
      // The array's type byte does not replace those of its items: each item is serialized with
      // its own, so a null inside a string array still shows as 255.
      out.writeByte(a.elementKind == ObjKind::String ? 6 : 9);
      out.writeInt(static_cast<int32_t>(a.items.size()));
      for (const Ref& item : a.items) serialize(out, item, nesting + 1);
      return;
    }
    default:
      out.writeByte(10);
      return writeText(out, describeObject(o));
  }
}

// Separates a lost link, which ends the debugging session, from an error in a single command,
// which is only logged.
bool isLinkFailure(const std::exception& e) {
  return dynamic_cast<const net::IoError*>(&e) || dynamic_cast<const EofError*>(&e) ||
         dynamic_cast<const platform::SocketError*>(&e);
}
}  // namespace

void DebugHooks::beforeInstruction() { vm.beforeInstruction(); }

// The reference packs the module above 12 bits of function number: module 2, function 5 gives
// 8197.
void DebugHooks::entered() { vm.functionEvent(true, (vm.mod_ << 12) | vm.fn_); }

void DebugHooks::leaving(bool valueReturn, int32_t descriptor) {
  vm.functionEvent(false, (vm.mod_ << 12) | vm.fn_);
  if (vm.depth_ == 0) return;
  // The descriptor holds the argument count in its high half and the local count in its low half.
  // With 0x00020003 and fp_ 10, sp_ must be 10 + 2 + 3 + 3 = 18, or 19 when a value is returned.
  // The sum is made in 64 bits so that it cannot overflow.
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
  stopDebuggerThread();
  // a VM dropped without release takes its slots out of the count all the same
  liveAllocations_ -= static_cast<int32_t>(allocationSites_.size());
}

void DebugScriptVM::attachDebugger(std::span<const uint8_t> file, std::span<const uint8_t> debugFile) {
  load(file);
  {
    std::lock_guard lock(monitor());
    // The count is shared by the whole process, so this VM's recorded slots are taken out of it
    // before the map that knows their number is emptied.
    liveAllocations_ -= static_cast<int32_t>(allocationSites_.size());
    allocationSites_.clear();
  }
  std::shared_ptr<DebugLink> link;
  try {
    link = DebugLink::open();
    if (!link) return;
    {
      auto writer = link->lockWriter();
      link->out().writeInt(static_cast<int32_t>(file.size()));
      link->out().write(file);
      link->out().writeInt(static_cast<int32_t>(debugFile.size()));
      link->out().write(debugFile);
      link->flush();
    }
    link->readInt();  // the debugger is ready; the value means nothing
  } catch (const std::exception& e) {
    Log::out().println("[DEBUG-LINK] attach failed: " + errorText(e));
    if (link) link->close();
    return;
  }
  // The earlier debugger is dropped only now that the new handshake has succeeded. It must be gone
  // before debugger_ is assigned below, because assigning to a std::thread that is still joinable
  // terminates the process.
  stopDebuggerThread();
  {
    std::lock_guard lock(linkMutex_);
    // Set before the thread starts, since debuggerLoop returns at once when it finds no link.
    link_ = link;
  }
  debugger_ = std::thread([this] { debuggerLoop(); });
}

bool DebugScriptVM::isLinked() const { return currentLink() != nullptr; }

std::shared_ptr<DebugLink> DebugScriptVM::currentLink() const {
  std::lock_guard lock(linkMutex_);
  return link_;
}

// Clears the link first, so that isLinked() is already false when the waiters wake and check it.
// Moving the pointer out under the lock means that only one of several callers closes the link.
// Dropped tasks are never run.
void DebugScriptVM::disconnect() {
  std::shared_ptr<DebugLink> link;
  {
    std::lock_guard lock(linkMutex_);
    link = std::move(link_);
  }
  if (link) link->close();
  std::lock_guard lock(stopMutex_);
  tasks_.clear();
  stopCv_.notify_all();
}

void DebugScriptVM::stopDebuggerThread() {
  disconnect();
  if (debugger_.joinable()) {
    // A thread cannot join itself, so when this runs on the debugger thread the thread is detached
    // instead.
    if (debugger_.get_id() == std::this_thread::get_id()) debugger_.detach();
    else debugger_.join();
  }
}

// Returns when the task has run or the link is gone, so a caller cannot take a return as proof
// that the task ran. The loop covers a script that stops, or ends its call, between the two
// checks.
void DebugScriptVM::withMonitor(std::function<void()> task) {
  auto job = std::make_shared<Task>();
  job->run = std::move(task);
  for (;;) {
    {
      std::unique_lock lock(stopMutex_);
      if (stopped_) {
        tasks_.push_back(job);
        stopCv_.notify_all();
        stopCv_.wait(lock, [&] { return job->done || !isLinked(); });
        return;
      }
    }
    // Tried rather than waited for: release() joins the debugger thread while holding the monitor,
    // and a blocking lock here would never return. With try_lock the loop notices the missing link
    // and leaves.
    if (monitor().try_lock()) {
      std::lock_guard held(monitor(), std::adopt_lock);
      job->run();
      return;
    }
    if (!isLinked()) return;
    std::unique_lock lock(stopMutex_);
    // Wakes early when the script stops; otherwise the monitor is tried again after 2 ms.
    stopCv_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopped_; });
  }
}

bool DebugScriptVM::functionStart(int32_t ref, int32_t& start) const {
  // Splits the reference into 20 bits of module and 12 bits of function, so neither can be
  // negative. 8197 gives module 2, function 5.
  const int32_t m = (ref >> 12) & 0xFFFFF, f = ref & 0xFFF;
  auto table = moduleTable();
  if (m < 0 || static_cast<size_t>(m) >= table->vms.size()) return false;
  std::shared_ptr<const CodeImage> image = table->vms[m]->image();
  // The table holds three ints per function with the start in the second, so all three must lie
  // inside it. Function 5 uses entries 15 to 17 and its start is entry 16.
  if (!image || 3 * static_cast<size_t>(f) + 2 >= image->functions.size()) return false;
  start = image->functions[3 * f + 1];
  return true;
}

void DebugScriptVM::writeStack(DebugLink& link, int32_t type, const CallStack& stack) {
  auto writer = link.lockWriter();
  auto& out = link.out();
  out.writeInt(DebugLink::kMagic);
  out.writeInt(type);
  out.writeInt(static_cast<int32_t>(stack.size()));
  for (const auto& [ref, offset] : stack) {
    out.writeInt(ref);
    out.writeInt(offset);
  }
  link.flush();
}

// Sends the globals, the whole stack with sp_ and fp_, and then the object table. It reads live
// machine state, so it has to run as a withMonitor task. Without an object table the count is 0
// and no entries follow.
void DebugScriptVM::writeDump(DebugLink& link) {
  auto writer = link.lockWriter();
  auto& out = link.out();
  out.writeInt(DebugLink::kMagic);
  out.writeInt(kStateReply);
  out.writeInt(static_cast<int32_t>(globals().size()));
  for (int32_t g : globals()) out.writeInt(g);
  out.writeInt(static_cast<int32_t>(stack().size()));
  for (int32_t w : stack()) out.writeInt(w);
  out.writeInt(sp_);
  out.writeInt(fp_);
  ObjectTable* t = objectTable();
  out.writeInt(t ? t->size() : 0);
  for (int32_t i = 0; t && i < t->size(); ++i) {
    // Slots below ringSize() are reported as in use without asking isAllocated().
    out.writeBoolean(i < t->ringSize() || t->isAllocated(i));
    serialize(out, t->at(i));
  }
  link.flush();
}

// The local pointer keeps the link alive for the round, even if another thread disconnects
// meanwhile. Errors that are not link failures are logged and the loop goes on with the next
// command.
void DebugScriptVM::debuggerLoop() {
  for (;;) {
    std::shared_ptr<DebugLink> link = currentLink();
    if (!link) return;
    try {
      // Ints are skipped until the magic value turns up, which finds the next command again after
      // one that was not fully read.
      if (link->readInt() != DebugLink::kMagic) continue;
      serve(*link, link->readInt());
    } catch (const std::exception& e) {
      if (isLinkFailure(e) || link->isClosed()) {
        disconnect();
        return;
      }
      Log::err().println("[DEBUG-CMD] " + errorText(e));
    }
  }
}

void DebugScriptVM::serve(DebugLink& link, int32_t type) {
  // Wraps a command body for withMonitor. The catch sits inside the task because the task may run
  // on the stopped script thread, where an escaping exception would break into the stop instead of
  // reaching debuggerLoop.
  auto reply = [this, &link](std::function<void(net::DataOutputStream&)> body) {
    withMonitor([this, &link, body] {
      try {
        body(link.out());
      } catch (const std::exception& e) {
        if (isLinkFailure(e)) {
          disconnect();
          return;
        }
        Log::err().println("[DEBUG-CMD] " + errorText(e));
      }
    });
  };
  switch (type) {
    case 0: {
      link.readInt();
      std::lock_guard lock(stopMutex_);
      // Has an effect only on a stop in progress, since reportStop clears the flag when a new stop
      // begins.
      continued_ = true;
      stopCv_.notify_all();
      return;
    }
    case 2: {
      const int32_t address = link.readInt();
      reply([this, &link, address](net::DataOutputStream& out) {
        const int32_t v = loadWord(address & ~0x40000000);
        // Bit 30 of the address asks for an object's text and is masked off before the load.
        // 0x40000007 loads word 7 and describes the object of that handle; plain 7 sends the word
        // as a decimal number.
        std::u16string text = (address & 0x40000000) ? describeObject(resolveHandle(v)) : ascii(std::to_string(v));
        auto writer = link.lockWriter();
        out.writeInt(DebugLink::kMagic);
        out.writeInt(kTextReply);
        writeText(out, text);
        link.flush();
      });
      return;
    }
    case 3: {
      const int32_t mode = link.readInt();
      if (mode == kRun || mode == kStep) {
        // Run and step need no frame, so the atomic is set directly, without waiting for the
        // machine. The other two modes read the script's registers and go through reply.
        stepMode_.store(mode);
      } else if (mode == kStepOver || mode == kStepOut) {
        reply([this, mode](net::DataOutputStream&) { setStepMode(mode); });
      } else {
        Log::err().println("[DEBUG-CMD] bad step mode " + std::to_string(mode));
      }
      return;
    }
    case 4:
    case 5: {
      // All operands are read before the function is looked up, so an unknown function leaves the
      // stream at the next command.
      const int32_t ref = link.readInt(), start = link.readInt(), end = link.readInt();
      int32_t base;
      if (!functionStart(ref, base)) {
        Log::err().println("[DEBUG-CMD] no function " + std::to_string(ref));
        return;
      }
      // The debugger counts from the function's start, breakpoints from the start of the code:
      // start 8 and end 12 in a function at 200 become 208 to 212. Unsigned addition lets extreme
      // values wrap without undefined behaviour.
      Breakpoint b{ref, static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(start)),
                   static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(end))};
      if (type == 4) addBreakpoint(b);
      else removeBreakpoint(b);
      return;
    }
    case 6:
      reply([this, &link](net::DataOutputStream&) {
        if (fn_ != -1) writeStack(link, kStackReply, callStack());
      });
      return;
    case 8:
      reply([this, &link](net::DataOutputStream& out) {
        ObjectTable* t = objectTable();
        auto writer = link.lockWriter();
        out.writeInt(DebugLink::kMagic);
        out.writeInt(kDumpReply);
        out.writeInt(t ? t->size() : 0);
        for (int32_t i = 0; t && i < t->size(); ++i) {
          out.writeBoolean(i < t->ringSize() || t->isAllocated(i));
          writeText(out, describeObject(t->at(i)));
        }
        link.flush();
      });
      return;
    case 9: {
      const int32_t slot = link.readInt();
      reply([this, &link, slot](net::DataOutputStream&) {
        auto site = allocationSite(slot);
        // Nothing is sent back for a slot without a recorded site.
        if (site) writeStack(link, kSiteReply, *site);
      });
      return;
    }
    case 10:
      reply([this, &link](net::DataOutputStream&) { writeDump(link); });
      return;
    case 16: {
      const int32_t sub = link.readInt();
      if (sub == 0) {
        const int32_t address = link.readInt(), value = link.readInt();
        reply([this, address, value](net::DataOutputStream&) { storeWord(address, value); });
      } else if (sub == 1) {
        const int32_t h = link.readInt(), index = link.readInt(), value = link.readInt();
        reply([this, h, index, value](net::DataOutputStream&) {
          if (handle::isString(h) || handle::isElement(h)) throw ArgumentError("not an array handle");
          if (auto* a = objectIf<IntArray>(resolveHandle(h))) a->at(index) = value;
        });
      } else if (sub == 2) {
        const int32_t h = link.readInt();
        std::u16string text = link.readText();
        reply([this, h, text](net::DataOutputStream&) {
          if (handle::isString(h)) throw ArgumentError("string constants are part of the loaded code");
          Ref s = makeString(text);
          if (handle::isElement(h)) {
            // An element handle names both the array's slot and the index in it: 0x2005003 is
            // element 5 of the array in slot 3. Any other object handle has the slot itself
            // replaced.
            auto& a = objectAs<ObjectArray>(table().at(handle::slotOf(h)));
            a.store(handle::elementIndexOf(h), s);
          } else {
            table().at(handle::slotOf(h)) = s;
          }
        });
      } else {
        Log::err().println("[DEBUG-CMD] bad modify " + std::to_string(sub));
      }
      return;
    }
    default:
      return;
  }
}

void DebugScriptVM::runChecked(bool unchecked) {
  DebugHooks hooks{*this};
  interpret(unchecked, hooks);
}

// Runs before every instruction, so the cheap atomic checks come first and the breakpoint list is
// fetched only when there is one. A breakpoint reports the same reason as a single step and wins
// over a step target.
void DebugScriptVM::beforeInstruction() {
  const int32_t mode = stepMode_.load(std::memory_order_relaxed);
  int32_t reason = 0;
  if (mode == kStep) {
    reason = kStopStep;
  } else {
    if (anyBreakpoint_.load(std::memory_order_relaxed)) {
      const int32_t ref = (mod_ << 12) | fn_;
      auto list = breakpoints();
      for (const Breakpoint& b : *list) {
        if (b.ref == ref && b.start <= pc_ && pc_ < b.end) {
          reason = kStopStep;
          break;
        }
      }
    }
    // Step over stops in the same function and frame, or in a frame below it once that has
    // returned. With stepFp_ 40, a called function at fp_ 52 runs through, while a return to fp_
    // 30 stops.
    if (reason == 0 && mode == kStepOver &&
        ((mod_ == stepMod_ && fn_ == stepFn_ && fp_ == stepFp_) || fp_ < stepFp_)) {
      reason = kStopTarget;
    } else if (reason == 0 && mode == kStepOut && fp_ < stepFp_) {
      reason = kStopTarget;
    }
  }
  if (reason != 0) reportStop(reason);
  // A plain load and store is enough, because only the thread running the interpreter writes the
  // counter and others just read it.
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
  // Stored after the step frame, so that the new mode is not seen with the frame of an earlier
  // step.
  stepMode_.store(mode);
}

std::shared_ptr<const std::vector<DebugScriptVM::Breakpoint>> DebugScriptVM::breakpoints() const {
  std::lock_guard lock(breakpointsMutex_);
  return breakpoints_;
}

// Adding an equal breakpoint twice changes nothing, so one removal is enough to drop it. The list
// is copied because beforeInstruction may still be walking the old one.
void DebugScriptVM::addBreakpoint(const Breakpoint& b) {
  std::lock_guard lock(breakpointsMutex_);
  for (const Breakpoint& have : *breakpoints_) {
    if (have == b) return;
  }
  auto next = std::make_shared<std::vector<Breakpoint>>(*breakpoints_);
  next->push_back(b);
  breakpoints_ = std::move(next);
  anyBreakpoint_.store(true);
}

void DebugScriptVM::removeBreakpoint(const Breakpoint& b) {
  std::lock_guard lock(breakpointsMutex_);
  auto next = std::make_shared<std::vector<Breakpoint>>(*breakpoints_);
  std::erase(*next, b);
  anyBreakpoint_.store(!next->empty());
  breakpoints_ = std::move(next);
}

// Blocks the script thread until the debugger continues or the link closes. The monitor is held
// throughout, which keeps other threads from changing the machine while its state is being
// inspected.
void DebugScriptVM::reportStop(int32_t reason) {
  std::shared_ptr<DebugLink> link = currentLink();
  if (!link) return;
  std::lock_guard held(monitor());
  {
    // stopped before the event goes out: a continue the debugger sends back at once must find this stop
    std::lock_guard lock(stopMutex_);
    stopped_ = true;
    continued_ = false;
    stopCv_.notify_all();
  }
  try {
    int32_t descriptor = 0, start = 0;
    // The result is not checked: for an unknown function start stays 0, and the event carries pc_
    // unchanged.
    functionInfo(mod_, fn_, descriptor, start);
    auto writer = link->lockWriter();
    link->out().writeInt(DebugLink::kMagic);
    link->out().writeInt(kStopEvent);
    link->out().writeInt(reason);
    link->out().writeInt(pc_ - start);
    link->out().writeInt(mod_ * 4096 + fn_);
    link->flush();
  } catch (const std::exception& e) {
    {
      // no stop after all: commands queued for it are dropped, their waiters let go
      std::lock_guard lock(stopMutex_);
      stopped_ = false;
      for (const auto& job : tasks_) job->done = true;
      tasks_.clear();
      stopCv_.notify_all();
    }
    if (!isLinkFailure(e)) throw;
    disconnect();
    return;
  }
  std::unique_lock lock(stopMutex_);
  // the commands that need the machine are served here, by the stopped thread that holds the monitor
  for (;;) {
    // Queued commands come before the continue check, so those sent ahead of a continue still see
    // the stopped machine.
    if (!tasks_.empty()) {
      std::shared_ptr<Task> job = tasks_.front();
      tasks_.pop_front();
      // Unlocked while the task runs, because a task that loses the link calls disconnect(), which
      // takes this same mutex.
      lock.unlock();
      job->run();
      lock.lock();
      job->done = true;
      stopCv_.notify_all();
      continue;
    }
    if (continued_ || link->isClosed()) break;
    stopCv_.wait(lock);
  }
  stopped_ = false;
  continued_ = false;
}

void DebugScriptVM::functionEvent(bool entry, int32_t ref) {
  std::shared_ptr<DebugLink> link = currentLink();
  if (!link) return;
  std::lock_guard held(monitor());
  try {
    auto writer = link->lockWriter();
    link->out().writeInt(DebugLink::kMagic);
    link->out().writeInt(kFunctionEvent);
    link->out().writeBoolean(entry);
    link->out().writeInt(ref);
    link->out().writeInt(eventCount());
    link->flush();
  } catch (const std::exception& e) {
    if (!isLinkFailure(e)) throw;
    disconnect();
  }
}

void DebugScriptVM::execute(int32_t ref, std::span<const int32_t> args) {
  // Held for the whole call, so debugger commands wait for a stop or for the end. Functions called
  // from here lock the monitor again, which therefore has to be recursive.
  std::lock_guard lock(monitor());
  const int64_t before = rateCount_;
  functionEvent(true, ref);
  ScriptVM::execute(ref, args);
  functionEvent(false, ref);
  rateCounter_ += rateCount_ - before;
}

// The stop comes before the rewind, so that the debugger sees the pc and stack of the failure and
// not the reset function.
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
  // Fails on a negative or unknown function and leaves the outputs untouched, so callers must
  // check the result or preset them.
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
  // Only the locals are cleared; the arguments below them keep their current values. The bounds
  // check keeps a damaged fp_ from writing outside the stack.
  for (int64_t i = fp_ + args; i < fp_ + args + locals; ++i) {
    if (i >= 0 && i < size) stack()[static_cast<size_t>(i)] = 0;
  }
}

// Walks from the current frame outwards. The four words after a frame's arguments and locals hold
// the caller's fp, module, function and return pc. With fp 10, 2 arguments and 3 locals they are
// words 15 to 18. A frame that does not fit the stack or names an unknown function ends the walk,
// and the frames found so far are returned.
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
    // The offset lies 4 before the saved return pc: with start 100 and return pc 140 it is 36.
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
  // Ring slots skip the double free check and do not change the live count.
  if (slot < t.ringSize()) {
    ScriptVM::freeSlot(slot);
    return;
  }
  // Checked before the base class frees the slot, so a second free is reported without changing
  // the table or the count.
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
  {
    std::lock_guard bps(breakpointsMutex_);
    breakpoints_ = std::make_shared<const std::vector<Breakpoint>>();
    anyBreakpoint_.store(false);
  }
  // Back to the initial mode, so that a debugger attached later stops at the first instruction.
  stepMode_.store(kStep);
  stopDebuggerThread();
}

// Reading resets the count, so several callers would share the instructions between them. With a
// peak of 800 set 2 seconds ago, a rate of 500 gives "500 (800)"; after 3.5 seconds it becomes the
// new peak and gives "500 (500)".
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
