/*
 * Loads a compiled script, runs its functions, and lets the host call into it, pause it and resume
 * it. parseProgram turns the bytes into a LoadedProgram, load publishes that as a shared
 * CodeImage, and execute or callback builds a frame and enters run. Natives are reached through
 * syscall, and objects cross between scripts and host as handles that registerObject and
 * resolveHandle translate. monitor_ guards the run state, imageMutex_ the image and module table
 * that other VMs read, and stateMutex_ the paused runs; where they nest, monitor_ comes first.
 */
#include "script/script_vm.h"

#include <typeinfo>
#include <utility>

#include "core/byte_codec.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "script/handles.h"

namespace qxn::script {

using core::ByteArrayInput;
using core::ByteCodec;
using platform::Log;

namespace {

constexpr uint32_t kMagic = 0x22A3A600;  // "EGL" and a version byte 0 or 1, shifted right by one bit
constexpr uint16_t kTagStrings = 0x5354, kTagCode = 0x4354, kTagExports = 0x4342, kTagLibraries = 0x4C42;
// Code sizes are kept well below what pc arithmetic can reach.
constexpr int64_t kMaxCodeBytes = 0x40000000;

[[noreturn]] void invalid() { throw FormatError("Invalid ETF file!"); }

// Two bytes a character plus a prefix of one byte up to 127 characters and two beyond: 3
// characters make 7, 200 make 402. parseProgram takes this off a table's declared size, so it has
// to agree with what readCharString consumed.
int32_t encodedSize(const std::u16string& s) {
  return static_cast<int32_t>(2 * s.size() + (s.size() <= 127 ? 1 : 2));
}

void skipBytes(ByteArrayInput& in, size_t n) {
  if (in.remaining() < n) throw EofError();
  in.skip(n);
}

// Counts the calls by name of all VMs together; callByName raises it before taking its own VM's
// monitor, hence the atomic.
std::atomic<int64_t> nameCalls{0};

// Nested host calls on one thread (native -> callback -> native ...) are bounded so a script cannot exhaust the
// thread's stack.
thread_local int callNesting = 0;
constexpr int kMaxCallNesting = 64;

}  // namespace

// The first match wins, so a type derived from another one listed here has to be tested before its
// base. An exception of no listed type is reported as plain "Error".
std::string errorText(const std::exception& e) {
  const char* type = "Error";
  if (dynamic_cast<const IndexError*>(&e)) type = "IndexError";
  else if (dynamic_cast<const EofError*>(&e)) type = "EofError";
  else if (dynamic_cast<const FormatError*>(&e)) type = "FormatError";
  else if (dynamic_cast<const NullError*>(&e)) type = "NullError";
  else if (dynamic_cast<const ArithmeticError*>(&e)) type = "ArithmeticError";
  else if (dynamic_cast<const ArgumentError*>(&e)) type = "ArgumentError";
  else if (dynamic_cast<const StateError*>(&e)) type = "StateError";
  else if (dynamic_cast<const KindError*>(&e)) type = "KindError";
  return std::string(type) + ": " + e.what();
}

// The owner is held weakly and may go first, so its kind is noted now; a VM without an owner
// counts as a program's.
ScriptVM::ScriptVM(std::shared_ptr<ScriptOwner> owner)
    : owner_(owner), ownerKind_(owner ? owner->ownerKind() : ScriptOwner::kProgram),
      argBuffer_(std::make_unique<std::vector<int32_t>>(kArgBufferWords)) {
  nativeArgs_ = NativeArgs(*argBuffer_, 0);
  // An empty image rather than null, because isReleased takes null to mean that the VM was
  // released.
  image_ = std::make_shared<const CodeImage>();
  modules_ = selfTable(this);
}

// Module 0 of a table is the VM itself. It is entered as a bare pointer and not in held, since a
// VM that owned itself through its table would never be freed.
std::shared_ptr<const ModuleTable> ScriptVM::selfTable(ScriptVM* vm) {
  auto table = std::make_shared<ModuleTable>();
  table->vms.push_back(vm);
  return table;
}

// Copies the pointer under the lock, so the caller's image stays alive even when setImage replaces
// it right afterwards.
std::shared_ptr<const CodeImage> ScriptVM::image() const {
  std::lock_guard lock(imageMutex_);
  return image_;
}

std::shared_ptr<const ModuleTable> ScriptVM::moduleTable() const {
  std::lock_guard lock(imageMutex_);
  return modules_;
}

bool ScriptVM::isReleased() const { return image() == nullptr; }

// A released VM reads as an empty image, which spares callers the null check. The reference is
// good only until the next setImage.
const CodeImage& ScriptVM::current() const {
  static const CodeImage released;
  return image_ ? *image_ : released;
}

void ScriptVM::setImage(std::shared_ptr<const CodeImage> image) {
  std::shared_ptr<const CodeImage> old;
  {
    std::lock_guard lock(imageMutex_);
    old = std::exchange(image_, std::move(image));
  }
  // the old image goes here, outside the lock, unless a run elsewhere still holds it
}

// Takes shared ownership of the module table and of each module's image and links, so the raw
// pointers in at stay valid while another thread loads or releases a module. The VM's own fields
// are read without imageMutex_, so the caller must hold monitor_, under which they are replaced. A
// released module leaves a null image in its entry.
ScriptVM::Pins ScriptVM::pinModules() const {
  Pins pins;
  pins.table = modules_;
  size_t n = pins.table->vms.size();
  pins.at.resize(n);
  pins.images.reserve(n);
  pins.links.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const ScriptVM* vm = pins.table->vms[i];
    pins.images.push_back(vm == this ? image_ : vm->image());
    pins.links.push_back(vm == this ? modules_ : vm->moduleTable());
    pins.at[i] = {pins.images.back().get(), pins.links.back().get()};
  }
  return pins;
}

