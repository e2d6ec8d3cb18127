// Host calls into a VM: by slot, reference and exported name; callbacks from natives; suspension and resumption;
// the command listener; positions in error logs.
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

constexpr int32_t kPause = 0x2001;

class HostCallsTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    script::NativeRegistry::instance().add(kPause, [](ScriptVM& vm, int32_t, NativeArgs) {
      vm.suspend();
      return 0;
    });
  }
};

TEST_F(HostCallsTest, ExecuteBySlotAndByReference) {
  auto vm = program(".globals 2\n"
                    ".func init\nLOAD8 11\nSAVEV 0\nRET\n"
                    ".func add args=2\nLOADVS2 0 1\nADD\nSAVEV 1\nRET\n");
  vm->callSlot(ScriptVM::kSlotInit);
  EXPECT_EQ(vm->globals()[0], 11);
  std::vector<int32_t> args{30, 12};
  vm->execute(1, args);
  EXPECT_EQ(vm->globals()[1], 42);
  EXPECT_FALSE(vm->isRunning());
}

TEST_F(HostCallsTest, CallByNameTakesTheLastModuleThatExportsIt) {
  auto lib1 = std::make_shared<ScriptVM>();
  lib1->load(assembleScript(".library\n.func Foo export\nLOAD8 1\nVRET\n"));
  auto lib2 = std::make_shared<ScriptVM>();
  lib2->load(assembleScript(".library\n.func x\nRET\n.func Foo export\nLOAD8 2\nVRET\n"));
  host->programs[u"one"] = lib1;
  host->programs[u"two"] = lib2;
  auto vm = program(".lib \"one\"\n.lib \"two\"\n.func Foo export\nLOAD8 0\nVRET\n");
  vm->linkLibraries();
  EXPECT_EQ(vm->callByName(u"Foo"), 2);
  EXPECT_EQ(vm->callByName(u"Missing"), 0);
  // every 200th name call is logged with the running count
  LogCapture log;
  for (int i = 0; i < 200; ++i) vm->callByName(u"Foo");
  EXPECT_TRUE(log.contains("[CB] Foo n=")) << log.text();
  // a version-0 module cannot be searched: the call fails and gives 0
  auto old = program(".version 0\n.func Foo\nLOAD8 5\nVRET\n");
  EXPECT_EQ(old->callByName(u"Foo"), 0);
  EXPECT_TRUE(log.contains("no export table"));
}

