// The interpreter: each instruction's effect, frames and returns, switches, records and arrays, native calls,
// the quest report, and the errors that end a run.
#include <climits>

#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

// Base for the tests that run script assembly on one VM. The error table rests on the numbers that
// eval fixes: the four locals fill stack words 0 to 3, so the first word a body pushes is word 4,
// global 8 is the first one outside, and a push at sp 63 overflows.
class InterpreterTest : public VmTest {
 protected:
  // Runs `body` as function 0 (4 locals) of a program with 8 globals and returns the top of the stack.
  int32_t eval(const std::string& body, const std::string& more = "") {
    // The newline after the body lets a case end without one and still be followed by further
    // directives or functions in more. A new program is built for each eval, so no globals or
    // stack words carry over from an earlier one.
    vm = program(".globals 8\n.stack 64\n.func main locals=4\n" + body + "\n" + more);
    return vm->callback(0);
  }
  // Kept after eval so that a test can read the state the run left behind, such as sp, or call
  // function 0 again. The next eval replaces it.
  std::shared_ptr<ScriptVM> vm;
};

// One row of the instruction table. The name becomes part of the gtest name, so it has to be
// unique in its table and hold no spaces or punctuation. The expected value is what is on top of
// the stack at the VRET, as a signed 32-bit word.
struct Case {
  const char* name;
  const char* body;
  int32_t expected;
};

class OpcodeTable : public InterpreterTest, public ::testing::WithParamInterface<Case> {};

// The result alone cannot prove success: a run that fails also gives 0, which several rows expect,
// ModByMinusOne among them. The check for the error marker tells the two apart, so the log capture
// has to be in place before eval runs.
TEST_P(OpcodeTable, Computes) {
  LogCapture log;
  EXPECT_EQ(eval(GetParam().body), GetParam().expected);
  EXPECT_FALSE(log.contains("[X-VM-LOI]")) << log.text();
}