// The object table goes first: its references would otherwise count as outside holders and keep
// cyclic arrays from being collected.
ScriptVM::~ScriptVM() {
  objects_.reset();
  collectArrayCycles(scriptArrays_);
}

// Remembers object arrays that scripts can reach, as these alone can form cycles. The list is
// pruned only once it outgrows twice what survived the last pruning plus 64: with 100 survivors
// that is at 265 entries, so the cost of a pass is spread over many calls.
void ScriptVM::trackArray(const Ref& object) {
  if (!object || object->kind() != ObjKind::ObjectArray) return;
  if (scriptArrays_.size() > 2 * scriptArraysPruned_ + 64) {
    std::erase_if(scriptArrays_, [](const auto& w) { return w.expired(); });
    scriptArraysPruned_ = scriptArrays_.size();
  }
  scriptArrays_.push_back(std::static_pointer_cast<ObjectArray>(object));
}

size_t ScriptVM::collectCycles() {
  std::lock_guard lock(monitor_);
  size_t n = collectArrayCycles(scriptArrays_);
  // The collector has dropped the expired entries, so what is left is the new base for
  // trackArray's pruning.
  scriptArraysPruned_ = scriptArrays_.size();
  return n;
}

std::string ScriptVM::ownerName() const {
  auto owner = owner_.lock();
  return owner ? owner->ownerName() : "null";
}

// ---------------------------------------------------------------------------------------------------- loading

LoadedProgram ScriptVM::parseProgram(std::span<const uint8_t> bytes) {
  // Sections come in a fixed order: strings, which may be absent, then code, and for version 1
  // exports and libraries. Declared string and code sizes are compared with the bytes left before
  // memory is reserved for them, so a short file cannot ask for a large allocation. Everything is
  // built in a local result; a throw leaves nothing half loaded.
  ByteArrayInput in(bytes);
  LoadedProgram p;
  uint32_t magic = static_cast<uint32_t>(in.readInt());
  // The shift drops the lowest bit, so 0x45474C00 and 0x45474C01 both pass and the version taken
  // from the low byte can only be 0 or 1.
  if ((magic >> 1) != kMagic) invalid();
  p.version = static_cast<uint8_t>(magic & 0xFF);
  p.libraryFlag = in.readShort();
  p.moduleId = in.readShort();
  in.readInt();  // reserved
  p.globalCount = in.readUnsignedShort();
  p.stackSize = in.readUnsignedShort();
  ByteCodec::readCharString(in);
  ByteCodec::readCharString(in);
  in.readInt();

  uint16_t tag = in.readUnsignedShort();
  if (tag == kTagStrings) {
    uint32_t count = in.readUnsignedShort();
    if (count == 0) invalid();
    int64_t size = in.readUnsignedShort();
    // 0xFFFF announces that the real size follows as an int, so a table of exactly 65535 bytes
    // needs the long form too. A negative int is caught by the comparison with count.
    if (size == 0xFFFF) size = in.readInt();
    // each string takes at least one byte, so a table smaller than its count can never add up
    if (size < static_cast<int64_t>(count)) invalid();
    if (size > static_cast<int64_t>(in.remaining())) throw EofError();
    p.strings.resize(count);
    uint32_t n = 0;
    while (size > 0) {
      std::u16string s = ByteCodec::readCharString(in);
      if (n >= count) throw IndexError("string " + std::to_string(n) + " beyond the count " + std::to_string(count));
      size -= encodedSize(s);
      p.strings[n++] = makeString(std::move(s));
    }
    // A last string that runs past the declared size leaves size negative, and a table that ends
    // early leaves n below count; both are refused.
    if (size != 0 || n != count) invalid();
    tag = in.readUnsignedShort();
  }

  if (tag != kTagCode) invalid();
  int32_t functionCount = in.readShort();
  if (functionCount < 1) invalid();
  int64_t codeSize = in.readInt();
  // every function takes at least 7 bytes of the section
  if (codeSize < 7LL * functionCount) invalid();
  if (codeSize > static_cast<int64_t>(in.remaining())) throw EofError();
  if (codeSize > kMaxCodeBytes) invalid();
  p.functions.resize(3 * static_cast<size_t>(functionCount));
  p.code.resize(static_cast<size_t>(codeSize));
  int64_t offset = 0, rest = codeSize;
  for (int32_t f = 0; f < functionCount; ++f) {
    uint32_t argc = in.readUnsignedByte();
    skipBytes(in, argc);
    int16_t locals = in.readShort();
    int32_t length = in.readInt();
    // offset is 64 bits wide, so the sum cannot wrap for a length near the int limit.
    if (length < 0 || offset + length > codeSize) {
      throw IndexError("code of function " + std::to_string(f) + " outside its section");
    }
    // Each function gets three words: arguments and locals packed together, then the start and end
    // of its code in p.code. Two arguments and five locals pack to 0x20005; executeLocked takes
    // the locals back with & 0xFFFF.
    p.functions[3 * f] = static_cast<int32_t>((argc << 16) | static_cast<uint16_t>(locals));
    p.functions[3 * f + 1] = static_cast<int32_t>(offset);
    if (length > 0) in.readFully(p.code.data() + offset, static_cast<size_t>(length));
    p.functions[3 * f + 2] = static_cast<int32_t>(offset + length);
    offset += length;
    // A function costs 7 header bytes (1 + 2 + 4), one byte per argument and its code. The check
    // above counts code alone, so this sum is what catches a section whose headers do not add up.
    rest -= argc + 7 + static_cast<int64_t>(length);
  }
  if (rest != 0) invalid();

  if (p.version == 1) {
    if (in.readUnsignedShort() != kTagExports) invalid();
    int16_t count = in.readShort();
    if (count < 0) invalid();
    int16_t size = in.readShort();
    std::map<std::u16string, int16_t> exports;
    for (int i = 0; i < count; ++i) {
      std::u16string name = ByteCodec::readCharString(in);
      // The size is kept in 16 bits and may wrap: a table of 40000 bytes reads as -25536 and still
      // ends at 0 once 40000 have been taken off.
      size = static_cast<int16_t>(size - encodedSize(name));
      int16_t index = in.readShort();
      size = static_cast<int16_t>(size - 2);
      // A name listed twice keeps its last index.
      exports[std::move(name)] = index;
    }
    if (size != 0) invalid();
    // Set even when the list is empty, because callByName takes a missing table for a version-0
    // module.
    p.exports = std::move(exports);

    if (in.readUnsignedShort() != kTagLibraries) invalid();
    count = in.readShort();
    if (count < 0) invalid();
    size = in.readShort();
    std::vector<std::u16string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(ByteCodec::readCharString(in));
      size = static_cast<int16_t>(size - encodedSize(names.back()));
    }
    if (size != 0) invalid();
    p.libraryNames = std::move(names);
  }
  // Library code runs on the stack of the VM that links it (see executeLocked), so a library needs
  // no memory of its own and its counts are dropped.
  if (p.libraryFlag != 0) {
    p.globalCount = 0;
    p.stackSize = 0;
  }
  return p;
}