// A failed run gives 0, whatever it left on the stack, whether called from the host or from a native inside a run
// (which then continues as it was).
TEST_F(HostCallsTest, FailedCallsReturnZero) {
  LogCapture log;
  const char* source = ".globals 1\n.stack 8\n"
                       ".func good export\nLOAD8 9\nVRET\n"
                       ".func divides export\nLOAD8 7\nLOAD8 7\nLOAD8 0\nDIV\nVRET\n"
                       ".func recurses export\nLOAD8 5\nCALL 0 recurses\nVRET\n"
                       ".func nested\nLOAD8 3\nSYSCALL 0x2405 0 1\nADD\nVRET\n";
  struct Case {
    const char* name;
    int32_t ref;
    size_t args = 0;
    int64_t budget = -1;  // -1: none
    bool release = false;
  } cases[] = {
      {"fails mid-run", 1},
      {"overflows the stack by recursion", 2},
      {"more arguments than stack", 0, 9},
      {"no such function", 0x7FF},
      {"module not linked", 0x5000},
      {"step budget spent", 0, 0, 0},
      {"program released", 0, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vm = program(source);
    int32_t inner = -1;
    script::NativeRegistry::instance().add(0x2405, [&](ScriptVM& v, int32_t, NativeArgs) {
      std::vector<int32_t> args(c.args, 1);
      inner = v.callback(c.ref, args);
      return 40;
    });
    ASSERT_EQ(vm->callback(0), 9);  // leaves a word on the stack
    if (c.budget >= 0) vm->setStepBudget(c.budget);
    if (c.release) vm->release();
    std::vector<int32_t> args(c.args, 1);
    EXPECT_EQ(vm->callback(c.ref, args), 0);
    if (c.ref == 1 || c.ref == 2) {
      EXPECT_EQ(vm->callByName(c.ref == 1 ? u"divides" : u"recurses"), 0);
    }
    if (c.release || c.budget >= 0) continue;
    // from a native: the failed callback gives 0 and the run around it goes on
    EXPECT_EQ(vm->callback(3), 43);
    EXPECT_EQ(inner, 0);
  }
}

TEST_F(HostCallsTest, NativeCallingBackIntoTheRunningVm) {
  std::shared_ptr<ScriptVM> vm;
  int32_t seen = -1;
  script::NativeRegistry::instance().add(0x2400, [&](ScriptVM& v, int32_t, NativeArgs a) {
    v.execute(2);  // dropped: the VM is running
    std::vector<int32_t> args{a[0]};
    seen = v.callback(1, args);  // runs, and the interrupted run continues unchanged
    return seen + 1;
  });
  vm = program(".globals 1\n.stack 64\n"
               ".func main locals=2\nLOAD8 5\nSAVEVS 1\nLOAD8 20\nSYSCALL 0x2400 1 1\nLOADVS 1\nADD\nVRET\n"
               ".func triple args=1\nLOADVS 0\nLOAD8 3\nMUL\nVRET\n"
               ".func dropped\nLOAD8 1\nSAVEV 0\nRET\n");
  EXPECT_EQ(vm->callback(0), 61 + 5);
  EXPECT_EQ(seen, 60);
  EXPECT_EQ(vm->globals()[0], 0);
}

TEST_F(HostCallsTest, NativeCallOnAnEmptyStack) {
  // a program may declare no stack at all: a call without arguments or result still reaches the native
  int calls = 0;
  script::NativeRegistry::instance().add(0x2404, [&](ScriptVM&, int32_t, NativeArgs a) {
    ++calls;
    return a.argc;
  });
  auto vm = program(".stack 0\n.func main\nSYSCALL 0x2404 0 0\nRET\n");
  vm->execute(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(vm->sp(), -1);
}

TEST_F(HostCallsTest, CallbackIntoAnotherProgramsVm) {
  auto other = program(".func sq args=1 export\nLOADVS 0\nLOADVS 0\nMUL\nVRET\n", "other");
  script::NativeRegistry::instance().add(0x2401, [&](ScriptVM&, int32_t, NativeArgs a) {
    std::vector<int32_t> args{a[0]};
    return other->callByName(u"sq", args);
  });
  auto vm = program(".func main\nLOAD8 9\nSYSCALL 0x2401 1 1\nLOAD8 1\nADD\nVRET\n");
  EXPECT_EQ(vm->callback(0), 82);
}

TEST_F(HostCallsTest, FanningOutCallbacksSpendTheStepBudget) {
  LogCapture log;
  script::NativeRegistry::instance().add(0x2403, [](ScriptVM& v, int32_t, NativeArgs) {
    return v.callback(0) + v.callback(0);
  });
  auto vm = program(".func main\nSYSCALL 0x2403 0 1\nVRET\n");
  vm->setStepBudget(1000);
  vm->callback(0);  // 2^64 calls without the budget
  EXPECT_TRUE(log.contains("step budget exhausted"));
}

TEST_F(HostCallsTest, EndlessNativeRecursionIsCut) {
  LogCapture log;
  script::NativeRegistry::instance().add(0x2402, [](ScriptVM& v, int32_t, NativeArgs) { return v.callback(0) + 1; });
  auto vm = program(".func main\nSYSCALL 0x2402 0 1\nVRET\n");
  vm->callback(0);
  EXPECT_TRUE(log.contains("nested too deeply"));
}

// Slot 3 pauses and then adds the pause's result to global 0.
const char* kPausing = R"(
.globals 2
.func init
  RET
.func cycle
  INCV 1
  RET
.func msg
  RET
.func ui
  SYSCALL 0x2001 0 1
  LOADV 0
  ADD
  SAVEV 0
  RET
)";

TEST_F(HostCallsTest, PauseResumeContinue) {
  LogCapture log;
  auto vm = program(kPausing, "game_ui");
  vm->callSlot(3);
  EXPECT_TRUE(vm->isSuspended());
  EXPECT_TRUE(vm->hasSavedState());
  vm->callSlot(3);  // the UI cycle of a suspended program is skipped
  vm->callSlot(1);  // other calls run (unchecked)
  EXPECT_EQ(vm->globals()[1], 1);
  EXPECT_EQ(vm->globals()[0], 0);
  vm->resume(7);
  EXPECT_TRUE(log.contains("[RESUME] owner=game_ui val=7 blocked=true"));
  EXPECT_TRUE(vm->isSuspended());  // resume runs nothing
  vm->callSlot(3);                 // continues after the pause, which yields 7
  EXPECT_FALSE(vm->isSuspended());
  EXPECT_FALSE(vm->isResumePending());
  EXPECT_EQ(vm->globals()[0], 7);
  vm->callSlot(3);  // pauses again
  vm->resume(5);
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[0], 12);
}

