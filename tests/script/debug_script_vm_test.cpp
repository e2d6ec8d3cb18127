// The debugging VM beside the standard one: the return stack check, double frees, failing natives, the rewind
// after an error, stepping without a debugger, the allocation and instruction counts, and its selection by the
// registry.
#include <fstream>

#include "platform/clock.h"
#include "platform/files.h"
#include "script/debug_script_vm.h"
#include "support/temp_dir.h"
#include "vm_game_fixture.h"

namespace qxn::test {
namespace {

using script::DebugScriptVM;
using script::NativeArgs;
using script::ScriptVM;

// Programs here are handed over through attachDebugger with an empty second argument, and no
// debugger is ever linked, so each run goes through the debugging VM on its own.
class DebugVmTest : public VmTest {
 protected:
  std::shared_ptr<DebugScriptVM> debugProgram(const std::string& source) {
    auto owner = std::make_shared<NamedOwner>("dbg_prog");
    // The fixture's list holds a reference too, so the owner outlives this local pointer whatever
    // the VM keeps.
    owners.push_back(owner);
    auto vm = std::make_shared<DebugScriptVM>(owner);
    vm->attachDebugger(assembleScript(source), {});
    return vm;
  }
};

// Functions are numbered in source order: main 0, leaky 1, sound 2, entry 3. leaky pushes one word
// and leaves with RET, which takes no result, so that word is still on the stack when the check
// runs.
TEST_F(DebugVmTest, ReturnWithALeftoverWordFailsOnlyInTheDebuggingVm) {
  const std::string source =
      ".stack 64\n.func main locals=1\nCALL 0 leaky\nCALL 0 sound\nVRET\n"
      ".func leaky args=0 locals=2\nLOAD8 1\nRET\n"
      ".func sound locals=1\nLOAD8 7\nVRET\n"
      ".func entry\nCALL 0 sound\nVRET\n";
  {
    LogCapture plainLog;
    program(source)->callback(0);  // takes the leftover word for part of the frame, and never checks
    EXPECT_FALSE(plainLog.contains("函数ID")) << plainLog.text();
  }
  LogCapture log;
  auto debug = debugProgram(source);
  // entry calls only sound, whose VRET consumes its single word as the result, leaving nothing
  // over.
  EXPECT_EQ(debug->callback(3), 7);  // a sound return passes the check
  debug->callback(0);
  EXPECT_TRUE(log.contains("从函数返回时栈不为空，函数ID：1")) << log.text();
  EXPECT_FALSE(log.contains("[X-VM-LOI]")) << log.text();
}

TEST_F(DebugVmTest, ASecondFreeOfAHeapSlotEndsTheRun) {
  const std::string source =
      ".func main locals=1\nLOAD8 2\nALLOC 3\nSAVEVS 0\nLOADVS 0\nFREE\nLOADVS 0\nFREE\nLOAD8 9\nVRET\n";
  LogCapture log;
  auto debug = debugProgram(source);
  // Both LOADVS 0 push the same handle. The first FREE succeeds and the second ends the run before
  // LOAD8 9, so 9 as a result would mean that execution carried on.
  EXPECT_NE(debug->callback(0), 9);
  EXPECT_TRUE(log.contains("错误：试图重复free一个内存单元。")) << log.text();
}

TEST_F(DebugVmTest, AFailingNativeEndsTheRunWithoutTheNativeErrorLine) {
  script::NativeRegistry::instance().add(0x2300, [](ScriptVM&, int32_t, NativeArgs) -> int32_t {
    throw IndexError("boom");
  });
  const std::string source = ".func main\nLOAD8 3\nSYSCALL 0x2300 0 1\nADD\nVRET\n";
  LogCapture log;
  // The standard VM logs the exception and goes on with 0 as the native's result: 3 + 0 = 3. The
  // debugging VM stops at the SYSCALL instead, so below only its log is checked.
  EXPECT_EQ(program(source)->callback(0), 3);
  EXPECT_TRUE(log.contains("[VMSYS-ERR]"));
  LogCapture debugLog;
  debugProgram(source)->callback(0);
  EXPECT_TRUE(debugLog.contains("IndexError: boom")) << debugLog.text();
  EXPECT_FALSE(debugLog.contains("[VMSYS-ERR]")) << debugLog.text();
  EXPECT_FALSE(debugLog.contains("[X-VM-LOI]")) << debugLog.text();
}

// The locals are set to 5 and 6 before 1 / 0 fails. Afterwards the argument 9 is still in place,
// both locals are zero again and pc is back at the function's start.
TEST_F(DebugVmTest, AnExecuteErrorRewindsTheFunction) {
  auto debug = debugProgram(
      ".stack 32\n.func main args=1 locals=2\nLOAD8 5\nSAVEVS 1\nLOAD8 6\nSAVEVS 2\nLOAD8 1\nLOAD8 0\nDIV\nRET\n");
  LogCapture log;
  const int32_t arg[] = {9};
  debug->execute(0, arg);
  EXPECT_TRUE(log.contains("/ by zero")) << log.text();
  EXPECT_FALSE(log.contains("[X-VM-LOI]"));
  EXPECT_EQ(debug->pc(), debug->functionTable()[1]);
  // The sum is spelled out as base 0, one argument, two locals and two further words, giving 5;
  // the operands of DIV are gone.
  EXPECT_EQ(debug->sp(), 0 + 1 + 2 + 2);
  EXPECT_EQ(debug->stack()[0], 9);
  EXPECT_EQ(debug->stack()[1], 0);
  EXPECT_EQ(debug->stack()[2], 0);
  EXPECT_FALSE(debug->isRunning());
}

TEST_F(DebugVmTest, StepModeWithoutADebuggerRunsToTheEnd) {
  auto debug = debugProgram(".func main locals=1\nLOAD8 0\nSAVEVS 0\nloop: INCVS 0\nLOADVS 0\nGT8 20\nJNE loop\n"
                            "LOADVS 0\nVRET\n");
  EXPECT_EQ(debug->stepMode(), DebugScriptVM::kStep);
  EXPECT_FALSE(debug->isLinked());
  // The loop leaves once the counter exceeds 20, hence 21.
  EXPECT_EQ(debug->callback(0), 21);
  // Twenty-one rounds of four instructions, with two before and two after, make 88, so the bound
  // of 60 leaves room.
  EXPECT_GT(debug->eventCount(), 60);
}

TEST_F(DebugVmTest, LiveAllocationsCountSlotsAndReleaseTakesTheRest) {
  auto debug = debugProgram(".func main\nRET\n"
                            ".func three locals=1\nLOAD8 2\nALLOC 3\nLOAD8 2\nALLOC 3\nLOAD8 2\nALLOC 3\nFREE\nRET\n");
  // The count is static and shared by every debugging VM in the process, so only differences from
  // this value mean anything.
  const int32_t before = DebugScriptVM::liveAllocations();
  debug->callback(1);
  EXPECT_EQ(DebugScriptVM::liveAllocations(), before + 2);
  // Heap slots start right after the ring, so this is the first ALLOC's slot. FREE took the third
  // handle, the one on top of the stack, and left this one live.
  ASSERT_TRUE(debug->allocationSite(debug->objectTable()->ringSize()));
  EXPECT_EQ(debug->allocationSite(debug->objectTable()->ringSize())->front().first, 1);  // in function 1
  EXPECT_FALSE(debug->allocationSite(debug->objectTable()->ringSize() + 50));
  debug->release();
  EXPECT_EQ(DebugScriptVM::liveAllocations(), before);
}

TEST_F(DebugVmTest, TheRateTextResetsAndThePeakIsRenewedAfterThreeSeconds) {
  // the window is process-wide: start past any window an earlier test opened on the real clock
  const int64_t realMillis = platform::Clock::get().monotonicNanos() / 1000000;
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::install(clock);
  clock->advanceMillis(realMillis + 3001);
  DebugScriptVM::instructionRateText();  // takes what earlier tests counted
  clock->advanceMillis(3001);
  DebugScriptVM::instructionRateText();  // a fresh window: rate 0, peak 0
  auto debug = debugProgram(".func main\nLOAD8 1\nLOAD8 2\nADD\nVRET\n");
  debug->callback(0);
  // LOAD8, LOAD8, ADD and VRET are four instructions. Reading the text also clears the count, so
  // the next call shows 0 beside the kept peak.
  EXPECT_EQ(DebugScriptVM::instructionRateText(), "4 (4)");
  EXPECT_EQ(DebugScriptVM::instructionRateText(), "0 (4)");
  // Exactly 3000 ms still belongs to the window; one more millisecond renews the peak.
  clock->advanceMillis(3000);
  EXPECT_EQ(DebugScriptVM::instructionRateText(), "0 (4)");
  clock->advanceMillis(1);
  EXPECT_EQ(DebugScriptVM::instructionRateText(), "0 (0)");
  // The installed clock is global, so later tests would otherwise stay on the manual one.
  platform::Clock::reset();
}

class DebugProgramTest : public VmGameTest {
 protected:
  void SetUp() override {
    VmGameTest::SetUp();
    platform::Files::setBundleRoot(bundle.path());
  }
  void TearDown() override {
    // The root is cleared while the directory still exists, since the bundle member is destroyed
    // only after TearDown.
    platform::Files::setBundleRoot({});
    VmGameTest::TearDown();
  }
  // The program's name plus a fixed suffix makes the file name. The stream closes on return, so
  // the file is complete before a program is added.
  void putDebugFile(const std::string& program) {
    std::ofstream out(bundle.path() / (program + "_NewUI_AndroidLarge.etd"), std::ios::binary);
    out << "debug";
  }
  TempDir bundle;
};

// Both programs have the same code and differ only in name, so the file alone decides which VM
// each gets. The journal shows that slot 0 ran in both, in creation order.
TEST_F(DebugProgramTest, ADebugFileSelectsTheDebuggingVm) {
  putDebugFile("dbg");
  int32_t id = script::VMGame::addProgram(u"dbg", assembleScript(slots()), script::VMGame::kPlain);
  int32_t plain = script::VMGame::addProgram(u"plain", assembleScript(slots()), script::VMGame::kPlain);
  ASSERT_NE(id, 0);
  EXPECT_NE(dynamic_cast<DebugScriptVM*>(script::VMGame::findById(id)->vm().get()), nullptr);
  EXPECT_EQ(dynamic_cast<DebugScriptVM*>(script::VMGame::findById(plain)->vm().get()), nullptr);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"dbg:s0", "plain:s0"}));
}

TEST_F(DebugProgramTest, ACorruptProgramWithADebugFileFailsItsCreation) {
  putDebugFile("bad");
  std::vector<uint8_t> bytes = assembleScript(slots());
  // Half the bytes cut the program short, so loading it fails; the empty name list then shows that
  // nothing stayed registered.
  bytes.resize(bytes.size() / 2);
  EXPECT_ANY_THROW(script::VMGame::addProgram(u"bad", bytes, script::VMGame::kPlain));
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace qxn::test