// Parsing comes before the lock and before any field changes, so a malformed file throws and
// leaves the program loaded so far as it was.
void ScriptVM::load(std::span<const uint8_t> bytes) {
  LoadedProgram p = parseProgram(bytes);
  auto image = std::make_shared<CodeImage>();
  image->version = p.version;
  image->libraryFlag = p.libraryFlag;
  image->moduleId = p.moduleId;
  image->strings = std::move(p.strings);
  image->functions = std::move(p.functions);
  image->code = std::move(p.code);
  image->exports = std::move(p.exports);
  image->libraryNames = std::move(p.libraryNames);
  std::lock_guard lock(monitor_);
  // Predecoding writes into the image, so it must finish while the image is still private; after
  // setImage other threads may be reading it.
  predecode(*image, fuse_);
  const bool library = image->libraryFlag != 0;
  setImage(std::move(image));
  if (!library) {
    globals_.assign(static_cast<size_t>(p.globalCount), 0);
    stack_.assign(static_cast<size_t>(p.stackSize), 0);
    // A quest starts with 8 temporaries and 2 heap slots, any other owner with 128 of each.
    objects_ = ownerKind_ == ScriptOwner::kQuest ? std::make_unique<ObjectTable>(10, 8)
                                                 : std::make_unique<ObjectTable>(256, 128);
    // The previous object table is gone by now, so arrays it alone kept alive are freed and only
    // those caught in cycles are left to collect.
    collectArrayCycles(scriptArrays_);
  } else {
    globals_.clear();
    stack_.clear();
    objects_.reset();
  }
  // An sp_ of -1 is the empty stack, for which topOfStack gives 0.
  sp_ = -1;
  fp_ = -1;
  pc_ = 0;
  fn_ = 0;
  fn3_ = 0;
  mod_ = 0;
  depth_ = 0;
}

void ScriptVM::setFusedDispatch(bool on) {
  std::lock_guard lock(monitor_);
  fuse_ = on;
  if (!image_) return;
  // The change is made on a copy, since a run elsewhere may be executing the published image. On a
  // released VM only the flag is kept, for the next load.
  auto image = std::make_shared<CodeImage>(*image_);
  predecode(*image, fuse_);
  setImage(std::move(image));
}

// Builds the whole table before swapping it in, so a missing library throws and leaves the old
// links in force. The order of the names matters: the first becomes module 1, the number that
// function references carry.
void ScriptVM::linkLibraries() {
  std::lock_guard lock(monitor_);
  const auto& names = current().libraryNames;
  if (!names) throw StateError("the file has no library list");
  auto host = VmHost::get();
  auto table = std::make_shared<ModuleTable>();
  table->vms.push_back(this);
  for (const auto& name : *names) {
    auto vm = host->findProgram(name);
    if (!vm) throw StateError("library not loaded: " + toUtf8(name));
    table->vms.push_back(vm.get());
    // A program that lists itself is linked but not held, as in selfTable.
    if (vm.get() != this) table->held.push_back(std::move(vm));
  }
  // Declared ahead of the lock so that it is destroyed after it: dropping the old table may let go
  // of the last hold on a library VM, whose destructor should not run under imageMutex_.
  std::shared_ptr<const ModuleTable> old;
  std::lock_guard images(imageMutex_);
  old = std::exchange(modules_, std::move(table));
}

void ScriptVM::release() {
  std::lock_guard lock(monitor_);
  // swapped with empty ones: clearing would keep the memory
  std::vector<int32_t>().swap(globals_);
  std::vector<int32_t>().swap(stack_);
  // The table is dropped before collecting, because its references would keep cyclic arrays alive.
  objects_.reset();
  collectArrayCycles(scriptArrays_);
  std::vector<std::weak_ptr<ObjectArray>>().swap(scriptArrays_);
  scriptArraysPruned_ = 0;
  // the code goes with the image (a run elsewhere that still executes it keeps it until it ends)
  setImage(nullptr);
  {
    // The VM goes back to a table holding only itself, which lets its libraries go. Null would not
    // do, as executeLocked reads modules_ unchecked.
    std::shared_ptr<const ModuleTable> old, self = selfTable(this);
    std::lock_guard images(imageMutex_);
    old = std::exchange(modules_, std::move(self));
  }
  std::lock_guard state(stateMutex_);
  std::deque<PausedRun>().swap(paused_);
  pauseExpected_ = false;
  waitingResumeValue_.reset();
}

