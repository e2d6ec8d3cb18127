#pragma once
// One compiled script module loaded into a stack machine: a program (with its globals, operand stack and object
// table) or a library (code and strings only, run on the stack of the program that calls it). Host code calls it
// by entry slot, function reference or exported name; every such call holds the VM's re-entrant monitor.
#include <array>
#include <atomic>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/log.h"
#include "script/native_dispatch.h"
#include "script/object.h"
#include "script/object_table.h"
#include "script/script_vm_calls.h"
#include "script/vm_host.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::script {

// The tables of one parsed file.
struct LoadedProgram {
  uint8_t version = 0;
  int16_t libraryFlag = 0;
  int16_t moduleId = 0;
  std::vector<std::shared_ptr<StringObject>> strings;
  // Three words per function: argc << 16 | locals, code start, code end.
  std::vector<int32_t> functions;
  std::vector<uint8_t> code;
  std::optional<std::map<std::u16string, int16_t>> exports;  // version 1 only
  std::optional<std::vector<std::u16string>> libraryNames;   // version 1 only
  int32_t globalCount = 0;
  int32_t stackSize = 0;
};

class ScriptVM;

// The standard VM's interpreter hooks: none.
struct PlainHooks {
  static constexpr bool kDebug = false;
  static constexpr bool kCatchNativeErrors = true;
  void beforeInstruction() {}
  void entered() {}
  void leaving(bool, int32_t) {}
};

// The code of one module as loaded: immutable, and shared by the VM and every run that executes it, so that a
// reload or release of a library while a program on another thread runs its code never pulls the code away.
struct CodeImage {
  uint8_t version = 0;
  int16_t libraryFlag = 0;
  int16_t moduleId = 0;
  std::vector<std::shared_ptr<StringObject>> strings;
  // Three words per function: argc << 16 | locals, code start, code end.
  std::vector<int32_t> functions;
  std::vector<uint8_t> code;
  std::vector<uint8_t> decoded;  // one dispatch id per code byte (ScriptVM::predecode)
  std::vector<int32_t> words;    // the big-endian word starting at each code byte (bytes past the end: 0)
  // Each function's table entry as the interpreter enters it, with safeEnd: the end of the function, or the end of
  // the code less the longest fixed instruction if that comes first (below it no instruction needs a length check).
  struct FunctionSpan {
    int32_t info, start, end, safeEnd;
  };
  std::vector<FunctionSpan> spans;
  std::optional<std::map<std::u16string, int16_t>> exports;
  std::optional<std::vector<std::u16string>> libraryNames;
};

// A module table as linked: entry 0 the VM itself, entry i the VM of the i-th library name. Immutable: linking
// swaps in a new one.
struct ModuleTable {
  std::vector<ScriptVM*> vms;
  std::vector<std::shared_ptr<ScriptVM>> held;  // keeps the libraries alive (not the VM itself)
};

class ScriptVM : public ScriptVMCalls, public std::enable_shared_from_this<ScriptVM> {
 public:
  // Entry slots: functions 0 to 5 of a program's own module.
  static constexpr int32_t kSlotInit = 0, kSlotCycle = 1, kSlotMessage = 2, kSlotUi = 3, kSlotDraw = 4,
                           kSlotDestroy = 5;
  static constexpr size_t kArgBufferWords = 20;
  // Calls of the script drawing natives since the process started (the paint's periodic "draws=" figure); only
  // shown in a log, so relaxed.
  static inline std::atomic<int32_t> drawCounter{0};

  explicit ScriptVM(std::shared_ptr<ScriptOwner> owner = nullptr);
  ~ScriptVM() override;
  ScriptVM(const ScriptVM&) = delete;
  ScriptVM& operator=(const ScriptVM&) = delete;

