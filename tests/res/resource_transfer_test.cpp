/*
 * Checks how files and version lists from the server are taken in, and which reports and requests
 * go out. Each incoming message is written, rebuilt from its payload as a received one and handed
 * to ResourceTransfer, which works on two in-memory databases and the version tables and answers
 * through Host. Host only records, so a file in its queue is not in a database; bytes found there
 * were written by the transfer itself or put by the test.
 */
#include "res/resource_transfer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "core/global_vars.h"
#include "core/utf.h"
#include "memory_storage.h"
#include "support/heap_use.h"

using qxn::net::NetMessage;
using qxn::res::ChunkAssembly;
using qxn::res::ResourceTransfer;
using qxn::res::VersionTables;
using qxn::test::MemoryStorage;
using Bytes = std::vector<uint8_t>;

namespace {

// Counts up and wraps after 255, so iota(1000) repeats every 256 bytes. Neighbouring bytes differ,
// which lets a comparison show a chunk placed a little off.
Bytes iota(size_t n, uint8_t from = 1) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

Bytes slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

struct Host : qxn::res::TransferHost {
  struct Stored {
    // Kept as a pointer so that a test can tell by address which database a file was meant for.
    qxn::res::BlobDatabase* db;
    std::string name;
    Bytes bytes;
    int32_t version;
  };
  std::vector<Stored> queued;
  std::vector<std::pair<std::string, Bytes>> delivered;
  std::vector<std::string> notified;
  std::vector<std::shared_ptr<NetMessage>> sent;
  int saves = 0;
  int32_t width = 1280;
  void queueStore(qxn::res::BlobDatabase& db, const std::string& name, Bytes bytes, int32_t version) override {
    queued.push_back({&db, name, std::move(bytes), version});
  }
  void deliver(const std::string& name, int32_t, const Bytes& bytes) override { delivered.emplace_back(name, bytes); }
  void notifyScripts(const std::string& name) override { notified.push_back(name); }
  void saveDatabaseInfo(bool) override { ++saves; }
  int32_t screenWidth() override { return width; }
  void send(std::shared_ptr<NetMessage> m) override { sent.push_back(std::move(m)); }
};

class Transfer : public ::testing::Test {
 protected:
  Host host;
  VersionTables tables;
  MemoryStorage client{1, 2147483647, "app_clt_", true, "6.4.2"};
  MemoryStorage data{16, 204800, "app_db_", false, "6.4.2"};
  ResourceTransfer transfer{host, tables, client, data, "NewUI_AndroidLarge", "6.4.2", "NewUI_AndroidLarge"};

  // Copies the payload into a fresh message, which is then read from its start like one off the
  // network.
  static NetMessage received(std::shared_ptr<NetMessage> out) {
    std::span<const uint8_t> p = out->payload();
    return NetMessage(Bytes(p.begin(), p.end()));
  }
  void chunk(const std::string& name, int32_t version, int32_t total, int32_t offset, const Bytes& bytes) {
    auto m = std::make_shared<NetMessage>(ResourceTransfer::kFileChunk);
    m->writeString(qxn::core::fromUtf8(name));
    m->writeInt(version);
    m->writeInt(total);
    m->writeInt(offset);
    m->writeByteArray(bytes);
    m->finish();
    NetMessage in = received(m);
    transfer.onFileChunk(in);
  }
  struct Entry {
    std::string name;
    int32_t version;
    Bytes table = {};
  };
  // The count is given apart from the entries, so a test can announce 0 or less.
  void versionList(int16_t count, const std::vector<Entry>& entries) {
    auto m = std::make_shared<NetMessage>(ResourceTransfer::kVersionList);
    m->writeShort(count);
    for (const Entry& e : entries) {
      m->writeString(qxn::core::fromUtf8(e.name));
      m->writeInt(e.version);
      // Only the client.data entry carries a byte array after its version; writing one for other
      // names would shift the entries that follow.
      if (e.name == "client.data") m->writeByteArray(e.table);
    }
    m->finish();
    NetMessage in = received(m);
    transfer.onVersionList(in);
  }
};

}  // namespace

