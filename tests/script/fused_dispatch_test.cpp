// Runs of instructions dispatched at once must leave exactly what the instructions leave one by one: the same
// result, registers, stack words (also those above the top), globals and logged errors with their positions.
// And the per-byte dispatch ids must follow the code whenever it is replaced.
#include <climits>

#include "platform/clock.h"
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::ScriptVM;

struct Outcome {
  int32_t result;
  int32_t sp, fp, pc, fn, depth;
  std::vector<int32_t> stack, globals;
  std::string log;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "result=" << o.result << " sp=" << o.sp << " fp=" << o.fp << " pc=" << o.pc << " fn=" << o.fn
     << " depth=" << o.depth << " stack=";
  for (int32_t w : o.stack) os << w << ",";
  return os << " log=" << o.log;
}

struct Program {
  const char* name;
  const char* source;
  std::vector<int32_t> args;
  int64_t budget;  // 0: none
};

class FusedDispatch : public VmTest, public ::testing::WithParamInterface<Program> {
 protected:
  Outcome runOnce(bool fused) {
    LogCapture log;
    auto vm = program(GetParam().source);
    vm->setFusedDispatch(fused);
    // words left above the top are visible to later frame reads: start from a known pattern
    for (size_t i = 0; i < vm->stack().size(); ++i) vm->stack()[i] = static_cast<int32_t>(0x5A000000 + i);
    if (GetParam().budget) vm->setStepBudget(GetParam().budget);
    Outcome o;
    o.result = vm->callback(0, GetParam().args);
    o.sp = vm->sp();
    o.fp = vm->fp();
    o.pc = vm->pc();
    o.fn = vm->fn();
    o.depth = vm->depth();
    o.stack = vm->stack();
    o.globals = vm->globals();
    o.log = log.text();
    return o;
  }
};

TEST_P(FusedDispatch, LeavesWhatSingleStepsLeave) {
  Outcome single = runOnce(false);
  Outcome fused = runOnce(true);
  EXPECT_EQ(fused, single);
}

// Each body is function 0 of a program with a 24-word stack and 4 globals; locals 0-3 come from the arguments.
#define PROG(body) ".globals 4\n.stack 24\n.func main args=4 locals=2\n" body
const std::vector<int32_t> kArgs{7, -3, INT_MIN, 3};

