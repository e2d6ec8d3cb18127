/*
 * Checks the record store through its calls and through the bytes it leaves on disk. Each test
 * works under a temporary home folder, and a restart is played by forgetting the open stores and
 * opening them again. A change goes from the slots in memory through a temporary sibling into the
 * store's file, and opening parses that file back. Files that are damaged, unreadable or followed
 * by extra bytes are each treated differently, and the tests pin down what happens to the old
 * content in each case.
 */
#include "midp/record_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

using qxn::midp::InvalidRecordIDException;
using qxn::midp::RecordComparator;
using qxn::midp::RecordFilter;
using qxn::midp::RecordStore;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives empty bytes, so comparing with expected content
// also fails when the file was never written.
Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

using ErrCapture = qxn::test::CaptureStream;

// The home root must be set before a test calls fileOf or opens a store, since the paths hang on
// it. TearDown also resets the log, because some tests redirect its streams to a capture.
class RecordStores : public ::testing::Test {
 protected:
  void SetUp() override {
    qxn::platform::Files::setHomeRoot(dir_.path());
    RecordStore::resetForTests();
  }
  void TearDown() override {
    RecordStore::resetForTests();
    qxn::platform::Files::setHomeRoot({});
    qxn::platform::Log::reset();
  }
  // A restart: the process forgets its open stores and reads them from disk again.
  std::shared_ptr<RecordStore> reopen(const std::u16string& name) {
    // Forgetting the stores does not destroy one the caller still holds. It only makes the next
    // open build a new object from the file.
    RecordStore::resetForTests();
    return RecordStore::openRecordStore(name, false);
  }
  qxn::test::TempDir dir_;
};

