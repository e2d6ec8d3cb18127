#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using qxn::platform::Files;

TEST(Files, ResolveUnderStaysInsideTheRoot) {
  const qxn::platform::fs::path root = "/r";
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"a.png", true},      {"dir/a.png", true},   {"./a", true},        {"", false},
      {"../a", false},      {"dir/../../a", false}, {"/etc/passwd", false}, {"a\\b", false},
      {"dir/..", false},
  };
  for (const auto& c : cases) {
    auto r = Files::resolveUnder(root, c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r) {
      EXPECT_EQ(r->string().rfind("/r/", 0), 0u) << c.name;
    }
  }
}

TEST(Files, WriteAtomicReplacesTheFileAndLeavesNoTemporary) {
  qxn::test::TempDir dir;
  auto p = dir.path() / "f.bin";
  ASSERT_TRUE(Files::writeAtomic(p, std::string("first")));
  ASSERT_TRUE(Files::writeAtomic(p, std::string("second")));
  auto bytes = Files::readAll(p);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.bin.tam"));
  EXPECT_FALSE(Files::writeAtomic(dir.path() / "no" / "such" / "dir", std::string("x")));
}

TEST(Files, HomeFollowsTheEnvironmentAndOverride) {
  qxn::test::TempDir dir;
  Files::setHomeRoot(dir.path() / "home");
  EXPECT_EQ(Files::homeRoot(), dir.path() / "home");
  EXPECT_TRUE(std::filesystem::is_directory(Files::localRoot()));
  Files::setHomeRoot({});
}
