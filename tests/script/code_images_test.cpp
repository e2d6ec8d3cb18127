// Code images: a run holds the code it executes; a release or reload takes effect for the runs that start after it.
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

class CodeImagesTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    lib = std::make_shared<ScriptVM>();
    lib->load(assembleScript(".library\n.func scale args=1 export\nLOADVS 0\nSYSCALL 0x2C00 0 0\nLOAD8 2\nMUL\nVRET\n"));
    host->programs[u"L"] = lib;
    prog = program(".lib \"L\"\n.func main args=1\nLOADVS 0\nCALL 1 1:0\nVRET\n");
    prog->linkLibraries();
  }
  std::shared_ptr<ScriptVM> lib, prog;
};

TEST_F(CodeImagesTest, ACallIntoAReleasedLibraryEndsTheRunAtItsPosition) {
  lib->release();
  EXPECT_TRUE(lib->isReleased());
  LogCapture log;
  std::vector<int32_t> five{5};
  prog->callback(0, five);
  EXPECT_TRUE(log.contains("[X-VM-LOI] execute test_prog self:fn0@5 StateError: module 1 was released")) << log.text();
  EXPECT_EQ(prog->callByName(u"scale", five), 0);  // a released module exports nothing
  // loaded again, the same VM serves the program's table
  lib->load(assembleScript(".library\n.func scale args=1 export\nLOADVS 0\nLOAD8 7\nMUL\nVRET\n"));
  EXPECT_EQ(prog->callback(0, five), 35);
}

TEST_F(CodeImagesTest, ARunInsideAReleasedOrReloadedLibraryFinishesOnItsImage) {
  // the native inside L releases L and loads a version that multiplies by 3: the run goes on with the old code
  int calls = 0;
  script::NativeRegistry::instance().add(0x2C00, [&](ScriptVM&, int32_t, NativeArgs) {
    if (calls++ == 0) {
      lib->release();
      lib->load(assembleScript(".library\n.func scale args=1 export\nLOADVS 0\nSYSCALL 0x2C00 0 0\nLOAD8 3\nMUL\nVRET\n"));
    }
    return 0;
  });
  std::vector<int32_t> five{5};
  EXPECT_EQ(prog->callback(0, five), 10);
  EXPECT_EQ(prog->callback(0, five), 15);  // the next run takes the new image
}

TEST_F(CodeImagesTest, TheImageOutlivesItsVmWhileHeld) {
  std::shared_ptr<const script::CodeImage> held = lib->image();
  std::weak_ptr<const script::CodeImage> weak = held;
  lib->release();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(held->functions.size(), 3u);
  held.reset();
  EXPECT_TRUE(weak.expired());  // released memory goes once the last holder lets go
}

}  // namespace
}  // namespace qxn::test