// JEQ jumps on a non-zero word and JNE on zero. An address word with the top bit set names a stack
// word, otherwise a global: in AddressWords 7 goes to global 3 and 5 to local 2, giving 7 * 5 + 7
// = 42. In Globals the stored 40 becomes 41 by INCV, then ADDV8 pushes 40 and SUBV8 pushes 38.
// CompareJumpLeavesItsWord and ArithmeticIntoLocal read word 4 after it was popped, so an
// interpreter that fuses two instructions must still write the intermediate word there. In Records
// the index 0x40000002 reaches field 2, which holds 6.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, OpcodeTable,
    ::testing::Values(
        Case{"AddWraps", "LOAD32 0x7FFFFFFF\nLOAD8 1\nADD\nVRET", INT_MIN},
        Case{"SubWraps", "LOAD32 -2147483648\nLOAD8 1\nSUB\nVRET", INT_MAX},
        Case{"MulWraps", "LOAD32 65536\nLOAD32 65537\nMUL\nVRET", 65536},
        Case{"DivTruncates", "LOAD8 -7\nLOAD8 2\nDIV\nVRET", -3},
        Case{"DivMinByMinusOne", "LOAD32 -2147483648\nLOAD8 -1\nDIV\nVRET", INT_MIN},
        Case{"ModSignOfDividend", "LOAD8 -7\nLOAD8 2\nMOD\nVRET", -1},
        Case{"ModByMinusOne", "LOAD32 -2147483648\nLOAD8 -1\nMOD\nVRET", 0},
        Case{"AndLogical", "LOAD8 2\nLOAD8 3\nAND\nVRET", 1},
        Case{"AndLogicalZero", "LOAD8 2\nLOAD8 0\nAND\nVRET", 0},
        Case{"OrLogical", "LOAD8 0\nLOAD8 -5\nOR\nVRET", 1},
        Case{"AndBits", "LOAD8 12\nLOAD8 10\nANDB\nVRET", 8},
        Case{"OrBits", "LOAD8 12\nLOAD8 10\nORB\nVRET", 14},
        Case{"ShiftTakesLow5Bits", "LOAD8 1\nLOAD8 33\nLSHIFT\nVRET", 2},
        Case{"ShiftIntoSignBit", "LOAD8 1\nLOAD8 31\nLSHIFT\nVRET", INT_MIN},
        Case{"ShiftRightArithmetic", "LOAD8 -8\nLOAD8 1\nRSHIFT\nVRET", -4},
        Case{"ShiftRightBy32IsNoShift", "LOAD8 -8\nLOAD8 32\nRSHIFT\nVRET", -8},
        Case{"Eq", "LOAD8 4\nLOAD8 4\nEQ\nVRET", 1},
        Case{"GtSigned", "LOAD8 -1\nLOAD8 1\nGT\nVRET", 0},
        Case{"LtSigned", "LOAD8 -1\nLOAD8 1\nLT\nVRET", 1},
        Case{"Eq8Negative", "LOAD8 -1\nEQ8 -1\nVRET", 1},
        Case{"Gt8", "LOAD8 5\nGT8 4\nVRET", 1},
        Case{"Lt8", "LOAD8 5\nLT8 5\nVRET", 0},
        Case{"Ne8", "LOAD8 5\nNE8 5\nVRET", 0},
        Case{"Load16SignExtends", "LOAD16 -2\nVRET", -2},
        Case{"Load8SignExtends", "LOAD8 0x80\nVRET", -128},
        Case{"DupTop", "LOAD8 3\nLOAD8 4\nDUP 0\nADD\nADD\nVRET", 11},
        Case{"DupBelowTop", "LOAD8 3\nLOAD8 4\nDUP 1\nSUB\nADD\nVRET", 4},
        Case{"Globals", "LOAD8 40\nSAVEV 2\nINCV 2\nADDV8 2 -1\nSUBV8 2 3\nADD\nVRET", 40 + 38},
        Case{"Locals", "LOAD8 9\nSAVEVS 1\nINCVS 1\nADDV8S 1 5\nSUBV8S 1 5\nADD\nLOADVS 1\nADD\nVRET", 15 + 5 + 10},
        Case{"AddressWords", "LOAD8 7\nLOAD8 3\nSAVE\nLOAD8 5\nLOAD32 0x80000002\nSAVE\n"
                             "LOAD8 3\nLOAD\nLOAD32 0x80000002\nLOAD\nMUL\nLOADV 3\nADD\nVRET", 35 + 7},
        Case{"FusedLoads", "LOAD8X2 2 3\nSAVEVS 1\nSAVEVS 0\nLOADVS3 0 1 0\nADD\nADD\nLOADVS2 1 1\nMUL\nADD\n"
                           "LOAD8VS 10 0\nSUB\nADD\nLOADVS8 1 4\nSUB\nADD\nVRET", 7 + 9 + 8 - 1},
        Case{"JumpTaken", "LOAD8 1\nJEQ yes\nLOAD8 0\nVRET\nyes: LOAD8 9\nVRET", 9},
        Case{"JumpNotTaken", "LOAD8 0\nJEQ yes\nLOAD8 0\nJNE no\nLOAD8 1\nVRET\nno: LOAD8 2\nVRET\nyes: LOAD8 9\nVRET", 2},
        Case{"CompareThenJneTaken", "LOAD8 3\nEQ8 4\nJNE yes\nLOAD8 0\nVRET\nyes: LOAD8 9\nVRET", 9},
        Case{"CompareThenJeqNotTaken", "LOAD8 3\nLOAD8 4\nGT\nJEQ yes\nLOAD8 1\nVRET\nyes: LOAD8 9\nVRET", 1},
        // a comparison and its jump leave the compared word above the top, as two separate steps would
        Case{"CompareJumpLeavesItsWord", "LOAD8 5\nLOAD8 7\nLT\nJEQ x\nx: LOADVS 4\nVRET", 1},
        Case{"ArithmeticIntoLocal", "LOAD8 2\nLOAD8 3\nADD\nSAVEVS 0\nLOADVS 4\nLOADVS 0\nMUL\nVRET", 25},
        Case{"Jmp", "JMP over\nLOAD8 1\nVRET\nover: LOAD8 2\nVRET", 2},
        Case{"TableSwitchInRange", "LOAD8 7\nTSWITCH dflt 5 7 a b c\na: LOAD8 50\nVRET\nb: LOAD8 60\nVRET\n"
                                   "c: LOAD8 70\nVRET\ndflt: LOAD8 -1\nVRET", 70},
        Case{"TableSwitchAbove", "LOAD8 8\nTSWITCH dflt 5 7 a b c\na: LOAD8 50\nVRET\nb: LOAD8 60\nVRET\n"
                                 "c: LOAD8 70\nVRET\ndflt: LOAD8 -1\nVRET", -1},
        Case{"TableSwitchBelow", "LOAD8 -100\nTSWITCH dflt 5 7 a b c\na: LOAD8 50\nVRET\nb: LOAD8 60\nVRET\n"
                                 "c: LOAD8 70\nVRET\ndflt: LOAD8 -1\nVRET", -1},
        Case{"TableSwitchHoleIsDefault", "LOAD8 6\nTSWITCH dflt 5 7 a * c\na: LOAD8 50\nVRET\n"
                                         "c: LOAD8 70\nVRET\ndflt: LOAD8 -1\nVRET", -1},
        Case{"TableSwitchPops", "LOAD8 33\nLOAD8 5\nTSWITCH a 5 5 a\na: VRET", 33},
        Case{"LookupSwitchEmpty", "LOAD8 1\nLSWITCH 2 dflt\nLOAD8 5\nVRET\ndflt: LOAD8 -1\nVRET", -1},
        Case{"LookupSwitchKey1", "LOAD8 -3\nLSWITCH 1 dflt -3:a 4:b\na: LOAD8 10\nVRET\nb: LOAD8 20\nVRET\n"
                                 "dflt: LOAD8 -1\nVRET", 10},
        Case{"LookupSwitchKey2", "LOAD16 1000\nLSWITCH 2 dflt -5:a 7:a 1000:b 2000:a\na: LOAD8 10\nVRET\n"
                                 "b: LOAD8 20\nVRET\ndflt: LOAD8 -1\nVRET", 20},
        Case{"LookupSwitchKey4Missing", "LOAD32 100000\nLSWITCH 4 dflt 99999:a 100001:a\na: LOAD8 10\nVRET\n"
                                        "dflt: LOAD8 -1\nVRET", -1},
        Case{"Records", "STALLOC 3\nSAVEVS 0\nLOAD8 4\nLOADVS 0\nSTSAVE8 1\nLOAD8 6\nLOADVS 0\nLOAD8 2\nSTSAVE\n"
                        "LOADVS 0\nSTLOAD8 1\nSTLOADVS8 0 2\nMUL\nLOAD8STLOADVS8 100 0 2\nADD\nADD\n"
                        "LOADVS 0\nLOAD32 0x40000002\nSTLOAD\nADD\nVRET", 24 + 106 + 6},
        Case{"IntArrays", "LOAD8 5\nALLOC 3\nSAVEVS 0\nLOAD8 42\nLOADVS 0\nLOAD8 3\nASAVE\nLOAD8 7\nLOADVS 0\n"
                          "ASAVE8 4\nLOAD8 3\nSAVEVS 1\nLOADVS 0\nALOADVS 1\nLOADVS 0\nLOAD8 1\nALOADADDVS 1\nADD\n"
                          "LOADVS 0\nALOAD8 3\nADD\nVRET", 42 + 7 + 42},
        Case{"ByteArrayStoresLow8Bits", "LOAD8 2\nALLOC 1\nSAVEVS 0\nLOAD16 0x1FF\nLOADVS 0\nASAVE8 0\n"
                                        "LOADVS 0\nALOAD8 0\nVRET", -1},
        Case{"ShortArrayStoresLow16Bits", "LOAD8 2\nALLOC 2\nSAVEVS 0\nLOAD32 0x18000\nLOADVS 0\nASAVE8 1\n"
                                          "LOADVS 0\nALOAD8 1\nVRET", -32768},
        Case{"BoolArrayStoresZeroOrOne", "LOAD8 2\nALLOC 0\nSAVEVS 0\nLOAD8 -9\nLOADVS 0\nASAVE8 1\n"
                                         "LOADVS 0\nALOAD8 1\nVRET", 1},
        Case{"LoadFuncInProgram", "LOADFUNC 0x2005\nVRET", 0x2005}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the error table: a body that must fail, and the state the failure must leave. For
// DivByZero two LOAD8 of two bytes each put DIV at offset 4, and their operands raise sp from 3 to
// 5.
struct ErrorCase {
  const char* name;
  const char* body;
  // Matched as a fragment anywhere in the captured log, so it may be an error's type, such as
  // KindError, or a part of its text.
  const char* message;
  const char* position;  // function and offset of the failing instruction
  int32_t sp;            // the stack as it was before that instruction (main starts with its 4 locals: sp 3)
};

// Separate from OpcodeTable because a gtest parameter has one type for each fixture class, and
// these rows carry a position and a stack pointer instead of a result.
class RunErrors : public InterpreterTest, public ::testing::WithParamInterface<ErrorCase> {};

// Ties an error to the exact instruction. The value from eval is ignored, since a failed run gives
// 0 whatever the reason; the log line and the remaining sp carry the evidence.
TEST_P(RunErrors, EndTheRunAtTheFailingInstructionWithItsState) {
  LogCapture log;
  eval(GetParam().body);
  // The space after the position closes the offset, so that an expected fn0@4 does not also match
  // fn0@40. The word self stands for the program's own module, where a library's function would
  // show the library's name.
  EXPECT_TRUE(log.contains(std::string("[X-VM-LOI] execute test_prog self:") + GetParam().position + " ")) << log.text();
  EXPECT_TRUE(log.contains(GetParam().message)) << log.text();
  // Shows that the failing instruction was not half done: operands it had taken must be back on
  // the stack, or a saved state would not match the reported position.
  EXPECT_EQ(vm->sp(), GetParam().sp);
  // the VM stays usable
  vm->execute(0);
}

// Offsets count bytes from the start of the function, and sp counts from the four locals. In
// Underflow three ADDs reduce sp from 3 to 0 and the fourth, at offset 3, finds one word. In
// ArithmeticIntoBadLocal the ADD has completed, so the error belongs to the SAVEVS at offset 5
// with the sum at sp 4, even if the two are executed as one. The corrupt returns overwrite g's own
// frame words: with no arguments or locals, frame-relative word 2 is the caller's function and
// word 3 the return offset.
INSTANTIATE_TEST_SUITE_P(
    Interpreter, RunErrors,
    ::testing::Values(
        ErrorCase{"DivByZero", "LOAD8 1\nLOAD8 0\nDIV\nVRET", "ArithmeticError", "fn0@4", 5},
        ErrorCase{"ModByZero", "LOAD8 1\nLOAD8 0\nMOD\nVRET", "ArithmeticError", "fn0@4", 5},
        ErrorCase{"Underflow", "ADD\nADD\nADD\nADD\nVRET", "underflow", "fn0@3", 0},
        ErrorCase{"Overflow", "top: LOAD8 1\nJMP top", "overflow", "fn0@0", 63},
        ErrorCase{"GlobalOutOfRange", "LOADV 8\nVRET", "global 8", "fn0@0", 3},
        ErrorCase{"NegativeGlobal", "LOAD8 1\nSAVEV -1\nRET", "global", "fn0@2", 4},
        ErrorCase{"LocalOutOfRange", "LOADVS 64\nVRET", "stack index 64", "fn0@0", 3},
        ErrorCase{"LocalBelowStack", "LOADVS -1\nVRET", "stack index -1", "fn0@0", 3},
        ErrorCase{"ArithmeticIntoBadLocal", "LOAD8 1\nLOAD8 1\nADD\nSAVEVS 99\nRET", "stack index 99", "fn0@5", 4},
        ErrorCase{"DupOutsideStack", "DUP 5\nVRET", "stack index", "fn0@0", 3},
        ErrorCase{"AddressWordOutside", "LOAD32 0x80000100\nLOAD\nVRET", "stack index 256", "fn0@5", 4},
        ErrorCase{"GlobalAddressOutside", "LOAD8 8\nLOAD\nVRET", "global 8", "fn0@2", 4},
        // SAVE checks its address before it pops: the error is at the SAVE, its operands still on the stack
        ErrorCase{"SaveToGlobalOutside", "LOAD8 5\nLOAD8 8\nSAVE\nRET", "global 8", "fn0@4", 5},
        ErrorCase{"SaveToFrameWordOutside", "LOAD8 5\nLOAD32 0x80000100\nSAVE\nRET", "stack index 256", "fn0@7", 5},
        ErrorCase{"Opcode0", ".byte 0", "invalid opcode 0", "fn0@0", 3},
        ErrorCase{"Opcode15", ".byte 15", "invalid opcode 15", "fn0@0", 3},
        ErrorCase{"Opcode16", ".byte 16", "invalid opcode 16", "fn0@0", 3},
        ErrorCase{"Opcode30", ".byte 30", "invalid opcode 30", "fn0@0", 3},
        ErrorCase{"Opcode32", ".byte 32", "invalid opcode 32", "fn0@0", 3},
        ErrorCase{"Opcode47", ".byte 47", "invalid opcode 47", "fn0@0", 3},
        ErrorCase{"Opcode48", ".byte 48", "invalid opcode 48", "fn0@0", 3},
        ErrorCase{"Opcode64", ".byte 64", "invalid opcode 64", "fn0@0", 3},
        ErrorCase{"Opcode75", ".byte 75", "invalid opcode 75", "fn0@0", 3},
        ErrorCase{"OpcodeNegative", ".byte 0xFF", "invalid opcode -1", "fn0@0", 3},
        ErrorCase{"OpcodeAfterOthers", "LOAD8 1\nLOAD8 2\n.byte 64", "invalid opcode 64", "fn0@4", 5},
        ErrorCase{"TruncatedOperand", ".byte 65 0 0", "past the end", "fn0@0", 3},
        ErrorCase{"SwitchTableOutsideCode", "LOAD8 1\n.byte 44 0 0 0 0 0 0 0x7F 0xFF 0xFF 0xFF", "switch", "fn0@2", 4},
        ErrorCase{"NegativeSwitchSpan", "LOAD8 1\n.byte 44 0 0 0 0 0 9 0 0 0 0", "switch", "fn0@2", 4},
        ErrorCase{"CallUnknownFunction", "CALL 0 77\nRET", "function 77", "fn0@0", 3},
        ErrorCase{"CallUnlinkedModule", "CALL 0 3:0\nRET", "module 3", "fn0@0", 3},
        ErrorCase{"CallWithTooManyArguments", "CALL 5 0\nRET", "underflow", "fn0@0", 3},
        // CALLPTR's reference goes back on the stack when the call fails
        ErrorCase{"CallPtrUnknown", "LOAD16 0x0FFF\nCALLPTR 0\nRET", "function 4095", "fn0@3", 4},
        ErrorCase{"RecordOfWrongKind", "LOAD8 2\nALLOC 1\nSTLOAD8 0\nVRET", "KindError", "fn0@4", 4},
        ErrorCase{"RecordOfNull", "LOAD8 0\nSTLOAD8 0\nVRET", "NullError", "fn0@2", 4},
        ErrorCase{"RecordIndexOutside", "STALLOC 2\nSTLOAD8 2\nVRET", "index 2 out of bounds", "fn0@3", 4},
        ErrorCase{"ArrayIndexOutside", "LOAD8 2\nALLOC 3\nLOAD8 -1\nALOAD\nVRET", "index -1 out of bounds", "fn0@6", 5},
        ErrorCase{"ArrayBeyondTheHeap", "LOAD32 0x7FFFFFFF\nALLOC 3\nVRET", "exceeds the script heap", "fn0@5", 4},
        ErrorCase{"NegativeArraySize", "LOAD8 -2\nALLOC 3\nVRET", "negative array size", "fn0@2", 4},
        ErrorCase{"IntArrayIntoStringArray", "LOAD8 1\nALLOC 3\nLOAD8 1\nALLOC 11\nASAVE8 0\nRET", "KindError", "fn0@8", 5},
        // the frame of g (fp 4, 4 frame words) stays up: the bad return address fails before it is taken down
        ErrorCase{"CorruptReturnAddress", "CALL 0 1\nRET\n.func g\nLOAD32 -5\nSAVEVS 3\nRET", "return address", "fn1@10", 7},
        ErrorCase{"CorruptReturnFunction", "CALL 0 1\nRET\n.func g\nLOAD16 900\nSAVEVS 2\nRET", "function 900", "fn1@8", 7}),
    [](const auto& info) { return std::string(info.param.name); });

// The array has three string elements, and the constant 0x80000001 is the handle of string 1,
// which is "b". ALOAD8 2 on an array of objects gives a handle that names the array and the index,
// not the stored constant.
TEST_F(InterpreterTest, ObjectArraysHoldHandlesAndGiveElementHandles) {
  // a string array accepts a string constant; the element handle resolves to it
  eval("LOAD8 3\nALLOC 11\nSAVEVS 0\nLOAD32 0x80000001\nLOADVS 0\nASAVE8 2\nLOADVS 0\nALOAD8 2\nVRET",
       ".string \"a\"\n.string \"b\"\n");
  // Runs the same program a second time, since the value of the first run was not kept. The handle
  // is resolved on this same VM, which owns the array it refers to.
  int32_t h = vm->callback(0);
  // Bit 25 marks an element handle.
  EXPECT_EQ(h & 0x2000000, 0x2000000);
  // The element's index sits in the 13 bits from bit 12 up, here 2.
  EXPECT_EQ((h >> 12) & 0x1FFF, 2);
  auto element = vm->resolveHandle(h);
  ASSERT_TRUE(element);
  EXPECT_EQ(script::objectAs<script::StringObject>(element).text, u"b");
}

TEST_F(InterpreterTest, FallingOffTheEndOfAFunctionEndsTheRun) {
  eval("LOAD8 1\nLOAD8 2\nVRET");
  // no return at the end of a called function: the whole run stops there, its frame still on the stack
  vm = program(".stack 32\n.func main\nLOAD8 5\nCALL 1 g\nLOAD8 99\nVRET\n.func g locals=1\nLOAD8 7\n");
  // The result is the word on top when the run stops, which is g's 7. A 99 here would mean that
  // control had gone back to main.
  EXPECT_EQ(vm->callback(0), 7);
  // Depth and function still describe g, because only a return instruction takes a frame down and
  // restores the caller's position.
  EXPECT_EQ(vm->depth(), 1);
  EXPECT_EQ(vm->fn(), 1);
  EXPECT_EQ(vm->sp(), 6);  // arg, local, 4 frame words, 7
}

// At depth 0 there is no frame to take down, so both kinds of return simply end the run and the
// host reads the top word. With arguments in words 0 and 1, the pushed value lands in word 2. The
// second call also ends at sp 2, which shows that a host call does not pile up on the words left
// by the one before.
TEST_F(InterpreterTest, ReturnsAtDepthZero) {
  vm = program(".func a args=2\nLOADVS 1\nVRET\n.func b args=2\nLOAD8 9\nRET\n");
  std::vector<int32_t> args{3, 4};
  EXPECT_EQ(vm->callback(0, args), 4);
  EXPECT_EQ(vm->sp(), 2);  // the value stays on top
  EXPECT_EQ(vm->callback(1, args), 9);
  EXPECT_EQ(vm->sp(), 2);  // RET at depth 0 leaves the stack as it is
}

TEST_F(InterpreterTest, CallBuildsTheFrame) {
  std::vector<int32_t> seen;
  // The frame has to be looked at from a native while g is still running, since g's RET takes it
  // down. The vector gets fp, sp and depth first and then the whole stack from word 0.
  script::NativeRegistry::instance().add(0x2100, [&](ScriptVM& v, int32_t, NativeArgs) {
    seen = {v.fp(), v.sp(), v.depth()};
    for (int i = 0; i <= v.sp(); ++i) seen.push_back(v.stack()[i]);
    return 0;
  });
  // g takes no arguments, so the 5 that main pushed stays below the frame as word 0 and fp is 1.
  // The return offset is 6: two bytes of LOAD8 and four of CALL.
  vm = program(".stack 32\n.func main\nLOAD8 5\nCALL 0 g\nRET\n.func g locals=2\nLOAD8 -1\nSAVEVS 0\n"
               "SYSCALL 0x2100 0 0\nRET\n");
  vm->execute(0);
  // fp = sp + 1 before the locals; two zeroed locals (the first then set); caller fp, mod, fn, return pc
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 6, 1, 5, -1, 0, 0, 0, 0, 2 + 4}));
}

