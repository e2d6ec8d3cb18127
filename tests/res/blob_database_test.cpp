/*
 * Checks a database that keeps named, versioned blobs in a fixed number of stores with a byte
 * budget each, plus an index record that lists them. Puts change the stores at once, while the
 * index is written by saveInfo or during an eviction; several tests look at what a later loadInfo
 * finds. Most run on MemoryStorage, whose maps can be damaged or copied by hand, and the last two
 * run on the real record store, one of them with a writer killed at a random moment.
 */
#include "res/blob_database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "midp/record_store.h"
#include "platform/files.h"
#include "support/temp_dir.h"
#include "memory_storage.h"

using qxn::res::BlobDatabase;
using qxn::res::RecordStoreDatabase;
using qxn::test::MemoryStorage;
using Bytes = std::vector<uint8_t>;

namespace {

// False is the mode in which replaced bytes stay in the used count; ReplacementCountsTheNewLength
// sets both modes side by side.
MemoryStorage dataDb() { return MemoryStorage(16, 204800, "app_db_", false, "6.4.2"); }
Bytes blob(size_t n, uint8_t fill = 7) { return Bytes(n, fill); }

}  // namespace

TEST(BlobDatabase, NamesItsStores) {
  MemoryStorage data(16, 204800, "app_db_", false, "6.4.2");
  EXPECT_EQ(data.storeNames().front(), "app_db_01");
  EXPECT_EQ(data.storeNames().back(), "app_db_16");
  EXPECT_EQ(data.indexStoreName(), "app_db_info");
  MemoryStorage client(1, 2147483647, "app_clt_", true, "6.4.2");
  EXPECT_EQ(client.storeNames(), std::vector<std::string>{"app_clt_1"});
  EXPECT_EQ(client.indexStoreName(), "app_clt_info");
}

TEST(BlobDatabase, FullStoresEvictStoreZeroAndTheSavedIndexForgetsItFirst) {
  MemoryStorage db(2, 100, "t_", false, "6.4.2");
  db.put("a", blob(100), 1);
  db.put("b", blob(100), 1);
  // 10 bytes fit neither full store. Neither has dead bytes, so store 0 is emptied and a is lost.
  db.put("c", blob(10, 3), 2);
  EXPECT_FALSE(db.contains("a"));
  EXPECT_TRUE(db.contains("b"));
  EXPECT_EQ(db.get("c"), blob(10, 3));
  EXPECT_EQ(db.usedBytes(0), 10);
  // The index saved by the eviction named only "b".
  MemoryStorage reread(2, 100, "t_", false, "6.4.2");
  // Only the index is copied, as if the program had stopped before the next save: c is missing,
  // and so is a, whose record is gone.
  reread.whole = db.whole;
  reread.loadInfo();
  EXPECT_EQ(reread.names(), std::vector<std::string>{"b"});
}

TEST(BlobDatabase, EvictionPicksTheStoreWithMostDeadBytes) {
  MemoryStorage db(3, 100, "t_", false, "6.4.2");
  db.put("a", blob(60), 1);
  db.put("b", blob(60), 1);   // store 1
  db.put("a", blob(40), 2);   // replacement: store 0 now 100 used, 20 live
  db.put("c", blob(60), 1);   // store 2
  db.put("d", blob(50), 1);   // fits nowhere: store 0 has the most dead bytes
  // Stores 1 and 2 would reach 60 + 50 = 110; store 0 is emptied, and the replaced a goes with it.
  EXPECT_FALSE(db.contains("a"));
  EXPECT_TRUE(db.contains("b") && db.contains("c") && db.contains("d"));
  EXPECT_EQ(db.usedBytes(0), 50);
}