INSTANTIATE_TEST_SUITE_P(
    Interpreter, FusedDispatch,
    ::testing::Values(
        Program{"LocalWithConstant",
                PROG("LOADVS8 0 3\nADD\nLOADVS8 1 -4\nSUB\nLOADVS8 0 -2\nMUL\nLOADVS8 0 2\nDIV\nLOADVS8 1 2\n"
                     "MOD\nADD\nADD\nADD\nADD\nVRET"),
                kArgs, 0},
        Program{"MinDividedByMinusOne", PROG("LOADVS8 2 -1\nDIV\nLOADVS8 2 -1\nMOD\nADD\nVRET"), kArgs, 0},
        Program{"LocalModZero", PROG("LOAD8 1\nLOADVS8 0 0\nMOD\nVRET"), kArgs, 0},
        Program{"LocalDivZero", PROG("LOADVS8 0 0\nDIV\nVRET"), kArgs, 0},
        Program{"ConstantOperand",
                PROG("LOADVS 0\nLOAD8 5\nADD\nLOAD8 9\nSUB\nLOAD8 -3\nMUL\nLOAD8 2\nDIV\nLOAD8 4\nMOD\nVRET"), kArgs,
                0},
        Program{"ConstantDivZero", PROG("LOADVS 0\nLOAD8 0\nDIV\nVRET"), kArgs, 0},
        Program{"ConstantOnEmptyStack", PROG("LOAD8 3\nADD\nVRET"), kArgs, 0},
        Program{"TwoLocals", PROG("LOADVS2 0 1\nADD\nLOADVS2 2 3\nSUB\nLOADVS2 1 1\nMUL\nADD\nADD\nVRET"), kArgs,
                0},
        Program{"TwoLocalsAndAConstant",
                PROG("LOADVS2 0 1\nLOAD8 2\nMUL\nADD\nLOADVS2 2 3\nLOAD8 -1\nDIV\nLOADVS2 0 1\nLOAD8 2\nMOD\n"
                     "LOADVS2 3 0\nLOAD8 9\nSUB\nLOADVS2 1 1\nLOAD8 100\nADD\nADD\nADD\nADD\nADD\nADD\nADD\nVRET"),
                kArgs, 0},
        Program{"TwoLocalsAndAZeroDivisor", PROG("LOADVS2 0 1\nLOAD8 0\nMOD\nVRET"), kArgs, 0},
        Program{"TwoLocalsAndAConstantOnAFullStack",
                ".stack 9\n.func main args=4 locals=2\nLOADVS 0\nLOADVS2 0 1\nLOAD8 2\nMUL\nVRET", kArgs, 0},
        Program{"TwoLocalsIntoLocal",
                PROG("LOADVS2 0 1\nADD\nSAVEVS 4\nLOADVS2 2 0\nSUB\nSAVEVS 5\nLOADVS2 4 5\nMUL\nSAVEVS 0\n"
                     "LOADVS3 0 4 5\nADD\nADD\nVRET"),
                kArgs, 0},
        // the slot stored is one of the two words just left above the top
        Program{"IntoTheWordAboveTheTop", PROG("LOADVS2 0 1\nSUB\nSAVEVS 11\nLOADVS 11\nLOADVS 12\nADD\nVRET"), kArgs,
                0},
        Program{"IntoTheTopWord", PROG("LOADVS2 0 3\nMUL\nSAVEVS 10\nLOADVS 10\nVRET"), kArgs, 0},
        Program{"IntoABadLocal", PROG("LOADVS2 0 1\nADD\nSAVEVS 40\nRET"), kArgs, 0},
        Program{"BadSecondLocal", PROG("LOADVS2 0 -20\nADD\nVRET"), kArgs, 0},
        Program{"ArithmeticIntoLocal", PROG("LOAD8 4\nLOAD8 6\nMUL\nSAVEVS 1\nLOADVS 1\nVRET"), kArgs, 0},
        Program{"ArithmeticUnderflow", PROG("LOAD8 4\nADD\nSAVEVS 1\nRET"), kArgs, 0},
        Program{"Compares",
                PROG("LOADVS2 0 1\nGT\nJEQ a\nLOAD8 1\nVRET\na: LOADVS2 1 0\nLT\nJNE b\nLOADVS2 0 0\nEQ\n"
                     "JEQ c\nb: LOAD8 2\nVRET\nc: LOADVS 0\nEQ8 7\nJNE b\nLOADVS 1\nNE8 -3\nJEQ b\nLOADVS 1\n"
                     "GT8 -4\nJNE b\nLOADVS 1\nLT8 -2\nJNE b\nLOADVS 12\nVRET"),
                kArgs, 0},
        Program{"LocalComparedToConstant",
                PROG("LOADVS 0\nEQ8 7\nJNE x\nLOADVS 1\nLT8 0\nJNE x\nLOADVS 0\nGT8 6\nJEQ y\nx: LOAD8 -1\nVRET\n"
                     "y: LOADVS 3\nNE8 3\nJEQ x\nLOADVS 1\nGT8 0\nJEQ x\nLOADVS 12\nVRET"),
                kArgs, 0},
        Program{"LocalTestedThroughAConstant",
                PROG("LOADVS8 0 3\nMOD\nEQ8 1\nJNE x\nLOADVS8 1 2\nADD\nLT8 0\nJEQ x\nLOADVS8 0 -2\nMUL\n"
                     "GT8 -15\nJNE x\nLOADVS8 2 -1\nDIV\nNE8 0\nJEQ x\nLOADVS8 1 3\nSUB\nEQ8 -6\nJEQ y\n"
                     "x: LOAD8 -1\nVRET\ny: LOADVS 12\nVRET"),
                kArgs, 0},
        Program{"LocalTestDividesByZero", PROG("LOADVS8 0 0\nMOD\nEQ8 0\nJNE x\nx: RET"), kArgs, 0},
        Program{"LocalTestCutByTheFunctionEnd", PROG("LOADVS8 0 3\nMOD\nEQ8 1\n.func next\nJNE x\nx: RET"), kArgs,
                0},
        Program{"ComparedOnEmptyStack", PROG("EQ8 1\nJEQ x\nx: RET"), kArgs, 0},
        Program{"CountingLoop",
                PROG("l: LOADVS8 4 3\nMOD\nEQ8 0\nJNE o\nLOADVS2 5 4\nLOAD8 2\nMUL\nADD\nSAVEVS 5\nJMP n\n"
                     "o: LOADVS2 5 4\nSUB\nSAVEVS 5\nn: INCVS 4\nLOADVS2 4 0\nLT\nJEQ l\nLOADVS 5\nVRET"),
                {100, 0, 0, 0}, 0},
        Program{"LoopStepVariants",
                PROG("l: INCVS 4\nLOADVS2 0 4\nGT\nJEQ l\nm: INCVS 5\nLOADVS2 5 3\nEQ\nJNE m\nn: INCVS 4\n"
                     "LOADVS2 4 3\nGT\nJNE n\nLOADVS2 4 5\nADD\nVRET"),
                kArgs, 0},
        Program{"LoopStepBadLocal", PROG("l: INCVS 30\nLOADVS2 4 0\nLT\nJEQ l\nRET"), kArgs, 0},
        // a step whose local is the first one tested: bad, above the top (where the run's own words go), both slots
        Program{"SameLocalLoopStepBadLocal", PROG("l: INCVS 30\nLOADVS2 30 0\nLT\nJEQ l\nRET"), kArgs, 0},
        Program{"SameLocalLoopStepAboveTheTop", PROG("l: INCVS 6\nLOADVS2 6 7\nLT\nJEQ l\nLOADVS 6\nVRET"), kArgs, 0},
        Program{"LoopStepAboveTheTop", PROG("l: INCVS 7\nLOADVS2 6 7\nEQ\nJEQ l\nLOADVS 7\nVRET"), kArgs, 0},
        Program{"BudgetEndsAFusedLoop", PROG("l: INCVS 4\nLOADVS2 4 4\nEQ\nJEQ l\nRET"), kArgs, 500},
        Program{"BudgetEndsAFusedCompare", PROG("l: LOADVS 0\nEQ8 7\nJEQ l\nRET"), kArgs, 300},
        // a run that would reach past the end of its function: only what lies inside runs
        Program{"RunCutByTheFunctionEnd", PROG("LOADVS8 0 5\n.func next\nADD\nVRET"), kArgs, 0},
        Program{"CompareCutByTheFunctionEnd", PROG("LOADVS2 0 1\n.func next\nLT\nJEQ x\nx: RET"), kArgs, 0},
        // a run that ends where its function ends, or too near the end of the code for the next instruction to be
        // read unchecked: the run stops there, and the truncated instruction is refused
        Program{"RunEndingAtTheFunctionEnd", PROG("LOADVS2 0 1\nADD\n.func next\nLOAD8 9\nVRET"), kArgs, 0},
        Program{"CompareEndingAtTheFunctionEnd", PROG("LOADVS 0\nEQ8 7\nJNE 10\n.func next\nLOAD8 9\nVRET"),
                kArgs, 0},
        // (the code section holds the function headers too: 7 bytes and the argument bytes past the last function)
        Program{"RunBeforeATruncatedInstruction", ".stack 24\n.func main locals=2\nLOADVS2 0 1\nADD\n.byte 65", {},
                0},
        Program{"CompareBeforeATruncatedInstruction", ".stack 24\n.func main args=1\nLOADVS 0\nEQ8 7\nJNE 10\n.byte 65",
                {7}, 0},
        // an assignment, then the jump over an else branch (backward too, against the budget)
        Program{"AssignmentsThenJumps",
                PROG("l: LOADVS 4\nLOADVS 0\nADD\nSAVEVS 4\nLOADVS 4\nLT8 50\nJNE e\nLOADVS 4\nLOADVS 1\nSUB\n"
                     "SAVEVS 4\nJMP l\ne: LOADVS 4\nLOADVS 3\nMUL\nSAVEVS 5\nJMP f\nLOAD8 1\nVRET\nf: LOADVS 5\nVRET"),
                kArgs, 0},
        Program{"AssignmentThenJumpIntoABadLocal", PROG("LOADVS 0\nLOADVS 1\nADD\nSAVEVS 40\nJMP x\nx: RET"), kArgs,
                0},
        Program{"AssignmentThenJumpUnderflow", PROG("LOAD8 1\nSUB\nSAVEVS 4\nJMP x\nx: RET"), kArgs, 0},
        Program{"BudgetEndsAnAssignmentLoop", PROG("l: LOADVS 4\nLOADVS 3\nADD\nSAVEVS 4\nJMP l"), kArgs, 200},
        // jumps into a run, and into the operand bytes of an instruction
        Program{"JumpIntoARun", PROG("LOAD8 9\nLOAD8 4\nJMP m\nLOADVS8 0 3\nm: MOD\nVRET"), kArgs, 0},
        Program{"JumpIntoOperands", PROG("JMP 4\nLOAD16 0x0135\nVRET"), kArgs, 0},
        Program{"JumpIntoAnOperandThatIsNoOpcode", PROG("JMP 4\nLOAD32 0x004B0000\nVRET"), kArgs, 0},
        Program{"StackFullInARun", ".stack 8\n.func main args=4 locals=2\nLOADVS 0\nLOADVS2 0 1\nADD\nVRET",
                kArgs, 0},
        Program{"Recursion",
                ".stack 400\n.func fib args=1\nLOADVS 0\nLT8 2\nJEQ small\nLOADVS8 0 1\nSUB\nCALL 1 fib\n"
                "LOADVS8 0 2\nSUB\nCALL 1 fib\nADD\nVRET\nsmall: LOADVS 0\nVRET",
                {12}, 0},
        // calls inside the module, with locals to zero, a plain return, and each check of a call failing
        Program{"CallsWithLocals",
                ".stack 200\n.func main args=1 locals=1\nLOADVS 0\nCALL 1 f\nLOADVS 0\nCALL 1 g\nADD\nVRET\n"
                ".func f args=1 locals=3\nLOADVS2 0 2\nADD\nSAVEVS 1\nLOADVS 0\nLT8 1\nJEQ e\nLOADVS8 0 1\nSUB\n"
                "CALL 1 f\nLOADVS 1\nADD\nVRET\ne: LOADVS 1\nVRET\n.func g args=1\nRET",
                {9}, 0},
        Program{"CallOfAMissingFunction", PROG("LOADVS 0\nCALL 1 0x7FF\nVRET"), kArgs, 0},
        // entered, an empty function ends the run at once
        Program{"CallOfAnEmptyFunction", ".stack 40\n.func main\nLOAD8 1\nCALL 1 f\nVRET\n.func f args=1\n"
                ".func g\nLOAD8 9\nVRET", {}, 0},
        Program{"CallWithTooFewWords", ".stack 24\n.func main\nCALL 2 f\nVRET\n.func f args=2\nLOAD8 1\nVRET", {}, 0},
        Program{"RecursionOverflowsTheStack",
                ".stack 60\n.func f args=1 locals=2\nLOADVS 0\nCALL 1 f\nVRET", {1}, 0},
        Program{"BudgetEndsARecursion",
                ".stack 400\n.func fib args=1\nLOADVS 0\nLT8 2\nJEQ small\nLOADVS8 0 1\nSUB\nCALL 1 fib\n"
                "LOADVS8 0 2\nSUB\nCALL 1 fib\nADD\nVRET\nsmall: LOADVS 0\nVRET",
                {12}, 40},
        Program{"ReturnToABadAddress",
                ".stack 40\n.func main\nLOAD8 1\nCALL 1 f\nVRET\n.func f args=1\nLOAD8 -9\nSAVEVS 4\nLOAD8 3\nVRET",
                {}, 0},
        Program{"ReturnIntoAMissingFunction",
                ".stack 40\n.func main\nLOAD8 1\nCALL 1 f\nVRET\n.func f args=1\nLOAD16 999\nSAVEVS 3\nRET", {}, 0},
        // a computed or loaded value returned: at depth 0, to a bad address, from a bad local, across modules' checks
        Program{"ComputedReturnsAtDepthZero", PROG("LOADVS 0\nLOADVS 1\nSUB\nVRET"), kArgs, 0},
        Program{"LoadedReturnAtDepthZero", PROG("LOADVS 2\nVRET"), kArgs, 0},
        Program{"ComputedReturnToABadAddress",
                ".stack 40\n.func main\nLOAD8 5\nCALL 1 f\nVRET\n.func f args=1\nLOAD8 -9\nSAVEVS 4\nLOADVS 0\n"
                "LOADVS 0\nMUL\nVRET",
                {}, 0},
        Program{"LoadedReturnIntoAMissingFunction",
                ".stack 40\n.func main\nLOAD8 5\nCALL 1 f\nVRET\n.func f args=1\nLOAD16 999\nSAVEVS 3\nLOADVS 0\nVRET",
                {}, 0},
        Program{"ReturnOfABadLocal", ".stack 40\n.func main\nLOAD8 1\nCALL 1 f\nVRET\n.func f args=1\nLOADVS 50\nVRET",
                {}, 0},
        Program{"ComputedReturnsUpACallChain",
                ".stack 80\n.func main args=1\nLOADVS8 0 3\nADD\nCALL 1 f\nVRET\n.func f args=1\nLOADVS8 0 -1\nSUB\n"
                "CALL 1 g\nLOADVS 0\nADD\nVRET\n.func g args=1\nLOADVS 0\nVRET",
                {4}, 0},
        // an argument computed for a call whose checks fail
        Program{"ComputedArgumentCallOverflowsTheStack",
                ".stack 60\n.func f args=1 locals=2\nLOADVS8 0 1\nADD\nCALL 1 f\nVRET", {1}, 0},
        Program{"ComputedArgumentCallOfAMissingFunction", PROG("LOADVS8 0 1\nSUB\nCALL 1 0x7FF\nVRET"), kArgs, 0},
        // a local as the last argument of a native call (low ids are quiet and give 0)
        Program{"LocalArgumentOfANativeCall",
                PROG("LOADVS 1\nLOADVS 0\nSYSCALL 0x1234 2 1\nLOADVS 2\nSYSCALLVS 0x1234 1 1 5\nLOADVS 3\n"
                     "SYSCALL 0x1234 1 0\nLOADVS 5\nVRET"),
                kArgs, 0},
        Program{"BadLocalArgumentOfANativeCall", PROG("LOADVS 40\nSYSCALL 0x1234 1 1\nVRET"), kArgs, 0},
        Program{"LocalArgumentOfANativeCallOnAFullStack",
                ".stack 2\n.func main args=2\nLOADVS 0\nSYSCALL 0x1234 1 1\nVRET", {1, 2}, 0},
        Program{"ComputedArgumentCallWithTooFewWords",
                ".stack 24\n.func main args=1\nLOADVS8 0 1\nSUB\nCALL 3 f\nVRET\n.func f args=3\nLOAD8 1\nVRET", {2},
                0}),
    [](const auto& info) { return std::string(info.param.name); });
