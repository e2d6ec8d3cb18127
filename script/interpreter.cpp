// The interpreter loop. The machine registers live in locals while the loop runs and are written back to the VM
// whenever control leaves it (a native call, a stop, an error), so error logs and callbacks see the exact position.
// Every stack, frame, global, code and module access is checked; a failed check throws from a cold helper.
#include <algorithm>
#include <bit>
#include <cstddef>

#include "platform/log.h"
#include "script/handles.h"
#include "script/opcodes.h"
#include "script/debug_script_vm.h"
#include "script/script_vm.h"

// Runs script bytecode in two stages. Predecoding turns a code image into a dispatch id and a
// host-order word for each byte, plus a span per function, and it must come first because the loop
// reads nothing else of the code except in a switch lookup. The loop then jumps from handler to
// handler through a label table, keeping stack, frame and code positions in locals and writing
// them back to the VM before it calls out, fails or returns. Calls push a frame of four words that
// returns read back, and references between modules go through the tables pinned at the start of
// the run. Native calls copy their arguments from the operand stack into a shared buffer, and
// their errors are either logged or passed on, as the hooks decide.
#define QXN_LIKELY(x) __builtin_expect(!!(x), 1)
// The double negation reduces pointers and wide integers to 0 or 1, which is what __builtin_expect
// compares with its second argument.
#define QXN_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace qxn::script {

namespace {

// These throwing helpers are cold and not inlined, so building a message costs the interpreter
// loop no frame space or hot code. Inside the loop they are reached through FAIL, which stores the
// registers first.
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
[[noreturn, gnu::cold, gnu::noinline]] void releasedModule(int64_t m) {
  // Module 0 is the running program itself, so its message names the program instead of a number.
  throw StateError(m == 0 ? std::string("the program was released") : "module " + std::to_string(m) + " was released");
}
[[noreturn, gnu::cold, gnu::noinline]] void badFunction(int64_t f) {
  throw IndexError("function " + std::to_string(f) + " does not exist");
}
[[noreturn, gnu::cold, gnu::noinline]] void badReturn() { throw IndexError("return address outside the code"); }
[[noreturn, gnu::cold, gnu::noinline]] void badSwitch() { throw IndexError("switch table outside the code"); }

// Operands are stored high byte first. The cast to 16 bits extends the sign: bytes FF FE give
// 65534 as a plain value and -2 here.
inline int32_t rd16s(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
// The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
inline int32_t rd32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}
// Script arithmetic wraps at 32 bits, while signed overflow is undefined in C++, so the sum is
// taken on unsigned values: 2147483647 + 1 becomes -2147483648.
inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// b is never 0 here
inline int32_t wrapDiv(int32_t a, int32_t b) { return b == -1 ? wrapSub(0, a) : a / b; }
// The smallest int modulo -1 overflows in the hardware division of common processors, although the
// remainder by -1 is 0 for any dividend. As with wrapDiv, the caller has excluded b == 0;
// otherwise the sign follows the dividend, so -7 % 2 is -1.
inline int32_t wrapMod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
// Small helpers of the fused runs: inlined when optimising, and unoptimised they keep the checking code of each
// run out of the interpreter's frame.
inline int64_t slotAt(int64_t fp, int32_t operand) { return fp + operand; }
// No bounds check happens here: a fused handler must have tested the slot with IN_FRAME or
// startsBefore before it comes to this.
inline int32_t& word(int32_t* stack, int64_t i) { return stack[i]; }
// Tells whether offset more words fit above the top. With sp 5 and a stack of 8 words, offset 2
// passes (7 < 8) and offset 3 does not.
inline bool startsBefore(int64_t at, int64_t offset, int64_t end) { return at + offset < end; }

// Runs of instructions that execute in one dispatch. The dispatch id of a code byte is its opcode (0 for a byte
// that is no opcode) or one of these, when the run starts there. A fused handler first checks everything its
// instructions would check (stack room and depth, frame slots, divisors; predecoding keeps every run inside the
// function it starts in); when any check fails it executes only the first instruction on its own, so an error is
// raised by the very instruction, at the very position, that raises it without fusion.
#define QXN_FUSED(X)                                                                                    \
  X(LV8_ADD) X(LV8_SUB) X(LV8_MUL) X(LV8_DIV) X(LV8_MOD)                                                \
  X(LV2_ADD) X(LV2_SUB) X(LV2_MUL) X(LV2_ADD_SV) X(LV2_SUB_SV) X(LV2_MUL_SV)                           \
  X(ADD_SV) X(SUB_SV) X(MUL_SV)                                                                         \
  X(EQ_JEQ) X(EQ_JNE) X(GT_JEQ) X(GT_JNE) X(LT_JEQ) X(LT_JNE)                                           \
  X(EQ8_JEQ) X(EQ8_JNE) X(GT8_JEQ) X(GT8_JNE) X(LT8_JEQ) X(LT8_JNE) X(NE8_JEQ) X(NE8_JNE)               \
  X(LV2_EQ_JEQ) X(LV2_EQ_JNE) X(LV2_GT_JEQ) X(LV2_GT_JNE) X(LV2_LT_JEQ) X(LV2_LT_JNE)                   \
  X(LV_EQ8_JEQ) X(LV_EQ8_JNE) X(LV_GT8_JEQ) X(LV_GT8_JNE) X(LV_LT8_JEQ) X(LV_LT8_JNE) X(LV_NE8_JEQ)     \
  X(LV_NE8_JNE) X(K_ADD) X(K_SUB) X(K_MUL) X(K_DIV) X(K_MOD)                                         \
  X(INC_LV2_EQ_JEQ) X(INC_LV2_EQ_JNE) X(INC_LV2_GT_JEQ) X(INC_LV2_GT_JNE) X(INC_LV2_LT_JEQ)           \
  X(INC_LV2_LT_JNE) X(LV2_K_ADD) X(LV2_K_SUB) X(LV2_K_MUL) X(LV2_K_DIV) X(LV2_K_MOD) \
  X(LV8_ADD_EQ8_JEQ) X(LV8_ADD_EQ8_JNE) X(LV8_ADD_GT8_JEQ) X(LV8_ADD_GT8_JNE) X(LV8_ADD_LT8_JEQ) \
  X(LV8_ADD_LT8_JNE) X(LV8_ADD_NE8_JEQ) X(LV8_ADD_NE8_JNE) X(LV8_SUB_EQ8_JEQ) X(LV8_SUB_EQ8_JNE) \
  X(LV8_SUB_GT8_JEQ) X(LV8_SUB_GT8_JNE) X(LV8_SUB_LT8_JEQ) X(LV8_SUB_LT8_JNE) X(LV8_SUB_NE8_JEQ) \
  X(LV8_SUB_NE8_JNE) X(LV8_MUL_EQ8_JEQ) X(LV8_MUL_EQ8_JNE) X(LV8_MUL_GT8_JEQ) X(LV8_MUL_GT8_JNE) \
  X(LV8_MUL_LT8_JEQ) X(LV8_MUL_LT8_JNE) X(LV8_MUL_NE8_JEQ) X(LV8_MUL_NE8_JNE) X(LV8_DIV_EQ8_JEQ) \
  X(LV8_DIV_EQ8_JNE) X(LV8_DIV_GT8_JEQ) X(LV8_DIV_GT8_JNE) X(LV8_DIV_LT8_JEQ) X(LV8_DIV_LT8_JNE) \
  X(LV8_DIV_NE8_JEQ) X(LV8_DIV_NE8_JNE) X(LV8_MOD_EQ8_JEQ) X(LV8_MOD_EQ8_JNE) X(LV8_MOD_GT8_JEQ) \
  X(LV8_MOD_GT8_JNE) X(LV8_MOD_LT8_JEQ) X(LV8_MOD_LT8_JNE) X(LV8_MOD_NE8_JEQ) X(LV8_MOD_NE8_JNE)  \
  X(CALL_SAME) X(LV8_ADD_CALL) X(LV8_SUB_CALL) X(ADD_VRET) X(SUB_VRET) X(MUL_VRET) X(LV_VRET) \
  X(LV_SYSCALL) X(LV_SYSCALLVS) X(INC_SAME_EQ_JEQ) X(INC_SAME_EQ_JNE) X(INC_SAME_GT_JEQ) X(INC_SAME_GT_JNE) \
  X(INC_SAME_LT_JEQ) X(INC_SAME_LT_JNE) X(ADD_SV_JMP) X(SUB_SV_JMP) X(MUL_SV_JMP)

// The one list of runs is expanded here into enum names and later into label addresses, so an id
// and its handler keep the same position. Adding a run to QXN_FUSED without writing its L_F_ label
// fails to compile.
#define QXN_FUSED_ID(name) F_##name,
// Starting from kOpCount - 1 makes the first fused id equal kOpCount, right after the plain
// opcodes. Predecoding picks a variant by adding an offset to the first id of its family, so the
// order inside a family in QXN_FUSED is part of the arithmetic and must not be changed alone.
enum DispatchId : int { kLastOpcode = kOpCount - 1, QXN_FUSED(QXN_FUSED_ID) kDispatchIds };
#undef QXN_FUSED_ID
// Predecoding stores ids in a vector of uint8_t; an id of 256 or more would be cut down and select
// some other handler.
static_assert(kDispatchIds <= 256, "dispatch ids are bytes");

// Position of op among ops, or -1.
int indexIn(int op, std::initializer_list<int> ops) {
  // The position found serves as the variant's offset inside its family. A probe past the end of
  // the code arrives as -1 and matches no opcode, so callers need no bounds test of their own
  // before asking.
  int i = 0;
  for (int o : ops) {
    if (o == op) return i;
    ++i;
  }
  return -1;
}

}  // namespace