// ---------------------------------------------------------------------------------------------------- host calls

void ScriptVM::execute(int32_t ref, std::span<const int32_t> args) {
  std::lock_guard lock(monitor_);
  // monitor_ admits its own thread again, so a native of the current run can get here. Such a call
  // is dropped; callback gets through by clearing running_ first.
  if (running_) return;
  running_ = true;
  // Undoes both marks however the run ends; without it one failure would leave the VM refusing
  // every later call.
  struct Clear {
    ScriptVM* vm;
    ~Clear() {
      vm->running_ = false;
      --callNesting;
    }
  } clear{this};
  ++callNesting;
  try {
    // Thrown inside the try, so the 65th nested call is reported as a failed run of its own while
    // the calls around it go on. The count is per thread and spans all VMs.
    if (callNesting > kMaxCallNesting) throw StateError("host calls nested too deeply");
    executeLocked(ref, args);
    runFailed_ = false;  // a callback inside the run may have failed; this run did not
  } catch (const std::exception& e) {
    runFailed_ = true;
    onExecuteError(e);
  }
}

void ScriptVM::onExecuteError(const std::exception& e) { runFailed("execute", e); }

void ScriptVM::runFailed(const char* call, const std::exception& e) {
  const std::string error = errorText(e);
  // The key includes the position, so the same error raised at another instruction counts as a
  // different failure.
  if (runFailures_.failed(std::string(call) + " " + describePosition() + " " + error)) Log::err().println(error);
}

void ScriptVM::executeLocked(int32_t ref, std::span<const int32_t> args) {
  // a resume that came before its expected pause waits for it: until the pause, slot 3 runs as usual
  if (resumePending_ && blocked_ && ref == kSlotUi) {
    continueSuspended();
    return;
  }
  // A pause holds back only the UI function. Other functions may run and overwrite the stack,
  // since the paused runs are kept as copies in paused_.
  if (blocked_ && ref == kSlotUi) return;
  // natives calling back in can fan out without a jump: every entry counts against a step budget
  if (--stepBudget_ < 0) {
    // Held at 0 so that further refused entries cannot run the counter down without end.
    stepBudget_ = 0;
    fail("step budget exhausted");
  }
  // Bits 12 to 15 name the module and the low 12 the function: 0x2005 is function 5 of module 2.
  int32_t m = (ref >> 12) & 0xF, f = ref & 0xFFF;
  if (static_cast<size_t>(m) >= modules_->vms.size()) fail("module " + std::to_string(m) + " is not linked");
  ScriptVM* target = modules_->vms[m];
  // The local pointer keeps the code alive through the call, even if the library is released
  // meanwhile.
  std::shared_ptr<const CodeImage> image = target == this ? image_ : target->image();
  if (!image) fail(m == 0 ? "the program was released" : "module " + std::to_string(m) + " was released");
  const auto& ftab = image->functions;
  if (3 * static_cast<size_t>(f) + 2 >= ftab.size()) fail("no function " + std::to_string(f));
  int64_t n = static_cast<int64_t>(args.size());
  int64_t locals = ftab[3 * f] & 0xFFFF;
  if (n + locals > static_cast<int64_t>(stack_.size())) fail("stack overflow");
  // The frame always starts at the bottom of the stack: arguments first, then zeroed locals. Two
  // arguments and three locals give fp_ 0 and sp_ 4. Whatever an outer run had there is
  // overwritten, which is why callback saves it first.
  std::copy(args.begin(), args.end(), stack_.begin());
  std::fill(stack_.begin() + n, stack_.begin() + n + locals, 0);
  mod_ = m;
  fn_ = f;
  fn3_ = 3 * f;
  sp_ = static_cast<int32_t>(n + locals - 1);
  fp_ = 0;
  depth_ = 0;
  pc_ = ftab[3 * f + 1];
  run(blocked_);
}

int32_t ScriptVM::topOfStack() const {
  if (sp_ < 0) return 0;
  if (static_cast<size_t>(sp_) >= stack_.size()) fail("stack pointer outside the stack");
  return stack_[sp_];
}

// Works both from outside and from a native in the middle of a run. In the second case the outer
// run's registers and stack are copied out, running_ is cleared so that execute accepts the call,
// and the copy is put back afterwards. Errors never reach the caller; they are logged and give 0.
int32_t ScriptVM::callback(int32_t ref, std::span<const int32_t> args) {
  std::lock_guard lock(monitor_);
  try {
    if (running_) {
      std::vector<int32_t> state = saveState();
      running_ = false;
      struct Rerun {
        ScriptVM* vm;
        ~Rerun() { vm->running_ = true; }
      } rerun{this};
      runFailed_ = false;
      execute(ref, args);
      // Has to be read before restoreState, which puts the outer run's words back over the result.
      int32_t result = runFailed_ ? 0 : topOfStack();
      restoreState(state);
      return result;
    }
    runFailed_ = false;
    execute(ref, args);
    // a failed run leaves whatever it had pushed: that word is no result
    return runFailed_ ? 0 : topOfStack();
  } catch (const std::exception& e) {
    runFailed("callback", e);
    return 0;
  }
}