TEST_F(HostCallsTest, AResumeThatNoPauseWaitsForIsDropped) {
  LogCapture log;
  auto vm = program(kPausing, "game_ui");
  vm->resume(7);  // idle, no pause expected: it belongs to no pause
  EXPECT_FALSE(vm->isResumePending());
  EXPECT_TRUE(log.contains("[RESUME] owner=game_ui val=7 blocked=false")) << log.text();
  EXPECT_TRUE(log.contains("[RESUME-DROP] owner=game_ui val=7")) << log.text();
  vm->callSlot(3);  // slot 3 runs and pauses on its own
  EXPECT_TRUE(vm->isSuspended());
  vm->resume(42);
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[0], 42);  // its own value, not the stray 7
}

TEST_F(HostCallsTest, ResumeBetweenSuspendAndTheSavedStateIsKept) {
  // the resume arrives inside the pausing native, after suspend, before the run saves its state
  std::shared_ptr<ScriptVM> vm;
  script::NativeRegistry::instance().add(0x2002, [&](ScriptVM& v, int32_t, NativeArgs) {
    v.suspend();
    v.resume(9);
    return 0;
  });
  vm = program(".globals 1\n.func a\nRET\n.func b\nRET\n.func c\nRET\n"
               ".func ui\nSYSCALL 0x2002 0 1\nSAVEV 0\nRET\n");
  vm->callSlot(3);
  EXPECT_TRUE(vm->isSuspended());
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[0], 9);
}

TEST_F(HostCallsTest, ResumeBeforeThePauseIsKept) {
  // a job finishes (and resumes) before the script reaches its pause: the pause yields the job's value
  std::shared_ptr<ScriptVM> vm;
  script::NativeRegistry::instance().add(0x2003, [&](ScriptVM& v, int32_t, NativeArgs) {
    v.expectPause();  // before the job can end
    v.resume(4);
    return 0;
  });
  vm = program(".globals 1\n.func a\nRET\n.func b\nRET\n.func c\nRET\n"
               ".func ui\nSYSCALL 0x2003 0 0\nSYSCALL 0x2001 0 1\nSAVEV 0\nRET\n");
  vm->callSlot(3);
  EXPECT_TRUE(vm->isSuspended());
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[0], 4);
}

TEST_F(HostCallsTest, AJobStartedInAnotherSlotKeepsItsResumeForThePause) {
  // slot 1 starts the job, which ends at once; slot 3 runs as usual up to its pause, which yields the job's value
  script::NativeRegistry::instance().add(0x2004, [](ScriptVM& v, int32_t, NativeArgs) {
    v.expectPause();
    v.resume(6);
    return 0;
  });
  auto vm = program(".globals 2\n.func a\nRET\n.func cycle\nSYSCALL 0x2004 0 0\nRET\n.func c\nRET\n"
                    ".func ui\nINCV 1\nSYSCALL 0x2001 0 1\nSAVEV 0\nRET\n");
  vm->callSlot(1);
  EXPECT_TRUE(vm->isResumePending());
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[1], 1);  // slot 3 ran
  EXPECT_TRUE(vm->isSuspended());
  vm->callSlot(3);
  EXPECT_FALSE(vm->isSuspended());
  EXPECT_EQ(vm->globals()[0], 6);
}