// Fills the image's spans, dispatch ids and operand words, which ENTER later hands to the loop.
// With fuse false the ids are plain opcodes, so one instruction runs per dispatch and hooks see
// each of them. The spans are built first because the test for fusing a call looks up its target
// there.
void ScriptVM::predecode(CodeImage& image, bool fuse) {
  const std::span<const uint8_t> code = image.code;
  const std::span<const int32_t> functions = image.functions;
  const size_t n = code.size();
  // A pc below this limit has at least kMaxFixedLength bytes left, so operands there can be read
  // without a length test. If the longest length were 13 and the code 100 bytes, the limit would
  // be 88, and an instruction at 87 would end exactly at 100. For very short code the limit is
  // zero or negative, and dispatch then takes the careful path throughout.
  const int64_t fastLimit = static_cast<int64_t>(n) - (kMaxFixedLength - 1);
  image.spans.clear();
  // The function table holds three words per function: start, info and end. An incomplete group at
  // the tail is ignored. A function's safe end is the smaller of its real end and the fast limit,
  // so a single comparison in DISPATCH covers both.
  for (size_t f = 0; f + 2 < functions.size(); f += 3) {
    image.spans.push_back({functions[f], functions[f + 1], functions[f + 2],
                           static_cast<int32_t>(std::min<int64_t>(functions[f + 2], fastLimit))});
  }
  std::vector<uint8_t> ids(n);
  // where some function ends: a run that reaches past one would run on where the function stops
  std::vector<uint8_t> endsAt(n + 1);
  // Starts at word 2 and steps by 3 to visit the end words alone. An end equal to the code size is
  // legal, hence the extra element of endsAt; ends outside the code are skipped so that they do
  // not index past it.
  for (size_t f = 2; f < functions.size(); f += 3) {
    if (functions[f] >= 0 && static_cast<size_t>(functions[f]) <= n) endsAt[static_cast<size_t>(functions[f])] = 1;
  }
  // Reading past the code yields -1 instead of a byte, so the pattern tests below can look ahead
  // freely.
  auto at = [&](size_t p) { return p < n ? static_cast<int>(code[p]) : -1; };
  // the CALL at q names a function of its own module (reference module 0) that exists and whose first
  // instruction lies below its safe end (entered, it dispatches untested)
  auto callsOwn = [&](size_t q) {
    // The reference takes two bytes after opcode and argument count: the high four bits are the
    // module, the low twelve the function. Bytes 00 05 mean function 5 of the same module, while
    // 10 05 name module 1 and are left to the general call.
    if (at(q) != CALL || at(q + 2) < 0 || (at(q + 2) >> 4) != 0 || at(q + 3) < 0) return false;
    const size_t f = static_cast<size_t>(((at(q + 2) << 8) | at(q + 3)) & 0xFFF);
    return f < image.spans.size() && image.spans[f].start < image.spans[f].safeEnd;
  };
  // Each byte gets an id, including operand bytes, because this pass does not follow the
  // instruction boundaries. A jump may therefore land on any byte and still find an entry that
  // describes the code from there.
  for (size_t p = 0; p < n; ++p) {
    int op = code[p];
    // A byte beyond the last opcode gets id 0, whose label raises the invalid opcode error when it
    // is reached.
    int id = op < kOpCount ? op : 0;
    // the run must lie inside the code (its operands are read without further bounds checks) and inside every
    // function it starts in (no instruction of it is then past the end of the running one)
    auto fits = [&](size_t length) {
      // Function ends are tested strictly inside the run, so an end exactly at p + length is
      // accepted: the run may be the last thing in its function. Without the inner test a run
      // could go on executing instructions beyond the point where the function stops.
      if (p + length > n) return false;
      for (size_t q = p + 1; q < p + length; ++q) {
        if (endsAt[q]) return false;
      }
      return true;
    };
    // a run that falls through: the instruction after it also starts inside the function and below the fast
    // limit, so the handler dispatches on without testing for either
    auto fitsOn = [&](size_t length) {
      // Stricter than fits, since the byte after the run must be a place where execution can go on
      // untested. Handlers that finish with FALL_THROUGH rely on it; runs that end in a jump,
      // return or native call reach DISPATCH and get by with fits.
      return fits(length) && static_cast<int64_t>(p + length) < fastLimit && !endsAt[p + length];
    };
    if (fuse) {
      int a, b;
      switch (op) {
        case LOADVS8:
          // LOADVS8 takes six bytes, so the operation is at p + 6, a comparison at p + 7 with its
          // constant at p + 8, and the jump at p + 9, twelve bytes in all. The longest run is
          // tried first. The id counts 8 per operation, 2 per comparison and 1 per jump kind: MOD,
          // EQ8, JNE give 8 * 4 + 2 * 0 + 1 = 33, the place of LV8_MOD_EQ8_JNE in its family.
          if ((a = indexIn(at(p + 6), {ADD, SUB, MUL, DIV, MOD})) >= 0) {
            int c = indexIn(at(p + 7), {EQ8, GT8, LT8, NE8});
            if (c >= 0 && (b = indexIn(at(p + 9), {JEQ, JNE})) >= 0 && fitsOn(12)) id = F_LV8_ADD_EQ8_JEQ + 8 * a + 2 * c + b;
            else if (a < 2 && callsOwn(p + 7) && fits(11)) id = F_LV8_ADD_CALL + a;
            else if (fitsOn(7)) id = F_LV8_ADD + a;
          }
          break;
        case LOADVS2:
          // The two loads take nine bytes, so the next opcode is at p + 9. Depending on it the run
          // is 10 bytes (operation), 15 (operation and store), 12 (constant and operation) or 13
          // (comparison and jump); the store form is asked for before the shorter one it contains.
          if ((a = indexIn(at(p + 9), {ADD, SUB, MUL})) >= 0) {
            if (at(p + 10) == SAVEVS && fitsOn(15)) id = F_LV2_ADD_SV + a;
            else if (fitsOn(10)) id = F_LV2_ADD + a;
          } else if (at(p + 9) == LOAD8 && (a = indexIn(at(p + 11), {ADD, SUB, MUL, DIV, MOD})) >= 0 && fitsOn(12)) {
            id = F_LV2_K_ADD + a;
          } else if ((a = indexIn(at(p + 9), {EQ, GT, LT})) >= 0 && (b = indexIn(at(p + 10), {JEQ, JNE})) >= 0 &&
                     fitsOn(13)) {
            id = F_LV2_EQ_JEQ + 2 * a + b;
          }
          break;
        case LOAD8:
          if ((a = indexIn(at(p + 2), {ADD, SUB, MUL, DIV, MOD})) >= 0 && fitsOn(3)) id = F_K_ADD + a;
          break;
        case INCVS:
          // INCVS takes 5 bytes and LOADVS2 9, which puts the comparison at p + 14 and the jump at
          // p + 15. The fit test comes before the operand bytes are compared, so that comparison
          // stays inside the code.
          if (at(p + 5) == LOADVS2 && (a = indexIn(at(p + 14), {EQ, GT, LT})) >= 0 &&
              (b = indexIn(at(p + 15), {JEQ, JNE})) >= 0 && fitsOn(18)) {
            // the common loop step: the local it steps is the first one it tests
            const bool same = std::equal(code.begin() + p + 1, code.begin() + p + 5, code.begin() + p + 6);
            // Both families list EQ, GT, LT, each with JEQ then JNE, so one offset serves either
            // base: LT with JNE is 2 * 2 + 1 = 5.
            id = (same ? F_INC_SAME_EQ_JEQ : F_INC_LV2_EQ_JEQ) + 2 * a + b;
          }
          break;
        case LOADVS:
          // A comparison and jump continue in the loop and need fitsOn. The return and the native
          // calls below need only fits, because their handlers dispatch with the full end test.
          if ((a = indexIn(at(p + 5), {EQ8, GT8, LT8, NE8})) >= 0 && (b = indexIn(at(p + 7), {JEQ, JNE})) >= 0 &&
              fitsOn(10)) {
            id = F_LV_EQ8_JEQ + 2 * a + b;
          } else if (at(p + 5) == VRET && fits(6)) {
            id = F_LV_VRET;
          } else if (at(p + 5) == SYSCALL && fits(10)) {
            id = F_LV_SYSCALL;
          } else if (at(p + 5) == SYSCALLVS && fits(14)) {
            id = F_LV_SYSCALLVS;
          }
          break;
        case ADD:
        case SUB:
        case MUL:
          // The nine-byte form with a jump must be asked for first: the six-byte store would match
          // the same bytes and hide it. It passes with fits alone because the jump's target is
          // tested by DISPATCH.
          if (at(p + 1) == SAVEVS && at(p + 6) == JMP && fits(9)) id = F_ADD_SV_JMP + indexIn(op, {ADD, SUB, MUL});
          else if (at(p + 1) == SAVEVS && fitsOn(6)) id = F_ADD_SV + indexIn(op, {ADD, SUB, MUL});
          else if (at(p + 1) == VRET && fits(2)) id = F_ADD_VRET + indexIn(op, {ADD, SUB, MUL});
          break;
        case EQ:
        case GT:
        case LT:
          if ((b = indexIn(at(p + 1), {JEQ, JNE})) >= 0 && fitsOn(4)) id = F_EQ_JEQ + 2 * indexIn(op, {EQ, GT, LT}) + b;
          break;
        case CALL:
          // The same test guards the calls fused behind LOADVS8, so L_F_CALL_SAME may index the
          // function table without checking the function number.
          if (callsOwn(p) && fits(4)) id = F_CALL_SAME;
          break;
        case EQ8:
        case GT8:
        case LT8:
        case NE8:
          if ((b = indexIn(at(p + 2), {JEQ, JNE})) >= 0 && fitsOn(5)) {
            id = F_EQ8_JEQ + 2 * indexIn(op, {EQ8, GT8, LT8, NE8}) + b;
          }
          break;
        default:
          break;
      }
    }
    ids[p] = static_cast<uint8_t>(id);
  }
  // The ids are moved in complete, after the loop, so the image never holds a half-filled table
  // from this pass.
  image.decoded = std::move(ids);
  // the operands in host order, a word at each code byte: read without a byte swap
  std::vector<int32_t> words(n);
  uint32_t w = 0;  // bytes past the end read as 0
  // Walks backwards, so that each step shifts the word one byte down and puts the current byte on
  // top. With bytes 12 34 56 78, the word at the first one ends as 0x12345678, and the one at the
  // second starts with 34 56 78 followed by whatever byte comes next. One array thus serves 32-bit
  // operands, 16-bit ones (the upper half) and single bytes (the top byte).
  for (size_t p = n; p-- > 0;) {
    w = w >> 8 | static_cast<uint32_t>(code[p]) << 24;
    words[p] = static_cast<int32_t>(w);
  }
  image.words = std::move(words);
}

// Binary search over n entries, each a big-endian key of keySize bytes and a two-byte jump,
// starting at base. The keys must be in ascending signed order or existing ones are missed. For
// keys 2, 5, 9 and v = 9 it probes 5, then 9, and returns that entry's jump. It returns -1 when no
// key matches, and L_LSWITCH takes the default for a negative result.
int32_t ScriptVM::lookupSwitch(std::span<const uint8_t> code, int64_t base, int32_t n, int32_t keySize, int32_t v) {
  const int64_t stride = keySize + 2;
  const int64_t keyBytes = keySize == 2 ? 2 : keySize == 1 ? 1 : 4;
  // With n = 0 the upper bound is -1, so the loop is skipped and the search reports no match.
  int32_t lo = 0, hi = n - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    int64_t at = base + stride * mid;
    // Both ends are tested since they can differ: a key size other than 1 or 2 reads four key
    // bytes, which for keySize 0 is more than the whole entry.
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

// Turns a module number that is valid in a library's own table into the number of the same VM in
// the running program's table. If the library knows a VM as 2 and the program lists it as 5, the
// result is 5. The VM pointer is the identity, and the first match wins.
int32_t ScriptVM::relinkModule(const ModuleTable& own, const ModuleTable& lib, int32_t m) {
  if (QXN_UNLIKELY(m < 0 || static_cast<size_t>(m) >= lib.vms.size())) badModule(m);
  const ScriptVM* vm = lib.vms[m];
  for (size_t i = 0; i < own.vms.size(); ++i) {
    if (own.vms[i] == vm) return static_cast<int32_t>(i);
  }
  // A VM that the program does not list keeps its old number, and CALL_TO then checks that number
  // against the pins.
  return m;
}

// A native call from the written-back state: pops the arguments into the shared buffer and runs call. Its errors
// pass to the caller.
template <class Call>
[[gnu::always_inline]] inline int32_t ScriptVM::passArguments(int32_t argc, Call call) {
  // sp_ is the index of the top word, -1 for an empty stack, so argc arguments need sp_ >= argc -
  // 1. With sp_ 7 and argc 3 the arguments are words 5, 6 and 7, and sp_ becomes 4.
  const int32_t sp = sp_;
  if (QXN_UNLIKELY(sp < argc - 1)) stackUnderflow();
  if (QXN_UNLIKELY(nativeArgs_.buffer().size() < static_cast<size_t>(argc))) {
    // a native further out may still hold the old buffer
    retiredBuffers_.push_back(std::move(argBuffer_));
    // The buffer grows to exactly the count asked for and is then reused by later calls with as
    // many arguments or fewer. nativeArgs_ must be bound again right away, as it still refers to
    // the retired vector.
    argBuffer_ = std::make_unique<std::vector<int32_t>>(static_cast<size_t>(argc));
    nativeArgs_ = NativeArgs(*argBuffer_, 0);
  }
  // the registers first: the copy below writes through a plain int pointer, which could alias them
  sp_ = sp - argc;
  // Counts natives in progress, one inside another when a native calls back into scripts. The
  // guard below takes the count back.
  ++nativeDepth_;
  // built in registers: a store of argc into the member read back whole would stall the call
  const NativeArgs args(nativeArgs_.buffer(), argc);
  int32_t* buffer = nativeArgs_.buffer().data();
  // one offset: an empty stack has no data pointer to step back from
  const int32_t* from = stack_.data() + (sp - argc + 1);
  // Arguments keep the order they were pushed in, the deepest one becoming buffer[0]. A single
  // argument skips the loop, and with argc 0 nothing is read.
  if (argc == 1) buffer[0] = from[0];
  else for (int32_t i = 0; i < argc; ++i) buffer[i] = from[i];
  // A destructor lowers the depth, so it is also restored when the native throws; a plain
  // decrement after the call would be jumped over.
  struct Depth {
    ScriptVM* vm;
    ~Depth() { --vm->nativeDepth_; }
  } depth{this};
  return call(args);
}

// Goes through the general syscall routing and lets errors pass. PROTECT must have stored the
// registers beforehand, since passArguments works on the members alone.
inline int32_t ScriptVM::callNativeRaw(int32_t id, int32_t argc) {
  return passArguments(argc, [&](NativeArgs args) { return syscall(id, args); });
}

// Logs a failed native and supplies 0 as its result, so the script goes on. The id is printed as
// unsigned hex, so -1 appears as ffffffff, which fits the buffer easily. The position text is
// right because the registers were written back before the call, with pc still on the calling
// instruction.
int32_t ScriptVM::nativeFailed(int32_t id, const std::exception& e) {
  char hex[16];
  snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(id));
  const std::string error = errorText(e);
  logRepeating(std::string("fail ") + hex + " " + error,
               "[VMSYS-ERR] vm=" + platform::Log::escape(ownerName()) + " syscall=0x" + hex +
                   " ex=" + platform::Log::escape(error),
               platform::Log::escape(error + " at " + describePosition()));
  return 0;
}

