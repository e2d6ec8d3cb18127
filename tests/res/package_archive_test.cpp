#include "res/package_archive.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "support/res_fixtures.h"

namespace qxn::res {
namespace {

using test::archive;
using test::Bytes;
using test::ByteWriter;

TEST(PackageArchive, ReadsNamesIdAndEntriesByKey) {
  PackageArchive a(archive("area", 77, {{"0.stg", {1, 2}}, {"empty", {}}, {"0.stg", {9}}}));
  EXPECT_EQ(a.archiveName(), u"area");
  EXPECT_EQ(a.archiveId(), 77);
  ASSERT_EQ(a.entryNames().size(), 3u);
  // The later duplicate owns the key; the first entry's bytes stay but nothing reaches them.
  ASSERT_NE(a.entry("/0.stg"), nullptr);
  EXPECT_EQ(*a.entry("/0.stg"), Bytes{9});
  EXPECT_EQ(a.entryBytes()[0], (Bytes{1, 2}));
  EXPECT_EQ(a.entry("/0.stg"), a.entry("/0.stg"));
  // No leading "/" answers none; an empty entry is an empty array, not none.
  EXPECT_EQ(a.entry("0.stg"), nullptr);
  ASSERT_NE(a.entry("/empty"), nullptr);
  EXPECT_TRUE(a.entry("/empty")->empty());
}

TEST(PackageArchive, EmptyArchiveAnswersNone) {
  PackageArchive a(archive("x", -1, {}));
  EXPECT_EQ(a.archiveId(), -1);
  EXPECT_EQ(a.entry("/anything"), nullptr);
}

TEST(PackageArchive, MalformedDataFails) {
  Bytes good = archive("x", 1, {{"a", {1, 2, 3}}});
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Bytes shortened(good.begin(), good.begin() + cut);
    EXPECT_ANY_THROW(PackageArchive{shortened}) << "cut at " << cut;
  }
  EXPECT_THROW(PackageArchive(ByteWriter().utf("x").i32(1).u16(0xFFFF).bytes()), FormatError);
  EXPECT_THROW(PackageArchive(ByteWriter().utf("x").i32(1).u16(1).utf("a").i32(-1).bytes()), FormatError);
  // A declared length past the data fails before anything is allocated.
  EXPECT_THROW(PackageArchive(ByteWriter().utf("x").i32(1).u16(1).utf("a").i32(0x7FFFFFFF).u8(0).bytes()),
               EofError);
  // Trailing bytes after the last blob are not read.
  Bytes extra = good;
  extra.push_back(0xEE);
  EXPECT_EQ(*PackageArchive(extra).entry("/a"), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace qxn::res