// Returns the exception's text so that a test can compare it. The fallback text turns a missing
// exception into a plain mismatch, and other exception types pass through.
std::string idError(RecordStore& s, int32_t id) {
  try {
    s.getRecord(id);
  } catch (const InvalidRecordIDException& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace

TEST_F(RecordStores, NewStoreGetsItsFileWithTheFirstRecord) {
  auto s = RecordStore::openRecordStore(u"kho", true);
  EXPECT_EQ(s->getNextRecordID(), 1);
  EXPECT_EQ(s->getNumRecords(), 0);
  fs::path file = dir_.path() / "local" / "rms" / "kho.rms";
  EXPECT_EQ(RecordStore::fileOf(u"kho"), file);
  EXPECT_FALSE(fs::exists(file));
  Bytes data{9, 1, 2, 3, 9};
  EXPECT_EQ(s->addRecord(data, 1, 3), 1);
  // The file starts with the slot count as four big-endian bytes, then holds for each slot a
  // four-byte length and the data. Offset 1 and length 3 pick 1, 2, 3 and leave out the 9 at
  // either end.
  EXPECT_EQ(fileBytes(file), (Bytes{0, 0, 0, 1, 0, 0, 0, 3, 1, 2, 3}));
  EXPECT_FALSE(fs::exists(file.string() + ".tam"));
  EXPECT_EQ(RecordStore::openRecordStore(u"kho", false), s);  // the same open store
}

TEST_F(RecordStores, DeletedSlotsStayAndIdsAreNotReused) {
  auto s = RecordStore::openRecordStore(u"s", true);
  Bytes a{'a'}, bc{'b', 'c'}, d{'d'};
  s->addRecord(a, 0, 1);
  s->addRecord(bc, 0, 2);
  s->addRecord(d, 0, 1);
  s->deleteRecord(2);
  // A deleted slot keeps its place with length -1 and no data. The count therefore stays 3, while
  // getNumRecords gives 2 and getSize adds up only 'a' and 'd'.
  EXPECT_EQ(fileBytes(RecordStore::fileOf(u"s")),
            (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'd'}));
  EXPECT_EQ(s->getNumRecords(), 2);
  EXPECT_EQ(s->getNextRecordID(), 4);
  EXPECT_EQ(s->getSize(), 2);
  EXPECT_EQ(s->addRecord({}, 0, 5), 4);  // no data: an empty record
  EXPECT_EQ(s->getRecordSize(4), 0);
  EXPECT_EQ(idError(*s, 2), "2");
  EXPECT_EQ(idError(*s, 0), "0");
  EXPECT_EQ(idError(*s, 5), "5");
  EXPECT_EQ(idError(*s, -7), "-7");

  // Record 2 is already deleted. Deleting it again is no error and still raises the version by one
  // each time.
  int32_t v = s->getVersion();
  s->deleteRecord(2);
  s->deleteRecord(2);
  EXPECT_EQ(s->getVersion(), v + 2);
  s->setRecord(2, bc, 1, 1);  // brings the record back
  EXPECT_EQ(s->getRecord(2), Bytes{'c'});
  // Ids beyond the last slot are refused: setRecord can fill a deleted slot but cannot make a new
  // one.
  EXPECT_THROW(s->setRecord(9, bc, 0, 1), InvalidRecordIDException);
  EXPECT_THROW(s->deleteRecord(0), InvalidRecordIDException);
  // Offset 1 plus length 2 runs past the two bytes of bc. The failed add must not use up an id, so
  // the next one stays 5.
  EXPECT_THROW(s->addRecord(bc, 1, 2), qxn::IndexError);
  EXPECT_EQ(s->getNextRecordID(), 5);

  // One byte fits at offset 3 of the four-byte buffer. At offset 4 it would fall outside, and the
  // call throws.
  Bytes buffer(4, 0);
  EXPECT_EQ(s->getRecord(1, buffer, 3), 1);
  EXPECT_EQ(buffer, (Bytes{0, 0, 0, 'a'}));
  EXPECT_THROW(s->getRecord(1, buffer, 4), qxn::IndexError);
}

TEST_F(RecordStores, StoresSurviveARestartByteForByte) {
  // The space and the letters outside ASCII take the name through the escaping as well.
  const std::u16string name = u"nh\u00e2n v\u1eadt 1";
  auto s = RecordStore::openRecordStore(name, true);
  // The fixed seed gives the same records on each run. Their lengths range from 0 to 2999, so
  // empty records are allowed for.
  std::mt19937 rng(3);
  std::vector<Bytes> records;
  for (int i = 0; i < 20; ++i) {
    Bytes r(rng() % 3000);
    for (auto& x : r) x = static_cast<uint8_t>(rng());
    records.push_back(r);
    s->addRecord(r, 0, static_cast<int32_t>(r.size()));
  }
  s->deleteRecord(7);
  Bytes before = fileBytes(RecordStore::fileOf(name));
  auto again = reopen(name);
  ASSERT_NE(again, s);
  EXPECT_EQ(again->getNumRecords(), 19);
  EXPECT_EQ(again->getNextRecordID(), 21);
  for (int i = 1; i <= 20; ++i) {
    if (i == 7) EXPECT_THROW(again->getRecord(i), InvalidRecordIDException);
    else EXPECT_EQ(again->getRecord(i), records[i - 1]) << i;
  }
  // Record 3 takes the bytes of record 4 and then gets its own back. The file must match the first
  // one exactly, so the two extra writes may leave no trace in it.
  again->setRecord(3, records[3], 0, static_cast<int32_t>(records[3].size()));
  again->setRecord(3, records[2], 0, static_cast<int32_t>(records[2].size()));
  EXPECT_EQ(fileBytes(RecordStore::fileOf(name)), before);
}

// A writer killed between its temporary and the rename leaves "<file>.tam.XXXXXX" behind; the next open sweeps its
// own and nothing else.
TEST_F(RecordStores, OpeningSweepsTheTemporariesAKilledWriterLeft) {
  const Bytes record{1, 2, 3};
  auto s = RecordStore::openRecordStore(u"a", true);
  s->addRecord(record, 0, 3);
  RecordStore::openRecordStore(u"b", true)->addRecord(record, 0, 3);
  const fs::path file = RecordStore::fileOf(u"a"), folder = file.parent_path();
  const std::string base = file.filename().string();
  // Swept names are the store's file name, ".tam." and exactly six letters or digits.
  const std::vector<std::string> stale = {base + ".tam.Ab12Xz", base + ".tam.000000"};
  // Each of these misses the pattern in one way: another store's file, a suffix of five
  // characters, something after the suffix, and the copy of a damaged file.
  const std::vector<std::string> others = {RecordStore::fileOf(u"b").filename().string() + ".tam.Ab12Xz",
                                           base + ".tam.short", base + ".tam.Ab12Xz.x", base + ".hong"};
  for (const auto& n : stale) std::ofstream(folder / n) << "half";
  for (const auto& n : others) std::ofstream(folder / n) << "keep";
  auto again = reopen(u"a");
  EXPECT_EQ(again->getRecord(1), record);
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(folder / n)) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(folder / n)) << n;
  // A store whose file never got written sweeps as well.
  RecordStore::deleteRecordStore(u"c");
  const std::string c = RecordStore::fileOf(u"c").filename().string() + ".tam.q1w2e3";
  std::ofstream(folder / c) << "half";
  // Forgetting the open stores makes the next open go to the folder again, where the sweep takes
  // place.
  RecordStore::resetForTests();
  RecordStore::openRecordStore(u"c", true);
  EXPECT_FALSE(fs::exists(folder / c));
}