// The standard VM's native call: a failing native is logged and yields 0.
int32_t ScriptVM::callNative(int32_t id, int32_t argc) {
  // Only errors derived from std::exception are turned into a result; anything else leaves the
  // interpreter. When the native itself fails, its arguments are already off the stack, just as
  // after a success, so the script's stack stays balanced.
  try {
    return callNativeRaw(id, argc);
  } catch (const std::exception& e) {
    return nativeFailed(id, e);
  }
}

// Calls a registered function without the routing of syscall. The choice of catching is made at
// compile time from the hooks: with kCatch a failure is logged and gives 0, without it the
// exception ends the run and reaches the caller of interpret.
template <bool kCatch>
[[gnu::always_inline]] inline int32_t ScriptVM::callDirect(NativeFunction handler, int32_t id, int32_t argc) {
  if constexpr (kCatch) {
    try {
      return passArguments(argc, [&](NativeArgs args) { return handler(*this, id, args); });
    } catch (const std::exception& e) {
      return nativeFailed(id, e);
    }
  } else {
    return passArguments(argc, [&](NativeArgs args) { return handler(*this, id, args); });
  }
}

// Runs from the position stored in the VM until the outermost function ends, an error escapes or
// the VM is blocked. With unchecked true the blocked flag is not looked at, so the run cannot be
// suspended half way.
void ScriptVM::run(bool unchecked) {
  PlainHooks hooks;
  interpret(unchecked, hooks);
}

