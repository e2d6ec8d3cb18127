// A library reloaded or released while a program on another thread runs its code: the run finishes on the code it
// started with, or ends with the released-library error at its position; nothing is freed under it.
#include <atomic>
#include <thread>

#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::ScriptVM;

const char* kLibV1 = ".library\n.module 4\n.string \"one\"\n.func scale args=1 export\nLOADVS 0\nLOAD8 2\nMUL\nVRET\n";
const char* kLibV2 = ".library\n.module 4\n.string \"two\"\n.func scale args=1 export\nLOADVS 0\nLOAD8 3\nMUL\nVRET\n";

TEST_F(VmTest, ALibraryReloadedAndReleasedUnderARunningProgram) {
  auto lib = std::make_shared<ScriptVM>();
  lib->load(assembleScript(kLibV1));
  host->programs[u"L"] = lib;
  // 200 calls into L, each result folded into local 1; the string constant of L is resolved on the way
  auto prog = program(".stack 64\n.lib \"L\"\n.func loop args=1 locals=2 export\n"
                      "top:\nLOAD8 1\nCALL 1 1:0\nLOADVS 1\nADD\nSAVEVS 1\nLOAD32 0x80040000\nSYSCALL 0x2B00 1 0\n"
                      "INCVS 2\nLOADVS2 2 0\nLT\nJEQ top\nLOADVS 1\nVRET\n");
  prog->linkLibraries();
  std::atomic<int> strings{0};
  script::NativeRegistry::instance().add(0x2B00, [&](ScriptVM& vm, int32_t, script::NativeArgs a) {
    if (vm.resolveHandle(a[0])) ++strings;
    return 0;
  });
  LogCapture log;
  std::atomic<bool> stop{false};
  std::atomic<int> finished{0}, failed{0}, wrong{0};
  std::thread runner([&] {
    std::vector<int32_t> args{200};
    while (!stop) {
      int32_t r = prog->callback(0, args);
      // one image for the whole run: all of it on v1 or all on v2
      if (r == 400 || r == 600) ++finished;
      else if (r > 400) ++wrong;
      else ++failed;
    }
  });
  auto v1 = assembleScript(kLibV1), v2 = assembleScript(kLibV2);
  for (int i = 0; i < 300; ++i) {
    lib->release();
    std::this_thread::yield();
    lib->load(i % 2 ? v1 : v2);
    std::this_thread::yield();
  }
  // let the runner see the last image for a while
  while (finished < 5) std::this_thread::yield();
  stop = true;
  runner.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(finished, 0);
  // every failure is the released library's, with the script position
  std::string text = log.text();
  // (each cause in full once, then its repeats counted: the lines account for no more failures than there were)
  size_t at = 0;
  int lines = 0, logged = 0;
  while ((at = text.find("[X-VM-LOI] ", at)) != std::string::npos) {
    ++lines;
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    EXPECT_NE(line.find("module 1 was released"), std::string::npos) << line;
    EXPECT_NE(line.find("test_prog self:fn0@"), std::string::npos) << line;
    const std::string repeats = "[X-VM-LOI] them ";
    logged += line.starts_with(repeats) ? std::stoi(line.substr(repeats.size())) : 1;
    at = end;
  }
  EXPECT_LE(logged, failed);
  EXPECT_EQ(lines > 0, failed > 0);
  EXPECT_GT(strings, 0);
}

}  // namespace
}  // namespace qxn::test