  // --- loading ---
  // Parses a whole file; FormatError "Invalid ETF file!" when it is not consistent, EofError when it ends early,
  // IndexError for more strings than counted or code outside its section.
  virtual LoadedProgram parseProgram(std::span<const uint8_t> bytes);
  // Parses and, only when the whole file parsed, replaces the tables and resets the registers. A program also
  // gets its object table (256 slots with a ring of 128; 10 with a ring of 8 for a quest).
  void load(std::span<const uint8_t> bytes);
  // Module table: entry 0 this VM, entry i the loaded program named by the i-th library name. StateError for a
  // file without a library list or a library that is not loaded; the table is then left as it was.
  void linkLibraries();
  virtual void release();

  // --- host calls ---
  void callSlot(int32_t slot) { execute(slot, {}); }
  // Runs a function by reference (module << 12 | index); dropped while the VM runs; errors are logged.
  virtual void execute(int32_t ref, std::span<const int32_t> args = {});
  // Runs a function and returns the word on top of the stack (0 when empty or on error); may be called by a
  // native inside a run, which then continues where it was.
  int32_t callback(int32_t ref, std::span<const int32_t> args = {});
  // Calls the function the modules export under the name (the last module wins); 0 when none does.
  int32_t callByName(const std::u16string& name, std::span<const int32_t> args = {}) override;
  void suspend();
  bool isSuspended() const { return blocked_.load(); }
  bool isRunning() const { return running_.load(); }
  bool isResumePending() const { return resumePending_.load(); }
  // Called by a native that starts a job whose end resumes the VM, before the job can end: the pause that follows
  // is expected, so a resume that comes before it is kept for it.
  void expectPause();
  // From any thread: the next UI-cycle call continues the suspended run, whose pausing native yields value. A
  // resume while no pause is in place or expected belongs to no pause: it is dropped and logged.
  void resume(int32_t value);
  virtual void continueSuspended();
  // [fp, mod, pc, fn, depth, stack[0..sp]]
  std::vector<int32_t> saveState() const;
  void restoreState(std::span<const int32_t> state);
  std::string describePosition() const;
  // The VM as the command listener of a form or alert a script opened.
  void commandAction(const std::u16string& commandLabel);
  std::u16string commandLabel() const;

  // --- interpreter ---
  // Runs from the current machine state. Checked (unchecked false), a suspension stops the run and saves the
  // state; unchecked it runs to the end.
  virtual void run(bool unchecked);
  // The native call entry; see script/native_dispatch.h for the routing. Not virtual: the interpreter calls a
  // registered plain-function handler directly, past this routing.
  int32_t syscall(int32_t id, NativeArgs args);
  int32_t syscallLow(int32_t id, NativeArgs args);
  virtual int32_t lookupSwitch(std::span<const uint8_t> code, int64_t base, int32_t n, int32_t keySize, int32_t v);
  // A run ends with an error after this many taken jumps and calls (off by default; for fuzzing).
  void setStepBudget(int64_t steps) { stepBudget_ = steps < 0 ? 0 : steps; }
  void clearStepBudget() { stepBudget_ = kNoBudget; }
  // With fusion off every instruction is dispatched on its own (the reference the fused dispatch is checked
  // against); on by default.
  void setFusedDispatch(bool on);

  // --- handles and the object table ---
  // A temporary handle (ring slot); the locked entry for callers outside a run.
  int32_t registerObject(const Ref& object);
  // The kind bits a handle of the object carries (registerObject's tag).
  static int32_t handleTag(const Object& object);
  Ref resolveHandle(int32_t h) const;
  // A heap handle for the object of a temporary or heap object handle; 0 (and a logged error) for a string or
  // element handle or when the table is full.
  int32_t retainHandle(int32_t h);
  void freeHandle(int32_t h);
  virtual int32_t allocSlot();
  virtual void freeSlot(int32_t slot);
  virtual int32_t allocArray(int32_t type, int32_t length);
  virtual int32_t loadElement(int32_t h, int32_t index);
  virtual void storeElement(int32_t h, int32_t index, int32_t value);
  int32_t loadWord(int32_t address) const;
  // A write at an address >= 0 in a quest's VM is reported to the host, as the store instructions do.
  void storeWord(int32_t address, int32_t value);
  int32_t intOf(int32_t h) const;
  static int32_t arrayLength(const Ref& object) { return script::arrayLength(object); }
  Ref widgetOf(int32_t h) const;
  // Frees the cycles of object arrays that nothing outside them holds any more (also done by release).
  size_t collectCycles();