// The one interpreter loop. Hooks adds what a variant does around instructions, calls and returns (none for the
// standard VM: every hook is compiled out) and says whether a failing native is caught.
template <class Hooks>
void ScriptVM::interpret(bool unchecked, Hooks& hooks) {
  // the hot registers; mod_, fn_, depth_, the step stepBudget_ and the current module stay in the VM
  // 64-bit so that indexing needs no sign extension
  int32_t* stack;
  int64_t stackLen;
  const uint8_t* dec;  // the dispatch id of each code byte
  const int32_t* wd;  // the code as words (CodeImage::words): its bytes and operands
  int64_t start, safeEnd;  // of the running function (see CodeImage::FunctionSpan)
  // sp is the index of the top word (-1 when empty), fp the slot of the first argument of the
  // running function, and pc a byte offset into the module's whole code, not into the function.
  int64_t sp, fp, pc;
  // the code byte at pc + o: the high byte of the word there, an address mode off wd and pc (the code bytes need
  // no register of their own)
#define CODE(o) (reinterpret_cast<const uint8_t*>(wd + pc + (o))[std::endian::native == std::endian::little ? 3 : 0])
  // the big-endian operand of 4 or 2 bytes at pc + o
#define W32(o) (wd[pc + (o)])
// A 16-bit operand is the upper half of the word at its first byte. The signed shift extends the
// sign, so a word 0xFFFE1234 reads as -2 here and as 65534 through W16U.
#define W16S(o) (wd[pc + (o)] >> 16)
#define W16U(o) (static_cast<int32_t>(static_cast<uint32_t>(wd[pc + (o)]) >> 16))
  // The owner kind is read once per run; afterwards, writes to globals by other owners cost a
  // single predictable branch.
  const bool questReports = ownerKind_ == ScriptOwner::kQuest;
  // every module's image and links, held until the run ends: a reload or release elsewhere leaves them alone
  const Pins pins = pinModules();
  // Raw pointers into pins stay valid since pins is const and lives as long as this call.
  const Pin* const pinAt = pins.at.data();
  const size_t pinCount = pins.at.size();
  const ModuleTable& ownTable = *pins.table;
  const Pin* runPin = nullptr;  // the module executing
  const CodeImage::FunctionSpan* fns = nullptr;  // its functions
  // Functions in the running module. SAME_MODULE_RETURN and CHECK_RETURN compare with it, so ENTER
  // must refresh it together with fns.
  size_t fnCount = 0;
  int64_t i0, i1, i2, i3;        // frame slots of a fused run
  int32_t a, b, c, k, r;         // its operands and results

// Registers go back to the VM before anything that may throw or call out, and come back from it after every
// call: no register lives across a call, so the hot ones stay in registers.
#define WRITE_BACK()  \
  do {                \
    sp_ = static_cast<int32_t>(sp); \
    fp_ = static_cast<int32_t>(fp); \
    pc_ = static_cast<int32_t>(pc); \
    fn3_ = 3 * fn_;   \
  } while (0)
// The position is stored before the throwing call, so the error text shows the failing
// instruction. For that reason handlers run their checks while pc still points at their own
// opcode.
#define FAIL(call)  \
  do {              \
    WRITE_BACK();   \
    call;           \
  } while (0)
// Points the code registers at function f of module m (checked).
#define ENTER(m, f)                                                                        \
  do {                                                                                     \
    int32_t em_ = (m), ef_ = (f);                                                          \
    if (QXN_UNLIKELY(em_ < 0 || static_cast<size_t>(em_) >= pinCount)) FAIL(badModule(em_)); \
    const Pin* ep_ = pinAt + em_;                                                          \
    if (QXN_UNLIKELY(!ep_->image)) FAIL(releasedModule(em_));                              \
    if (QXN_UNLIKELY(ef_ < 0 || static_cast<size_t>(ef_) >= ep_->image->spans.size())) FAIL(badFunction(ef_)); \
    runPin = ep_;                                                                          \
    mod_ = em_;                                                                             \
    fn_ = ef_;                                                                              \
    dec = ep_->image->decoded.data();                                                      \
    wd = ep_->image->words.data();                                                         \
    runCodeLen_ = static_cast<int32_t>(ep_->image->code.size());                           \
    fns = ep_->image->spans.data();                                                        \
    fnCount = ep_->image->spans.size();                                                    \
    start = fns[ef_].start;                                                                \
    safeEnd = fns[ef_].safeEnd;                                                            \
  } while (0)
// Everything from the VM's fields: at entry and after any call (a native may call back in, reload or release the
// VM).
#define RELOAD()                                                    \
  do {                                                              \
    stack = stack_.data();                                          \
    stackLen = static_cast<int64_t>(stack_.size());                 \
    sp = sp_;                                                       \
    fp = fp_;                                                       \
    pc = pc_;                                                       \
    if (QXN_UNLIKELY(sp < -1 || sp >= stackLen)) badStackIndex(sp); \
    if (QXN_UNLIKELY(pc < 0)) badReturn();                          \
    ENTER(mod_, fn_);                                                 \
  } while (0)
// After a call out: the stack may have moved and the registers been restored; the code is pinned, so it is
// entered again only when the call left another module or function (it never does unless it restores a state).
#define PROTECT(stmt)                                                 \
  do {                                                                \
    WRITE_BACK();                                                     \
    const int32_t pm_ = mod_, pf_ = fn_;                              \
    stmt;                                                             \
    stack = stack_.data();                                            \
    stackLen = static_cast<int64_t>(stack_.size());                   \
    sp = sp_;                                                         \
    fp = fp_;                                                         \
    pc = pc_;                                                         \
    if (QXN_UNLIKELY(sp < -1 || sp >= stackLen)) badStackIndex(sp);   \
    if (QXN_UNLIKELY(pc < 0)) badReturn();                            \
    if (QXN_UNLIKELY(mod_ != pm_ || fn_ != pf_)) ENTER(mod_, fn_);    \
  } while (0)
// A registered plain function is called directly; anything else goes through syscall's routing.
#define NATIVE_CALL(r, id, argc)                                                                       \
  do {                                                                                                 \
    const NativeFunction direct_ = cachedDirect(id);                                                   \
    if (QXN_LIKELY(direct_ != nullptr)) {                                                              \
      PROTECT(r = callDirect<Hooks::kCatchNativeErrors>(direct_, id, argc));                           \
    } else {                                                                                           \
      PROTECT(r = Hooks::kCatchNativeErrors ? callNative(id, argc) : callNativeRaw(id, argc));         \
    }                                                                                                  \
  } while (0)
// Requires k words on the stack: NEED(2) wants a top index of at least 1. Handlers use it before
// popping, so an underflow leaves the stack untouched.
#define NEED(k)                                             \
  do {                                                      \
    if (QXN_UNLIKELY(sp < (k) - 1)) FAIL(stackUnderflow()); \
  } while (0)
// Requires space for k more words. With 8 words and sp 6, ROOM(1) passes because 7 < 8, and
// ROOM(2) fails.
#define ROOM(k)                                                   \
  do {                                                            \
    if (QXN_UNLIKELY(sp + (k) >= stackLen)) FAIL(stackOverflow()); \
  } while (0)
// Gives an lvalue, so handlers can read or assign through it. Comparing as unsigned catches
// negative slots as well, since -1 becomes a huge number. The limit is the whole stack and not the
// current frame, so a slot above the top can be reached too.
#define LOCAL(o)                                                                           \
  (*({                                                                                     \
    int64_t li_ = fp + (o);                                                                \
    if (QXN_UNLIKELY(static_cast<uint64_t>(li_) >= static_cast<uint64_t>(stackLen))) FAIL(badStackIndex(li_)); \
    stack + li_;                                                                           \
  }))
// The operand is evaluated once and checked as unsigned, which refuses negative numbers and those
// past the end in one test. The address is computed anew at each use, because a call out could
// change the globals.
#define GLOBAL(g)                                                                 \
  (*({                                                                            \
    int32_t gi_ = (g);                                                            \
    if (QXN_UNLIKELY(static_cast<uint32_t>(gi_) >= globals_.size())) FAIL(badGlobal(gi_)); \
    globals_.data() + static_cast<uint32_t>(gi_);                                 \
  }))
// Charged for calls and for jumps that do not go forward, not for straight code. A budget of 2
// allows two such steps; the third takes it below zero and fails.
#define STEP()                                           \
  do {                                                   \
    if (QXN_UNLIKELY(--stepBudget_ < 0)) FAIL(budgetSpent()); \
  } while (0)
// Used before the operands are changed, so after a division error both are still on the stack.
#define NONZERO(b)                                   \
  do {                                               \
    if (QXN_UNLIKELY((b) == 0)) FAIL(divisionByZero()); \
  } while (0)
// Switches function inside the module already entered, so the code and word pointers stay as they
// are. The function number is not checked here; whoever uses this has to have done it.
#define SAME_MODULE_FUNCTION(f)                                    \
  do {                                                             \
    fn_ = (f);                                                      \
    start = fns[fn_].start;                                        \
    safeEnd = fns[fn_].safeEnd;                                    \
  } while (0)
// The frame is already taken down when this runs, so the target must have passed CHECK_RETURN
// first. A return into another module goes through ENTER, which also changes the code pointers;
// staying in the module needs just the new bounds. pc is set last.
#define RETURN_TO(m, f, returnPc)                                                                  \
  do {                                                                                             \
    int64_t rpc_ = (returnPc);                                                                     \
    int32_t rm_ = (m), rf_ = (f);                                               \
    if (QXN_UNLIKELY(rpc_ < 0)) FAIL(badReturn());                                                 \
    if (rm_ == mod_ && rf_ >= 0 && static_cast<size_t>(rf_) < fnCount) {            \
      SAME_MODULE_FUNCTION(rf_);                                                                   \
    } else {                                                                                       \
      ENTER(rm_, rf_);                                                                             \
    }                                                                                              \
    pc = rpc_;                                                                                     \
  } while (0)
// A return into the running module to a good function and pc: the common case, which needs no other check.
#define SAME_MODULE_RETURN(m, f, returnPc) \
  ((m) == mod_ && (returnPc) >= 0 && static_cast<size_t>(static_cast<uint32_t>(f)) < fnCount)
// A return target is checked before the frame is taken down, so that a bad one fails with the state intact.
#define CHECK_RETURN(m, f, returnPc)                                                                   \
  do {                                                                                                 \
    int32_t cm_ = (m), cf_ = (f);                                                                      \
    if (QXN_UNLIKELY((returnPc) < 0)) FAIL(badReturn());                                               \
    if (cm_ == mod_) {                                                                                 \
      if (QXN_UNLIKELY(cf_ < 0 || static_cast<size_t>(cf_) >= fnCount)) FAIL(badFunction(cf_));        \
    } else {                                                                                           \
      if (QXN_UNLIKELY(cm_ < 0 || static_cast<size_t>(cm_) >= pinCount)) FAIL(badModule(cm_));        \
      if (QXN_UNLIKELY(!pinAt[cm_].image)) FAIL(releasedModule(cm_));                                  \
      if (QXN_UNLIKELY(cf_ < 0 || static_cast<size_t>(cf_) >= pinAt[cm_].image->spans.size()))      \
        FAIL(badFunction(cf_));                                                                        \
    }                                                                                                  \
  } while (0)
// The frame: arguments, zeroed locals, then caller's fp, mod_, fn_ and the return pc. popped_ words taken off the
// stack before it (CALLPTR's reference) go back on a failure, so the error leaves the state as it was.
#define UNDO_FAIL(call) \
  do {                  \
    sp += popped_;      \
    FAIL(call);         \
  } while (0)
// Arguments stay where the caller pushed them and become the first slots of the new frame. With fp
// 10, sp 14, two arguments and three locals: fp becomes 13, words 15 to 17 are zeroed, 18 holds
// the old fp, 19 the module, 20 the function, 21 the return pc, and sp ends at 21. The low 16 bits
// of the function's info give the number of locals. The checks come before the first write, and
// two modules that share an image skip ENTER. The step is charged after the switch, so an
// exhausted budget is reported inside the callee.
#define CALL_TO(m, f, argc, returnPc, popped)                                                  \
  do {                                                                                         \
    int32_t m_ = (m), f_ = (f), argc_ = (argc);                                                \
    const int32_t popped_ = (popped);                                                          \
    int64_t rpc_ = (returnPc);                                                                 \
    const Pin* target_;                                                                        \
    if (m_ == mod_) {                                                                          \
      target_ = runPin;                                                                        \
    } else {                                                                                   \
      if (QXN_UNLIKELY(static_cast<size_t>(m_) >= pinCount)) UNDO_FAIL(badModule(m_));         \
      target_ = pinAt + m_;                                                                    \
      if (QXN_UNLIKELY(!target_->image)) UNDO_FAIL(releasedModule(m_));                        \
    }                                                                                          \
    const CodeImage::FunctionSpan* tf_ = target_ == runPin ? fns : target_->image->spans.data(); \
    const size_t tfSize_ = target_ == runPin ? fnCount : target_->image->spans.size();          \
    if (QXN_UNLIKELY(static_cast<size_t>(f_) >= tfSize_)) UNDO_FAIL(badFunction(f_));           \
    int64_t newFp_ = sp - argc_ + 1;                                                           \
    if (QXN_UNLIKELY(newFp_ < 0)) UNDO_FAIL(stackUnderflow());                                 \
    int32_t locals_ = tf_[f_].info & 0xFFFF;                                                   \
    if (QXN_UNLIKELY(sp + locals_ + 4 >= stackLen)) UNDO_FAIL(stackOverflow());                \
    for (int32_t i_ = 1; i_ <= locals_; ++i_) stack[sp + i_] = 0;                              \
    sp += locals_;                                                                             \
    stack[sp + 1] = static_cast<int32_t>(fp);                                                  \
    stack[sp + 2] = mod_;                                                                      \
    stack[sp + 3] = fn_;                                                                       \
    stack[sp + 4] = static_cast<int32_t>(rpc_);                                                \
    sp += 4;                                                                                   \
    fp = newFp_;                                                                               \
    ++depth_;                                                                                  \
    if (target_->image == runPin->image) {                                                     \
      SAME_MODULE_FUNCTION(f_);                                                                \
      runPin = target_;                                                                        \
      mod_ = m_;                                                                               \
    } else {                                                                                   \
      ENTER(m_, f_);                                                                           \
    }                                                                                          \
    pc = start;                                                                                \
    STEP();                                                                                    \
  } while (0)
// resultAt: the stack word holding the result of the native call just made, or -1.
#define SUSPEND_CHECK(resultAt)                                          \
  do {                                                                   \
    if (!unchecked && blocked_.load(std::memory_order_relaxed)) {        \
      WRITE_BACK();                                                      \
      saveSuspendedState(resultAt);                                      \
      return;                                                            \
    }                                                                    \
  } while (0)
// Vanishes when the hooks are not debugging ones. Otherwise the registers are stored first, so
// that the hook sees the position of the instruction about to run.
#define BEFORE_INSTRUCTION()     \
  if constexpr (Hooks::kDebug) { \
    WRITE_BACK();                \
    hooks.beforeInstruction();   \
  }
// One comparison decides between the fast jump and the careful path. Below safeEnd a fixed-length
// instruction is known to lie fully inside the code, so handlers read operands without testing;
// switch tables vary in size and are checked by their own handlers.
#define DISPATCH()                                 \
  do {                                             \
    BEFORE_INSTRUCTION();                          \
    if (QXN_UNLIKELY(pc >= safeEnd)) goto nearEnd; \
    goto* kLabels[dec[pc]];                        \
  } while (0)

#define QXN_FUSED_LABEL(name) &&L_F_##name,
    // indexed by dispatch id: opcodes 0 to 74, then the fused runs
    static const void* const kLabels[kDispatchIds] = {
        &&L_BAD, &&L_ADD, &&L_SUB, &&L_MUL, &&L_DIV, &&L_MOD,
        &&L_AND, &&L_OR, &&L_ANDB, &&L_ORB, &&L_LSHIFT, &&L_RSHIFT,
        &&L_INCV, &&L_ADDV8, &&L_SUBV8, &&L_BAD, &&L_BAD, &&L_EQ,
        &&L_GT, &&L_LT, &&L_EQ8, &&L_GT8, &&L_LT8, &&L_NE8,
        &&L_INCVS, &&L_ADDV8S, &&L_SUBV8S, &&L_LOADVS, &&L_SAVEVS, &&L_DUP,
        &&L_BAD, &&L_BAD, &&L_BAD, &&L_JMP, &&L_JEQ, &&L_JNE,
        &&L_CALL, &&L_RET, &&L_VRET, &&L_SYSCALL, &&L_ALOAD8, &&L_ASAVE8,
        &&L_STLOAD8, &&L_STSAVE8, &&L_TSWITCH, &&L_LSWITCH, &&L_CALLPTR, &&L_BAD,
        &&L_BAD, &&L_LOAD, &&L_SAVE, &&L_LOAD32, &&L_LOAD16, &&L_LOAD8,
        &&L_ALOAD, &&L_ASAVE, &&L_ALLOC, &&L_FREE, &&L_STALLOC, &&L_STLOAD,
        &&L_STSAVE, &&L_LOADV, &&L_SAVEV, &&L_LOADFUNC, &&L_BAD, &&L_LOADVS3,
        &&L_LOADVS2, &&L_LOAD8X2, &&L_LOAD8VS, &&L_LOADVS8, &&L_SYSCALLVS, &&L_STLOADVS8,
        &&L_LOAD8STLOADVS8, &&L_ALOADADDVS, &&L_ALOADVS,
        QXN_FUSED(QXN_FUSED_LABEL)
    };
#undef QXN_FUSED_LABEL

  // Loads the locals from the VM and enters the module and function recorded there, so a run can
  // start afresh or continue a stored position.
  RELOAD();
  // A VM that is already blocked saves its state and returns before executing a single
  // instruction; -1 says that no native result is pending.
  SUSPEND_CHECK(-1);
  DISPATCH();

nearEnd : {
  // Reaching the end of the function without a return stops the entire run, even when callers are
  // still on the stack.
  if (pc >= fns[fn_].end) goto stop;  // off the end of the function: the whole run ends
  // Read as a signed byte, so bytes from 0x80 up count as negative and appear that way in the
  // error message.
  int op = static_cast<int8_t>(CODE(0));
  if (op < 0 || op >= kOpCount) FAIL(badOpcode(op));
  // Near the end of the code the instruction's full length is tested, after the opcode because the
  // length table is indexed by it.
  if (pc + kOpLength[op] > runCodeLen_) FAIL(truncatedInstruction());
  // The fixed part of the switches is tested separately: TSWITCH has 11 bytes before its table
  // (opcode, default, low, high) and LSWITCH 6 (opcode, default, count, key size).
  if ((op == TSWITCH && pc + 11 > runCodeLen_) || (op == LSWITCH && pc + 6 > runCodeLen_)) FAIL(truncatedInstruction());
  // Jumps by the raw opcode and not by the dispatch id, so no fused run starts here and just the
  // one instruction that was checked is executed.
  goto* kLabels[CODE(0)];
}

// The result is computed into a temporary while sp still marks both operands, and only then is the
// stack lowered. The left operand is the deeper word: pushing 7, then 3, then SUB leaves 4.
#define ARITHMETIC(result)         \
  do {                             \
    int32_t a_ = (result);         \
    --sp;                          \
    stack[sp] = a_;                \
    pc += 1;                       \
    DISPATCH();                    \
  } while (0)
L_ADD: NEED(2); ARITHMETIC(wrapAdd(stack[sp - 1], stack[sp]));
L_SUB: NEED(2); ARITHMETIC(wrapSub(stack[sp - 1], stack[sp]));
L_MUL: NEED(2); ARITHMETIC(wrapMul(stack[sp - 1], stack[sp]));
// Division by -1 is done as a wrapping subtraction from 0, since dividing the smallest int by -1
// overflows; that case gives the smallest int again. Other quotients are cut toward zero: -7 / 2
// is -3.
L_DIV: {
  NEED(2);
  int32_t b = stack[sp];
  NONZERO(b);
  stack[sp - 1] = b == -1 ? wrapSub(0, stack[sp - 1]) : stack[sp - 1] / b;
  --sp; pc += 1; DISPATCH();
}
L_MOD: {
  NEED(2);
  int32_t b = stack[sp];
  NONZERO(b);
  stack[sp - 1] = b == -1 ? 0 : stack[sp - 1] % b;
  --sp; pc += 1; DISPATCH();
}
// A logical operator on values already computed, so there is no short cut: any nonzero word counts
// as true and the result is 0 or 1. ANDB and ORB below work on the bits.
L_AND: NEED(2); stack[sp - 1] = stack[sp - 1] != 0 && stack[sp] != 0; --sp; pc += 1; DISPATCH();
L_OR: NEED(2); stack[sp - 1] = stack[sp - 1] != 0 || stack[sp] != 0; --sp; pc += 1; DISPATCH();
L_ANDB: NEED(2); stack[sp - 1] &= stack[sp]; --sp; pc += 1; DISPATCH();
L_ORB: NEED(2); stack[sp - 1] |= stack[sp]; --sp; pc += 1; DISPATCH();
// The count uses its low five bits, because shifting by 32 or more is undefined in C++; a shift by
// 33 acts as a shift by 1. The value is shifted as unsigned, so bits may leave at the top.
L_LSHIFT:
  NEED(2);
  stack[sp - 1] = static_cast<int32_t>(static_cast<uint32_t>(stack[sp - 1]) << (stack[sp] & 31));
  --sp; pc += 1; DISPATCH();
// Shifts the signed value, so the sign is kept: -8 shifted by 1 gives -4.
L_RSHIFT: NEED(2); stack[sp - 1] = stack[sp - 1] >> (stack[sp] & 31); --sp; pc += 1; DISPATCH();
// pc moves on before the report because PROTECT stores the registers and reads them back
// afterwards. The report therefore sees the position after this instruction.
L_INCV: {
  int32_t g = W32(1);
  int32_t v = GLOBAL(g) = wrapAdd(GLOBAL(g), 1);
  pc += 5;
  if (QXN_UNLIKELY(questReports)) PROTECT(reportGlobalWrite(g, v));
  DISPATCH();
}
// Pushes the global plus a signed byte and leaves the global itself unchanged: a global of 10 with
// the byte FE pushes 8.
L_ADDV8: { ROOM(1); int32_t v = GLOBAL(W32(1)); stack[++sp] = wrapAdd(v, static_cast<int8_t>(CODE(5))); pc += 6; DISPATCH(); }
L_SUBV8: { ROOM(1); int32_t v = GLOBAL(W32(1)); stack[++sp] = wrapSub(v, static_cast<int8_t>(CODE(5))); pc += 6; DISPATCH(); }
// Only a jump that does not go forward can repeat code, so only those count against the step budget.
#define JUMP()                                   \
  do {                                           \
    int64_t to_ = start + W16U(1);         \
    if (to_ <= pc) STEP();                       \
    pc = to_;                                    \
  } while (0)
// Replaces the top word with the outcome. The two-operand comparisons compute their result into r
// first, because they lower sp before coming here.
#define CONDITION(result, length) \
  do {                            \
    stack[sp] = (result);         \
    pc += (length);               \
    DISPATCH();                   \
  } while (0)
// Compares the deeper word with the top one, so for GT the first value pushed is the left side.
L_EQ: { NEED(2); int32_t r = stack[sp - 1] == stack[sp]; --sp; CONDITION(r, 1); }
L_GT: { NEED(2); int32_t r = stack[sp - 1] > stack[sp]; --sp; CONDITION(r, 1); }
L_LT: { NEED(2); int32_t r = stack[sp - 1] < stack[sp]; --sp; CONDITION(r, 1); }
L_EQ8: { NEED(1); int32_t r = stack[sp] == static_cast<int8_t>(CODE(1)); CONDITION(r, 2); }
L_GT8: { NEED(1); int32_t r = stack[sp] > static_cast<int8_t>(CODE(1)); CONDITION(r, 2); }
L_LT8: { NEED(1); int32_t r = stack[sp] < static_cast<int8_t>(CODE(1)); CONDITION(r, 2); }
L_NE8: { NEED(1); int32_t r = stack[sp] != static_cast<int8_t>(CODE(1)); CONDITION(r, 2); }
// Steps the local in place and pushes nothing, hence no test for stack room.
L_INCVS: { int32_t& v = LOCAL(W32(1)); v = wrapAdd(v, 1); pc += 5; DISPATCH(); }
L_ADDV8S: { ROOM(1); int32_t v = LOCAL(W32(1)); stack[++sp] = wrapAdd(v, static_cast<int8_t>(CODE(5))); pc += 6; DISPATCH(); }
L_SUBV8S: { ROOM(1); int32_t v = LOCAL(W32(1)); stack[++sp] = wrapSub(v, static_cast<int8_t>(CODE(5))); pc += 6; DISPATCH(); }
L_LOADVS: { ROOM(1); int32_t v = LOCAL(W32(1)); stack[++sp] = v; pc += 5; DISPATCH(); }
// The slot is checked before sp drops, so a bad slot fails with the value still on the stack.
L_SAVEVS: { NEED(1); LOCAL(W32(1)) = stack[sp]; --sp; pc += 5; DISPATCH(); }
// The operand is a distance below the top: 0 copies the top word, 1 the one under it. On an empty
// stack the index comes out as -1 and is refused.
L_DUP: {
  ROOM(1);
  int64_t i = sp - static_cast<int8_t>(CODE(1));
  if (QXN_UNLIKELY(i < 0 || i >= stackLen)) FAIL(badStackIndex(i));
  stack[sp + 1] = stack[i];
  ++sp; pc += 2; DISPATCH();
}
// Targets are unsigned 16-bit offsets from the start of the running function, not from the jump.
// They are not checked here, so DISPATCH must follow to catch one beyond the safe end.
L_JMP: JUMP(); DISPATCH();
// Jumps when the popped word is nonzero, that is, when a comparison before it was true; JNE jumps
// on 0. The word is popped in both outcomes.
L_JEQ:
  NEED(1);
  if (stack[sp--] != 0) JUMP(); else pc += 3;
  DISPATCH();
L_JNE:
  NEED(1);
  if (stack[sp--] == 0) JUMP(); else pc += 3;
  DISPATCH();
// The reference carries the module in its top four bits and the function in the lower twelve:
// 0x3005 is function 5 of module 3. Module 0 stands for the module that is running, whichever that
// is.
L_CALL: {
  int32_t argc = CODE(1), ref = W16U(2);
  int32_t m = ref >> 12;
  int32_t target = m == 0 ? mod_ : m;
  // The program's own references already use its table and need no translation. The registers are
  // stored first because relinkModule can throw.
  if (m != 0 && mod_ != 0) {
    // a library's reference goes through its own module table
    WRITE_BACK();
    target = relinkModule(ownTable, *runPin->links, m);
  }
  CALL_TO(target, ref & 0xFFF, argc, pc + 4, 0);
  // Called after the frame is complete, so the hook sees the callee's registers and not the
  // caller's.
  if constexpr (Hooks::kDebug) {
    WRITE_BACK();
    hooks.entered();
  }
  DISPATCH();
}
// Reads the return pc, function, module and fp from the four top words, so the code must have left
// nothing above its frame words. Setting sp to fp - 1 drops the locals and the arguments along
// with the frame. In the outermost function there is no frame to read, and the run stops.
L_RET: {
  if constexpr (Hooks::kDebug) {
    WRITE_BACK();
    hooks.leaving(false, fns[fn_].info);
  }
  if (depth_ == 0) goto stop;
  NEED(4);
  int32_t rpc = stack[sp], rfn = stack[sp - 1], rmod = stack[sp - 2], rfp = stack[sp - 3];
  if (QXN_UNLIKELY(static_cast<uint64_t>(fp) >= static_cast<uint64_t>(stackLen))) FAIL(badStackIndex(fp));
  if (QXN_LIKELY(SAME_MODULE_RETURN(rmod, rfn, rpc))) {
    sp = fp - 1;
    fp = rfp;
    --depth_;
    SAME_MODULE_FUNCTION(rfn);
    pc = rpc;
    DISPATCH();
  }
  // A return into another module, or a bad one, comes here. The target is validated before sp, fp
  // and depth_ change, so that a failure is reported with the callee's frame still standing.
  CHECK_RETURN(rmod, rfn, rpc);
  sp = fp - 1;
  fp = rfp;
  --depth_;
  RETURN_TO(rmod, rfn, rpc);
  DISPATCH();
}
// Like RET, with the result on top of the frame words. The result is put in the slot of the first
// argument, so the caller finds it where its arguments began. In the frame shown at CALL_TO, the
// value at 22 goes to word 13, sp becomes 13 and fp 10 again. Without arguments that slot is the
// one just above the caller's old top.
L_VRET: {
  if constexpr (Hooks::kDebug) {
    WRITE_BACK();
    hooks.leaving(true, fns[fn_].info);
  }
  // At the outermost level the value stays on top of the stack, and the final write-back leaves it
  // there for whoever started the run.
  if (depth_ == 0) goto stop;
  NEED(5);
  int32_t v = stack[sp], rpc = stack[sp - 1], rfn = stack[sp - 2], rmod = stack[sp - 3], rfp = stack[sp - 4];
  if (QXN_UNLIKELY(static_cast<uint64_t>(fp) >= static_cast<uint64_t>(stackLen))) FAIL(badStackIndex(fp));
  if (QXN_LIKELY(SAME_MODULE_RETURN(rmod, rfn, rpc))) {
    stack[fp] = v;
    sp = fp;
    fp = rfp;
    --depth_;
    SAME_MODULE_FUNCTION(rfn);
    pc = rpc;
    DISPATCH();
  }
  CHECK_RETURN(rmod, rfn, rpc);
  stack[fp] = v;
  sp = fp;
  fp = rfp;
  --depth_;
  RETURN_TO(rmod, rfn, rpc);
  DISPATCH();
}
// Five bytes: a signed id, the argument count and a flag that is 1 when the script wants the
// result. The arguments are popped by passArguments, not here.
L_SYSCALL: {
  int32_t id = W16S(1), argc = CODE(3);
  bool wanted = CODE(4) == 1;
  int32_t r;
  NATIVE_CALL(r, id, argc);
  // Room is tested after the call, since a native without arguments frees no word for its result.
  if (wanted) { ROOM(1); stack[++sp] = r; }
  pc += 5;
  // Comes after pc has moved on, so a saved state continues behind the call instead of repeating
  // it. The index tells which stack word holds the result, -1 if it was dropped.
  SUSPEND_CHECK(wanted ? sp : -1);
  DISPATCH();
}
// The result goes straight into a local without passing over the stack. The slot is computed from
// fp after the call, as PROTECT has reloaded the stack pointer by then.
L_SYSCALLVS: {
  int32_t id = W16S(1), argc = CODE(3), o = W32(5);
  bool wanted = CODE(4) == 1;
  int32_t r;
  NATIVE_CALL(r, id, argc);
  if (wanted) LOCAL(o) = r;
  pc += 9;
  SUSPEND_CHECK(wanted ? fp + o : -1);
  DISPATCH();
}
// The handle on top is replaced by the element it leads to. Operands are copied into locals first,
// and sp is untouched until the access has succeeded, so an error leaves them on the stack.
L_ALOAD8: {
  NEED(1);
  int32_t h = stack[sp], i = static_cast<int8_t>(CODE(1)), r;
  PROTECT(r = loadElement(h, i));
  stack[sp] = r; pc += 2; DISPATCH();
}
// The value lies under the handle. Both are removed after the store, so a failing store keeps
// them.
L_ASAVE8: {
  NEED(2);
  int32_t h = stack[sp], v = stack[sp - 1], i = static_cast<int8_t>(CODE(1));
  PROTECT(storeElement(h, i, v));
  sp -= 2; pc += 2; DISPATCH();
}
L_STLOAD8: {
  NEED(1);
  int32_t h = stack[sp], i = static_cast<int8_t>(CODE(1)), r;
  PROTECT(r = recordLoad(h, i));
  stack[sp] = r; pc += 2; DISPATCH();
}
L_STSAVE8: {
  NEED(2);
  int32_t h = stack[sp], v = stack[sp - 1], i = static_cast<int8_t>(CODE(1));
  PROTECT(recordStore(h, i, v));
  sp -= 2; pc += 2; DISPATCH();
}
// A jump table for the values low to high, two bytes each, after 11 fixed bytes. With low 3 and
// high 5 the table has 3 entries, so after is pc + 17, and the value 4 reads its entry at pc + 13.
L_TSWITCH: {
  NEED(1);
  int64_t low = W32(3), high = W32(7);
  // Computed in 64 bits, because high - low can exceed 32 bits. An empty table (high one below
  // low) is accepted, and a larger inversion is refused.
  int64_t n = high - low + 1;
  int64_t after = pc + 11 + 2 * n;
  if (QXN_UNLIKELY(n < 0 || after > runCodeLen_)) FAIL(badSwitch());
  int64_t v = stack[sp];
  int32_t target = W16U(1);
  if (v >= low && v <= high) {
    int32_t entry = W16U(11 + 2 * (v - low));
    // An entry of 0xFFFF marks a gap in the table and leads to the default.
    if (entry != 0xFFFF) target = entry;
  }
  // Targets count from the end of the table and are never negative, so a switch cannot go
  // backwards and needs no step charge.
  pc = after + target;
  --sp;
  DISPATCH();
}
// A sorted list of keys and jumps after 6 fixed bytes, each entry taking keySize + 2 bytes. The
// list must end inside the code, which is tested before the search starts.
L_LSWITCH: {
  NEED(1);
  int32_t n = W16S(3), keySize = static_cast<int8_t>(CODE(5));
  int64_t after = pc + 6 + static_cast<int64_t>(keySize + 2) * n;
  if (QXN_UNLIKELY(n < 0 || keySize < 0 || after > runCodeLen_)) FAIL(badSwitch());
  int32_t dflt = W16U(1), v = stack[sp], r;
  int64_t base = pc + 6;
  PROTECT(r = lookupSwitch(std::span<const uint8_t>(runPin->image->code), base, n, keySize, v));
  // Entries are read as signed, so a negative one selects the default just as a missing key does.
  // Both kinds of target count from the end of the list.
  pc = after + (r < 0 ? dflt : r);
  --sp;
  DISPATCH();
}
// The function reference lies above the arguments and is popped before the frame is built; passing
// 1 as popped lets a failing call put it back. The mask undoes sign extension: 0x9005 is pushed by
// LOADFUNC as -28667, and masking gives module 9, function 5 again. Here module 0 means the
// program itself, not the running module.
L_CALLPTR: {
  NEED(1);
  int32_t ref = stack[sp--] & 0xFFFF;
  CALL_TO(ref >> 12, ref & 0xFFF, CODE(1), pc + 2, 1);
  if constexpr (Hooks::kDebug) {
    WRITE_BACK();
    hooks.entered();
  }
  DISPATCH();
}
// The sign bit of the address chooses between frame and globals, and the low 30 bits are the
// index: 0x80000002 is local 2, and 2 is global 2.
L_LOAD: {
  NEED(1);
  int32_t a = stack[sp];
  stack[sp] = a < 0 ? LOCAL(a & 0x3FFFFFFF) : GLOBAL(a & 0x3FFFFFFF);
  pc += 1; DISPATCH();
}
L_SAVE: {
  NEED(2);
  int32_t a = stack[sp], v = stack[sp - 1];
  // the address is checked before the operands go, so a bad one fails at this instruction with them in place
  if (a < 0) {
    LOCAL(a & 0x3FFFFFFF) = v;
    sp -= 2; pc += 1;
  } else {
    GLOBAL(a & 0x3FFFFFFF) = v;
    sp -= 2; pc += 1;
    // Comes after the operands are popped and pc is advanced, because PROTECT stores those
    // registers and takes them back.
    if (QXN_UNLIKELY(questReports)) PROTECT(reportGlobalWrite(a, v));
  }
  DISPATCH();
}
// Constants come in widths of 32, 16 and 8 bits, and the shorter ones are sign-extended, so LOAD8
// with the byte FF pushes -1.
L_LOAD32: ROOM(1); stack[++sp] = W32(1); pc += 5; DISPATCH();
L_LOAD16: ROOM(1); stack[++sp] = W16S(1); pc += 3; DISPATCH();
L_LOAD8: ROOM(1); stack[++sp] = static_cast<int8_t>(CODE(1)); pc += 2; DISPATCH();
L_ALOAD: {
  NEED(2);
  int32_t h = stack[sp - 1], i = stack[sp], r;
  PROTECT(r = loadElement(h, i));
  stack[sp - 1] = r; --sp; pc += 1; DISPATCH();
}
// The index is on top, then the handle, then the value, so the value was pushed first.
L_ASAVE: {
  NEED(3);
  int32_t i = stack[sp], h = stack[sp - 1], v = stack[sp - 2];
  PROTECT(storeElement(h, i, v));
  sp -= 3; pc += 1; DISPATCH();
}
// The length on the stack is replaced by the handle of the new array, so no test for room is
// needed.
L_ALLOC: {
  NEED(1);
  int32_t type = static_cast<int8_t>(CODE(1)), n = stack[sp], r;
  PROTECT(r = allocArray(type, n));
  stack[sp] = r; pc += 2; DISPATCH();
}
L_FREE: {
  NEED(1);
  int32_t h = stack[sp];
  PROTECT(freeHandle(h));
  --sp; pc += 1; DISPATCH();
}
// Here the record's size is in the code and not on the stack. Room is tested before the record is
// made, so no handle is registered that could not be pushed.
L_STALLOC: {
  ROOM(1);
  int32_t n = W16S(1), r;
  // A negative size cast to size_t would ask for an enormous array, so it is refused first.
  if (n < 0) FAIL(throw IndexError("negative record size " + std::to_string(n)));
  PROTECT(r = registerUnlocked(makeIntArray(static_cast<size_t>(n))));
  stack[++sp] = r; pc += 3; DISPATCH();
}
// The field index is masked to 30 bits, the same index width that LOAD and SAVE use in their
// addresses.
L_STLOAD: {
  NEED(2);
  int32_t h = stack[sp - 1], f = stack[sp] & 0x3FFFFFFF, r;
  PROTECT(r = recordLoad(h, f));
  stack[sp - 1] = r; --sp; pc += 1; DISPATCH();
}
L_STSAVE: {
  NEED(3);
  int32_t f = stack[sp] & 0x3FFFFFFF, h = stack[sp - 1], v = stack[sp - 2];
  PROTECT(recordStore(h, f, v));
  sp -= 3; pc += 1; DISPATCH();
}
L_LOADV: { ROOM(1); int32_t v = GLOBAL(W32(1)); stack[++sp] = v; pc += 5; DISPATCH(); }
// The global is checked and written before the value is popped; the report follows when the
// registers are final.
L_SAVEV: {
  NEED(1);
  int32_t g = W32(1), v = stack[sp];
  GLOBAL(g) = v;
  --sp; pc += 5;
  if (QXN_UNLIKELY(questReports)) PROTECT(reportGlobalWrite(g, v));
  DISPATCH();
}
// Pushes a function reference for a later CALLPTR, which reads the module number against the
// program's table. In a library the number is therefore translated now: if the VM is entry 5 of
// that table, 0x1007 becomes 0x5007. A VM missing from the table leaves the reference as it was.
L_LOADFUNC: {
  ROOM(1);
  int32_t ref = W16S(1);
  if (mod_ != 0) {
    // a library's reference, made relative to the running program's module table
    int32_t m = (ref & 0xF000) >> 12;
    const ModuleTable& links = *runPin->links;
    if (QXN_UNLIKELY(static_cast<size_t>(m) >= links.vms.size())) FAIL(badModule(m));
    int32_t i = -1;
    for (size_t k = 0; k < ownTable.vms.size(); ++k) {
      if (ownTable.vms[k] == links.vms[m]) {
        i = static_cast<int32_t>(k);
        break;
      }
    }
    if (i >= 0) ref = static_cast<int16_t>((i << 12) | (ref & 0xFFF));
  }
  stack[++sp] = ref;
  pc += 3; DISPATCH();
}
// The locals are read before the first push, because a slot may lie above the top and would
// otherwise be overwritten in between. It also means a bad slot leaves the stack unchanged.
L_LOADVS3: {
  ROOM(3);
  int32_t a = LOCAL(W32(1)), b = LOCAL(W32(5)), c = LOCAL(W32(9));
  stack[sp + 1] = a; stack[sp + 2] = b; stack[sp + 3] = c;
  sp += 3; pc += 13; DISPATCH();
}
L_LOADVS2: {
  ROOM(2);
  int32_t a = LOCAL(W32(1)), b = LOCAL(W32(5));
  stack[sp + 1] = a; stack[sp + 2] = b;
  sp += 2; pc += 9; DISPATCH();
}
L_LOAD8X2:
  ROOM(2);
  stack[sp + 1] = static_cast<int8_t>(CODE(1)); stack[sp + 2] = static_cast<int8_t>(CODE(2));
  sp += 2; pc += 3; DISPATCH();
// Pushes the constant first and the local on top of it; LOADVS8 below does it the other way round,
// which matters for SUB, DIV and comparisons.
L_LOAD8VS: {
  ROOM(2);
  int32_t b = LOCAL(W32(2));
  stack[sp + 1] = static_cast<int8_t>(CODE(1)); stack[sp + 2] = b;
  sp += 2; pc += 6; DISPATCH();
}
L_LOADVS8: {
  ROOM(2);
  int32_t a = LOCAL(W32(1));
  stack[sp + 1] = a; stack[sp + 2] = static_cast<int8_t>(CODE(5));
  sp += 2; pc += 6; DISPATCH();
}
// The local holds the record's handle and the byte the field. Neither is pushed, so the result
// takes one new word, tested for before the access.
L_STLOADVS8: {
  ROOM(1);
  int32_t h = LOCAL(W32(1)), i = static_cast<int8_t>(CODE(5)), r;
  PROTECT(r = recordLoad(h, i));
  stack[++sp] = r; pc += 6; DISPATCH();
}
// A constant and a record field in one step, the field ending on top. Both are kept in locals
// until recordLoad has succeeded.
L_LOAD8STLOADVS8: {
  ROOM(2);
  int32_t k = static_cast<int8_t>(CODE(1)), h = LOCAL(W32(2)), i = static_cast<int8_t>(CODE(6)), r;
  PROTECT(r = recordLoad(h, i));
  stack[sp + 1] = k; stack[sp + 2] = r;
  sp += 2; pc += 7; DISPATCH();
}
// Does the work of an ADD with a local followed by ALOAD: the index is the top word plus the
// local, wrapped at 32 bits, and the handle is under it.
L_ALOADADDVS: {
  NEED(2);
  int32_t h = stack[sp - 1], i = wrapAdd(stack[sp], LOCAL(W32(1))), r;
  PROTECT(r = loadElement(h, i));
  stack[sp - 1] = r; --sp; pc += 5; DISPATCH();
}
L_ALOADVS: {
  NEED(1);
  int32_t h = stack[sp], i = LOCAL(W32(1)), r;
  PROTECT(r = loadElement(h, i));
  stack[sp] = r; pc += 5; DISPATCH();
}
// ---- fused runs (see QXN_FUSED). PLAIN executes the first instruction alone; IN_FRAME is LOCAL's check. Their
// temporaries are the run's own (i0 ... r), so that unoptimised builds do not give each handler its own slots.
#define PLAIN() goto* kLabels[CODE(0)]
// The unsigned comparison refuses negative slots together with those past the end, exactly as
// LOCAL does. A failing test leads to PLAIN and not to an error, so the single instruction reports
// it.
#define IN_FRAME(i) (static_cast<uint64_t>(i) < static_cast<uint64_t>(stackLen))
#define OP_ADD(a, b) wrapAdd(a, b)
#define OP_SUB(a, b) wrapSub(a, b)
#define OP_MUL(a, b) wrapMul(a, b)
#define OP_DIV(a, b) wrapDiv(a, b)
#define OP_MOD(a, b) wrapMod(a, b)
#define CMP_EQ(a, b) ((a) == (b))
#define CMP_GT(a, b) ((a) > (b))
#define CMP_LT(a, b) ((a) < (b))
#define CMP_NE(a, b) ((a) != (b))
// When the conditional jump at pc on the word c it pops is taken, as L_JEQ and L_JNE.
#define BRANCH_JEQ(c) ((c) != 0)
// Takes the 0 or 1 left in c by the comparison, so the condition is decided without reading the
// stack again.
#define BRANCH_JNE(c) ((c) == 0)
// After a run that falls through: predecoding proved the next instruction inside the function and below the
// fast limit (fitsOn), so DISPATCH's test is not needed. A taken jump still goes through it.
#define FALL_THROUGH()      \
  do {                      \
    BEFORE_INSTRUCTION();   \
    goto* kLabels[dec[pc]]; \
  } while (0)
// Unoptimised builds share one copy of each branch: every copy costs frame space there, and nested host calls
// each hold a frame of this function.
#if defined(__OPTIMIZE__)
#define FUSED_JUMP() \
  JUMP();            \
  DISPATCH()
// pc must already stand on the jump instruction, since JUMP reads its offset from there and
// compares the target with pc for the step charge. An untaken jump skips its 3 bytes.
#define FUSED_BRANCH(BRANCH) \
  if (BRANCH(c)) {           \
    FUSED_JUMP();            \
  }                          \
  pc += 3;                   \
  FALL_THROUGH()
#define FUSED_DISPATCH() FALL_THROUGH()
#else
// Here the handlers leave their outcome in c and pc and jump to one of the shared tails below,
// which makes these two registers the whole interface between handler and tail.
#define FUSED_JUMP() goto fusedJump
#define FUSED_BRANCH(BRANCH) goto tail_##BRANCH
#define FUSED_DISPATCH() goto fusedNext
// The label is pasted together from the BRANCH argument, so its name has to match the macro
// BRANCH_JEQ exactly.
tail_BRANCH_JEQ:
  if (BRANCH_JEQ(c)) goto fusedJump;
  pc += 3;
  FALL_THROUGH();
tail_BRANCH_JNE:
  if (BRANCH_JNE(c)) goto fusedJump;
  pc += 3;
  FALL_THROUGH();
// Taken jumps go through DISPATCH with its end test, because predecoding has looked at the
// instruction after the run and not at the jump's target.
fusedJump:
  JUMP();
  DISPATCH();
fusedNext:
  FALL_THROUGH();
#endif
// LOADVS8 o k; op, then what follows (THEN: the next dispatch, or a fused call)
#define FUSE_LV8(name, OP, divides, THEN)                                                       \
  L_F_##name : {                                                                                \
    i1 = slotAt(fp, W32(1));                                                             \
    k = static_cast<int8_t>(CODE(5));                                                     \
    if (QXN_UNLIKELY(!startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || ((divides) && k == 0))) \
      PLAIN();                                                                                  \
    a = word(stack, i1);                                                                      \
    word(stack, sp + 2) = k;                                                                          \
    word(stack, sp + 1) = OP(a, k);                                                                   \
    ++sp;                                                                                       \
    pc += 7;                                                                                    \
    THEN;                                                                                       \
  }
