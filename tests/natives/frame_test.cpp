#include <gtest/gtest.h>

#include "natives/call.h"
#include "support/native_table.h"
#include "vm_table_fixture.h"

namespace qxn::test {
namespace {

class FrameTest : public NativesTest {};

TEST_F(FrameTest, MissingIdsAbove0x1300AreLoggedBelowAreQuiet) {
  NativeTable t(u"game_world");
  t.check({{0x1400, {}, 0, "[SYSMISS] vm=game_world syscall=0x1400"}, {0x00F0, {}, 0, ""}});
}

}  // namespace
}  // namespace qxn::test