#undef PROG

TEST_F(VmTest, FusedRunsComputeTheSequenceResult) {
  // fused and single dispatch could agree on a wrong answer; a few values worked out by hand
  auto vm = program(".stack 64\n.func loop args=1 locals=2\n"
                    "l: LOADVS8 1 3\nMOD\nEQ8 0\nJNE o\nLOADVS2 2 1\nLOAD8 2\nMUL\nADD\nSAVEVS 2\nJMP n\n"
                    "o: LOADVS2 2 1\nSUB\nSAVEVS 2\nn: INCVS 1\nLOADVS2 1 0\nLT\nJEQ l\nLOADVS 2\nVRET\n"
                    ".func mix args=2\nLOADVS8 0 -1\nDIV\nLOADVS2 0 1\nMOD\nSAVEVS 0\nLOADVS 0\nLOAD8 3\nMUL\n"
                    "ADD\nVRET\n");
  std::vector<int32_t> ten{10};
  // i = 0..9: +0 -1 -2 +6 -4 -5 +12 -7 -8 +18
  EXPECT_EQ(vm->callback(0, ten), 9);
  std::vector<int32_t> mix{INT_MIN, 7};
  // INT_MIN / -1 wraps to INT_MIN; INT_MIN % 7 = -2, stored and tripled: INT_MIN - 6 wraps
  EXPECT_EQ(vm->callback(1, mix), INT_MAX - 5);
}