// Finds an exported function by name and runs it through callback; an unknown name gives 0. The
// search does not stop at a hit, so when several linked modules export the name the last one wins.
// A module without exports ends the search at once, even after a hit.
int32_t ScriptVM::callByName(const std::u16string& name, std::span<const int32_t> args) {
  int64_t count = ++nameCalls;
  if (count % 200 == 0) Log::out().println("[CB] " + toUtf8(name) + " n=" + std::to_string(count));
  std::lock_guard lock(monitor_);
  int32_t ref = -1;
  auto table = modules_;
  for (size_t i = 0; i < table->vms.size(); ++i) {
    std::shared_ptr<const CodeImage> image = table->vms[i] == this ? image_ : table->vms[i]->image();
    if (!image) continue;  // released: it exports nothing any more
    const auto& exports = image->exports;
    if (!exports) {
      // a version-0 module cannot be searched by name
      Log::out().println("[X-VM-LOI] callByName " + describePosition() + " StateError: module " + std::to_string(i) +
                         " has no export table (" + toUtf8(name) + ")");
      return 0;
    }
    auto it = exports->find(name);
    // Index 5 in module 1 becomes reference 0x1005, the form executeLocked takes apart.
    if (it != exports->end()) ref = static_cast<int32_t>((i << 12) + it->second);
  }
  if (ref == -1) return 0;
  return callback(ref, args);
}

// Only raises the flag. The registers and stack are copied by saveSuspendedState as each run is
// left.
void ScriptVM::suspend() {
  std::lock_guard state(stateMutex_);
  blocked_ = true;
}

// Announces a pause that is still to come, so that a resume arriving before it is kept instead of
// dropped.
void ScriptVM::expectPause() {
  std::lock_guard state(stateMutex_);
  pauseExpected_ = true;
}

// Does not run the script. It leaves the value for the innermost paused run and marks the resume
// as pending; the run goes on when the UI function is next executed on the VM.
void ScriptVM::resume(int32_t value) {
  std::string owner = ownerName();
  Log::out().println("[RESUME] owner=" + owner + " val=" + std::to_string(value) +
                     " blocked=" + (blocked_ ? "true" : "false"));
  if (owner == "game_init") Log::err().println("[RESUME-TRACE] resume of game_init");
  std::lock_guard state(stateMutex_);
  if (!blocked_ && !pauseExpected_) {
    // kept, it would be handed to whatever pauses next
    Log::out().println("[RESUME-DROP] owner=" + owner + " val=" + std::to_string(value) + " no pause waits for it");
    return;
  }
  pauseExpected_ = false;
  resumePending_ = true;
  if (!paused_.empty()) {
    PausedRun& run = paused_.front();
    // resultAt is -1 when the run has no result word to fill; the value is then discarded.
    if (run.resultAt >= 0) run.state[static_cast<size_t>(run.resultAt)] = value;
  } else {
    // the pause is still on its way out of the run, or yet to come: its save picks the value up
    waitingResumeValue_ = value;
  }
}

void ScriptVM::saveSuspendedState(int64_t resultAt) {
  std::vector<int32_t> state = saveState();
  PausedRun run{std::move(state), -1};
  // the result word is in the saved state only when it lies at or below the top
  if (resultAt >= 0 && resultAt <= sp_) run.resultAt = 5 + resultAt;
  std::lock_guard lock(stateMutex_);
  if (paused_.empty() && waitingResumeValue_) {
    // the innermost run of this pause takes the value of a resume that came first
    if (run.resultAt >= 0) run.state[static_cast<size_t>(run.resultAt)] = *waitingResumeValue_;
    waitingResumeValue_.reset();
  }
  // An inner run is left before the one around it, so the queue is ordered innermost first; resume
  // and continueSuspended rely on that.
  paused_.push_back(std::move(run));
}

bool ScriptVM::hasSavedState() const {
  std::lock_guard lock(stateMutex_);
  return !paused_.empty();
}

// Plays the paused runs back in queue order, innermost first. Each gets its own copy of the stack
// restored before it goes on, so they can share the one stack in turn.
void ScriptVM::continueSuspended() {
  std::deque<PausedRun> runs;
  {
    // one step, so that a resume cannot land between them
    std::lock_guard lock(stateMutex_);
    resumePending_ = false;
    blocked_ = false;
    runs.swap(paused_);
    waitingResumeValue_.reset();
  }
  while (!runs.empty()) {
    PausedRun next = std::move(runs.front());
    runs.pop_front();
    if (runs.empty()) {
      // the outermost run: its errors are the call's
      restoreState(next.state);
      run(false);
      break;
    }
    try {
      restoreState(next.state);
      run(false);
    } catch (const std::exception& e) {
      // the run of a callback failed; the run around it goes on, as after a failing callback
      runFailed("callback", e);
    }
    if (blocked_) {
      // paused again: the runs around it wait behind the new pause
      std::lock_guard lock(stateMutex_);
      for (auto& r : runs) paused_.push_back(std::move(r));
      return;
    }
  }
}

std::vector<int32_t> ScriptVM::saveState() const {
  if (sp_ < -1 || static_cast<int64_t>(sp_) >= static_cast<int64_t>(stack_.size())) fail("stack pointer outside the stack");
  // Five registers plus sp_ + 1 stack words: an sp_ of 4 gives 10 words, an empty stack 5.
  // restoreState recovers sp_ from the length, so a change to the header must be made in both and
  // in saveSuspendedState.
  std::vector<int32_t> s(static_cast<size_t>(sp_) + 6);
  s[0] = fp_;
  s[1] = mod_;
  s[2] = pc_;
  s[3] = fn_;
  s[4] = depth_;
  std::copy(stack_.begin(), stack_.begin() + (sp_ + 1), s.begin() + 5);
  return s;
}

