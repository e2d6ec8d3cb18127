// The interpreter loop. The machine registers live in locals while the loop runs and are written back to the VM
// whenever control leaves it (a native call, a stop, an error), so error logs and callbacks see the exact position.
// Every stack, frame, global, code and module access is checked; a failed check throws from a cold helper.
#include <cstring>

#include "platform/log.h"
#include "script/handles.h"
#include "script/opcodes.h"
#include "script/script_vm.h"

#define QXN_LIKELY(x) __builtin_expect(!!(x), 1)
#define QXN_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace qxn::script {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void stackUnderflow() { throw IndexError("operand stack underflow"); }
[[noreturn, gnu::cold, gnu::noinline]] void stackOverflow() { throw IndexError("operand stack overflow"); }
[[noreturn, gnu::cold, gnu::noinline]] void badStackIndex(int64_t i) {
  throw IndexError("stack index " + std::to_string(i) + " outside the stack");
}
[[noreturn, gnu::cold, gnu::noinline]] void badGlobal(int64_t g) {
  throw IndexError("global " + std::to_string(g) + " does not exist");
}
[[noreturn, gnu::cold, gnu::noinline]] void badOpcode(int op) {
  throw FormatError("invalid opcode " + std::to_string(op));
}
[[noreturn, gnu::cold, gnu::noinline]] void truncatedInstruction() {
  throw IndexError("instruction runs past the end of the code");
}
[[noreturn, gnu::cold, gnu::noinline]] void divisionByZero() { throw ArithmeticError("/ by zero"); }
[[noreturn, gnu::cold, gnu::noinline]] void budgetSpent() { throw StateError("step budget exhausted"); }
[[noreturn, gnu::cold, gnu::noinline]] void badModule(int64_t m) {
  throw IndexError("module " + std::to_string(m) + " is not in the module table");
}
[[noreturn, gnu::cold, gnu::noinline]] void badFunction(int64_t f) {
  throw IndexError("function " + std::to_string(f) + " does not exist");
}
[[noreturn, gnu::cold, gnu::noinline]] void badReturn() { throw IndexError("return address outside the code"); }
[[noreturn, gnu::cold, gnu::noinline]] void badSwitch() { throw IndexError("switch table outside the code"); }

inline int32_t rd16s(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline int32_t rd16u(const uint8_t* p) { return (p[0] << 8) | p[1]; }
inline int32_t rd32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}
inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
inline int32_t wrapDiv(int32_t a, int32_t b) {
  if (QXN_UNLIKELY(b == 0)) divisionByZero();
  if (b == -1) return wrapSub(0, a);
  return a / b;
}
inline int32_t wrapMod(int32_t a, int32_t b) {
  if (QXN_UNLIKELY(b == 0)) divisionByZero();
  if (b == -1) return 0;
  return a % b;
}

// The int array behind a record handle.
inline IntArray& recordOf(const ScriptVM& vm, int32_t h, Ref& keep) {
  keep = vm.resolveHandle(h);
  return objectAs<IntArray>(keep);
}

}  // namespace