TEST(BlobDatabase, ReplacementCountsTheNewLength) {
  MemoryStorage data = dataDb();
  data.put("x", blob(100), 1);
  data.put("x", blob(150), 2);
  EXPECT_EQ(data.usedBytes(0), 250);
  EXPECT_EQ(data.liveBytes(0), 100);  // 100 + 150 - 150
  EXPECT_EQ(data.deletes, 0);

  MemoryStorage client(1, 2147483647, "app_clt_", true, "6.4.2");
  client.put("x", blob(100, 1), 1);
  client.put("x", blob(150, 2), 2);
  EXPECT_EQ(client.usedBytes(0), 100);
  EXPECT_EQ(client.liveBytes(0), 100);
  // The old record is still named by the saved index (none yet, but the rule is the same): deleted on save.
  EXPECT_EQ(client.records["app_clt_1"].size(), 2u);
  client.saveInfo(true);
  EXPECT_EQ(client.records["app_clt_1"].size(), 1u);
  EXPECT_EQ(client.get("x"), blob(150, 2));
}

TEST(BlobDatabase, OneByteOverBudgetChangesNothing) {
  MemoryStorage db(2, 100, "t_", false, "6.4.2");
  db.put("big", blob(101), 1);
  // Turned away before anything is touched: no store is emptied for a blob that fits in none.
  EXPECT_FALSE(db.contains("big"));
  EXPECT_FALSE(db.isDirty());
  EXPECT_EQ(db.usedBytes(0), 0);
  db.put("fits", blob(100), 1);
  EXPECT_TRUE(db.contains("fits"));
}

TEST(BlobDatabase, DamagedOrForeignIndexEmptiesTheDatabase) {
  MemoryStorage db = dataDb();
  db.put("a", blob(5), 3);
  db.saveInfo(true);
  Bytes good = db.whole["app_db_info"];

  struct Case {
    const char* what;
    Bytes index;
    bool otherVersion;
  };
  Bytes shortLen = good;
  shortLen[3] -= 1;
  Bytes badStore = good;
  // Stores run from 0 to 15, so 16 is the first bad number.
  badStore[good.size() - 9] = 16;  // the entry's store byte
  Bytes badCount = good;
  // This offset from the end holds only for one entry with a one-letter name.
  badCount[good.size() - 15] = 0x7f;  // high byte of the entry count
  MemoryStorage other(16, 204800, "app_db_", false, "6.4.1");
  other.put("a", blob(5), 3);
  other.saveInfo(true);
  for (const Case& c : {Case{"length off by one", shortLen, false}, Case{"store out of range", badStore, false},
                        Case{"count past the bytes", badCount, false},
                        Case{"other client", other.whole["app_db_info"], true}}) {
    MemoryStorage fresh = dataDb();
    fresh.whole["app_db_info"] = c.index;
    // A planted record shows that the stores are emptied along with the index.
    fresh.records["app_db_01"][1] = blob(5);
    // True means the index came from another client version, not that loading worked: damaged and
    // good indexes both give false.
    EXPECT_EQ(fresh.loadInfo(), c.otherVersion) << c.what;
    EXPECT_TRUE(fresh.names().empty()) << c.what;
    EXPECT_FALSE(fresh.whole.count("app_db_info")) << c.what;
    EXPECT_FALSE(fresh.records.count("app_db_01")) << c.what;
  }
  MemoryStorage fresh = dataDb();
  fresh.whole["app_db_info"] = good;
  EXPECT_FALSE(fresh.loadInfo());
  EXPECT_EQ(fresh.versionOf("a"), 3);
}

TEST(BlobDatabase, StaleHidesTheBytesButKeepsTheEntry) {
  MemoryStorage db = dataDb();
  db.put("a", blob(5), 9);
  db.saveInfo(false);
  db.markStale("a");
  EXPECT_FALSE(db.isDirty());
  EXPECT_FALSE(db.get("a"));
  EXPECT_TRUE(db.contains("a"));
  EXPECT_EQ(db.versionOf("a"), 9);
  // A queued write is the newest bytes of its name and answers first; once put, it leaves the queue.
  bool queued = true;
  // The lookup is asked before the stored entry, so it answers even for a stale name and after a
  // put. It captures queued by reference, which lets the test empty the queue later.
  db.setPendingLookup([&queued](const std::string& n) -> std::optional<Bytes> {
    if (queued && n == "a") return Bytes{42};
    return std::nullopt;
  });
  EXPECT_EQ(db.get("a"), Bytes{42});
  db.put("a", blob(6), 10);
  EXPECT_EQ(db.get("a"), Bytes{42});
  queued = false;
  // The put also ended the stale state.
  EXPECT_EQ(db.get("a"), blob(6));
}