TEST_F(RecordStores, FileNamesEscapeOneToOne) {
  // Letters, digits, '-' and '_' stay, and other characters become '%' and their hex code. A hex
  // digit right after an escape is escaped too, or it would read as part of the code: in "a b" the
  // b becomes %62, while the g after %1ea1 can stay.
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {{u"ab-_Z9", "ab-_Z9"}, {u"x y", "x%20y"},  {u"\u1ea1", "%1ea1"}, {u"..", "%2e%2e"},
               {u"a/z", "a%2fz"},     {u"a b", "a%20%62"}, {u"%", "%25"},       {u"\u1ea1g", "%1ea1g"}};
  for (const auto& c : cases) EXPECT_EQ(RecordStore::escapeName(c.name), c.file);
  // This pair would clash if the 'a' after the escape stayed plain and codes were written without
  // leading zeros: both names would then read %1a.
  EXPECT_NE(RecordStore::escapeName(u"\u0001a"), RecordStore::escapeName(u"\u001a"));
  // every name over a small alphabet of the troublesome characters maps to its own file
  const char16_t alphabet[] = {u'a', u'1', u'g', u' ', u'%', u'\u1ea1', u'\u0001'};
  std::set<std::string> files;
  size_t names = 0;
  for (int len = 0; len <= 4; ++len) {
    // There are 7 to the power len names of each length, 1 + 7 + 49 + 343 + 2401 = 2801 in all.
    // The digits of n in base 7 pick the characters, so both sevens must match the size of the
    // alphabet.
    int total = 1;
    for (int i = 0; i < len; ++i) total *= 7;
    for (int n = 0; n < total; ++n) {
      std::u16string name;
      for (int i = 0, k = n; i < len; ++i, k /= 7) name.push_back(alphabet[k % 7]);
      files.insert(RecordStore::escapeName(name));
      ++names;
    }
  }
  // Two names with the same file would leave the set smaller than the number of names tried.
  EXPECT_EQ(files.size(), names);
}

TEST_F(RecordStores, DamagedFileIsKeptAsideAndReported) {
  fs::path file = RecordStore::fileOf(u"hong");
  fs::create_directories(file.parent_path());
  Bytes damaged{0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 'x'};  // cut in the second record
  // The 16 is the full size of the array above, so it has to change along with the data. The cut
  // lies in the content: the second record claims 9 bytes and has one.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(damaged.data()), 16);
  auto err = std::make_shared<ErrCapture>();
  qxn::platform::Log::err().setStream(err);
  // Damage does not fail the open. The store comes back empty, its ids start at 1 again, and the
  // old file has moved to the ".hong" name.
  auto s = RecordStore::openRecordStore(u"hong", false);
  EXPECT_EQ(s->getNumRecords(), 0);
  EXPECT_EQ(s->getNextRecordID(), 1);
  EXPECT_THAT(err->text(), ::testing::StartsWith("rms: kho hong hong, bat dau lai trong\n"));
  EXPECT_THAT(err->text(), ::testing::HasSubstr("cut short"));
  EXPECT_EQ(fileBytes(file.string() + ".hong"), damaged);
  EXPECT_FALSE(fs::exists(file));

  Bytes r{'n'};
  s->addRecord(r, 0, 1);
  EXPECT_EQ(fileBytes(file.string() + ".hong"), damaged);  // never written over
  EXPECT_EQ(reopen(u"hong")->getRecord(1), r);

  // a second damage is kept beside the first
  std::ofstream(file, std::ios::binary | std::ios::trunc).write("\0\0", 2);
  // Two bytes are too few even for the slot count. As ".hong" is taken, this file goes to
  // ".hong2".
  auto again = reopen(u"hong");
  EXPECT_EQ(again->getNumRecords(), 0);
  EXPECT_EQ(fileBytes(file.string() + ".hong2"), (Bytes{0, 0}));
  EXPECT_EQ(fileBytes(file.string() + ".hong"), damaged);
}