void ScriptVM::restoreState(std::span<const int32_t> s) {
  if (s.size() < 5 || s.size() - 5 > stack_.size()) fail("saved state does not fit the stack");
  fp_ = s[0];
  mod_ = s[1];
  pc_ = s[2];
  fn_ = s[3];
  depth_ = s[4];
  // Not saved but derived again. Function counts are read as signed 16-bit numbers, so a larger
  // fn_ cannot be valid and becomes -1, which describePosition shows as "?".
  fn3_ = fn_ >= 0 && fn_ <= 0x7FFF ? 3 * fn_ : -1;
  std::copy(s.begin() + 5, s.end(), stack_.begin());
  sp_ = static_cast<int32_t>(s.size()) - 6;
}

// Gives text such as "owner self:fn12@34", where 34 is the distance of pc_ from the start of the
// function. It is used while reporting errors, so it must not throw itself: anything out of range
// ends as "?".
std::string ScriptVM::describePosition() const {
  try {
    std::string module;
    const auto& names = current().libraryNames;
    if (mod_ == 0) {
      module = "self";
    } else if (names && mod_ > 0 && static_cast<size_t>(mod_ - 1) < names->size()) {
      // The names start with module 1, as module 0 is the VM itself.
      module = toUtf8((*names)[mod_ - 1]);
    } else {
      module = "lib" + std::to_string(mod_);
    }
    auto table = moduleTable();
    if (mod_ < 0 || static_cast<size_t>(mod_) >= table->vms.size()) return "?";
    std::shared_ptr<const CodeImage> image = table->vms[mod_]->image();
    if (!image) return "?";
    const auto& ftab = image->functions;
    if (fn3_ < 0 || static_cast<size_t>(fn3_) + 1 >= ftab.size()) return "?";
    return ownerName() + " " + module + ":fn" + std::to_string(fn_) + "@" +
           std::to_string(static_cast<int64_t>(pc_) - ftab[fn3_ + 1]);
  } catch (...) {
    return "?";
  }
}

void ScriptVM::commandAction(const std::u16string& label) {
  {
    // The label is stored before the resume so that the script finds it when it goes on, and the
    // lock is given up first because resume takes it too.
    std::lock_guard lock(stateMutex_);
    commandLabel_ = label;
  }
  VmHost::get()->showGameScreen();
  if (blocked_) resume(1);
}

std::u16string ScriptVM::commandLabel() const {
  std::lock_guard lock(stateMutex_);
  return commandLabel_;
}

void ScriptVM::fail(const std::string& message) const { throw StateError(message); }

// ---------------------------------------------------------------------------------------------------- natives

int32_t ScriptVM::syscall(int32_t id, NativeArgs args) {
  // Ids 0x4000 to 0x4FFF go to the owning quest. Of the others, those up to 0x1300 give 0 silently
  // when no handler exists, while a miss above that is logged as well.
  if ((id & 0xF000) == 0x4000) {
    auto owner = owner_.lock();
    if (!owner) throw NullError("the VM's quest is gone");
    if (owner->ownerKind() != ScriptOwner::kQuest) {
      throw KindError("a quest native on a VM of " + Log::escape(owner->ownerName()));
    }
    return owner->questNative(*this, id, args);
  }
  if (id <= 0x1300) return syscallLow(id, args);
  std::shared_ptr<const NativeHandler> held;
  const NativeHandler* handler = findNative(id, held);
  if (!handler) {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id & 0xFFFF));
    logRepeating(std::string("miss ") + hex, "[SYSMISS] vm=" + Log::escape(ownerName()) + " syscall=0x" + hex, "");
    return 0;
  }
  return (*handler)(*this, id, args);
}

namespace {
constexpr int64_t kRepeatSummaryMs = 5000;
// Keys whose text varies (an index in the error) must not grow the table without bound.
constexpr size_t kMaxRepeatKeys = 256;
}  // namespace

// Prints a line the first time its key appears, then only counts for five seconds. With 40 repeats
// inside that time and one more at 5000 ms, the last prints "repeated=41" and starts a new period.
// The printing itself is done outside the lock.
void ScriptVM::logRepeating(const std::string& key, const std::string& line, const std::string& err) {
  const int64_t now = platform::Clock::get().monotonicMillis();
  std::string summary;
  {
    std::lock_guard lock(repeatsMutex_);
    auto it = repeats_.find(key);
    if (it != repeats_.end()) {
      Repeats& r = it->second;
      ++r.count;
      if (now - r.since < kRepeatSummaryMs) return;
      summary = r.line + " repeated=" + std::to_string(r.count);
      r.count = 0;
      r.since = now;
    } else {
      // Starting over loses the pending counts, and each key prints its full line again when next
      // seen.
      if (repeats_.size() >= kMaxRepeatKeys) repeats_.clear();
      repeats_.emplace(key, Repeats{line, 0, now});
    }
  }
  if (!summary.empty()) {
    Log::out().println(summary);
    return;
  }
  Log::out().println(line);
  if (!err.empty()) Log::err().println(err);
}

int32_t ScriptVM::syscallLow(int32_t id, NativeArgs args) {
  std::shared_ptr<const NativeHandler> held;
  const NativeHandler* handler = findNative(id, held);
  return handler ? (*handler)(*this, id, args) : 0;
}