// This and the following families share one pattern: test everything, fall back to PLAIN before
// anything is written, then do the work and move pc. Words above the final top, such as k here,
// are still stored, because LOCAL can reach them and the stack must look as it would without
// fusion. With a local of 7 and k = 3, ADD leaves 10 at the new top and 3 above it. Handlers that
// end in a jump advance pc just to that jump, so 9 of 12 bytes for a test like i % 3 == 0.
FUSE_LV8(LV8_ADD, OP_ADD, false, FUSED_DISPATCH())
FUSE_LV8(LV8_SUB, OP_SUB, false, FUSED_DISPATCH())
FUSE_LV8(LV8_MUL, OP_MUL, false, FUSED_DISPATCH())
FUSE_LV8(LV8_DIV, OP_DIV, true, FUSED_DISPATCH())
FUSE_LV8(LV8_MOD, OP_MOD, true, FUSED_DISPATCH())
// an argument computed for a call inside the module (say n - 1): the call follows without a dispatch
FUSE_LV8(LV8_ADD_CALL, OP_ADD, false, goto L_F_CALL_SAME)
FUSE_LV8(LV8_SUB_CALL, OP_SUB, false, goto L_F_CALL_SAME)
// op; VRET: a value computed, then returned; the return follows without a dispatch
#define FUSE_OP_VRET(name, OP)                                    \
  L_F_##name : {                                                  \
    if (QXN_UNLIKELY(sp < 1)) PLAIN();                            \
    word(stack, sp - 1) = OP(word(stack, sp - 1), word(stack, sp)); \
    --sp;                                                         \
    pc += 1;                                                      \
    goto L_VRET;                                                  \
  }