TEST_F(VmTest, AnErrorInsideARunIsReportedAtItsInstruction) {
  auto clock = std::make_shared<platform::ManualClock>(0);
  platform::Clock::install(clock);
  LogCapture log;
  // LOADVS8 at 0, MOD at 6: the division by zero is the MOD's, with both words pushed
  auto vm = program(".stack 16\n.func main args=1\nLOADVS8 0 0\nMOD\nVRET\n");
  std::vector<int32_t> one{5};
  vm->callback(0, one);
  EXPECT_EQ(vm->pc(), 6);
  EXPECT_EQ(vm->sp(), 2);
  EXPECT_EQ(vm->stack()[1], 5);
  EXPECT_TRUE(log.contains("ArithmeticError")) << log.text();
  vm->setFusedDispatch(false);
  std::string fused = log.text();
  clock->advanceMillis(5000);
  vm->callback(0, one);
  platform::Clock::reset();
  std::string both = log.text();
  // the second, single-step report is a repeat of the same failure at the same instruction
  EXPECT_EQ(fused, "[X-VM-LOI] execute test_prog self:fn0@6 ArithmeticError: / by zero\nArithmeticError: / by zero\n");
  EXPECT_EQ(both.substr(fused.size()), "[X-VM-LOI] them 1 lan: execute test_prog self:fn0@6 ArithmeticError: / by zero\n");
}