TEST(BlobDatabase, FailingSaveStaysDirty) {
  MemoryStorage db = dataDb();
  db.put("a", blob(5), 1);
  db.failWrites = true;
  db.saveInfo(true);
  EXPECT_TRUE(db.isDirty());
  db.failWrites = false;
  db.saveInfo(true);
  EXPECT_FALSE(db.isDirty());
}

namespace {
class RecordStoreBlobs : public ::testing::Test {
 protected:
  void SetUp() override {
    qxn::platform::Files::setHomeRoot(dir_.path());
    qxn::midp::RecordStore::resetForTests();
  }
  void TearDown() override {
    qxn::midp::RecordStore::resetForTests();
    qxn::platform::Files::setHomeRoot({});
  }
  qxn::test::TempDir dir_;
};

// Bytes that only this name and version produce.
Bytes contentOf(const std::string& name, int32_t version) {
  // std::hash need only agree within one run; that is enough, as the writer is a fork of this
  // process.
  std::mt19937 gen(static_cast<uint32_t>(std::hash<std::string>()(name) * 31 + static_cast<uint32_t>(version)));
  Bytes b(50 + gen() % 400);
  for (uint8_t& x : b) x = static_cast<uint8_t>(gen());
  return b;
}
}  // namespace

TEST_F(RecordStoreBlobs, RoundTripThroughTheRecordStore) {
  {
    RecordStoreDatabase db(16, 204800, "app_db_", false, "6.4.2");
    EXPECT_FALSE(db.loadInfo());
    db.put("ui/a.png", contentOf("a", 1), 1);
    db.put("b.etf", contentOf("b", 2), 2);
    db.saveInfo(true);
  }
  qxn::midp::RecordStore::resetForTests();
  RecordStoreDatabase db(16, 204800, "app_db_", false, "6.4.2");
  EXPECT_FALSE(db.loadInfo());
  EXPECT_EQ(db.names(), (std::vector<std::string>{"b.etf", "ui/a.png"}));
  EXPECT_EQ(db.get("ui/a.png"), contentOf("a", 1));
  EXPECT_EQ(db.versionOf("b.etf"), 2);
  db.clearAll();
  EXPECT_TRUE(db.names().empty());
  EXPECT_FALSE(db.isDirty());
}

// A child puts, evicts and saves until it is killed; whatever the reloaded index lists must read its own bytes.
TEST_F(RecordStoreBlobs, KilledWriterLeavesAConsistentIndex) {
  std::mt19937 rng(12345);
  size_t listed = 0;
  for (int round = 0; round < 20; ++round) {
    qxn::midp::RecordStore::resetForTests();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child loops until the kill, so it never returns into the test framework.
    if (child == 0) {
      RecordStoreDatabase db(4, 2000, "kill_", round % 2 == 0, "6.4.2");
      db.loadInfo();
      std::mt19937 g(static_cast<uint32_t>(round));
      for (int32_t step = 1;; ++step) {
        std::string name = "n" + std::to_string(g() % 12);
        // Each round has its own version range, so a record left from an earlier put has other
        // bytes and shows up as a mismatch.
        int32_t version = step + round * 100000;
        db.put(name, contentOf(name, version), version);
        // Saves follow about one put in three, so the kill can also land between a put and its
        // save.
        if (g() % 3 == 0) db.saveInfo(true);
      }
    }
    usleep(2000 + rng() % 60000);
    kill(child, SIGKILL);
    int status = 0;
    // The child must be gone before the stores are opened here.
    waitpid(child, &status, 0);
    qxn::midp::RecordStore::resetForTests();
    RecordStoreDatabase db(4, 2000, "kill_", round % 2 == 0, "6.4.2");
    db.loadInfo();
    listed += db.names().size();
    for (const std::string& name : db.names()) {
      EXPECT_EQ(db.get(name), contentOf(name, db.versionOf(name))) << "round " << round << " " << name;
    }
  }
  // Guards against passing with empty indexes, which the loop above would accept.
  EXPECT_GT(listed, 20u);
}