// Each level keeps a word of its own on the stack across the inner call, n in fact and the first
// sum term in fib, so a frame that damaged the caller's words would change the results. The call
// consumes its argument and leaves the result in its place, which is what MUL and ADD then use.
TEST_F(InterpreterTest, RecursiveFactorialAndFibonacci) {
  vm = program(R"(
.stack 512
.func fact args=1 export
  LOADVS 0
  LT8 2
  JEQ base
  LOADVS 0
  LOADVS 0
  LOAD8 1
  SUB
  CALL 1 fact
  MUL
  VRET
base:
  LOAD8 1
  VRET
.func fib args=1 export
  LOADVS 0
  LT8 2
  JEQ small
  LOADVS8 0 1
  SUB
  CALL 1 fib
  LOADVS8 0 2
  SUB
  CALL 1 fib
  ADD
  VRET
small:
  LOADVS 0
  VRET
)");
  std::vector<int32_t> ten{10}, twenty{20}, thirteen{13};
  EXPECT_EQ(vm->callback(0, ten), 3628800);
  // 13! is 6227020800; less 2^32, which is 4294967296, this leaves 1932053504, still below 2^31
  // and so positive.
  EXPECT_EQ(vm->callback(0, thirteen), 1932053504);  // 13! wraps in 32 bits
  EXPECT_EQ(vm->callByName(u"fib", twenty), 6765);
}