TEST_F(Transfer, WholeFilesAndChunksInAnyOrder) {
  chunk("a.png", 3, 0, 77, Bytes{1, 2, 3});       // total 0: whole, offset ignored
  chunk("b.png", 3, 2, 0, Bytes{1, 2, 3});        // data longer than total: whole, not cut
  ASSERT_EQ(host.delivered.size(), 2u);
  EXPECT_EQ(host.delivered[1].second, (Bytes{1, 2, 3}));
  // Files that come whole do not count towards the download progress.
  EXPECT_EQ(transfer.downloadedBytes(), 0);

  Bytes file = iota(250);
  // The chunks come last, first, middle: 50 and 100 bytes are not enough, and the final 100 make
  // up the 250.
  chunk("c.pkg", 5, 250, 200, slice(file, 200, 50));
  EXPECT_EQ(transfer.packageSize(), 250);
  chunk("c.pkg", 5, 250, 0, slice(file, 0, 100));
  EXPECT_EQ(host.delivered.size(), 2u);
  chunk("c.pkg", 5, 250, 100, slice(file, 100, 100));
  ASSERT_EQ(host.delivered.size(), 3u);
  EXPECT_EQ(host.delivered[2].second, file);
  EXPECT_EQ(host.queued[2].db, &data);
  EXPECT_EQ(transfer.downloadedBytes(), 250);
  EXPECT_EQ(host.notified.size(), 3u);
  // A finished file leaves the assembly, so its place is free for another.
  EXPECT_FALSE(transfer.assembly().isOpen("c.pkg"));
}

TEST_F(Transfer, RepeatedAndOverlappingChunksNeverCompleteWithAGap) {
  Bytes file = iota(100);
  chunk("x", 1, 100, 0, slice(file, 0, 40));
  // Adding up plain lengths would give 40 + 40 + 40 = 120 after the third chunk and pass the total
  // of 100. Counted by new bytes it is 40 + 0 + 20 = 60.
  chunk("x", 1, 100, 0, slice(file, 0, 40));   // repeated
  chunk("x", 1, 100, 20, slice(file, 20, 40)); // overlaps: 20 new bytes
  EXPECT_TRUE(host.delivered.empty());
  EXPECT_EQ(transfer.assembly().receivedOf("x"), 60);
  // Now 99 of 100 bytes are in, and one missing byte must still hold the file back.
  chunk("x", 1, 100, 61, slice(file, 61, 39)); // leaves byte 60 missing
  EXPECT_TRUE(host.delivered.empty());
  // Covers bytes 50 to 69, of which only byte 60 is new, and that completes the file.
  chunk("x", 1, 100, 50, slice(file, 50, 20));
  ASSERT_EQ(host.delivered.size(), 1u);
  EXPECT_EQ(host.delivered[0].second, file);
}

TEST_F(Transfer, BadChunksFailAndLeaveTheAssemblyAlone) {
  Bytes file = iota(100);
  chunk("x", 1, 100, 0, slice(file, 0, 10));
  struct Case {
    const char* what;
    int32_t total, offset;
    size_t length;
  };
  for (const Case& c : {Case{"negative offset", 100, -1, 10}, Case{"past the end", 100, 95, 10},
                        Case{"offset near overflow", 100, 2147483647, 5},
                        Case{"over the cap", ChunkAssembly::kMaxTotal + 1, 0, 10}}) {
    EXPECT_THROW(chunk("x", 1, c.total, c.offset, Bytes(c.length, 9)), std::out_of_range) << c.what;
    // A refused chunk neither adds to the ten bytes already held nor discards them.
    EXPECT_EQ(transfer.assembly().receivedOf("x"), 10) << c.what;
  }
  // Another total (or version) starts the file again.
  chunk("x", 1, 50, 10, Bytes(10, 9));
  // Still 10 and not 20: the earlier bytes went away with the old total of 100.
  EXPECT_EQ(transfer.assembly().receivedOf("x"), 10);
  chunk("x", 2, 50, 0, Bytes(10, 9));
  EXPECT_EQ(transfer.assembly().receivedOf("x"), 10);
}