TEST_F(RecordStores, ParserRejectsMalformedFiles) {
  struct Case {
    Bytes bytes;
    bool ok;
    size_t trailing = 0;
  } cases[] = {
      {{0, 0, 0, 0}, true},
      {{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}, true},  // any negative length is a deleted slot
      {{}, false},
      {{0, 0, 0}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, false},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false},  // a count the file cannot hold allocates nothing
      {{0, 0, 0, 1, 0, 0, 0, 2, 'a'}, false},
      {{0, 0, 0, 1, 0, 0, 0, 1, 'a', 'b'}, true, 1},  // bytes after the last record are not part of it
      {{0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      // The odd start value shows that parse sets the result even when nothing trails and the
      // answer is 0.
      size_t trailing = 99;
      auto slots = RecordStore::parse(c.bytes, &trailing);
      EXPECT_EQ(trailing, c.trailing);
      // Writing the slots again must give the same size less the trailing bytes: for the case with
      // 'a' and 'b', 10 - 1 = 9.
      EXPECT_EQ(RecordStore::serialize(slots).size(), c.bytes.size() - c.trailing);
    } else {
      EXPECT_THROW(RecordStore::parse(c.bytes), qxn::FormatError) << c.bytes.size();
    }
  }
  // The length here is -2, not the -1 that a delete writes, and the slot still comes back without
  // a value.
  auto slots = RecordStore::parse(Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE});
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_FALSE(slots[0]);
}

TEST_F(RecordStores, OpenDeleteAndWriteFailures) {
  try {
    RecordStore::openRecordStore(u"missing", false);
    FAIL();
  } catch (const qxn::midp::RecordStoreNotFoundException& e) {
    EXPECT_STREQ(e.what(), "missing");
  }
  // Deleting a store that was never made passes without an exception.
  RecordStore::deleteRecordStore(u"never");

  auto s = RecordStore::openRecordStore(u"del", true);
  Bytes r{1};
  s->addRecord(r, 0, 1);
  RecordStore::deleteRecordStore(u"del");
  EXPECT_FALSE(fs::exists(RecordStore::fileOf(u"del")));
  s->addRecord(r, 0, 1);  // a store still held writes its file again
  EXPECT_TRUE(fs::exists(RecordStore::fileOf(u"del")));
  // The delete also dropped the store from the open ones, so this open builds a new object from
  // the file while s still exists.
  EXPECT_NE(RecordStore::openRecordStore(u"del", false), s);

  // the temporary sibling cannot be made (its name is too long for the folder): the change stays in memory, the
  // file keeps its content
  const std::u16string longName(245, u'w');
  const fs::path longFile = RecordStore::fileOf(longName);
  const Bytes before = RecordStore::serialize({Bytes{7}});
  fs::create_directories(longFile.parent_path());
  std::ofstream(longFile, std::ios::binary).write(reinterpret_cast<const char*>(before.data()), before.size());
  auto w = RecordStore::openRecordStore(longName, false);
  try {
    w->addRecord(r, 0, 1);
    FAIL();
  } catch (const qxn::midp::RecordStoreFullException& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("RMS ghi hong: "));
  }
  // The new record counts although the write threw: memory holds two records, the file still one.
  EXPECT_EQ(w->getNumRecords(), 2);
  EXPECT_EQ(fileBytes(longFile), before);
}

TEST_F(RecordStores, TrailingBytesAreIgnoredAndTheRecordsKept) {
  fs::path file = RecordStore::fileOf(u"duoi");
  fs::create_directories(file.parent_path());
  // One record of two bytes ends after "ok". The three bytes behind it are reported on the out
  // log, and the file is not treated as damaged.
  Bytes bytes{0, 0, 0, 1, 0, 0, 0, 2, 'o', 'k', 'x', 'y', 'z'};
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto out = std::make_shared<ErrCapture>();
  qxn::platform::Log::out().setStream(out);
  auto s = RecordStore::openRecordStore(u"duoi", false);
  EXPECT_EQ(s->getRecord(1), (Bytes{'o', 'k'}));
  EXPECT_EQ(out->text(), "rms: kho duoi: bo qua 3 byte sau ban ghi cuoi\n");
  EXPECT_FALSE(fs::exists(file.string() + ".hong"));
  EXPECT_EQ(RecordStore::openRecordStore(u"duoi", false), s);  // logged once: the store stays open
  EXPECT_EQ(out->text(), "rms: kho duoi: bo qua 3 byte sau ban ghi cuoi\n");
}