// Looks the id up in a small cache over a snapshot of the registry's table. held is filled only
// when the handler does not come from that snapshot; the caller must keep it until the handler
// returns.
const NativeHandler* ScriptVM::findNative(int32_t id, std::shared_ptr<const NativeHandler>& held) {
  auto& registry = NativeRegistry::instance();
  // Read before the table is fetched: a registration falling in between leaves an older number in
  // nativesGeneration_, and the next call fetches again.
  uint64_t generation = registry.generation();
  if (generation != nativesGeneration_ || !natives_) {
    // An outer native may still be executing a handler owned by the old snapshot, so that is not
    // replaced now; the new handler is taken from the registry by itself.
    if (nativeDepth_ > 1) {
      held = registry.find(id);
      return held.get();
    }
    natives_ = registry.table();
    nativesGeneration_ = generation;
    nativeCache_.fill({});
  }
  // The mask needs a cache size that is a power of two. Ids with equal low bits displace each
  // other, and a miss is remembered as well, until the generation changes.
  CachedNative& cached = nativeCache_[id & (nativeCache_.size() - 1)];
  if (cached.id != (id & 0xFFFF)) {
    const NativeHandler* handler = NativeRegistry::lookup(*natives_, id);
    // quest ids stay out: the interpreter's direct calls rely on never finding one here
    if ((id & 0xF000) == 0x4000) return handler;
    cached = {id & 0xFFFF, handler, handler ? handler->direct() : nullptr};
  }
  return cached.handler;
}

// ---------------------------------------------------------------------------------------------------- handles

ObjectTable& ScriptVM::table() const {
  // Libraries and released VMs have none.
  if (!objects_) throw StateError("this VM has no object table");
  return *objects_;
}

int32_t ScriptVM::registerObject(const Ref& object) {
  std::lock_guard lock(monitor_);
  return registerUnlocked(object);
}

// The object gets a ring slot, so its handle is good only until the ring comes round: after 128
// more registrations in a program's VM, or 8 in a quest's, the slot holds something else. Null
// becomes handle 0. What must last longer goes through retainHandle.
int32_t ScriptVM::registerUnlocked(const Ref& object) {
  if (!object) return 0;
  int32_t slot = table().putTemporary(object);
  trackArray(object);
  return slot | handleTag(*object);
}

int32_t ScriptVM::handleTag(const Object& object) {
  switch (object.kind()) {
    case ObjKind::BoolArray: return handle::kBoolArrayTag;
    case ObjKind::ByteArray: return handle::kByteArrayTag;
    case ObjKind::ShortArray: return handle::kShortArrayTag;
    case ObjKind::IntArray: return handle::kIntArrayTag;
    case ObjKind::ObjectArray: return handle::kObjectArrayTag;
    default: return handle::kObjectTag;
  }
}

// Negative handles are string constants, whose module is matched by moduleId and not by its place
// in the table; 0 stands for this VM. Others name a slot, and an element handle also an index,
// which is looked up now, so it yields what the array holds at this moment.
Ref ScriptVM::resolveHandle(int32_t h) const {
  if (h == 0) return nullptr;
  if (h < 0) {
    int32_t m = handle::stringModuleOf(h), index = handle::stringIndexOf(h);
    // other modules are read through their current image, held while it is read
    std::shared_ptr<const CodeImage> held;
    if (m == 0) {
      held = image();
    } else {
      auto table = moduleTable();
      for (size_t i = 1; i < table->vms.size() && !held; ++i) {
        auto candidate = table->vms[i]->image();
        if (candidate && candidate->moduleId == m) held = std::move(candidate);
      }
      if (!held) return nullptr;
    }
    const auto& strings = held ? held->strings : current().strings;
    if (static_cast<size_t>(index) >= strings.size()) throwIndex(index, strings.size());
    return strings[index];
  }
  int32_t kind = handle::kindOf(h);
  if (kind < 4) return nullptr;
  const Ref& object = table().at(handle::slotOf(h));
  if (kind < 20 || !(h & handle::kElementFlag)) return object;
  return objectAs<ObjectArray>(object).at(handle::elementIndexOf(h));
}

// Moves a temporary into a heap slot, where the ring no longer overwrites it. The new handle keeps
// the upper bits of h and changes only the low 12, the slot. The old ring slot is emptied, so from
// then on only the new handle reaches the object. Failures are logged and give 0.
int32_t ScriptVM::retainHandle(int32_t h) {
  try {
    if (handle::isString(h)) throw ArgumentError("a string constant cannot be retained");
    if (handle::kindOf(h) >= 20 && (h & handle::kElementFlag)) throw ArgumentError("an element cannot be retained");
    Ref object = resolveHandle(h);
    if (!object) return 0;
    ObjectTable& t = table();
    // the heap slot first: a full table must not cost the temporary its object
    int32_t slot = allocSlot();
    if (handle::slotOf(h) < t.ringSize()) t.at(handle::slotOf(h)).reset();
    t.at(slot) = std::move(object);
    return slot | static_cast<int32_t>(static_cast<uint32_t>(h) & 0xFFFFF000u);
  } catch (const std::exception& e) {
    Log::err().println("retainHandle " + std::to_string(h) + ": " + errorText(e));
    return 0;
  }
}

void ScriptVM::freeHandle(int32_t h) {
  // String constants and elements occupy no slot of their own, so there is nothing to free; ring
  // slots are passed on and ignored by the table.
  if (h < 0 || (h & handle::kElementFlag)) return;
  freeSlot(handle::slotOf(h));
}

int32_t ScriptVM::allocSlot() { return table().allocSlot(); }

void ScriptVM::freeSlot(int32_t slot) { table().freeSlot(slot); }