TEST_F(Transfer, OpenFilesAreCappedOldestFirst) {
  // Five of ten bytes keep each file open. The loop includes kMaxOpen itself, so it opens one file
  // too many and f0, the oldest, makes way.
  for (size_t i = 0; i <= ChunkAssembly::kMaxOpen; ++i) chunk("f" + std::to_string(i), 1, 10, 0, Bytes(5, 1));
  EXPECT_EQ(transfer.assembly().openCount(), ChunkAssembly::kMaxOpen);
  EXPECT_FALSE(transfer.assembly().isOpen("f0"));
  EXPECT_TRUE(transfer.assembly().isOpen("f1"));
}

// A chunk names its file's total; memory follows the bytes that came, not the totals announced.
TEST_F(Transfer, OpenFilesHoldOnlyTheBytesReceived) {
  qxn::test::HeapUse heap;
  for (size_t i = 0; i < ChunkAssembly::kMaxOpen; ++i) {
    // The first and the last byte of the largest total allowed: a buffer sized by the total would
    // show up at once in the heap figures.
    chunk("big" + std::to_string(i), 1, ChunkAssembly::kMaxTotal, 0, Bytes{1});
    chunk("big" + std::to_string(i), 1, ChunkAssembly::kMaxTotal, ChunkAssembly::kMaxTotal - 1, Bytes{2});
  }
  EXPECT_EQ(transfer.assembly().openCount(), ChunkAssembly::kMaxOpen);
  EXPECT_LT(heap.growth(), size_t{1} << 20);
  // The peak also catches a large buffer that was allocated and freed again between the two
  // readings.
  EXPECT_LT(heap.peakGrowth(), size_t{1} << 20);
  // Ranges arriving out of order and overlapping still give the file back byte for byte.
  Bytes file = iota(1000);
  // The first five ranges leave a gap from 105 to 499, which the last one, 100 to 499, closes.
  // Opening z while the assembly is full also pushes out the oldest of the big files.
  for (auto [at, n] : {std::pair{900, 100}, {0, 10}, {500, 300}, {5, 100}, {790, 120}, {100, 400}})
    chunk("z", 1, 1000, at, slice(file, static_cast<size_t>(at), static_cast<size_t>(n)));
  ASSERT_FALSE(host.delivered.empty());
  EXPECT_EQ(host.delivered.back().second, file);
}

TEST_F(Transfer, VersionListMarksStaleForcesClientResourcesAndSkipsWhatIsHeld) {
  // Versions in the client table carry the top bit above the number: 0x80000003 is version 3, the
  // one ui.etf is stored with below.
  tables.clientTable["ui.etf"] = static_cast<int32_t>(0x80000003u);
  tables.clientTable["held.etf"] = static_cast<int32_t>(0x80000004u);
  tables.packageTable["p1.pkg"] = 2;
  data.put("d.png", Bytes{1}, 1);
  client.put("ui.etf", Bytes{2}, 3);
  // At this width menu1280.zib must end up neither awaited nor among the changed names.
  host.width = 960;
  // held.etf arrives with the version already in the table and is left alone. ui.etf is newer and
  // becomes awaited, d.png at 2 makes the stored copy of version 1 stale, and p1.pkg at 3 no
  // longer matches its table entry of 2.
  versionList(5, {{"menu1280.zib", 9}, {"held.etf", static_cast<int32_t>(0x80000004u)},
                  {"ui.etf", static_cast<int32_t>(0x80000005u)}, {"d.png", 2}, {"p1.pkg", 3}});
  EXPECT_EQ(transfer.pendingUpdates(), std::vector<std::string>{"ui.etf"});
  EXPECT_EQ(transfer.changedNames(), std::vector<std::string>{"ui.etf"});
  EXPECT_EQ(transfer.updateState(), 1);
  // The old copy is no longer served while the new one is awaited.
  EXPECT_FALSE(client.get("ui.etf"));
  EXPECT_FALSE(data.get("d.png"));
  EXPECT_FALSE(tables.packageTable.count("p1.pkg"));

  // The forced file is stored at once and not delivered; the state then reaches 2.
  qxn::core::GlobalVars::setInt(u"VarForceUpdateState", 1);
  chunk("ui.etf", static_cast<int32_t>(0x80000005u), 0, 0, Bytes{7, 7});
  EXPECT_TRUE(host.delivered.empty());
  EXPECT_EQ(client.get("ui.etf"), (Bytes{7, 7}));
  EXPECT_EQ(transfer.updateState(), 2);
  EXPECT_EQ(host.saves, 1);

  // Count 0 or less: nothing forced, the state unchanged.
  versionList(-1, {});
  EXPECT_TRUE(transfer.pendingUpdates().empty());
  // The lists are emptied by the new message rather than kept from the earlier one.
  EXPECT_TRUE(transfer.changedNames().empty());
  EXPECT_EQ(transfer.updateState(), 2);

  host.width = 961;
  tables.clientTable.clear();
  versionList(2, {{"menu1280.zib", 9}, {"client.data", 12, Bytes{0xAB}}});
  // The table is held as pending, with its version in front as four big-endian bytes: 12 becomes 0
  // 0 0 12, then the table's own byte.
  EXPECT_EQ(tables.pendingClientTable, (Bytes{0, 0, 0, 12, 0xAB}));
}