// Pauses in every place a script can make the pausing call; each continues with the resume's value where the
// native's result goes, and leaves every other word alone.
TEST_F(HostCallsTest, PausesAtDepthThroughEachCallFormAndInsideCallbacks) {
  script::NativeRegistry::instance().add(0x2005, [](ScriptVM& v, int32_t, NativeArgs a) {
    // a native that calls back into the script, whose callback pauses
    std::vector<int32_t> args{a[0]};
    return v.callback(6, args) + 1000;
  });
  auto vm = program(R"(
.globals 5
.stack 128
.func init
  RET
.func cycle
  RET
.func msg
  RET
.func ui locals=1
  LOAD8 3
  CALL 1 deep            ; depth 1: pushed result
  SAVEV 0
  LOAD8 55               ; a word the pause must leave alone
  SYSCALL 0x2001 0 0     ; no result kept
  SAVEV 1
  SYSCALLVS 0x2001 0 1 0 ; the result goes to local 0
  LOADVS 0
  SAVEV 2
  LOAD8 9
  SYSCALL 0x2005 1 1     ; a callback that pauses inside
  SAVEV 3
  RET
.func deep args=1
  SYSCALL 0x2001 0 1
  LOADVS 0
  ADD
  VRET
.func unused
  RET
.func inner args=1
  SYSCALL 0x2001 0 1
  LOADVS 0
  MUL
  SAVEV 4
  LOAD8 0
  VRET
)");
  auto step = [&](int32_t value) {
    ASSERT_TRUE(vm->isSuspended());
    vm->resume(value);
    vm->callSlot(3);
  };
  vm->callSlot(3);
  EXPECT_EQ(vm->depth(), 1);
  step(10);
  EXPECT_EQ(vm->globals()[0], 13);
  step(20);
  EXPECT_EQ(vm->globals()[1], 55);
  step(30);
  EXPECT_EQ(vm->globals()[2], 30);
  // the callback paused: its run and then the run around it continue on the next UI cycle
  step(4);
  EXPECT_FALSE(vm->isSuspended());
  EXPECT_FALSE(vm->hasSavedState());
  EXPECT_EQ(vm->globals()[4], 36);  // the callback went on with the value: 4 * 9
  // the native had returned already, with what the callback held when it paused (0 + 1000)
  EXPECT_EQ(vm->globals()[3], 1000);
}

TEST_F(HostCallsTest, SaveAndRestoreState) {
  auto vm = program(".stack 16\n.func f\nLOAD8 4\nLOAD8 5\nVRET\n");
  vm->execute(0);
  std::vector<int32_t> state = vm->saveState();
  EXPECT_EQ(state, (std::vector<int32_t>{0, 0, 4, 0, 0, 4, 5}));
  vm->restoreState(std::vector<int32_t>{1, 0, 2, 0, 3, 8});
  EXPECT_EQ(vm->fp(), 1);
  EXPECT_EQ(vm->pc(), 2);
  EXPECT_EQ(vm->depth(), 3);
  EXPECT_EQ(vm->sp(), 0);
  EXPECT_EQ(vm->stack()[0], 8);
  EXPECT_THROW(vm->restoreState(std::vector<int32_t>(30)), StateError);
}

TEST_F(HostCallsTest, CommandActionResumesWithOne) {
  auto vm = program(kPausing);
  vm->callSlot(3);
  vm->commandAction(u"OK");
  EXPECT_EQ(vm->commandLabel(), u"OK");
  EXPECT_EQ(host->screenShown, 1);
  vm->callSlot(3);
  EXPECT_EQ(vm->globals()[0], 1);
  // not suspended: the label is kept, nothing is resumed
  vm->commandAction(u"Back");
  EXPECT_EQ(vm->commandLabel(), u"Back");
  EXPECT_FALSE(vm->isResumePending());
}

TEST_F(HostCallsTest, DescribePosition) {
  std::string position;
  script::NativeRegistry::instance().add(0x2500, [&](ScriptVM& v, int32_t, NativeArgs) {
    position = v.describePosition();
    return 0;
  });
  std::string source;
  for (int i = 0; i < 12; ++i) source += ".func f" + std::to_string(i) + "\nRET\n";
  source += ".func f12\n";
  for (int i = 0; i < 17; ++i) source += "LOAD8 0\n";  // 34 bytes
  source += "SYSCALL 0x2500 0 0\nRET\n.lib \"tools\"\n";
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(".library\n.func t\nLOAD8 0\nSYSCALL 0x2500 0 0\nRET\n"));
  host->programs[u"tools"] = lib;
  auto vm = program(source, "game_panel");
  vm->linkLibraries();
  vm->execute(12);
  EXPECT_EQ(position, "game_panel self:fn12@34");
  vm->execute(0x1000);
  EXPECT_EQ(position, "game_panel tools:fn0@2");
  // an error's log line carries it
  LogCapture log;
  auto bad = program(".func f\nLOAD8 1\nLOAD8 0\nDIV\nRET\n", "game_world");
  bad->execute(0);
  EXPECT_TRUE(log.contains("[X-VM-LOI] execute game_world self:fn0@4 ArithmeticError: / by zero")) << log.text();
}

}  // namespace
}  // namespace qxn::test