int32_t ScriptVM::lookupSwitch(std::span<const uint8_t> code, int64_t base, int32_t n, int32_t keySize, int32_t v) {
  const int64_t stride = keySize + 2;
  const int64_t keyBytes = keySize == 2 ? 2 : keySize == 1 ? 1 : 4;
  int32_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    int64_t at = base + stride * mid;
    if (at < 0 || at + keyBytes > static_cast<int64_t>(code.size()) || at + keySize + 2 > static_cast<int64_t>(code.size())) {
      badSwitch();
    }
    const uint8_t* p = code.data() + at;
    int32_t key = keySize == 2 ? rd16s(p) : keySize == 1 ? static_cast<int8_t>(p[0]) : rd32(p);
    if (key == v) return rd16s(p + keySize);
    if (key < v) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

// Module m, checked to hold function f.
ScriptVM* ScriptVM::moduleWith(int32_t m, int32_t f) const {
  if (QXN_UNLIKELY(m < 0 || static_cast<size_t>(m) >= modules_.size())) badModule(m);
  ScriptVM* vm = modules_[m];
  if (QXN_UNLIKELY(f < 0 || 3 * static_cast<size_t>(f) + 2 >= vm->functions_.size())) badFunction(f);
  return vm;
}

// The index, in the running program's module table, of entry m of library lib's own table (m when absent).
int32_t ScriptVM::relinkModule(const ScriptVM* lib, int32_t m) const {
  if (QXN_UNLIKELY(m < 0 || static_cast<size_t>(m) >= lib->modules_.size())) badModule(m);
  int32_t i = indexOfModule(lib->modules_[m]);
  return i >= 0 ? i : m;
}

int32_t ScriptVM::indexOfModule(const ScriptVM* vm) const {
  for (size_t i = 0; i < modules_.size(); ++i) {
    if (modules_[i] == vm) return static_cast<int32_t>(i);
  }
  return -1;
}

// A native call from the written-back state: pops the arguments into the shared buffer and calls syscall.
int32_t ScriptVM::callNative(int32_t id, int32_t argc) {
  if (QXN_UNLIKELY(sp_ < argc - 1)) stackUnderflow();
  if (argBuffer_->size() < static_cast<size_t>(argc)) {
    // a native further out may still hold the old buffer
    retiredBuffers_.push_back(std::move(argBuffer_));
    argBuffer_ = std::make_unique<std::vector<int32_t>>(static_cast<size_t>(argc));
  }
  std::vector<int32_t>& buffer = *argBuffer_;
  if (argc) std::memcpy(buffer.data(), stack_.data() + sp_ - argc + 1, sizeof(int32_t) * static_cast<size_t>(argc));
  sp_ -= argc;
  try {
    return syscall(id, NativeArgs{std::span<int32_t>(buffer), argc});
  } catch (const std::exception& e) {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id));
    platform::Log::out().println("[VMSYS-ERR] vm=" + ownerName() + " syscall=0x" + hex + " ex=" + errorText(e));
    platform::Log::err().println(errorText(e));
    return 0;
  }
}

namespace {
inline size_t localIndex(int32_t fp, int32_t o, int32_t len) {
  int64_t i = static_cast<int64_t>(fp) + o;
  if (QXN_UNLIKELY(static_cast<uint64_t>(i) >= static_cast<uint64_t>(len))) badStackIndex(i);
  return static_cast<size_t>(i);
}
inline size_t globalIndex(int32_t g, uint32_t count) {
  if (QXN_UNLIKELY(static_cast<uint32_t>(g) >= count)) badGlobal(g);
  return static_cast<size_t>(static_cast<uint32_t>(g));
}
}  // namespace

