/*
 * Checks path resolution, atomic file replacement and the home-based folders of Files against
 * temporary directories. The write tests read content back through readAll and then count
 * directory entries, so a leftover temporary file shows up as a second entry. The home root is
 * static state shared by the whole process, so the tests that set it put an empty path back at the
 * end.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>

#include "support/temp_dir.h"

using qxn::platform::Files;

TEST(Files, ResolveUnderStaysInsideTheRoot) {
  const qxn::platform::fs::path root = "/r";
  // A name must lead to something below the root: "dir/.." is refused although it only reaches the
  // root itself, and "dir/../../a" because it climbs out after a harmless start.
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
  // The parent folders don't exist, and the failure has to come back as false.
  EXPECT_FALSE(Files::writeAtomic(dir.path() / "no" / "such" / "dir", std::string("x")));
}

TEST(Files, TwoWritersOfOneFileNeverDamageIt) {
  qxn::test::TempDir dir;
  auto p = dir.path() / "store.rms";
  // Different letters and lengths, so a truncated or mixed file equals neither text.
  const std::string a(3000, 'a'), b(5000, 'b');
  ASSERT_TRUE(Files::writeAtomic(p, a));
  std::atomic<bool> stop{false};
  std::atomic<int> failedWrites{0}, damagedReads{0};
  auto writer = [&](const std::string& content) {
    for (int i = 0; i < 300; ++i)
      if (!Files::writeAtomic(p, content)) failedWrites++;
  };
  std::thread reader([&] {
    while (!stop) {
      auto bytes = Files::readAll(p);
      // A failed read is skipped; only wrong content counts as damage.
      if (!bytes) continue;
      std::string text(bytes->begin(), bytes->end());
      if (text != a && text != b) damagedReads++;
    }
  });
  std::thread w1(writer, a), w2(writer, b);
  w1.join();
  w2.join();
  // Set only after both writers have joined, so the reader keeps checking for as long as they
  // write.
  stop = true;
  reader.join();
  EXPECT_EQ(failedWrites.load(), 0);
  EXPECT_EQ(damagedReads.load(), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, ExternalStorageIsTheDocumentsFolderBesideTheLog) {
  qxn::test::TempDir dir;
  Files::setHomeRoot(dir.path());
  EXPECT_EQ(Files::externalRoot(), dir.path() / "Documents");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "Documents"));
  Files::setHomeRoot({});
}

TEST(Files, HomeFollowsTheEnvironmentAndOverride) {
  qxn::test::TempDir dir;
  Files::setHomeRoot(dir.path() / "home");
  EXPECT_EQ(Files::homeRoot(), dir.path() / "home");
  // Nothing here creates the folder, so it must exist by the time localRoot() returns.
  EXPECT_TRUE(std::filesystem::is_directory(Files::localRoot()));
  Files::setHomeRoot({});
}