  // --- services for the natives ---
  virtual bool isKeyPressed(int8_t slot, int8_t consume);
  virtual bool noKeyPressed();
  virtual void drawRect(gfx::Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h);
  virtual void setClip(gfx::Graphics& g, int32_t x, int32_t y, int32_t w, int32_t h);
  virtual int32_t screenWidth();
  virtual int32_t screenHeight();
  // The bundle resource; a missing or unreadable one is logged and thrown.
  virtual std::vector<uint8_t> readFile(const std::string& name);
  static constexpr int32_t hostVersion() { return 54; }
  static int32_t randomInRange(int32_t low, int32_t high);
  static void drawString(gfx::Graphics& g, std::u16string_view text, int32_t x, int32_t y, int32_t anchor);
  // The record keyed 0 of a record store.
  static std::optional<std::vector<uint8_t>> readStore(const std::u16string& store);
  static bool writeStore(const std::u16string& store, std::span<const uint8_t> bytes);
  static void deleteStore(const std::u16string& store);
  // text + word, except that the word "C\u1ea5p" (precomposed) goes before trailing digits with a space:
  // "Lv12" gives "LvC\u1ea5p 12". A null text or word is an empty one.
  static std::u16string joinLabel(const std::u16string* text, const std::u16string* word);

  // --- state, for the natives, the registry and tests ---
  ScriptOwner::Kind ownerKind() const { return ownerKind_; }
  // The program or quest the VM belongs to; null once it is gone.
  std::shared_ptr<ScriptOwner> owner() const { return owner_.lock(); }
  std::string ownerName() const;
  // The code image and module table now in place (null image: released). Safe from any thread; what they
  // point to never changes.
  std::shared_ptr<const CodeImage> image() const;
  std::shared_ptr<const ModuleTable> moduleTable() const;
  // Fields of the current image, for the VM's own thread (under its monitor).
  uint8_t version() const { return current().version; }
  bool isLibrary() const { return current().libraryFlag != 0; }
  int16_t moduleId() const { return current().moduleId; }
  const std::vector<std::shared_ptr<StringObject>>& strings() const { return current().strings; }
  const std::vector<int32_t>& functionTable() const { return current().functions; }
  const std::vector<uint8_t>& code() const { return current().code; }
  const std::optional<std::map<std::u16string, int16_t>>& exports() const { return current().exports; }
  const std::optional<std::vector<std::u16string>>& libraryNames() const { return current().libraryNames; }
  bool isReleased() const;
  size_t moduleCount() const { return modules_->vms.size(); }
  ScriptVM* module(size_t i) const { return i < modules_->vms.size() ? modules_->vms[i] : nullptr; }
  std::vector<int32_t>& globals() { return globals_; }
  std::vector<int32_t>& stack() { return stack_; }
  ObjectTable* objectTable() { return objects_.get(); }
  size_t argBufferSize() const { return argBuffer_->size(); }
  int32_t sp() const { return sp_; }
  int32_t fp() const { return fp_; }
  int32_t pc() const { return pc_; }
  int32_t mod() const { return mod_; }
  int32_t fn() const { return fn_; }
  int32_t depth() const { return depth_; }
  bool hasSavedState() const;
  // The VM's monitor, held by every call that runs script code.
  std::recursive_mutex& monitor() override { return monitor_; }