FUSE_OP_VRET(ADD_VRET, OP_ADD)
FUSE_OP_VRET(SUB_VRET, OP_SUB)
FUSE_OP_VRET(MUL_VRET, OP_MUL)
// LOADVS o, then what follows without a dispatch: a return, or a native call whose last argument is the local
#define FUSE_LV_THEN(name, NEXT)                                                \
  L_F_##name : {                                                                \
    i1 = slotAt(fp, W32(1));                                                    \
    if (QXN_UNLIKELY(!startsBefore(sp, 1, stackLen) || !IN_FRAME(i1))) PLAIN(); \
    a = word(stack, i1);                                                        \
    word(stack, ++sp) = a;                                                      \
    pc += 5;                                                                    \
    goto NEXT;                                                                  \
  }
FUSE_LV_THEN(LV_VRET, L_VRET)
FUSE_LV_THEN(LV_SYSCALL, L_SYSCALL)
FUSE_LV_THEN(LV_SYSCALLVS, L_SYSCALLVS)
// LOADVS2 o1 o2; op
#define FUSE_LV2(name, OP)                                                                        \
  L_F_##name : {                                                                                  \
    i1 = slotAt(fp, W32(1)), i2 = slotAt(fp, W32(5));                                       \
    if (QXN_UNLIKELY(!startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || !IN_FRAME(i2))) PLAIN(); \
    a = word(stack, i1), b = word(stack, i2);                                                         \
    word(stack, sp + 2) = b;                                                                            \
    word(stack, sp + 1) = OP(a, b);                                                                     \
    ++sp;                                                                                         \
    pc += 10;                                                                                     \
    FUSED_DISPATCH();                                                                                   \
  }