// Module numbers in a reference count from the .lib lines of the module whose code is running,
// with 0 for itself, whereas the .module id is what string handles carry. The test crosses both:
// the same function is reached from the program, from libA and through a pointer.
TEST_F(InterpreterTest, CallsAcrossLibrariesAndFunctionPointers) {
  // libB: twice(x); libA: quad(x) = libB.twice(libB.twice(x)) through its own module table, and a function
  // pointer to twice taken inside libA
  auto libB = std::make_shared<ScriptVM>();
  libB->load(assembleScript(".library\n.module 7\n.string \"from B\"\n"
                            ".func twice args=1 export\nLOADVS 0\nLOAD8 2\nMUL\nVRET\n"));
  libB->linkLibraries();
  auto libA = std::make_shared<ScriptVM>();
  libA->load(assembleScript(".library\n.module 5\n.lib \"libB\"\n"
                            ".func quad args=1 export\nLOADVS 0\nCALL 1 1:0\nCALL 1 1:0\nVRET\n"
                            ".func twicePtr export\nLOADFUNC 1:0\nVRET\n"
                            ".func local args=1\nLOADVS 0\nCALL 1 quad\nVRET\n"));
  // libB has to be known to the host before libA links, because linking looks the library up by
  // its name. In the same way the program links after both are registered.
  host->programs[u"libB"] = libB;
  libA->linkLibraries();
  host->programs[u"libA"] = libA;
  // the program names the libraries the other way round: libA's module 1 is the program's module 2
  vm = program(".stack 64\n.lib \"libB\"\n.lib \"libA\"\n"
               ".func main args=1\nLOADVS 0\nCALL 1 2:2\nVRET\n"
               ".func viaPtr args=1\nLOADVS 0\nCALL 0 2:1\nCALLPTR 1\nVRET\n"
               ".func ptrValue\nCALL 0 2:1\nVRET\n");
  vm->linkLibraries();
  std::vector<int32_t> three{3};
  // 2:2 is function 2 of libA, local, whose call to quad must resolve inside libA and not in the
  // program. Then quad calls twice two times: 3, 6, 12.
  EXPECT_EQ(vm->callback(0, three), 12);
  // A function reference holds the module number above the low 12 bits and the function index in
  // them, so 0x1000 is module 1, function 0.
  EXPECT_EQ(vm->callback(2), 0x1000);  // relative to the program's table: module 1 (libB), function 0
  // The pointer lies above the argument on the stack; CALLPTR takes it off and calls twice with
  // the 3 below it.
  EXPECT_EQ(vm->callback(1, three), 6);
  // a string constant of libB resolves through its module id
  auto s = vm->resolveHandle(script::handle::makeStringHandle(7, 0));
  ASSERT_TRUE(s);
  EXPECT_EQ(script::objectAs<script::StringObject>(s).text, u"from B");
  // No loaded module has the id 9, so the handle resolves to null instead of ending in an error.
  EXPECT_EQ(vm->resolveHandle(script::handle::makeStringHandle(9, 0)), nullptr);
  // callByName searches every module; the last that exports the name wins
  EXPECT_EQ(vm->callByName(u"quad", three), 12);
}