TEST_F(VmTest, ReloadingReplacesTheDispatchIds) {
  auto vm = program(".stack 16\n.func main args=2\nLOADVS2 0 1\nADD\nVRET\n");
  std::vector<int32_t> args{6, 3};
  EXPECT_EQ(vm->callback(0, args), 9);
  // the same offsets now hold other instructions; nothing of the old code may run
  vm->load(assembleScript(".stack 16\n.func main args=2\nLOADVS2 0 1\nMUL\nVRET\n"));
  EXPECT_EQ(vm->callback(0, args), 18);
  vm->load(assembleScript(".stack 16\n.func main args=2\nLOADVS 0\nLOADVS 1\nSUB\nVRET\n"));
  EXPECT_EQ(vm->callback(0, args), 3);
  vm->release();
  EXPECT_EQ(vm->callback(0, args), 0);
}

TEST_F(VmTest, ARelinkedLibraryRunsItsNewCode) {
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(".library\n.module 4\n.func f args=2 export\nLOADVS2 0 1\nSUB\nVRET\n"));
  host->programs[u"lib"] = lib;
  auto vm = program(".stack 32\n.lib \"lib\"\n.func main args=2\nLOADVS2 0 1\nCALL 2 1:0\nVRET\n");
  vm->linkLibraries();
  std::vector<int32_t> args{10, 4};
  EXPECT_EQ(vm->callback(0, args), 6);
  // the library is reloaded with longer code and linked again under the same name
  lib->load(assembleScript(".library\n.module 4\n.func f args=2 export\nLOADVS 0\nLOADVS2 1 1\nMUL\nMUL\nVRET\n"));
  vm->linkLibraries();
  EXPECT_EQ(vm->callback(0, args), 160);
  // a different library under the name
  auto other = std::make_shared<ScriptVM>();
  other->load(assembleScript(".library\n.module 5\n.func g args=2 export\nLOADVS2 0 1\nLT\nJEQ y\nLOAD8 1\n"
                             "VRET\ny: LOAD8 2\nVRET\n"));
  host->programs[u"lib"] = other;
  vm->linkLibraries();
  EXPECT_EQ(vm->callback(0, args), 1);
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