FUSE_LV2(LV2_ADD, OP_ADD)
FUSE_LV2(LV2_SUB, OP_SUB)
FUSE_LV2(LV2_MUL, OP_MUL)
// LOADVS2 o1 o2; LOAD8 k; op (the op takes the second local and k)
#define FUSE_LV2_K(name, OP, divides)                                                                 \
  L_F_##name : {                                                                                      \
    i1 = slotAt(fp, W32(1)), i2 = slotAt(fp, W32(5));                                                 \
    k = static_cast<int8_t>(CODE(10));                                                                  \
    if (QXN_UNLIKELY(!startsBefore(sp, 3, stackLen) || !IN_FRAME(i1) || !IN_FRAME(i2) ||              \
                     ((divides) && k == 0)))                        \
      PLAIN();                                                                                        \
    a = word(stack, i1), b = word(stack, i2);                                                         \
    word(stack, sp + 1) = a;                                                                          \
    word(stack, sp + 3) = k;                                                                          \
    word(stack, sp + 2) = OP(b, k);                                                                   \
    sp += 2;                                                                                          \
    pc += 12;                                                                                         \
    FUSED_DISPATCH();                                                                                 \
  }
FUSE_LV2_K(LV2_K_ADD, OP_ADD, false)
FUSE_LV2_K(LV2_K_SUB, OP_SUB, false)
FUSE_LV2_K(LV2_K_MUL, OP_MUL, false)
FUSE_LV2_K(LV2_K_DIV, OP_DIV, true)
FUSE_LV2_K(LV2_K_MOD, OP_MOD, true)
// LOADVS2 o1 o2; op; SAVEVS o3 (the stored slot may be one of the two words above the top: written last)
#define FUSE_LV2_SV(name, OP)                                                                     \
  L_F_##name : {                                                                                  \
    i1 = slotAt(fp, W32(1)), i2 = slotAt(fp, W32(5)), i3 = slotAt(fp, W32(11));              \
    if (QXN_UNLIKELY(!startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || !IN_FRAME(i2) || !IN_FRAME(i3)))                                                          \
      PLAIN();                                                                                    \
    a = word(stack, i1), b = word(stack, i2);                                                         \
    r = OP(a, b);                                                                         \
    word(stack, sp + 2) = b;                                                                            \
    word(stack, sp + 1) = r;                                                                            \
    word(stack, i3) = r;                                                                                \
    pc += 15;                                                                                     \
    FUSED_DISPATCH();                                                                                   \
  }
FUSE_LV2_SV(LV2_ADD_SV, OP_ADD)
FUSE_LV2_SV(LV2_SUB_SV, OP_SUB)
FUSE_LV2_SV(LV2_MUL_SV, OP_MUL)
// op; SAVEVS o
// op; SAVEVS o, then what follows (THEN: the next dispatch, or the jump over an else branch)
#define FUSE_SV(name, OP, THEN)                                                      \
  L_F_##name : {                                                                   \
    i3 = slotAt(fp, W32(2));                                                       \
    if (QXN_UNLIKELY(sp < 1 || !IN_FRAME(i3))) PLAIN();                            \
    r = OP(word(stack, sp - 1), word(stack, sp));                                  \
    word(stack, sp - 1) = r;                                                       \
    word(stack, i3) = r;                                                           \
    sp -= 2;                                                                       \
    pc += 6;                                                                       \
    THEN;                                                                          \
  }
FUSE_SV(ADD_SV, OP_ADD, FUSED_DISPATCH())
FUSE_SV(SUB_SV, OP_SUB, FUSED_DISPATCH())
FUSE_SV(MUL_SV, OP_MUL, FUSED_DISPATCH())
FUSE_SV(ADD_SV_JMP, OP_ADD, FUSED_JUMP())
FUSE_SV(SUB_SV_JMP, OP_SUB, FUSED_JUMP())
FUSE_SV(MUL_SV_JMP, OP_MUL, FUSED_JUMP())
// The six compare-and-jump variants of a family of runs (P: the family's name prefix, empty for the bare one)
#define CMP_J_VARIANTS(FUSE, P)                                                                 \
  FUSE(P##EQ_JEQ, CMP_EQ, BRANCH_JEQ) FUSE(P##EQ_JNE, CMP_EQ, BRANCH_JNE) FUSE(P##GT_JEQ, CMP_GT, BRANCH_JEQ) \
  FUSE(P##GT_JNE, CMP_GT, BRANCH_JNE) FUSE(P##LT_JEQ, CMP_LT, BRANCH_JEQ) FUSE(P##LT_JNE, CMP_LT, BRANCH_JNE)
// EQ | GT | LT; JEQ | JNE
#define FUSE_CMP_J(name, CMP, BRANCH)                         \
  L_F_##name : {                                              \
    if (QXN_UNLIKELY(sp < 1)) PLAIN();   \
    c = CMP(word(stack, sp - 1), word(stack, sp));                \
    word(stack, sp - 1) = c;                                        \
    sp -= 2;                                                  \
    pc += 1;                                                  \
    FUSED_BRANCH(BRANCH);                                               \
  }
CMP_J_VARIANTS(FUSE_CMP_J, )
// EQ8 | GT8 | LT8 | NE8 k; JEQ | JNE
#define FUSE_CMP8_J(name, CMP, BRANCH)                          \
  L_F_##name : {                                                \
    if (QXN_UNLIKELY(sp < 0)) PLAIN();     \
    c = CMP(word(stack, sp), static_cast<int8_t>(CODE(1)));     \
    word(stack, sp) = c;                                              \
    sp -= 1;                                                    \
    pc += 2;                                                    \
    FUSED_BRANCH(BRANCH);                                                 \
  }
FUSE_CMP8_J(EQ8_JEQ, CMP_EQ, BRANCH_JEQ)
FUSE_CMP8_J(EQ8_JNE, CMP_EQ, BRANCH_JNE)
FUSE_CMP8_J(GT8_JEQ, CMP_GT, BRANCH_JEQ)
FUSE_CMP8_J(GT8_JNE, CMP_GT, BRANCH_JNE)
FUSE_CMP8_J(LT8_JEQ, CMP_LT, BRANCH_JEQ)
FUSE_CMP8_J(LT8_JNE, CMP_LT, BRANCH_JNE)
FUSE_CMP8_J(NE8_JEQ, CMP_NE, BRANCH_JEQ)
FUSE_CMP8_J(NE8_JNE, CMP_NE, BRANCH_JNE)
// LOADVS2 o1 o2; EQ | GT | LT; JEQ | JNE
#define FUSE_LV2_CMP_J(name, CMP, BRANCH)                                                          \
  L_F_##name : {                                                                                   \
    i1 = slotAt(fp, W32(1)), i2 = slotAt(fp, W32(5));                                        \
    if (QXN_UNLIKELY(!startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || !IN_FRAME(i2))) PLAIN(); \
    a = word(stack, i1), b = word(stack, i2);                                                          \
    c = CMP(a, b);                                                                         \
    word(stack, sp + 2) = b;                                                                             \
    word(stack, sp + 1) = c;                                                                             \
    pc += 10;                                                                                      \
    FUSED_BRANCH(BRANCH);                                                                                    \
  }
CMP_J_VARIANTS(FUSE_LV2_CMP_J, LV2_)
// LOADVS o; EQ8 | GT8 | LT8 | NE8 k; JEQ | JNE
#define FUSE_LV_CMP8_J(name, CMP, BRANCH)                                               \
  L_F_##name : {                                                                        \
    i1 = slotAt(fp, W32(1));                                                     \
    if (QXN_UNLIKELY(!startsBefore(sp, 1, stackLen) || !IN_FRAME(i1))) PLAIN(); \
    c = CMP(word(stack, i1), static_cast<int8_t>(CODE(6)));                             \
    word(stack, sp + 1) = c;                                                                  \
    pc += 7;                                                                            \
    FUSED_BRANCH(BRANCH);                                                                         \
  }
