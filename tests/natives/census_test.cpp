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

struct Family {
  const char* name;
  void (*registerInto)(script::NativeRegistry&);
  std::vector<int32_t> ids;
};

std::vector<int32_t> idsOf(const script::NativeRegistry& r) {
  std::vector<int32_t> ids;
  for (const auto& [id, handler] : *r.table()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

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
      {"widget tree", natives::registerWidgetTree,
       {0x1230, 0x1231, 0x1232, 0x1236, 0x1213, 0x1214, 0x1215, 0x1216, 0x1217, 0x1218, 0x1219, 0x1220,
        0x124B, 0x124C, 0x1278, 0x1279, 0x127A, 0x12B3, 0x127C, 0x1280, 0x1281, 0x1292, 0x1293, 0x12AF,
        0x12D3, 0x12D4, 0x12A4, 0x12A5, 0x12A6, 0x12A7, 0x127B, 0x1272, 0x127E, 0x129A, 0x1298, 0x1299,
        0x1295, 0x1294, 0x1233, 0x1237, 0x123E, 0x1241, 0x1243, 0x1256, 0x1262, 0x1273, 0x128C, 0x129B,
        0x12A1, 0x129F, 0x1234, 0x1238, 0x12B4, 0x1235, 0x1246, 0x12AD, 0x1271, 0x12CF, 0x129C, 0x12A2,
        0x129D, 0x12A3, 0x129E, 0x12A0, 0x12D0, 0x125A, 0x12AE, 0x1247, 0x1249, 0x12CB, 0x12CC, 0x12D1}},
      {"widget properties", natives::registerWidgetProps,
       {0x1239, 0x1255, 0x128B, 0x123A, 0x1284, 0x1285, 0x123D, 0x124A, 0x12A8, 0x12A9, 0x124D, 0x124E,
        0x1288, 0x1289, 0x128A, 0x126E, 0x1240, 0x1245, 0x1251, 0x1252, 0x123B, 0x12B5, 0x12B6, 0x12B7,
        0x12B8, 0x12B9, 0x12BA, 0x123C, 0x1270, 0x126F, 0x1283, 0x126C, 0x125C, 0x125D, 0x125E, 0x1268,
        0x1287, 0x1265, 0x12DC, 0x12DD, 0x1254, 0x125B, 0x1266, 0x1267, 0x1257, 0x1258, 0x1259}},
  };
  return all;
}

class Census : public NativesTest {};

TEST_F(Census, EveryHandlerIsAPlainFunction) {
  natives::install();
  auto table = script::NativeRegistry::instance().table();
  ASSERT_FALSE(table->empty());
  for (const auto& [id, handler] : *table) EXPECT_NE(handler.direct(), nullptr) << std::hex << id;
}

TEST_F(Census, EachFamilyHasTheIdsOfItsTable) {
  std::map<int32_t, std::string> owner;
  size_t total = 0;
  for (const Family& f : families()) {
    script::NativeRegistry r;
    f.registerInto(r);
    std::vector<int32_t> want = f.ids;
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
  EXPECT_EQ(idsOf(script::NativeRegistry::instance()).size(), total);
}

TEST_F(Census, InstallRunsAgainAfterAReset) {
  natives::install();
  const size_t n = script::NativeRegistry::instance().table()->size();
  script::NativeRegistry::reset();
  EXPECT_TRUE(script::NativeRegistry::instance().table()->empty());
  natives::install();
  natives::install();
  EXPECT_EQ(script::NativeRegistry::instance().table()->size(), n);
}

}  // namespace
}  // namespace qxn::test