TEST_F(RecordStores, AFileThatCannotBeReadFailsTheOpenAndStaysAsItIs) {
  // A directory where the file should be: it exists but reading it fails, as a passing I/O error would.
  fs::path file = RecordStore::fileOf(u"io");
  fs::create_directories(file);
  try {
    // Even with creation allowed the open must fail. Starting an empty store here could later
    // write over records that were only unreadable for a while.
    RecordStore::openRecordStore(u"io", true);
    FAIL();
  } catch (const qxn::midp::RecordStoreException& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("khong doc duoc"));
  }
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_FALSE(fs::exists(file.string() + ".hong"));
  // Once readable, the open succeeds with its records.
  fs::remove(file);
  const Bytes saved = RecordStore::serialize({Bytes{1, 2}});
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()), saved.size());
  EXPECT_EQ(RecordStore::openRecordStore(u"io", false)->getRecord(1), (Bytes{1, 2}));
}

TEST_F(RecordStores, EnumerationsAreFilteredStableSnapshots) {
  auto s = RecordStore::openRecordStore(u"e", true);
  for (Bytes r : {Bytes{3, 'a'}, Bytes{1, 'b'}, Bytes{2, 'c'}, Bytes{1, 'd'}, Bytes{9}}) s->addRecord(r, 0, static_cast<int32_t>(r.size()));
  // Record 5 has a single byte and must go before the enumerations below, since the filter reads
  // the second byte of each record it is given.
  s->deleteRecord(5);
  struct ByFirst : RecordComparator {
    // Reads the first byte unchecked, so it needs records that are not empty.
    int compare(const Bytes& a, const Bytes& b) override { return a[0] > b[0] ? FOLLOWS : a[0] < b[0] ? PRECEDES : 0; }
  } byFirst;
  struct Equal : RecordComparator {
    int compare(const Bytes&, const Bytes&) override { return EQUIVALENT; }
  } equal;
  struct NotC : RecordFilter {
    bool matches(const Bytes& r) override { return r[1] != 'c'; }
  } notC;
  auto ids = [](qxn::midp::RecordEnumeration& e) {
    std::vector<int32_t> out;
    while (e.hasNextElement()) out.push_back(e.nextRecordId());
    return out;
  };
  auto sorted = s->enumerateRecords(nullptr, &byFirst, false);
  // The first bytes of records 1 to 4 are 3, 1, 2, 1, which sorts them as 2, 4, 3, 1.
  EXPECT_EQ(ids(*sorted), (std::vector<int32_t>{2, 4, 3, 1}));  // stable: 2 before 4
  EXPECT_THROW(sorted->nextRecordId(), qxn::IndexError);
  EXPECT_EQ(ids(*s->enumerateRecords(nullptr, &equal, true)), (std::vector<int32_t>{1, 2, 3, 4}));
  // The filter drops record 3, which leaves ids 1, 2 and 4. Both nextRecord and nextRecordId move
  // on by one, so after the two calls below id 4 is next.
  auto filtered = s->enumerateRecords(&notC, nullptr, false);
  EXPECT_EQ(filtered->numRecords(), 3);
  EXPECT_FALSE(filtered->hasPreviousElement());
  EXPECT_EQ(filtered->nextRecord(), (Bytes{3, 'a'}));
  EXPECT_EQ(filtered->nextRecordId(), 2);
  EXPECT_TRUE(filtered->hasPreviousElement());
  // The list of ids was fixed when the enumeration was made, but the data is read from the store
  // on demand. Id 4 is still in the list, and reading it now throws.
  s->deleteRecord(4);
  EXPECT_THROW(filtered->nextRecord(), InvalidRecordIDException);
  filtered->reset();
  EXPECT_EQ(filtered->nextRecordId(), 1);
}