FUSE_LV_CMP8_J(LV_EQ8_JEQ, CMP_EQ, BRANCH_JEQ)
FUSE_LV_CMP8_J(LV_EQ8_JNE, CMP_EQ, BRANCH_JNE)
FUSE_LV_CMP8_J(LV_GT8_JEQ, CMP_GT, BRANCH_JEQ)
FUSE_LV_CMP8_J(LV_GT8_JNE, CMP_GT, BRANCH_JNE)
FUSE_LV_CMP8_J(LV_LT8_JEQ, CMP_LT, BRANCH_JEQ)
FUSE_LV_CMP8_J(LV_LT8_JNE, CMP_LT, BRANCH_JNE)
FUSE_LV_CMP8_J(LV_NE8_JEQ, CMP_NE, BRANCH_JEQ)
FUSE_LV_CMP8_J(LV_NE8_JNE, CMP_NE, BRANCH_JNE)
// LOAD8 k; op
#define FUSE_K(name, OP, divides)                                                          \
  L_F_##name : {                                                                           \
    k = static_cast<int8_t>(CODE(1));                                                \
    if (QXN_UNLIKELY(!startsBefore(sp, 1, stackLen) || sp < 0 || ((divides) && k == 0))) PLAIN(); \
    word(stack, sp + 1) = k;                                                                     \
    word(stack, sp) = OP(word(stack, sp), k);                                                          \
    pc += 3;                                                                               \
    FUSED_DISPATCH();                                                                            \
  }
FUSE_K(K_ADD, OP_ADD, false)
FUSE_K(K_SUB, OP_SUB, false)
FUSE_K(K_MUL, OP_MUL, false)
FUSE_K(K_DIV, OP_DIV, true)
FUSE_K(K_MOD, OP_MOD, true)
// INCVS o; LOADVS2 o1 o2; EQ | GT | LT; JEQ | JNE: a loop's step and test (o1 or o2 is usually o)
#define FUSE_INC_LV2_CMP_J(name, CMP, BRANCH)                                                      \
  L_F_##name : {                                                                                   \
    i0 = slotAt(fp, W32(1)), i1 = slotAt(fp, W32(6)), i2 = slotAt(fp, W32(10));               \
    if (QXN_UNLIKELY(!IN_FRAME(i0) || !startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || !IN_FRAME(i2)))                                                           \
      PLAIN();                                                                                     \
    word(stack, i0) = wrapAdd(word(stack, i0), 1);                                                             \
    a = word(stack, i1), b = word(stack, i2);                                                          \
    c = CMP(a, b);                                                                         \
    word(stack, sp + 2) = b;                                                                             \
    word(stack, sp + 1) = c;                                                                             \
    pc += 15;                                                                                      \
    FUSED_BRANCH(BRANCH);                                                                                    \
  }
CMP_J_VARIANTS(FUSE_INC_LV2_CMP_J, INC_LV2_)
// the same when the stepped local is the first one tested: its new value is compared without reading it back
#define FUSE_INC_SAME_CMP_J(name, CMP, BRANCH)                                                      \
  L_F_##name : {                                                                                    \
    i0 = slotAt(fp, W32(1)), i2 = slotAt(fp, W32(10));                                              \
    if (QXN_UNLIKELY(!IN_FRAME(i0) || !startsBefore(sp, 2, stackLen) || !IN_FRAME(i2))) PLAIN();    \
    a = wrapAdd(word(stack, i0), 1);                                                                \
    word(stack, i0) = a;                                                                            \
    b = word(stack, i2);                                                                            \
    c = CMP(a, b);                                                                                  \
    word(stack, sp + 2) = b;                                                                        \
    word(stack, sp + 1) = c;                                                                        \
    pc += 15;                                                                                       \
    FUSED_BRANCH(BRANCH);                                                                           \
  }
CMP_J_VARIANTS(FUSE_INC_SAME_CMP_J, INC_SAME_)
// LOADVS8 o k; op; EQ8 | GT8 | LT8 | NE8 c; JEQ | JNE: a test on a local and a constant (say i % 3 == 0)
#define FUSE_LV8_CMP8_J(name, OP, divides, CMP, BRANCH)                                        \
  L_F_##name : {                                                                               \
    i1 = slotAt(fp, W32(1));                                                            \
    k = static_cast<int8_t>(CODE(5));                                                    \
    if (QXN_UNLIKELY(!startsBefore(sp, 2, stackLen) || !IN_FRAME(i1) || ((divides) && k == 0))) \
      PLAIN();                                                                                 \
    c = CMP(OP(word(stack, i1), k), static_cast<int8_t>(CODE(8)));                             \
    word(stack, sp + 2) = k;                                                                         \
    word(stack, sp + 1) = c;                                                                         \
    pc += 9;                                                                                   \
    FUSED_BRANCH(BRANCH);                                                                                \
  }
FUSE_LV8_CMP8_J(LV8_ADD_EQ8_JEQ, OP_ADD, false, CMP_EQ, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_ADD_EQ8_JNE, OP_ADD, false, CMP_EQ, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_ADD_GT8_JEQ, OP_ADD, false, CMP_GT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_ADD_GT8_JNE, OP_ADD, false, CMP_GT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_ADD_LT8_JEQ, OP_ADD, false, CMP_LT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_ADD_LT8_JNE, OP_ADD, false, CMP_LT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_ADD_NE8_JEQ, OP_ADD, false, CMP_NE, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_ADD_NE8_JNE, OP_ADD, false, CMP_NE, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_SUB_EQ8_JEQ, OP_SUB, false, CMP_EQ, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_SUB_EQ8_JNE, OP_SUB, false, CMP_EQ, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_SUB_GT8_JEQ, OP_SUB, false, CMP_GT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_SUB_GT8_JNE, OP_SUB, false, CMP_GT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_SUB_LT8_JEQ, OP_SUB, false, CMP_LT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_SUB_LT8_JNE, OP_SUB, false, CMP_LT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_SUB_NE8_JEQ, OP_SUB, false, CMP_NE, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_SUB_NE8_JNE, OP_SUB, false, CMP_NE, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MUL_EQ8_JEQ, OP_MUL, false, CMP_EQ, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MUL_EQ8_JNE, OP_MUL, false, CMP_EQ, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MUL_GT8_JEQ, OP_MUL, false, CMP_GT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MUL_GT8_JNE, OP_MUL, false, CMP_GT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MUL_LT8_JEQ, OP_MUL, false, CMP_LT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MUL_LT8_JNE, OP_MUL, false, CMP_LT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MUL_NE8_JEQ, OP_MUL, false, CMP_NE, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MUL_NE8_JNE, OP_MUL, false, CMP_NE, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_DIV_EQ8_JEQ, OP_DIV, true, CMP_EQ, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_DIV_EQ8_JNE, OP_DIV, true, CMP_EQ, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_DIV_GT8_JEQ, OP_DIV, true, CMP_GT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_DIV_GT8_JNE, OP_DIV, true, CMP_GT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_DIV_LT8_JEQ, OP_DIV, true, CMP_LT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_DIV_LT8_JNE, OP_DIV, true, CMP_LT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_DIV_NE8_JEQ, OP_DIV, true, CMP_NE, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_DIV_NE8_JNE, OP_DIV, true, CMP_NE, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MOD_EQ8_JEQ, OP_MOD, true, CMP_EQ, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MOD_EQ8_JNE, OP_MOD, true, CMP_EQ, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MOD_GT8_JEQ, OP_MOD, true, CMP_GT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MOD_GT8_JNE, OP_MOD, true, CMP_GT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MOD_LT8_JEQ, OP_MOD, true, CMP_LT, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MOD_LT8_JNE, OP_MOD, true, CMP_LT, BRANCH_JNE)
FUSE_LV8_CMP8_J(LV8_MOD_NE8_JEQ, OP_MOD, true, CMP_NE, BRANCH_JEQ)
FUSE_LV8_CMP8_J(LV8_MOD_NE8_JNE, OP_MOD, true, CMP_NE, BRANCH_JNE)

// CALL argc f inside the running module, to a function that predecoding found: CALL_TO's frame with the checks
// that case needs; when one fails (or the step budget is spent) CALL raises the error itself
L_F_CALL_SAME: {
  // pc is on the CALL here, also when an LV8_ADD or LV8_SUB run came before, since that run has
  // moved pc past its 7 bytes. Falling back to PLAIN then executes the call alone and does not
  // repeat the arithmetic.
  a = CODE(1);
  k = W16U(2) & 0xFFF;
  i1 = sp - a + 1;
  // The budget is tested and not yet charged, so that a fallback to CALL charges it once. At 0
  // CALL builds the frame and raises the error itself.
  if (QXN_UNLIKELY(i1 < 0 || stepBudget_ <= 0)) PLAIN();
  // The low 16 bits of info are the number of locals. The index needs no check, as predecoding
  // compared it with this same table.
  b = fns[k].info & 0xFFFF;
  if (QXN_UNLIKELY(sp + b + 4 >= stackLen)) PLAIN();
  // Locals are cleared because earlier calls leave old values in these words; scripts see 0 in a
  // fresh local, as after CALL_TO.
  for (i2 = 1; i2 <= b; ++i2) word(stack, sp + i2) = 0;
  sp += b;
  word(stack, sp + 1) = static_cast<int32_t>(fp);
  word(stack, sp + 2) = mod_;
  // The caller's function number must be saved before SAME_MODULE_FUNCTION replaces it.
  word(stack, sp + 3) = fn_;
  // The call instruction has four bytes, so the caller continues right behind it.
  word(stack, sp + 4) = static_cast<int32_t>(pc + 4);
  sp += 4;
  fp = i1;
  ++depth_;
  --stepBudget_;
  SAME_MODULE_FUNCTION(k);
  pc = start;
  if constexpr (Hooks::kDebug) {
    WRITE_BACK();
    hooks.entered();
  }
  // No end test is needed: callsOwn accepted the target only if its first instruction lies below
  // its safe end.
  FALL_THROUGH();
}

L_BAD:
  // Reached for unused opcodes and for bytes beyond the table, both of which share this label. The
  // byte is shown signed, as in the check near the end of the code.
  FAIL(badOpcode(static_cast<int8_t>(CODE(0))));

stop:
  // The normal end of a run stores the registers too, so the caller finds the final stack top and
  // position in the VM.
  WRITE_BACK();
#undef WRITE_BACK
#undef CODE
#undef W32
#undef W16S
#undef W16U
#undef FAIL
#undef ENTER
#undef RELOAD
#undef PROTECT
#undef NATIVE_CALL
#undef NEED
#undef ROOM
#undef LOCAL
#undef GLOBAL
#undef STEP
#undef NONZERO
#undef SAME_MODULE_FUNCTION
#undef RETURN_TO
#undef CALL_TO
#undef UNDO_FAIL
#undef CHECK_RETURN
#undef SAME_MODULE_RETURN
#undef SUSPEND_CHECK
#undef DISPATCH
#undef BEFORE_INSTRUCTION
#undef JUMP
#undef CONDITION
#undef ARITHMETIC
#undef PLAIN
#undef IN_FRAME
#undef OP_ADD
#undef OP_SUB
#undef OP_MUL
#undef OP_DIV
#undef OP_MOD
#undef CMP_EQ
#undef CMP_GT
#undef CMP_LT
#undef CMP_NE
#undef BRANCH_JEQ
#undef BRANCH_JNE
#undef FUSED_BRANCH
#undef FUSED_DISPATCH
#undef FUSED_JUMP
#undef FALL_THROUGH
#undef FUSE_LV8
#undef FUSE_OP_VRET
#undef FUSE_LV_THEN
#undef FUSE_LV2
#undef FUSE_LV2_SV
#undef FUSE_SV
#undef FUSE_CMP_J
#undef FUSE_CMP8_J
#undef FUSE_LV2_CMP_J
#undef FUSE_LV_CMP8_J
#undef FUSE_K
#undef FUSE_LV2_K
#undef FUSE_LV8_CMP8_J
#undef FUSE_INC_LV2_CMP_J
#undef FUSE_INC_SAME_CMP_J
#undef CMP_J_VARIANTS
}

// The body of the template is in this file alone, so the debugging variant has to be instantiated
// here for use from other source files. The plain variant is instantiated by run.
template void ScriptVM::interpret<DebugHooks>(bool, DebugHooks&);

// Records are int arrays behind a handle, as STALLOC creates them. Holding the Ref in a local
// keeps the object alive during the access, even if its handle is freed meanwhile.
int32_t ScriptVM::recordLoad(int32_t h, int32_t index) {
  Ref record = resolveHandle(h);
  return objectAs<IntArray>(record).at(index);
}

// The counterpart for writing, with the same hold on the object while the field is assigned.
// Errors pass to PROTECT's caller with the position already stored.
void ScriptVM::recordStore(int32_t h, int32_t index, int32_t value) {
  Ref record = resolveHandle(h);
  objectAs<IntArray>(record).at(index) = value;
}

}  // namespace qxn::script