void ScriptVM::run(bool unchecked) {
  int32_t* stack = nullptr;
  int32_t stackLen = 0;
  int32_t* globals = nullptr;
  uint32_t globalCount = 0;
  ScriptVM* cur = nullptr;
  const uint8_t* code = nullptr;
  int32_t codeLen = 0;
  int32_t start = 0, end = 0, safeEnd = 0;
  int32_t sp = sp_, fp = fp_, pc = pc_, mod = mod_, fn = fn_, depth = depth_;
  int64_t budget = stepBudget_;
  const bool questReports = ownerKind_ == ScriptOwner::kQuest;

// Points the code registers at function f of module m (checked).
#define ENTER(m, f)                                                  \
  do {                                                               \
    cur = moduleWith((m), (f));                                      \
    mod = (m);                                                       \
    fn = (f);                                                        \
    code = cur->code_.data();                                        \
    codeLen = static_cast<int32_t>(cur->code_.size());               \
    start = cur->functions_[3 * fn + 1];                             \
    end = cur->functions_[3 * fn + 2];                               \
    safeEnd = std::min(end, codeLen - (kMaxFixedLength - 1));        \
  } while (0)
// Everything from the VM's fields: at entry and after a native, which may call back in, reload or release the VM.
#define RELOAD()                                                     \
  do {                                                               \
    stack = stack_.data();                                           \
    stackLen = static_cast<int32_t>(stack_.size());                  \
    globals = globals_.data();                                       \
    globalCount = static_cast<uint32_t>(globals_.size());            \
    sp = sp_;                                                        \
    fp = fp_;                                                        \
    pc = pc_;                                                        \
    depth = depth_;                                                  \
    budget = stepBudget_;                                            \
    if (QXN_UNLIKELY(sp < -1 || sp >= stackLen)) badStackIndex(sp);  \
    if (QXN_UNLIKELY(pc < 0)) badReturn();                           \
    ENTER(mod_, fn_);                                                \
  } while (0)
#define WRITE_BACK()      \
  do {                    \
    sp_ = sp;             \
    fp_ = fp;             \
    pc_ = pc;             \
    mod_ = mod;           \
    fn_ = fn;             \
    fn3_ = 3 * fn;        \
    depth_ = depth;       \
    stepBudget_ = budget; \
  } while (0)
#define NEED(k)                                       \
  do {                                                \
    if (QXN_UNLIKELY(sp < (k) - 1)) stackUnderflow(); \
  } while (0)
#define ROOM(k)                                                \
  do {                                                         \
    if (QXN_UNLIKELY(sp + (k) >= stackLen)) stackOverflow();   \
  } while (0)
#define LOCAL(o) stack[localIndex(fp, (o), stackLen)]
#define GLOBAL(g) globals[globalIndex((g), globalCount)]
#define STEP()                                     \
  do {                                             \
    if (QXN_UNLIKELY(--budget < 0)) budgetSpent(); \
  } while (0)
#define RETURN_TO(m, f, returnPc)                     \
  do {                                                \
    int32_t rpc_ = (returnPc);                        \
    if (QXN_UNLIKELY(rpc_ < 0)) badReturn();          \
    ENTER((m), (f));                                  \
    pc = rpc_;                                        \
  } while (0)
// The frame: arguments, zeroed locals, then caller's fp, mod, fn and the return pc.
#define CALL_TO(m, f, argc, returnPc)                                                          \
  do {                                                                                         \
    int32_t m_ = (m), f_ = (f), argc_ = (argc), rpc_ = (returnPc);                             \
    ScriptVM* target_ = m_ == mod ? cur : moduleWith(m_, f_);                                  \
    if (QXN_UNLIKELY(3 * static_cast<size_t>(f_) + 2 >= target_->functions_.size())) badFunction(f_); \
    int32_t newFp_ = sp - argc_ + 1;                                                           \
    if (QXN_UNLIKELY(newFp_ < 0)) stackUnderflow();                                            \
    int32_t locals_ = target_->functions_[3 * f_] & 0xFFFF;                                    \
    if (QXN_UNLIKELY(sp + locals_ + 4 >= stackLen)) stackOverflow();                           \
    for (int32_t i_ = 1; i_ <= locals_; ++i_) stack[sp + i_] = 0;                              \
    sp += locals_;                                                                             \
    stack[sp + 1] = fp;                                                                        \
    stack[sp + 2] = mod;                                                                       \
    stack[sp + 3] = fn;                                                                        \
    stack[sp + 4] = rpc_;                                                                      \
    sp += 4;                                                                                   \
    fp = newFp_;                                                                               \
    ++depth;                                                                                   \
    if (target_ == cur) {                                                                      \
      mod = m_;                                                                                \
      fn = f_;                                                                                 \
      start = cur->functions_[3 * f_ + 1];                                                     \
      end = cur->functions_[3 * f_ + 2];                                                       \
      safeEnd = std::min(end, codeLen - (kMaxFixedLength - 1));                                \
    } else {                                                                                   \
      ENTER(m_, f_);                                                                           \
    }                                                                                          \
    pc = start;                                                                                \
    STEP();                                                                                    \
  } while (0)

  try {
    RELOAD();
    if (!unchecked && blocked_.load(std::memory_order_relaxed)) {
      WRITE_BACK();
      saveSuspendedState();
      return;
    }
    for (;;) {
      if (QXN_UNLIKELY(pc >= safeEnd)) {
        if (pc >= end) break;  // off the end of the function: the whole run ends
        int op = static_cast<int8_t>(code[pc]);
        if (op < 0 || op >= kOpCount) badOpcode(op);
        if (pc + kOpLength[op] > codeLen) truncatedInstruction();
        if ((op == TSWITCH && pc + 11 > codeLen) || (op == LSWITCH && pc + 6 > codeLen)) truncatedInstruction();
      }
      const uint8_t* ip = code + pc;
      switch (*ip) {
        case ADD: NEED(2); stack[sp - 1] = wrapAdd(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case SUB: NEED(2); stack[sp - 1] = wrapSub(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case MUL: NEED(2); stack[sp - 1] = wrapMul(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case DIV: NEED(2); stack[sp - 1] = wrapDiv(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case MOD: NEED(2); stack[sp - 1] = wrapMod(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case AND: NEED(2); stack[sp - 1] = stack[sp - 1] != 0 && stack[sp] != 0; --sp; pc += 1; break;
        case OR: NEED(2); stack[sp - 1] = stack[sp - 1] != 0 || stack[sp] != 0; --sp; pc += 1; break;
        case ANDB: NEED(2); stack[sp - 1] &= stack[sp]; --sp; pc += 1; break;
        case ORB: NEED(2); stack[sp - 1] |= stack[sp]; --sp; pc += 1; break;
        case LSHIFT:
          NEED(2);
          stack[sp - 1] = static_cast<int32_t>(static_cast<uint32_t>(stack[sp - 1]) << (stack[sp] & 31));
          --sp; pc += 1; break;
        case RSHIFT: NEED(2); stack[sp - 1] = stack[sp - 1] >> (stack[sp] & 31); --sp; pc += 1; break;
        case INCV: {
          int32_t g = rd32(ip + 1);
          int32_t& v = GLOBAL(g);
          v = wrapAdd(v, 1);
          if (QXN_UNLIKELY(questReports)) { WRITE_BACK(); reportGlobalWrite(g, v); }
          pc += 5; break;
        }
        case ADDV8: { ROOM(1); int32_t v = GLOBAL(rd32(ip + 1)); stack[++sp] = wrapAdd(v, static_cast<int8_t>(ip[5])); pc += 6; break; }
        case SUBV8: { ROOM(1); int32_t v = GLOBAL(rd32(ip + 1)); stack[++sp] = wrapSub(v, static_cast<int8_t>(ip[5])); pc += 6; break; }
        case EQ: NEED(2); stack[sp - 1] = stack[sp - 1] == stack[sp]; --sp; pc += 1; break;
        case GT: NEED(2); stack[sp - 1] = stack[sp - 1] > stack[sp]; --sp; pc += 1; break;
        case LT: NEED(2); stack[sp - 1] = stack[sp - 1] < stack[sp]; --sp; pc += 1; break;
        case EQ8: NEED(1); stack[sp] = stack[sp] == static_cast<int8_t>(ip[1]); pc += 2; break;
        case GT8: NEED(1); stack[sp] = stack[sp] > static_cast<int8_t>(ip[1]); pc += 2; break;
        case LT8: NEED(1); stack[sp] = stack[sp] < static_cast<int8_t>(ip[1]); pc += 2; break;
        case NE8: NEED(1); stack[sp] = stack[sp] != static_cast<int8_t>(ip[1]); pc += 2; break;
        case INCVS: { int32_t& v = LOCAL(rd32(ip + 1)); v = wrapAdd(v, 1); pc += 5; break; }
        case ADDV8S: { ROOM(1); int32_t v = LOCAL(rd32(ip + 1)); stack[++sp] = wrapAdd(v, static_cast<int8_t>(ip[5])); pc += 6; break; }
        case SUBV8S: { ROOM(1); int32_t v = LOCAL(rd32(ip + 1)); stack[++sp] = wrapSub(v, static_cast<int8_t>(ip[5])); pc += 6; break; }
        case LOADVS: { ROOM(1); int32_t v = LOCAL(rd32(ip + 1)); stack[++sp] = v; pc += 5; break; }
        case SAVEVS: { NEED(1); LOCAL(rd32(ip + 1)) = stack[sp]; --sp; pc += 5; break; }
        case DUP: {
          ROOM(1);
          int32_t i = sp - static_cast<int8_t>(ip[1]);
          if (QXN_UNLIKELY(i < 0 || i >= stackLen)) badStackIndex(i);
          stack[sp + 1] = stack[i];
          ++sp; pc += 2; break;
        }
        case JMP: pc = start + rd16u(ip + 1); STEP(); break;
        case JEQ:
          NEED(1);
          if (stack[sp--] != 0) { pc = start + rd16u(ip + 1); STEP(); } else { pc += 3; }
          break;
        case JNE:
          NEED(1);
          if (stack[sp--] == 0) { pc = start + rd16u(ip + 1); STEP(); } else { pc += 3; }
          break;
        case CALL: {
          int32_t argc = ip[1], ref = rd16u(ip + 2);
          int32_t m = ref >> 12;
          int32_t target = m == 0 ? mod : (mod != 0 ? relinkModule(cur, m) : m);
          CALL_TO(target, ref & 0xFFF, argc, pc + 4);
          break;
        }
        case RET: {
          if (depth == 0) goto stop;
          NEED(4);
          int32_t rpc = stack[sp], rfn = stack[sp - 1], rmod = stack[sp - 2], rfp = stack[sp - 3];
          if (QXN_UNLIKELY(fp < 0 || fp >= stackLen)) badStackIndex(fp);
          sp = fp - 1;
          fp = rfp;
          --depth;
          RETURN_TO(rmod, rfn, rpc);
          break;
        }
        case VRET: {
          if (depth == 0) goto stop;
          NEED(5);
          int32_t v = stack[sp], rpc = stack[sp - 1], rfn = stack[sp - 2], rmod = stack[sp - 3], rfp = stack[sp - 4];
          if (QXN_UNLIKELY(fp < 0 || fp >= stackLen)) badStackIndex(fp);
          stack[fp] = v;
          sp = fp;
          fp = rfp;
          --depth;
          RETURN_TO(rmod, rfn, rpc);
          break;
        }
        case SYSCALL: {
          int32_t id = rd16s(ip + 1), argc = ip[3];
          bool wanted = ip[4] == 1;
          WRITE_BACK();
          int32_t r = callNative(id, argc);
          RELOAD();
          if (wanted) { ROOM(1); stack[++sp] = r; }
          pc += 5;
          if (!unchecked && blocked_.load(std::memory_order_relaxed)) {
            WRITE_BACK();
            saveSuspendedState();
            return;
          }
          break;
        }
        case SYSCALLVS: {
          int32_t id = rd16s(ip + 1), argc = ip[3], o = rd32(ip + 5);
          bool wanted = ip[4] == 1;
          WRITE_BACK();
          int32_t r = callNative(id, argc);
          RELOAD();
          if (wanted) LOCAL(o) = r;
          pc += 9;
          if (!unchecked && blocked_.load(std::memory_order_relaxed)) {
            WRITE_BACK();
            saveSuspendedState();
            return;
          }
          break;
        }
        case ALOAD8: NEED(1); stack[sp] = loadElement(stack[sp], static_cast<int8_t>(ip[1])); pc += 2; break;
        case ASAVE8: NEED(2); storeElement(stack[sp], static_cast<int8_t>(ip[1]), stack[sp - 1]); sp -= 2; pc += 2; break;
        case STLOAD8: {
          NEED(1);
          Ref keep;
          stack[sp] = recordOf(*this, stack[sp], keep).at(static_cast<int8_t>(ip[1]));
          pc += 2; break;
        }
        case STSAVE8: {
          NEED(2);
          Ref keep;
          recordOf(*this, stack[sp], keep).at(static_cast<int8_t>(ip[1])) = stack[sp - 1];
          sp -= 2; pc += 2; break;
        }
        case TSWITCH: {
          NEED(1);
          int64_t low = rd32(ip + 3), high = rd32(ip + 7);
          int64_t n = high - low + 1;
          int64_t after = static_cast<int64_t>(pc) + 11 + 2 * n;
          if (QXN_UNLIKELY(n < 0 || after > codeLen)) badSwitch();
          int64_t v = stack[sp];
          int32_t target = rd16u(ip + 1);
          if (v >= low && v <= high) {
            int32_t entry = rd16u(ip + 11 + 2 * (v - low));
            if (entry != 0xFFFF) target = entry;
          }
          pc = static_cast<int32_t>(after + target);
          --sp;
          break;
        }
        case LSWITCH: {
          NEED(1);
          int32_t n = rd16s(ip + 3), keySize = static_cast<int8_t>(ip[5]);
          int64_t after = static_cast<int64_t>(pc) + 6 + static_cast<int64_t>(keySize + 2) * n;
          if (QXN_UNLIKELY(n < 0 || keySize < 0 || after > codeLen)) badSwitch();
          int32_t r = lookupSwitch(std::span<const uint8_t>(code, static_cast<size_t>(codeLen)), pc + 6, n, keySize,
                                   stack[sp]);
          int32_t target = r < 0 ? rd16u(ip + 1) : r;
          pc = static_cast<int32_t>(after + target);
          --sp;
          break;
        }
        case CALLPTR: {
          NEED(1);
          int32_t ref = stack[sp--] & 0xFFFF;
          CALL_TO(ref >> 12, ref & 0xFFF, ip[1], pc + 2);
          break;
        }
        case LOAD: {
          NEED(1);
          int32_t a = stack[sp];
          stack[sp] = a < 0 ? LOCAL(a & 0x3FFFFFFF) : GLOBAL(a & 0x3FFFFFFF);
          pc += 1; break;
        }
        case SAVE: {
          NEED(2);
          int32_t a = stack[sp], v = stack[sp - 1];
          if (a < 0) {
            LOCAL(a & 0x3FFFFFFF) = v;
          } else {
            GLOBAL(a & 0x3FFFFFFF) = v;
            if (QXN_UNLIKELY(questReports)) { WRITE_BACK(); reportGlobalWrite(a, v); }
          }
          sp -= 2; pc += 1; break;
        }
        case LOAD32: ROOM(1); stack[++sp] = rd32(ip + 1); pc += 5; break;
        case LOAD16: ROOM(1); stack[++sp] = rd16s(ip + 1); pc += 3; break;
        case LOAD8: ROOM(1); stack[++sp] = static_cast<int8_t>(ip[1]); pc += 2; break;
        case ALOAD: NEED(2); stack[sp - 1] = loadElement(stack[sp - 1], stack[sp]); --sp; pc += 1; break;
        case ASAVE: NEED(3); storeElement(stack[sp - 1], stack[sp], stack[sp - 2]); sp -= 3; pc += 1; break;
        case ALLOC: NEED(1); stack[sp] = allocArray(static_cast<int8_t>(ip[1]), stack[sp]); pc += 2; break;
        case FREE: NEED(1); freeHandle(stack[sp]); --sp; pc += 1; break;
        case STALLOC: {
          ROOM(1);
          int32_t n = rd16s(ip + 1);
          if (n < 0) throw IndexError("negative record size " + std::to_string(n));
          stack[sp + 1] = registerUnlocked(makeIntArray(static_cast<size_t>(n)));
          ++sp; pc += 3; break;
        }
        case STLOAD: {
          NEED(2);
          Ref keep;
          stack[sp - 1] = recordOf(*this, stack[sp - 1], keep).at(stack[sp] & 0x3FFFFFFF);
          --sp; pc += 1; break;
        }
        case STSAVE: {
          NEED(3);
          Ref keep;
          recordOf(*this, stack[sp - 1], keep).at(stack[sp] & 0x3FFFFFFF) = stack[sp - 2];
          sp -= 3; pc += 1; break;
        }
        case LOADV: { ROOM(1); int32_t v = GLOBAL(rd32(ip + 1)); stack[++sp] = v; pc += 5; break; }
        case SAVEV: {
          NEED(1);
          int32_t g = rd32(ip + 1), v = stack[sp];
          GLOBAL(g) = v;
          if (QXN_UNLIKELY(questReports)) { WRITE_BACK(); reportGlobalWrite(g, v); }
          --sp; pc += 5; break;
        }
        case LOADFUNC: {
          ROOM(1);
          int32_t ref = rd16s(ip + 1);
          if (mod != 0) {
            int32_t m = (ref & 0xF000) >> 12;
            if (QXN_UNLIKELY(static_cast<size_t>(m) >= cur->modules_.size())) badModule(m);
            int32_t i = indexOfModule(cur->modules_[m]);
            if (i >= 0) ref = static_cast<int16_t>((i << 12) | (ref & 0xFFF));
          }
          stack[++sp] = ref;
          pc += 3; break;
        }
        case LOADVS3: {
          ROOM(3);
          int32_t a = LOCAL(rd32(ip + 1)), b = LOCAL(rd32(ip + 5)), c = LOCAL(rd32(ip + 9));
          stack[sp + 1] = a; stack[sp + 2] = b; stack[sp + 3] = c;
          sp += 3; pc += 13; break;
        }
        case LOADVS2: {
          ROOM(2);
          int32_t a = LOCAL(rd32(ip + 1)), b = LOCAL(rd32(ip + 5));
          stack[sp + 1] = a; stack[sp + 2] = b;
          sp += 2; pc += 9; break;
        }
        case LOAD8X2:
          ROOM(2);
          stack[sp + 1] = static_cast<int8_t>(ip[1]); stack[sp + 2] = static_cast<int8_t>(ip[2]);
          sp += 2; pc += 3; break;
        case LOAD8VS: {
          ROOM(2);
          int32_t b = LOCAL(rd32(ip + 2));
          stack[sp + 1] = static_cast<int8_t>(ip[1]); stack[sp + 2] = b;
          sp += 2; pc += 6; break;
        }
        case LOADVS8: {
          ROOM(2);
          int32_t a = LOCAL(rd32(ip + 1));
          stack[sp + 1] = a; stack[sp + 2] = static_cast<int8_t>(ip[5]);
          sp += 2; pc += 6; break;
        }
        case STLOADVS8: {
          ROOM(1);
          Ref keep;
          int32_t v = recordOf(*this, LOCAL(rd32(ip + 1)), keep).at(static_cast<int8_t>(ip[5]));
          stack[++sp] = v;
          pc += 6; break;
        }
        case LOAD8STLOADVS8: {
          ROOM(2);
          Ref keep;
          int32_t v = recordOf(*this, LOCAL(rd32(ip + 2)), keep).at(static_cast<int8_t>(ip[6]));
          stack[sp + 1] = static_cast<int8_t>(ip[1]); stack[sp + 2] = v;
          sp += 2; pc += 7; break;
        }
        case ALOADADDVS: {
          NEED(2);
          int32_t i = wrapAdd(stack[sp], LOCAL(rd32(ip + 1)));
          stack[sp - 1] = loadElement(stack[sp - 1], i);
          --sp; pc += 5; break;
        }
        case ALOADVS: {
          NEED(1);
          int32_t i = LOCAL(rd32(ip + 1));
          stack[sp] = loadElement(stack[sp], i);
          pc += 5; break;
        }
        default: badOpcode(static_cast<int8_t>(*ip));
      }
    }
  stop:
    WRITE_BACK();
  } catch (...) {
    WRITE_BACK();
    throw;
  }
#undef ENTER
#undef RELOAD
#undef WRITE_BACK
#undef RETURN_TO
#undef CALL_TO
#undef NEED
#undef ROOM
#undef LOCAL
#undef GLOBAL
#undef STEP
}

}  // namespace qxn::script