// Types 0 to 3 are the primitive arrays, 11 takes only strings, and any other type makes an
// unrestricted object array. The new array sits in a heap slot until the script frees it.
int32_t ScriptVM::allocArray(int32_t type, int32_t length) {
  if (length < 0) throw IndexError("negative array size " + std::to_string(length));
  // scripts share one heap limit, far above what the game's data needs; the check counts what the array charges
  const int64_t elementBytes = type == 0 || type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 4 : sizeof(Ref);
  const int64_t bytes = static_cast<int64_t>(length) * elementBytes;
  if (!fitsScriptHeap(bytes)) {
    // cycles that scripts dropped still count until collected
    collectCycles();
    if (!fitsScriptHeap(bytes)) {
      throw IndexError("array of " + std::to_string(length) + " elements exceeds the script heap");
    }
  }
  Ref array;
  switch (type) {
    case 0: array = makeBoolArray(static_cast<size_t>(length)); break;
    case 1: array = makeByteArray(static_cast<size_t>(length)); break;
    case 2: array = makeShortArray(static_cast<size_t>(length)); break;
    case 3: array = makeIntArray(static_cast<size_t>(length)); break;
    case 11: array = makeObjectArray(static_cast<size_t>(length), ObjKind::String); break;
    default: array = makeObjectArray(static_cast<size_t>(length)); break;
  }
  // Taken after the array exists, so a failed creation costs no slot.
  int32_t slot = allocSlot();
  trackArray(array);
  table().at(slot) = std::move(array);
  // An int array (type 3) in slot 130 gets 0x4C000082; loadElement and storeElement read the type
  // back from bits 26 to 29.
  return slot | static_cast<int32_t>(0x40000000u + (static_cast<uint32_t>(type) << 26));
}

// For object arrays nothing is read here: the result is an element handle with the index placed
// from bit 12 up, and the bounds are checked when it is resolved. Primitive arrays give the value
// itself.
int32_t ScriptVM::loadElement(int32_t h, int32_t i) {
  int32_t k = (static_cast<uint32_t>(h) >> 26) & 0xF;
  if (k >= 4) {
    return static_cast<int32_t>(static_cast<uint32_t>(h) | (static_cast<uint32_t>(i) << 12) | handle::kElementFlag);
  }
  const Ref& object = table().at(handle::slotOf(h));
  switch (k) {
    case 0: return objectAs<BoolArray>(object).at(i) ? 1 : 0;
    case 1: return objectAs<ByteArray>(object).at(i);
    case 2: return objectAs<ShortArray>(object).at(i);
    default: return objectAs<IntArray>(object).at(i);
  }
}

// Values are narrowed to the element: 300 stored in a byte array becomes 44, and any nonzero value
// in a bool array becomes 1.
void ScriptVM::storeElement(int32_t h, int32_t i, int32_t v) {
  const Ref& object = table().at(handle::slotOf(h));
  int32_t k = (static_cast<uint32_t>(h) >> 26) & 0xF;
  switch (k) {
    case 0: objectAs<BoolArray>(object).at(i) = v != 0; break;
    case 1: objectAs<ByteArray>(object).at(i) = static_cast<int8_t>(v); break;
    case 2: objectAs<ShortArray>(object).at(i) = static_cast<int16_t>(v); break;
    case 3: objectAs<IntArray>(object).at(i) = v; break;
    default: {
      // keep the array alive while resolving the value (which may touch the same slot)
      Ref array = object;
      objectAs<ObjectArray>(array).store(i, resolveHandle(v));
    }
  }
}

// The sign bit selects the stack, relative to fp_, and the low 30 bits are the index: 0x80000002
// with fp_ at 10 reads stack word 12. Without the sign bit the index goes into the globals.
int32_t ScriptVM::loadWord(int32_t a) const {
  int64_t i = a & 0x3FFFFFFF;
  if (a < 0) {
    i += fp_;
    if (i < 0 || i >= static_cast<int64_t>(stack_.size())) throwIndex(i, stack_.size());
    return stack_[i];
  }
  if (i >= static_cast<int64_t>(globals_.size())) throwIndex(i, globals_.size());
  return globals_[i];
}

void ScriptVM::storeWord(int32_t a, int32_t v) {
  int64_t i = a & 0x3FFFFFFF;
  if (a < 0) {
    i += fp_;
    if (i < 0 || i >= static_cast<int64_t>(stack_.size())) throwIndex(i, stack_.size());
    stack_[i] = v;
    return;
  }
  if (i >= static_cast<int64_t>(globals_.size())) throwIndex(i, globals_.size());
  globals_[i] = v;
  // A quest's global written from outside its code is reported like one its code writes.
  if (ownerKind_ == ScriptOwner::kQuest) reportGlobalWrite(a, v);
}

// Null and objects that are not boxed ints give 0, but a handle that fails to resolve still
// throws.
int32_t ScriptVM::intOf(int32_t h) const {
  Ref object = resolveHandle(h);
  auto* boxed = objectIf<BoxedInt>(object);
  return boxed ? boxed->value : 0;
}

// A script knows a widget by its property array, whose element 29 is the id that the host looks
// up. Null passes through; an object that is no int array is a KindError.
Ref ScriptVM::widgetOf(int32_t h) const {
  Ref object = resolveHandle(h);
  if (!object) return nullptr;
  auto& props = objectAs<IntArray>(object);
  if (props.size() < 30) throw IndexError("a widget's property array has at least 30 elements");
  return VmHost::get()->widgetById(props.data[29]);
}

// A quest whose owner is already gone is reported under id 0.
void ScriptVM::reportGlobalWrite(int32_t index, int32_t value) {
  auto owner = owner_.lock();
  VmHost::get()->reportQuestGlobal(owner ? owner->questId() : 0, index, value);
}

}  // namespace qxn::script
