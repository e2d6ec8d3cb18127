// Every native the client registers: each handler a plain function (the interpreter's direct call), each family
// with exactly the ids of its table, and no id claimed by two families. A family adds its row here; the no-op ids
// and the counting-only drawing ids are the frame's, so a family's row leaves them out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "natives/natives.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

// One registering function and the ids it must add. The name serves only the failure messages.
struct Family {
  const char* name;
  void (*registerInto)(script::NativeRegistry&);
  std::vector<int32_t> ids;
};

// Sorted, so that the comparison does not depend on the order in which the table is walked.
std::vector<int32_t> idsOf(const script::NativeRegistry& r) {
  std::vector<int32_t> ids;
  for (const auto& [id, handler] : *r.table()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The ids are written out by hand and not taken from a registry, so a native that is added,
// dropped or moved to another family shows up as a difference. Such a change needs its row changed
// here too.
const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {"frame", natives::registerFrame,
       {0x004D, 0x004E, 0x1330, 0x3000, 0x5726, 0x5727, 0x6012, 0x6045, 0x6047, 0x6057, 0x6147, 0x6148, 0x6149,
        0x6150, 0x6152, 0x6268}},
      {"builtins", natives::registerBuiltins,
       {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015,
        0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E}},
      {"strings", natives::registerStrings,
       {0x001F, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B,
        0x002C, 0x002D, 0x002E, 0x002F, 0x0030}},
      {"byte streams", natives::registerByteStreams,
       {0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B,
        0x005C, 0x005D, 0x005E, 0x005F, 0x0060}},
      {"messages", natives::registerMessages,
       {0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
        0x007E, 0x007F, 0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A,
        0x008B, 0x008C, 0x008D, 0x008E, 0x008F}},
      {"programs", natives::registerPrograms,
       {0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x1100, 0x1101, 0x1102,
        0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B, 0x110C, 0x110D}},
      {"collections", natives::registerCollections,
       {0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4,
        0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8,
        0x00B9, 0x00C2, 0x00C3, 0x00C5, 0x00C7, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00E0}},
      {"screens", natives::registerScreens,
       {0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x0070}},
  };
  return all;
}

class Census : public NativesTest {};

TEST_F(Census, EveryHandlerIsAPlainFunction) {
  natives::install();
  auto table = script::NativeRegistry::instance().table();
  // An empty table would let the loop below pass without checking a single handler.
  ASSERT_FALSE(table->empty());
  // A null direct() marks a handler that is not a plain function. The id is printed in hex to
  // match the lists above.
  for (const auto& [id, handler] : *table) EXPECT_NE(handler.direct(), nullptr) << std::hex << id;
}

TEST_F(Census, EachFamilyHasTheIdsOfItsTable) {
  // Maps each id to the first family that claimed it. Since emplace leaves an existing entry
  // alone, a clash can name both the earlier and the later family.
  std::map<int32_t, std::string> owner;
  size_t total = 0;
  for (const Family& f : families()) {
    // Each family registers into a registry of its own, so ids from the others cannot hide a
    // missing one or appear as extra.
    script::NativeRegistry r;
    f.registerInto(r);
    std::vector<int32_t> want = f.ids;
    // The lists are grouped for reading and may be out of order, while idsOf answers in ascending
    // order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(idsOf(r), want) << f.name;
    for (int32_t id : want) {
      auto [it, fresh] = owner.emplace(id, f.name);
      EXPECT_TRUE(fresh) << std::hex << id << " in " << f.name << " and " << it->second;
    }
    total += want.size();
  }
  // install() registers the families and nothing else
  natives::install();
  // The sum equals the size of the table only if install() adds no ids outside the families and no
  // id is counted for two of them.
  EXPECT_EQ(idsOf(script::NativeRegistry::instance()).size(), total);
}

TEST_F(Census, InstallRunsAgainAfterAReset) {
  natives::install();
  const size_t n = script::NativeRegistry::instance().table()->size();
  script::NativeRegistry::reset();
  // The instance is asked for again after the reset and not held in a reference across it.
  EXPECT_TRUE(script::NativeRegistry::instance().table()->empty());
  natives::install();
  // The second install in a row must neither fail nor add entries: the ids are the same, so the
  // size stays at n.
  natives::install();
  EXPECT_EQ(script::NativeRegistry::instance().table()->size(), n);
}

}  // namespace
}  // namespace qxn::test
