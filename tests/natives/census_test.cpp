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
      {"text, clock and jobs", natives::registerTextClockJobs,
       {0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2010, 0x2012, 0x2013, 0x2014, 0x2017, 0x2018, 0x2019, 0x201A,
        0x201B, 0x201C, 0x201D, 0x201E, 0x201F, 0x2020, 0x2021, 0x2022, 0x2023, 0x2029, 0x2039, 0x203B, 0x2049,
        0x204B}},
      {"resources and programs", natives::registerResourcesPrograms,
       {0x3001, 0x3002, 0x3003, 0x3004, 0x3005, 0x3006, 0x3007, 0x3008, 0x3009, 0x300A, 0x300B, 0x300C, 0x300D,
        0x300E, 0x301C, 0x3030, 0x3040, 0x3041, 0x3045, 0x3046, 0x3051, 0x3052, 0x3060, 0x3061, 0x3062, 0x3063,
        0x3064, 0x3070, 0x3080, 0x3082, 0x3083, 0x3084, 0x3085, 0x3090, 0x3091, 0x3092, 0x3093, 0x3094}},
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