TEST_F(VmTest, DivisionByEveryConstantIsExact) {
  // a local or the top divided by each 8-bit constant, against 64-bit arithmetic
  std::vector<int32_t> values{INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, -1, 0, 1, 2, -2, 1000000007, -999999999};
  uint32_t x = 12345;
  for (int i = 0; i < 40; ++i) {
    x = x * 1103515245u + 12345u;
    values.push_back(static_cast<int32_t>(x));
  }
  for (int d = -128; d < 128; ++d) {
    if (d == 0) continue;
    std::string k = std::to_string(d);
    auto vm = program(".stack 32\n.func div args=1\nLOADVS8 0 " + k + "\nDIV\nVRET\n.func mod args=1\nLOADVS8 0 " + k +
                      "\nMOD\nVRET\n.func top args=1\nLOADVS 0\nLOAD8 " + k + "\nMOD\nVRET\n"
                      ".func test args=1\nLOADVS8 0 " + k + "\nDIV\nEQ8 0\nJNE no\nLOAD8 1\nVRET\nno: LOAD8 2\nVRET\n"
                      ".func pair args=1\nLOADVS2 0 0\nLOAD8 " + k + "\nDIV\nVRET\n");
    std::vector<int32_t> near{d - 1, d, d + 1, -d - 1, -d, -d + 1, 127 * d, 127 * d + 1};
    for (int32_t a : near) values.push_back(a);
    for (int32_t a : values) {
      int64_t q = static_cast<int64_t>(a) / d, m = static_cast<int64_t>(a) % d;
      int32_t wq = static_cast<int32_t>(static_cast<uint32_t>(q));
      std::vector<int32_t> arg{a};
      ASSERT_EQ(vm->callback(0, arg), wq) << a << " / " << d;
      ASSERT_EQ(vm->callback(1, arg), static_cast<int32_t>(m)) << a << " % " << d;
      ASSERT_EQ(vm->callback(2, arg), static_cast<int32_t>(m)) << a << " % " << d;
      ASSERT_EQ(vm->callback(3, arg), wq == 0 ? 1 : 2) << a << " / " << d;
      ASSERT_EQ(vm->callback(4, arg), wq) << a << " / " << d;
    }
    values.resize(values.size() - near.size());
  }
}

}  // namespace
}  // namespace qxn::test