 protected:
  static constexpr int64_t kNoBudget = INT64_MAX;
  // The interpreter loop, shared by the variants: the hooks run before each instruction (registers written back),
  // after a call's frame is set up and before a return (with the function's descriptor word).
  template <class Hooks>
  void interpret(bool unchecked, Hooks& hooks);
  // What execute does with a failed run: the standard VM logs it.
  virtual void onExecuteError(const std::exception& e);
  int32_t registerUnlocked(const Ref& object);
  void trackArray(const Ref& object);
  ObjectTable& table() const;
  void reportGlobalWrite(int32_t index, int32_t value);
  // Saves the state of a run that stopped on the blocked flag (a resume already waiting supplies its value).
  // resultAt: the stack word that holds the pausing native's result (-1: the call kept none), which a resume
  // replaces.
  void saveSuspendedState(int64_t resultAt);
  [[noreturn]] void fail(const std::string& message) const;

  // machine registers
  int32_t sp_ = -1, fp_ = -1, mod_ = 0, fn_ = 0, fn3_ = 0, pc_ = 0, depth_ = 0;
  // the current module's code length
  int32_t runCodeLen_ = 0;

 private:
  // What one run executes: each module of the module table with its image and its own links, held for the run.
  struct Pin {
    const CodeImage* image = nullptr;  // null: the module was released
    const ModuleTable* links = nullptr;
  };
  struct Pins {
    std::shared_ptr<const ModuleTable> table;
    std::vector<Pin> at;
    std::vector<std::shared_ptr<const CodeImage>> images;
    std::vector<std::shared_ptr<const ModuleTable>> links;
  };
  Pins pinModules() const;
  const CodeImage& current() const;
  static std::shared_ptr<const ModuleTable> selfTable(ScriptVM* vm);
  void setImage(std::shared_ptr<const CodeImage> image);
  void executeLocked(int32_t ref, std::span<const int32_t> args);
  // The index, in the running program's table, of entry m of a library's own links (m when absent).
  static int32_t relinkModule(const ModuleTable& own, const ModuleTable& lib, int32_t m);
  int32_t callNative(int32_t id, int32_t argc);
  int32_t callNativeRaw(int32_t id, int32_t argc);
  // A native call to a plain-function handler found by cachedDirect; kCatch: a failure is logged and yields 0.
  template <bool kCatch>
  int32_t callDirect(NativeFunction handler, int32_t id, int32_t argc);
  // Pops argc arguments into the argument buffer and runs call(args) as one native call of this VM.
  template <class Call>
  int32_t passArguments(int32_t argc, Call call);
  [[gnu::cold]] int32_t nativeFailed(int32_t id, const std::exception& e);
  // Writes a failure's line the first time its key comes, then counts its repeats, with a summary line at most
  // every few seconds (a script failing every frame must not write a line per frame). err: the standard error
  // line of the first occurrence, if any.
  [[gnu::cold]] void logRepeating(const std::string& key, const std::string& line, const std::string& err);
  // The plain function of native id when the VM's copy of the registry is current and the cache holds it; null
  // sends the call through syscall's routing (a quest id, a miss, another kind of handler, a changed registry).
  NativeFunction cachedDirect(int32_t id) const {
    // a quest id is never cached (findNative), so it always misses here and goes to its quest
    if (registry_->generation() != nativesGeneration_) return nullptr;
    const CachedNative& cached = nativeCache_[id & (nativeCache_.size() - 1)];
    return cached.id == (id & 0xFFFF) ? cached.direct : nullptr;
  }
  // The handler of a native id: from the VM's copy of the registry's table, refreshed when the registry changed
  // (outside any native call of this VM, which may be running a handler of the old copy); held stays empty
  // then. Inside one, a changed registry is asked directly.
  const NativeHandler* findNative(int32_t id, std::shared_ptr<const NativeHandler>& held);
  int32_t recordLoad(int32_t h, int32_t index);
  void recordStore(int32_t h, int32_t index, int32_t value);
  int32_t topOfStack() const;
  // Fills the image's decoded ids, one per code byte (the instruction that starts at that byte, or a run of
  // instructions from it that executes in one dispatch, never across a function's end), and its spans. Derived
  // from the code and the function table, so redone wherever they are replaced.
  static void predecode(CodeImage& image, bool fuse);

