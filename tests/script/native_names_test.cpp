// The registry's names: one id per name and one name per id, looked up both ways, gone with their handler.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "script/native_dispatch.h"

namespace qxn::script {
namespace {

int32_t one(ScriptVM&, int32_t, NativeArgs) { return 1; }

TEST(NativeNames, OneIdPerNameAndOneNamePerId) {
  NativeRegistry r;
  r.add(0x2A00, "first", one);
  r.add(-0x7FFF, "wide", one);  // 0x8001 sign-extended, as the VM passes it
  EXPECT_EQ(r.idOf("first"), 0x2A00);
  EXPECT_EQ(r.idOf("wide"), 0x8001);
  EXPECT_EQ(r.nameOf(0x8001), "wide");
  EXPECT_EQ(r.idOf("none"), std::nullopt);
  EXPECT_EQ(r.nameOf(0x2A01), std::nullopt);

  // a second id under a name is refused and changes nothing; the same pair again is no change
  EXPECT_THROW(r.add(0x2A01, "first", one), ArgumentError);
  EXPECT_EQ(r.find(0x2A01), nullptr);
  EXPECT_THROW(r.add(0x2A01, "", one), ArgumentError);
  r.add(0x2A00, "first", one);
  // renaming an id frees its old name
  r.add(0x2A00, "renamed", one);
  EXPECT_EQ(r.idOf("first"), std::nullopt);
  r.add(0x2A01, "first", one);
  EXPECT_EQ((r.names()), (std::vector<std::pair<uint16_t, std::string>>{
                             {0x2A00, "renamed"}, {0x2A01, "first"}, {0x8001, "wide"}}));
}

TEST(NativeNames, GoWithTheirHandler) {
  NativeRegistry r;
  r.add(0x2A00, "a", one);
  r.add(0x2A01, "b", one);
  r.add(0x2A02, "c", one);
  r.add(0x2A00, one);  // a bare stand-in is unnamed
  r.remove(0x2A01);
  EXPECT_EQ(r.nameOf(0x2A00), std::nullopt);
  EXPECT_NE(r.find(0x2A00), nullptr);
  EXPECT_EQ(r.idOf("b"), std::nullopt);
  r.add(0x2A03, "a", one);
  r.add(0x2A04, "b", one);
  EXPECT_EQ(r.names().size(), 3u);
  r.clear();
  EXPECT_TRUE(r.names().empty());
  r.add(0x2A05, "c", one);
  EXPECT_EQ(r.idOf("c"), 0x2A05);
}

}  // namespace
}  // namespace qxn::script
