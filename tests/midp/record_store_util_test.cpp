/*
 * Runs the keyed and plain record store helpers against a temporary home folder that is new for
 * each test. The tests write through RecordStoreUtil and then look at the result through
 * RecordStore or the file system, so the stored layout is checked as well as the round trip. Keyed
 * calls find a record by a key byte at its front, while plain calls use the record id.
 */
#include "midp/record_store_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midp/record_store.h"
#include "platform/files.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

using qxn::midp::RecordStoreUtil;
using qxn::midp::RecordStore;
using Bytes = std::vector<uint8_t>;

namespace {
class RecordStoreUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    qxn::platform::Files::setHomeRoot(dir_.path());
    RecordStore::resetForTests();
  }
  void TearDown() override {
    RecordStore::resetForTests();
    // The stores are reset while the home root still names the temporary folder. The folder itself
    // goes later, with the member dir_.
    qxn::platform::Files::setHomeRoot({});
  }
  qxn::test::TempDir dir_;
};
}  // namespace

TEST_F(RecordStoreUtils, KeyedBlobsAreFoundReplacedAndDeletedByKey) {
  EXPECT_TRUE(RecordStoreUtil::putKeyed(u"blob", Bytes{1, 2, 3}, 0));
  auto s = RecordStore::openRecordStore(u"blob", false);
  // The key is stored as one byte ahead of the blob, so key 0 with 1, 2, 3 becomes 0, 1, 2, 3.
  EXPECT_EQ(s->getRecord(1), (Bytes{0, 1, 2, 3}));
  EXPECT_TRUE(RecordStoreUtil::putKeyed(u"blob", Bytes{9}, 0));
  EXPECT_EQ(s->getNumRecords(), 1);
  EXPECT_EQ(s->getRecord(1), (Bytes{0, 9}));
  EXPECT_EQ(RecordStoreUtil::getKeyed(u"blob", 0), Bytes{9});
  EXPECT_FALSE(RecordStoreUtil::getKeyed(u"blob", 5));

  EXPECT_TRUE(RecordStoreUtil::putKeyed(u"blob", Bytes{}, -3));
  auto empty = RecordStoreUtil::getKeyed(u"blob", -3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Key -3 is the byte 0xFD (256 - 3 = 253). An empty blob is the key byte alone, which keeps it
  // distinct from a key that was never stored.
  EXPECT_EQ(s->getRecord(2), Bytes{0xFD});

  // Deleting a key that has no record also answers true.
  EXPECT_TRUE(RecordStoreUtil::deleteKeyed(u"blob", 7));
  EXPECT_TRUE(RecordStoreUtil::deleteKeyed(u"blob", 0));
  EXPECT_FALSE(RecordStoreUtil::getKeyed(u"blob", 0));
  EXPECT_EQ(s->getNumRecords(), 1);
}

TEST_F(RecordStoreUtils, GetKeyedCreatesNothing) {
  EXPECT_FALSE(RecordStoreUtil::getKeyed(u"never used", 0));
  EXPECT_THROW(RecordStore::openRecordStore(u"never used", false), qxn::midp::RecordStoreNotFoundException);
  RecordStoreUtil::deleteStore(u"never used");
}

TEST_F(RecordStoreUtils, PlainOperationsReportErrorsAndReturnFailureValues) {
  EXPECT_EQ(RecordStoreUtil::addRecord(u"p", Bytes{4, 5}), 1);
  EXPECT_EQ(RecordStoreUtil::getRecord(u"p", 1), (Bytes{4, 5}));
  EXPECT_TRUE(RecordStoreUtil::setRecord(u"p", 1, Bytes{6}));
  EXPECT_EQ(RecordStoreUtil::getRecord(u"p", 1), Bytes{6});
  {
    qxn::test::StdioCapture log;
    EXPECT_FALSE(RecordStoreUtil::getRecord(u"p", 2));
    EXPECT_THAT(log.err(), ::testing::HasSubstr("InvalidRecordIDException: 2"));
    EXPECT_FALSE(RecordStoreUtil::setRecord(u"p", 3, Bytes{1}));
    EXPECT_FALSE(RecordStoreUtil::deleteRecord(u"p", 0));
  }
  EXPECT_TRUE(RecordStoreUtil::deleteRecord(u"p", 1));
  EXPECT_FALSE(RecordStoreUtil::getRecord(u"p", 1));
  RecordStoreUtil::deleteStore(u"p");
  EXPECT_FALSE(std::filesystem::exists(RecordStore::fileOf(u"p")));
  // the plain get creates a missing store, as the others do
  EXPECT_FALSE(RecordStoreUtil::getRecord(u"q", 1));
  // The open does not ask for creation, so it would throw if the failed get had not made the
  // store.
  EXPECT_NO_THROW(RecordStore::openRecordStore(u"q", false));
}