  std::weak_ptr<ScriptOwner> owner_;
  ScriptOwner::Kind ownerKind_ = ScriptOwner::kProgram;

  // loaded model: the image and the module table are swapped whole, under the monitor and imageMutex_; other
  // threads read them only through image() and moduleTable()
  mutable std::mutex imageMutex_;
  std::shared_ptr<const CodeImage> image_;
  std::shared_ptr<const ModuleTable> modules_;
  bool fuse_ = true;
  std::vector<int32_t> globals_;
  std::vector<int32_t> stack_;
  std::unique_ptr<ObjectTable> objects_;
  std::vector<std::weak_ptr<ObjectArray>> scriptArrays_;  // object arrays handed to scripts, for the cycle check
  size_t scriptArraysPruned_ = 0;

  // native argument buffer; a replaced buffer is kept, since a native further out may still read it
  std::unique_ptr<std::vector<int32_t>> argBuffer_;
  // The arguments handed to natives, kept whole between calls: built per call, the struct would be stored in
  // pieces and read back at once, which the processor cannot forward (a stall per native call).
  NativeArgs nativeArgs_;
  std::vector<std::unique_ptr<std::vector<int32_t>>> retiredBuffers_;

  int64_t stepBudget_ = kNoBudget;

  const NativeRegistry* const registry_ = &NativeRegistry::instance();  // held: its look-up costs a guard test
  std::shared_ptr<const NativeRegistry::Table> natives_;
  uint64_t nativesGeneration_ = 0;
  // the last handlers found in natives_, by the low bits of their id: most calls skip the hash look-up
  struct CachedNative {
    int32_t id = -1;  // low 16 bits of the id; -1: empty
    const NativeHandler* handler = nullptr;
    NativeFunction direct = nullptr;  // handler's plain function, if it is one
  };
  std::array<CachedNative, 64> nativeCache_{};
  int32_t nativeDepth_ = 0;  // native calls of this VM in progress
  // the repeating failures' lines: key -> repeats since the last line, and when that line was written
  struct Repeats {
    std::string line;
    int64_t count = 0;
    int64_t since = 0;
  };
  std::mutex repeatsMutex_;
  std::map<std::string, Repeats> repeats_;
  // failed runs ("[X-VM-LOI] ..."), keyed by where and how they failed: a draw slot failing every paint logs its
  // first failure with the trace, then counts
  platform::RepeatingFailure runFailures_{"[X-VM-LOI] "};
  void runFailed(const char* call, const std::exception& e);

  // call state
  mutable std::recursive_mutex monitor_;
  std::atomic<bool> running_{false};
  // the last execute under the monitor ended in a caught failure
  bool runFailed_ = false;
  std::atomic<bool> blocked_{false};
  std::atomic<bool> resumePending_{false};
  // A run stopped on the blocked flag: its state, and the index in it of the pausing native's result (or -1).
  struct PausedRun {
    std::vector<int32_t> state;
    int64_t resultAt = -1;
  };
  mutable std::mutex stateMutex_;  // the paused runs, the expected pause, a resume's waiting value, the label
  // Innermost first: a pause inside a callback from a native stops the callback's run and then the run around it;
  // a continuation finishes them in that order.
  std::deque<PausedRun> paused_;
  bool pauseExpected_ = false;
  std::optional<int32_t> waitingResumeValue_;
  std::u16string commandLabel_;
};

// "Type: message" for logs.
std::string errorText(const std::exception& e);

}  // namespace qxn::script