// The argument buffer has room for 20 words at first and grows when a call passes more. A native
// therefore has to go by argc and not by the size of the buffer.
TEST_F(InterpreterTest, NativeCallsWith0_2And25Arguments) {
  std::vector<int32_t> received;
  size_t bufferSize = 0;
  script::NativeRegistry::instance().add(0x2200, [&](ScriptVM&, int32_t id, NativeArgs a) {
    // Copies just argc words, as the buffer can be longer than the arguments of this call.
    received.assign(a.buffer().begin(), a.buffer().begin() + a.argc);
    bufferSize = a.buffer().size();
    return id == 0x2200 ? 1000 + a.argc : -1;
  });
  std::string push25;
  // Pushes 1 to 25 in order, so the first and last received words show that the arguments arrive
  // in the order they were pushed.
  for (int i = 1; i <= 25; ++i) push25 += "LOAD8 " + std::to_string(i) + "\n";
  vm = program(".stack 64\n.func zero\nSYSCALL 0x2200 0 1\nVRET\n"
               ".func two\nLOAD8 4\nLOAD8 5\nSYSCALL 0x2200 2 1\nVRET\n"
               ".func many\n" + push25 + "SYSCALL 0x2200 25 1\nVRET\n"
               ".func three\nLOAD8 7\nLOAD8 8\nLOAD8 9\nSYSCALL 0x2200 3 1\nVRET\n"
               ".func noResult\nLOAD8 42\nSYSCALL 0x2200 0 0\nVRET\n"
               ".func intoLocal locals=2\nLOAD8 1\nSYSCALLVS 0x2200 1 1 1\nLOADVS 1\nVRET\n");
  EXPECT_EQ(vm->callback(0), 1000);
  EXPECT_EQ(bufferSize, 20u);
  EXPECT_EQ(vm->callback(1), 1002);
  EXPECT_EQ(received, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(vm->callback(2), 1025);
  EXPECT_EQ(received.size(), 25u);
  EXPECT_EQ(received.front(), 1);
  EXPECT_EQ(received.back(), 25);
  EXPECT_EQ(bufferSize, 25u);
  EXPECT_EQ(vm->callback(3), 1003);
  EXPECT_EQ(bufferSize, 25u);  // the buffer never shrinks
  EXPECT_EQ(vm->callback(4), 42);  // flag 0: nothing pushed
  // The native gets one argument and returns 1001, which goes to local 1 and is read back from
  // there by LOADVS.
  EXPECT_EQ(vm->callback(5), 1001);
  EXPECT_EQ(vm->sp(), 2);  // SYSCALLVS wrote the local, the stack is as before: 2 locals + the loaded value
}

// A native that throws, one that is not registered and a quest native called by a program each
// count as a result of 0, and the script carries on. Function a thus gives 3 + 0, and function b
// gives 0 + 0. None of them may write the marker of a run ended by an error.
TEST_F(InterpreterTest, NativeFailuresAndRouting) {
  LogCapture log;
  // The return type has to be spelled out: the body only throws, so it would be deduced as void
  // and not fit a handler that returns a number.
  script::NativeRegistry::instance().add(0x2300, [](ScriptVM&, int32_t, NativeArgs) -> int32_t {
    throw IndexError("boom");
  });
  vm = program(".func a\nLOAD8 3\nSYSCALL 0x2300 0 1\nADD\nVRET\n"
               ".func b\nSYSCALL 0x2999 0 1\nSYSCALL 0x1234 0 1\nADD\nVRET\n"
               ".func c\nSYSCALL 0x4001 0 1\nVRET\n");
  EXPECT_EQ(vm->callback(0), 3);  // the failing native yields 0 and the run goes on
  EXPECT_TRUE(log.contains("[VMSYS-ERR] vm=test_prog syscall=0x2300 ex=IndexError: boom")) << log.text();
  EXPECT_EQ(vm->callback(1), 0);
  EXPECT_TRUE(log.contains("[SYSMISS] vm=test_prog syscall=0x2999"));
  EXPECT_FALSE(log.contains("syscall=0x1234"));  // low ids are quiet
  EXPECT_EQ(vm->callback(2), 0);                 // a program has no quest natives
  EXPECT_FALSE(log.contains("[X-VM-LOI]"));
}

TEST_F(InterpreterTest, QuestNativesGoToTheQuest) {
  struct Quest : NamedOwner {
    Quest() : NamedOwner("q", kQuest, 77) {}
    // The result depends on both the id and the first argument, so 0x4005 with argument 1 must
    // give 0x4006; a wrong id or a lost argument would show.
    int32_t questNative(ScriptVM&, int32_t id, NativeArgs a) override { return id + a[0]; }
  };
  auto quest = std::make_shared<Quest>();
  // Built directly on the quest instead of through program(), so that the VM's owner is the object
  // whose questNative is overridden.
  ScriptVM qvm(quest);
  qvm.load(assembleScript(".func f\nLOAD8 1\nSYSCALL 0x4005 1 1\nVRET\n"));
  EXPECT_EQ(qvm.callback(0), 0x4006);
  // a handler registered under a quest id is never called in its place, not even on a repeated call
  script::NativeRegistry::instance().add(0x4005, [](ScriptVM&, int32_t, NativeArgs) { return -1; });
  EXPECT_EQ(qvm.callback(0), 0x4006);
  EXPECT_EQ(qvm.callback(0), 0x4006);
}

// Each report is the owner's id, the index of the global and its new value. All three ways of
// writing a global, SAVEV, INCV and SAVE through an address, must report, in the order of the
// writes. Writes to stack words must stay silent, including a SAVE whose address has the top bit
// set.
TEST_F(InterpreterTest, QuestGlobalWritesReachTheRecorder) {
  vm = program(".globals 10\n.func main locals=1\n"
               "LOAD8 3\nSAVEV 7\n"           // (77, 7, 3)
               "INCV 7\n"                     // (77, 7, 4)
               "LOAD8 9\nLOAD8 2\nSAVE\n"     // a global by address: (77, 2, 9)
               "LOAD8 1\nLOAD32 0x80000000\nSAVE\n"  // a frame word: not reported
               "LOAD8 5\nSAVEVS 0\nINCVS 0\nRET\n",
               "quest", script::ScriptOwner::kQuest, 77);
  vm->execute(0);
  EXPECT_EQ(host->reports, (std::vector<std::vector<int32_t>>{{77, 7, 3}, {77, 7, 4}, {77, 2, 9}}));
  EXPECT_EQ(vm->globals()[7], 4);
  // a program's global writes are not reported
  host->reports.clear();
  // The default owner of program() is not a quest, so the same SAVEV leaves the list empty. The
  // list is cleared first because the quest's entries would otherwise still be there.
  program(".globals 10\n.func main\nLOAD8 3\nSAVEV 7\nRET\n")->execute(0);
  EXPECT_TRUE(host->reports.empty());
}

TEST_F(InterpreterTest, StepBudgetEndsEndlessLoops) {
  LogCapture log;
  vm = program(".func spin\nl: JMP l\n.func count locals=1\nl: INCVS 0\nLOADVS 0\nLOAD16 1000\nLT\nJEQ l\nLOADVS 0\nVRET\n");
  vm->setStepBudget(10000);
  vm->execute(0);
  EXPECT_TRUE(log.contains("step budget exhausted"));
  // The budget is set again because the endless loop has used up the first one, and a call on a
  // spent budget fails and gives 0.
  vm->setStepBudget(10000);
  // The loop has five instructions and makes 1000 passes, so with the final load and return it
  // takes at most 5002 steps and fits into the 10000.
  EXPECT_EQ(vm->callback(1), 1000);
  vm->clearStepBudget();
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

// The registry changes while a script is in the middle of calling it. Lookups must see the new
// entries at once, and the handler that is running must outlive its own replacement, since it
// still uses its captured references afterwards.
TEST_F(VmTest, NativesRegisteredWhileAScriptRunsAreFound) {
  auto& natives = script::NativeRegistry::instance();
  int32_t replacedRan = 0;
  // 0x2A00 registers 0x2A01, replaces itself, and calls back into the script, which calls 0x2A02 that it also
  // registered: every handler is found, and the replaced one finishes its call
  natives.add(0x2A00, [&](ScriptVM& v, int32_t, NativeArgs) {
    natives.add(0x2A01, [](ScriptVM&, int32_t, NativeArgs) { return 1; });
    natives.add(0x2A02, [](ScriptVM&, int32_t, NativeArgs) { return 10; });
    natives.add(0x2A00, [](ScriptVM&, int32_t, NativeArgs) { return 1000; });
    // Runs inner, which gets 10 from the 0x2A02 registered two lines earlier. This handler has
    // already been replaced by now, yet it has to go on and return 110.
    int32_t r = v.callback(1);
    replacedRan = 1;
    return r + 100;
  });
  auto vm = program(".func main\nSYSCALL 0x2A00 0 1\nSYSCALL 0x2A01 0 1\nADD\nSYSCALL 0x2A00 0 1\nADD\nVRET\n"
                    ".func inner\nSYSCALL 0x2A02 0 1\nVRET\n");
  // 110 comes from the first handler, 1 from the native it registered, and 1000 from its
  // replacement, which the second call to 0x2A00 in the same run must already reach.
  EXPECT_EQ(vm->callback(0), 110 + 1 + 1000);
  EXPECT_EQ(replacedRan, 1);
  natives.remove(0x2A01);
  LogCapture log;
  // The replacement registers nothing, so the removed 0x2A01 stays away and yields 0, while both
  // calls to 0x2A00 now give 1000.
  EXPECT_EQ(vm->callback(0), 1000 + 0 + 1000);
  EXPECT_TRUE(log.contains("[SYSMISS] vm=test_prog syscall=0x2a01")) << log.text();
}

}  // namespace
}  // namespace qxn::test
