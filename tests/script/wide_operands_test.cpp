// Operands at the edges of their fields: unsigned targets and counts at or above the sign bit, sign-extended native
// ids, function references taken inside libraries, and the fallbacks of the script position.
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

// n filler bytes that are never executed (a jump skips them)
std::string filler(size_t n) {
  std::string s = ".byte";
  for (size_t i = 0; i < n; ++i) s += " 0";
  return s + "\n";
}

TEST_F(VmTest, JumpAndSwitchTargetsAtOrAbove0x8000AreUnsigned) {
  const std::string pad = filler(0x8000);
  auto vm = program(".func jmp\nJMP far\n" + pad + "far: LOAD8 7\nVRET\n"
                    ".func jeq\nLOAD8 1\nJEQ far\n" + pad + "far: LOAD8 8\nVRET\n"
                    ".func tswitch\nLOAD8 0\nTSWITCH near 0 0 far\nnear: LOAD8 -1\nVRET\n" + pad + "far: LOAD8 9\nVRET\n"
                    ".func tdefault\nLOAD8 5\nTSWITCH far 0 0 near\nnear: LOAD8 -1\nVRET\n" + pad + "far: LOAD8 10\nVRET\n"
                    ".func ldefault\nLOAD8 3\nLSWITCH 1 far 1:near\nnear: LOAD8 -1\nVRET\n" + pad + "far: LOAD8 11\nVRET\n"
                    // a lookup target of 0x8000 or more reads as negative and takes the default
                    ".func lfar\nLOAD8 3\nLSWITCH 1 near 3:far\nnear: LOAD8 12\nVRET\n" + pad + "far: LOAD8 -1\nVRET\n");
  LogCapture log;
  EXPECT_EQ(vm->callback(0), 7);
  EXPECT_EQ(vm->callback(1), 8);
  EXPECT_EQ(vm->callback(2), 9);
  EXPECT_EQ(vm->callback(3), 10);
  EXPECT_EQ(vm->callback(4), 11);
  EXPECT_EQ(vm->callback(5), 12);
  EXPECT_FALSE(log.contains("[X-VM-LOI]")) << log.text();
}

TEST_F(VmTest, ArgumentCountsAtOrAbove128AreUnsigned) {
  std::string push;
  for (int i = 1; i <= 200; ++i) push += "LOAD16 " + std::to_string(i) + "\n";
  int32_t argc = -1;
  int32_t last = 0;
  script::NativeRegistry::instance().add(0x2800, [&](ScriptVM&, int32_t, NativeArgs a) {
    argc = a.argc;
    last = a[199];
    return a[0];
  });
  auto vm = program(".stack 512\n"
                    ".func call\n" + push + "CALL 200 callee\nVRET\n"
                    ".func ptr\n" + push + "LOADFUNC callee\nCALLPTR 200\nVRET\n"
                    ".func native\n" + push + "SYSCALL 0x2800 200 1\nVRET\n"
                    ".func callee\nLOADVS 199\nLOADVS 0\nSUB\nVRET\n");
  EXPECT_EQ(vm->callback(0), 199);
  EXPECT_EQ(vm->callback(1), 199);
  EXPECT_EQ(vm->callback(2), 1);
  EXPECT_EQ(argc, 200);
  EXPECT_EQ(last, 200);
}

TEST_F(VmTest, NativeIdsAtOrAbove0x8000AreSignExtended) {
  int32_t seen = 0;
  script::NativeRegistry::instance().add(0x8001, [&](ScriptVM&, int32_t id, NativeArgs) {
    seen = id;
    return 5;
  });
  script::NativeRegistry::instance().add(0xFFFE, [](ScriptVM&, int32_t, NativeArgs) -> int32_t {
    throw ArgumentError("no");
  });
  auto vm = program(".func f\nSYSCALL 0x8001 0 1\nVRET\n.func g\nSYSCALLVS -2 0 1 0\nRET\n");
  EXPECT_EQ(vm->callback(0), 5);
  EXPECT_EQ(seen, -32767);
  LogCapture log;
  vm->execute(1);
  // the id is logged as the sign-extended int it is
  EXPECT_TRUE(log.contains("[VMSYS-ERR] vm=test_prog syscall=0xfffffffe ex=ArgumentError: no")) << log.text();
}

TEST_F(VmTest, FunctionReferencesTakenInsideALibrary) {
  // lib: LOADFUNC of its own function 1, and of module 1 of its own table (helper), which the program lacks
  auto helper = std::make_shared<ScriptVM>();
  helper->load(assembleScript(".library\n.func h\nRET\n"));
  host->programs[u"helper"] = helper;
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(".library\n.lib \"helper\"\n.func own\nLOADFUNC 0:1\nVRET\n.func twice args=1\nLOADVS 0\n"
                           "LOAD8 2\nMUL\nVRET\n.func other\nLOADFUNC 1:0\nVRET\n"));
  lib->linkLibraries();
  host->programs[u"lib"] = lib;
  auto vm = program(".lib \"x\"\n.lib \"lib\"\n.func viaPtr args=1\nLOADVS 0\nCALL 0 2:0\nCALLPTR 1\nVRET\n"
                    ".func own\nCALL 0 2:0\nVRET\n.func other\nCALL 0 2:2\nVRET\n");
  auto x = std::make_shared<ScriptVM>();
  x->load(assembleScript(".library\n.func nothing\nRET\n"));
  host->programs[u"x"] = x;
  vm->linkLibraries();
  EXPECT_EQ(vm->callback(1), 0x2001);  // the library is module 2 of the program
  std::vector<int32_t> four{4};
  EXPECT_EQ(vm->callback(0, four), 8);
  EXPECT_EQ(vm->callback(2), 0x1000);  // helper is not in the program's table: the reference is left as it was
}

TEST_F(VmTest, PositionFallbacks) {
  std::string position;
  script::NativeRegistry::instance().add(0x2801, [&](ScriptVM& v, int32_t, NativeArgs) {
    position = v.describePosition();
    return 0;
  });
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(".library\n.func t\nSYSCALL 0x2801 0 0\nRET\n"));
  host->programs[u"tools"] = lib;
  auto vm = program(".lib \"tools\"\n.func f\nRET\n", "game_panel");
  vm->linkLibraries();
  vm->execute(0x1000);
  EXPECT_EQ(position, "game_panel tools:fn0@0");
  // loaded again without a library list, the old module table stays: module 1 has no name any more
  vm->load(assembleScript(".func f\nRET\n"));
  vm->execute(0x1000);
  EXPECT_EQ(position, "game_panel lib1:fn0@0");
  // a position that points nowhere
  vm->restoreState(std::vector<int32_t>{0, 0, 0, 77, 0});
  EXPECT_EQ(vm->describePosition(), "?");
  vm->restoreState(std::vector<int32_t>{0, 9, 0, 0, 0});
  EXPECT_EQ(vm->describePosition(), "?");
}

}  // namespace
}  // namespace qxn::test