TEST_F(Transfer, CompactingTheClientDatabaseDropsTheAwaitedFiles) {
  tables.clientTable["a"] = -1;
  client.put("a", Bytes{1}, 1);
  client.put("b", Bytes{2}, 2);
  client.put("b", Bytes{3}, 3);
  // The listed version -2 differs from the -1 in the table, so a becomes an awaited file.
  versionList(1, {{"a", -2}});
  transfer.compactClientDatabase();
  EXPECT_EQ(client.names(), std::vector<std::string>{"b"});
  EXPECT_EQ(client.get("b"), Bytes{3});
  // Three one-byte values were put: a is dropped, the older b is squeezed out and only the last
  // one takes up room.
  EXPECT_EQ(client.usedBytes(0), 1);
}

TEST_F(Transfer, VersionReportMatchesTheLayout) {
  tables.clientTable["c.etf"] = static_cast<int32_t>(0x80000007u);
  tables.packageTable["p.pkg"] = 4;
  tables.packageTable["have.pkg"] = 5;
  tables.tableVersion = 9;
  data.put("have.pkg", Bytes{1}, 5);
  data.put("z.png", Bytes{1}, 8);

  // Strings go out as a two-byte length and then their bytes; numbers are big-endian.
  auto str = [](Bytes& b, const std::string& s) {
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  auto i32 = [](Bytes& b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  // Both reports start the same way: command id 188, three strings from the constructor and the
  // table version 9.
  Bytes head{0, 188};
  str(head, "NewUI_AndroidLarge");
  str(head, "6.4.2");
  str(head, "NewUI_AndroidLarge");
  i32(head, 9);
  Bytes plain = head;
  plain.insert(plain.end(), {0, 1});
  str(plain, "c.etf");
  // The top bit is taken off on the way out, so 0x80000007 is reported as 7.
  i32(plain, 7);
  auto bare = transfer.buildVersionReport(false);
  EXPECT_EQ(Bytes(bare->payload().begin(), bare->payload().end()), plain);

  Bytes full = head;
  // The full report adds the package table and the data database to the client table. have.pkg is
  // in both of those but is listed once, which makes the count 4 and not 5.
  full.insert(full.end(), {0, 4});
  str(full, "c.etf");
  i32(full, 7);
  str(full, "p.pkg");
  i32(full, 4);
  str(full, "have.pkg");
  i32(full, 5);
  str(full, "z.png");
  i32(full, 8);
  auto report = transfer.buildVersionReport(true);
  EXPECT_EQ(Bytes(report->payload().begin(), report->payload().end()), full);
  transfer.sendVersionReport(true);
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(Transfer, FileRequest) {
  transfer.requestFile("a.png");
  ASSERT_EQ(host.sent.size(), 1u);
  NetMessage in = received(host.sent[0]);
  EXPECT_EQ(in.commandId(), ResourceTransfer::kFileRequest);
  // The strings come back in the order they were written: the name from the constructor, then the
  // file wanted.
  EXPECT_EQ(in.readString(), u"NewUI_AndroidLarge");
  EXPECT_EQ(in.readString(), u"a.png");
}
