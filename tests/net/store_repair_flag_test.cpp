/*
 * Checks a process-wide request flag that is stored as an empty marker file next to the store
 * directory. The root is static state, so the fixture resets it before and after each test. A test
 * gives the root with setStoreRoot(), calls set(), then inspects the disk and the captured log. A
 * call without a root leaves the log empty, and a failed one shows up as a log line instead of an
 * exception.
 */
#include "net/store_repair_flag.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

using qxn::net::StoreRepairFlag;
namespace fs = std::filesystem;

namespace {
class StoreRepairFlagTest : public ::testing::Test {
 protected:
  void SetUp() override { StoreRepairFlag::resetForTests(); }
  void TearDown() override { StoreRepairFlag::resetForTests(); }
  qxn::test::TempDir dir_;
};
}  // namespace

TEST_F(StoreRepairFlagTest, WithoutARootNothingHappens) {
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  StoreRepairFlag::set();
  EXPECT_EQ(log.text(), "");
}

TEST_F(StoreRepairFlagTest, SetLeavesOneEmptyMarkerBesideTheStoreRoot) {
  fs::path root = dir_.path() / "local" / "kho";
  fs::create_directories(root / "tep");
  std::ofstream(root / "tep" / "a.bin") << "data";
  StoreRepairFlag::setStoreRoot(root);
  fs::path marker = dir_.path() / "local" / "xoa-kho";
  EXPECT_EQ(StoreRepairFlag::markerFileFor(root), marker);

  qxn::test::CapturedLog log(qxn::platform::Log::out());
  std::ofstream(marker) << "stale";  // a marker left with content is truncated
  // The second call meets the marker made by the first; it has to succeed and log again, hence two
  // equal lines below.
  StoreRepairFlag::set();
  StoreRepairFlag::set();
  ASSERT_TRUE(fs::is_regular_file(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);
  EXPECT_TRUE(fs::exists(root / "tep" / "a.bin"));  // the store itself waits for the next start
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[suamay] dat co xoa kho: " + marker.string(),
                                                   "[suamay] dat co xoa kho: " + marker.string()}));
}

TEST_F(StoreRepairFlagTest, MarkerOfARootWrittenWithATrailingSlash) {
  // A path ending in a slash has an empty last component, so a plain parent_path() would give
  // /data/local/kho and put the marker inside the store.
  EXPECT_EQ(StoreRepairFlag::markerFileFor("/data/local/kho/"), fs::path("/data/local/xoa-kho"));
  EXPECT_EQ(StoreRepairFlag::markerFileFor("/data/local/kho"), fs::path("/data/local/xoa-kho"));
}

TEST_F(StoreRepairFlagTest, AFailureIsOnlyLogged) {
  // The parent directory does not exist, so the marker cannot be created; the last check shows
  // that set() does not create it either.
  StoreRepairFlag::setStoreRoot(dir_.path() / "missing" / "kho");
  qxn::test::CapturedLog log(qxn::platform::Log::out());
  EXPECT_NO_THROW(StoreRepairFlag::set());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[suamay] khong dat duoc co: ", 0), 0u) << lines[0];
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}
