// Synchronisation against one to three loopback mirrors: what is fetched, from where, in which order, and what the
// store, its list, its log and its progress show afterwards.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>

#include "net/kho_tai_ve.h"
#include "net/store_repair_flag.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/capture_stream.h"
#include "support/mirror_peer.h"
#include "support/mirror_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::MirrorPeer;
using test::MirrorTree;

// Keeps the arguments of each progress() call in arrival order. The mutex covers calls made from
// download threads, while the tests read calls without it once syncStore has returned or thrown. A
// Progress passed to several syncs goes on appending, so exact counts need a fresh one.
struct Progress : SyncProgressListener {
  std::mutex mutex;
  std::vector<std::array<int64_t, 4>> calls;
  void progress(int64_t doneBytes, int64_t totalBytes, int32_t doneFiles, int32_t totalFiles) override {
    std::lock_guard lock(mutex);
    calls.push_back({doneBytes, totalBytes, doneFiles, totalFiles});
  }
};

// rfind with start position 0 can match only at the very beginning, so this is a prefix test on
// the thread name.
bool noStoreThreads() {
  for (const auto& t : platform::liveThreads())
    if (t.name.rfind("kho-", 0) == 0) return false;
  return true;
}

class KhoSync : public ::testing::Test {
 protected:
  // tenClient is static and shared by every store in the process, so it is set before a test
  // creates one and put back in TearDown. ColdSync finds this value again in the User-Agent
  // header.
  void SetUp() override { KhoTaiVe::tenClient = "QXN-test/2"; }
  void TearDown() override {
    KhoTaiVe::tenClient = "QXN-Android";
    // The locals of the test body, stores and peers included, are destroyed before TearDown runs.
    // A "kho-" thread still alive after two seconds has therefore outlived its store.
    EXPECT_TRUE(test::waitFor(noStoreThreads, 2s));
  }
  fs::path storeRoot() const { return dir_.path() / "local" / "kho"; }
  fs::path tep() const { return storeRoot() / "tep"; }
  // Writes the tree as mirror i's folder and serves it.
  std::unique_ptr<MirrorPeer> serve(int i, const MirrorTree& tree) {
    fs::path root = dir_.path() / ("mirror" + std::to_string(i));
    // Some tests serve a second tree under the same index. Clearing the folder first keeps files
    // of the earlier tree from being served with the new one.
    fs::remove_all(root);
    tree.write(root);
    auto peer = std::make_unique<MirrorPeer>(root);
    // An ASSERT macro returns void and cannot be used in a function with a result, so a peer that
    // did not start is reported here and the test runs on.
    EXPECT_GT(peer->port(), 0) << peer->output();
    return peer;
  }
  // The order of the pointers becomes the mirror order, so peers[0] is mirror 0 in orderSnapshot.
  static std::string list(const std::vector<MirrorPeer*>& peers) {
    std::string s;
    for (MirrorPeer* p : peers) s += (s.empty() ? "" : ",") + p->url();
    return s;
  }
  // Every file of the tree is in "tep" and served.
  void expectInstalled(KhoTaiVe& store, const MirrorTree& tree) {
    for (const auto& f : tree.files) {
      // The "any/" prefix shows that a resource is looked up by its last path part. A read goes
      // through the installed list and its length and hash, so this checks more than the presence
      // of a file.
      EXPECT_EQ(store.readResource("any/" + f.name), f.bytes) << f.name;
    }
    // The list has to equal the manifest text byte for byte, version line and entry order
    // included.
    EXPECT_EQ(test::readText(storeRoot() / "da-cai.tsv"), tree.manifest());
  }
  test::TempDir dir_;
};

TEST_F(KhoSync, ColdSyncThenASecondSyncFetchesOnlyTheManifest) {
  MirrorTree tree = MirrorTree::generate(20, 200000);
  tree.version = "6.4";
  auto m = serve(0, tree);
  KhoTaiVe store(storeRoot(), m->url());
  Progress progress;
  SyncResult r = store.syncStore(progress);
  int64_t bytes = 0;
  for (const auto& f : tree.files) bytes += static_cast<int64_t>(f.bytes.size());
  EXPECT_EQ(r.text(), "tong=20 tai=20 giu=0 xoa=0 byte=" + std::to_string(bytes) + " (le) ban=6.4 cong=" + m->url());
  expectInstalled(store, tree);
  EXPECT_EQ(store.installedCount(), 20);
  EXPECT_EQ(store.installedVersion(), "6.4");

  // progress starts at zero and grows, one call per file, to the totals
  ASSERT_EQ(progress.calls.size(), 21u);
  EXPECT_EQ(progress.calls.front(), (std::array<int64_t, 4>{0, bytes, 0, 20}));
  EXPECT_EQ(progress.calls.back(), (std::array<int64_t, 4>{bytes, bytes, 20, 20}));
  for (size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_GE(progress.calls[i][0], progress.calls[i - 1][0]);
    // Call i must report exactly i finished files, which also demands that calls from parallel
    // downloads arrive in counting order.
    EXPECT_EQ(progress.calls[i][2], static_cast<int64_t>(i));
  }

  // requests: the manifest with "?t=", each file under resources/ with "%20" and "?v=" + 12 hash characters
  auto requests = m->requests();
  // One manifest request and 20 loose files. The manifest has to be the first of them, since it
  // decides what is fetched.
  ASSERT_EQ(requests.size(), 21u);
  EXPECT_EQ(requests[0].path.rfind("/manifest.tsv?t=", 0), 0u) << requests[0].path;
  bool sawSpace = false;
  for (const auto& q : requests) {
    EXPECT_EQ(q.headers.at("User-Agent"), "QXN-test/2");
    EXPECT_EQ(q.headers.at("Cache-Control"), "no-cache");
    // The file at index 3 has spaces in its name, so its request shows both the encoding and the
    // hash prefix that changes the URL whenever the content changes.
    if (q.path.find("tep%20so%203.dat?v=" + test::sha256Of(tree.files[3].bytes).substr(0, 12)) != std::string::npos)
      sawSpace = true;
  }
  EXPECT_TRUE(sawSpace);
  EXPECT_EQ(m->count("/pack.tsv"), 0);

  m->clearLog();
  Progress again;
  r = store.syncStore(again);
  EXPECT_EQ(r.text(), "tong=20 tai=0 giu=20 xoa=0 byte=0 (le) ban=6.4 cong=" + m->url());
  EXPECT_EQ(m->requests().size(), 1u);
  // The totals cover what has to be downloaded, not what is installed. With 20 files kept and none
  // missing, a single call with four zeros remains.
  EXPECT_EQ(again.calls, (std::vector<std::array<int64_t, 4>>{{0, 0, 0, 0}}));
}

// Pins the threshold on both sides: 64 missing files are fetched one by one, and the 65th makes
// the sync ask for the pack index.
TEST_F(KhoSync, SixtyFourMissingGoLooseSixtyFiveAskForPacks) {
  MirrorTree tree = MirrorTree::generate(65, 2000);
  tree.packSize = 10;
  auto m = serve(0, tree);
  {
    // Dropping one of the 65 files gives the lower side of the threshold. This store has its own
    // folder, so the second store below still starts with nothing installed.
    MirrorTree fewer = tree;
    fewer.files.pop_back();
    auto m64 = serve(1, fewer);
    KhoTaiVe store(dir_.path() / "other" / "kho", m64->url());
    Progress p;
    EXPECT_FALSE(store.syncStore(p).packMode);
    EXPECT_EQ(m64->count("/pack.tsv"), 0);
    EXPECT_EQ(m64->count("/resources/"), 64);
  }
  KhoTaiVe store(storeRoot(), m->url());
  Progress p;
  SyncResult r = store.syncStore(p);
  EXPECT_TRUE(r.packMode);
  EXPECT_EQ(r.downloadedFiles, 65);
  EXPECT_EQ(m->count("/pack.tsv"), 1);
  // 65 files at 10 to a pack make six full packs and one of 5, so 7 requests.
  EXPECT_EQ(m->count("/resources/packs/"), 7);
  // Pack paths lie under /resources/ as well. The same count of 7 for the wider path means that no
  // loose file was requested.
  EXPECT_EQ(m->count("/resources/"), 7);
  expectInstalled(store, tree);
  EXPECT_EQ(p.calls.back(), (std::array<int64_t, 4>{r.downloadedBytes, r.downloadedBytes, 65, 65}));
}

TEST_F(KhoSync, NoUsablePackIndexMeansLooseFilesAndUnfitMembersGoLooseAfterThePacks) {
  MirrorTree tree = MirrorTree::generate(70, 3000);
  tree.packSize = 35;
  auto m = serve(0, tree);
  // A missing index is not an error for the sync: it drops back to loose files although 70 are
  // missing, which is above the threshold.
  m->setRules(R"([{"path": "/pack.tsv", "status": 404}])");
  KhoTaiVe store(storeRoot(), m->url());
  Progress p;
  EXPECT_FALSE(store.syncStore(p).packMode);
  EXPECT_EQ(m->count("/resources/packs/"), 0);
  expectInstalled(store, tree);

  // a new version: three members do not fit their manifest entries, so they come loose after the packs
  fs::remove_all(storeRoot());
  fs::path root = dir_.path() / "mirror0";
  std::string index = tree.packIndex();
  // Edits the first match in the index text. The ASSERT guards the replace call, because an npos
  // position would make std::string throw, and a failure leaves just this lambda.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = index.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    index.replace(at, from.size(), to);
  };
  const auto& f5 = tree.files[5];
  const auto& f6 = tree.files[6];
  replace(test::sha256Of(f5.bytes), std::string(64, '0'));                                      // other hash
  // Length and hash are searched for together, because the length alone could match a number in
  // another line.
  replace("\t" + std::to_string(f6.bytes.size()) + "\t" + test::sha256Of(f6.bytes),
          "\t" + std::to_string(f6.bytes.size() + 1) + "\t" + test::sha256Of(f6.bytes));          // other length
  // With 35 files to a pack, file 40 belongs to pack 1 (40 / 35). Pointing it at pack 9 leaves it
  // with a pack number that the index does not define.
  replace("F\t" + tree.files[40].name + "\t1\t", "F\t" + tree.files[40].name + "\t9\t");          // no "P" line
  std::ofstream(root / "pack.tsv", std::ios::binary) << index;
  m->setRules("[]");
  m->clearLog();
  // A new store object is needed because the old one still holds its installed list in memory.
  KhoTaiVe fresh(storeRoot(), m->url());
  SyncResult r = fresh.syncStore(p);
  EXPECT_TRUE(r.packMode);
  EXPECT_EQ(m->count("/resources/packs/"), 2);
  auto requests = m->requests();
  // Manifest and pack index, then two packs, then the three unfit members. The loop below relies
  // on this order: from request 4 on, no pack may appear.
  ASSERT_EQ(requests.size(), 2u + 2u + 3u);
  for (size_t i = 4; i < requests.size(); ++i) EXPECT_EQ(requests[i].path.find("/resources/packs/"), std::string::npos);
  expectInstalled(fresh, tree);
}

TEST_F(KhoSync, AShortPackOrFileIsFetchedFromTheNextMirror) {
  MirrorTree tree = MirrorTree::generate(66, 5000);
  // 66 files are just enough for pack mode, and 33 to a pack gives two packs, p0 and p1.
  tree.packSize = 33;
  auto a = serve(0, tree);
  auto b = serve(1, tree);
  // a ends its packs early without saying so
  a->setRules(R"([{"path": "/resources/packs/*", "mode": "close", "cut": 1000}])");
  KhoTaiVe store(storeRoot(), list({a.get(), b.get()}));
  test::CapturedLog log(platform::Log::out());
  Progress p;
  SyncResult r = store.syncStore(p);
  EXPECT_TRUE(r.packMode);
  expectInstalled(store, tree);
  EXPECT_TRUE(log.hasLineContaining("(goi ngan: p")) << log.text();  // p0 or p1, whichever failed first
  // Mirror a cannot deliver a whole pack, so both must come from b, one request each. A higher
  // count would mean that a good pack was fetched twice.
  EXPECT_EQ(b->count("/resources/packs/"), 2);

  // a loose file cut short with its full length declared
  fs::remove_all(storeRoot());
  // Three files stay far below the pack threshold, so this half exercises the loose path with two
  // new mirrors.
  MirrorTree small = MirrorTree::generate(3, 100000, 3);
  auto c = serve(2, small);
  auto d = serve(3, small);
  // Here the declared length exposes the cut during the transfer, while the packs above were found
  // short when their members were looked up.
  c->setRules(R"([{"path": "/resources/*", "cut": 10}])");
  KhoTaiVe second(storeRoot(), list({c.get(), d.get()}));
  second.syncStore(p);
  expectInstalled(second, small);
}

TEST_F(KhoSync, ASlowFirstMirrorLosesTheRaceAtTheStagger) {
  MirrorTree tree = MirrorTree::generate(2, 100);
  auto a = serve(0, tree), b = serve(1, tree), c = serve(2, tree);
  // The 4000 ms delay is longer than the 1500 ms stagger, so b starts and answers while a is still
  // waiting.
  a->setRules(R"([{"path": "/manifest.tsv", "delay_ms": 4000}])");
  // c is slow too, so even if it were started it could not take the win from b.
  c->setRules(R"([{"path": "/manifest.tsv", "delay_ms": 4000}])");
  KhoTaiVe store(storeRoot(), list({a.get(), b.get(), c.get()}));
  test::CapturedLog log(platform::Log::out());
  Progress p;
  auto start = Clock::now();
  SyncResult r = store.syncStore(p);
  EXPECT_GE(Clock::now() - start, 1500ms);  // b started only at the stagger
  EXPECT_EQ(r.mirror, b->url());
  EXPECT_EQ(store.currentMirror(), b->url());
  // The winner moves to the front and the others keep their relative order: 0, 1, 2 becomes 1, 0,
  // 2.
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_TRUE(log.hasLineContaining("[kho] chon cong " + b->url() + " (tieu de ")) << log.text();
  EXPECT_TRUE(log.hasLineContaining("[kho] cong " + a->url())) << log.text();
  // The losing request to a is cut off once a winner exists, instead of running out its four
  // seconds.
  EXPECT_TRUE(log.hasLineContaining(", da co cong thang, cat")) << log.text();
  // the third racer never started: b answered before the next stagger
  EXPECT_EQ(c->count("/manifest.tsv"), 0);
  EXPECT_EQ(a->count("/resources/"), 0);
  EXPECT_EQ(b->count("/resources/"), 2);  // the files come from the winner
}

TEST_F(KhoSync, AFailureStartsTheNextRacerAtOnce) {
  MirrorTree tree = MirrorTree::generate(2, 100);
  auto a = serve(0, tree), b = serve(1, tree);
  a->setRules(R"([{"path": "/manifest.tsv", "status": 404}])");
  KhoTaiVe store(storeRoot(), list({a.get(), b.get()}));
  test::CapturedLog log(platform::Log::out());
  Progress p;
  store.syncStore(p);
  EXPECT_TRUE(log.hasLine("[kho] cong hong " + a->url() + ": HTTP 404 " + a->url())) << log.text();
  // the whole manifest came before the stagger would have started b
  std::smatch m;
  std::string text = log.text();
  // The time is taken from the store's own log line. The ASSERT protects m[1], which is empty
  // without a match.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("ca manifest ([0-9]+) ms\\)"))) << text;
  // Had b waited for the stagger, the measured time would be at least 1500 ms.
  EXPECT_LT(std::stoi(m[1]), 1500);
  EXPECT_EQ(store.currentMirror(), b->url());
}

TEST_F(KhoSync, EveryMirrorFailingRunsPassesOneAndTwo) {
  MirrorTree tree = MirrorTree::generate(2, 100);
  auto a = serve(0, tree), b = serve(1, tree), c = serve(2, tree);
  for (auto* m : {a.get(), b.get(), c.get()}) m->setRules(R"([{"path": "/manifest.tsv", "status": 500}])");
  KhoTaiVe store(storeRoot(), list({a.get(), b.get(), c.get()}));
  Progress p;
  auto start = Clock::now();
  try {
    store.syncStore(p);
    // Reached when syncStore returns instead of throwing, which must fail the test because the
    // checks in the catch block would be skipped.
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("HTTP 500 ", 0), 0u) << e.what();
  }
  EXPECT_LT(Clock::now() - start, 10s);  // the race ends with the last failure, not at its 20 s deadline
  // Three mirrors with three requests each: one in the race, then one in each of the two failover
  // passes.
  for (auto* m : {a.get(), b.get(), c.get()}) EXPECT_EQ(m->count("/manifest.tsv"), 3);  // race + passes 1 and 2
  // Without a manifest nothing may be recorded, so a failed first sync leaves no list behind.
  EXPECT_FALSE(fs::exists(storeRoot() / "da-cai.tsv"));
}

TEST_F(KhoSync, AWinnerWithAnEmptyManifestGoesToTheBack) {
  MirrorTree tree = MirrorTree::generate(2, 100);
  auto a = serve(0, tree), b = serve(1, tree);
  // The page is sent as a successful response, so a can win the race. It is rejected afterwards,
  // when parsing yields no entries.
  std::ofstream(dir_.path() / "mirror0" / "manifest.tsv", std::ios::trunc) << "<html>not here</html>\n";
  KhoTaiVe store(storeRoot(), list({a.get(), b.get()}));
  test::CapturedLog log(platform::Log::out());
  Progress p;
  SyncResult r = store.syncStore(p);
  EXPECT_TRUE(log.hasLine("[kho] cong hong " + a->url() + " (manifest rong / khong phai manifest tu " + a->url() +
                          ") -> dung " + b->url()))
      << log.text();
  EXPECT_EQ(r.mirror, b->url());
  // Mirror a was first as the race winner and is moved behind b once its manifest turns out empty.
  EXPECT_EQ(store.orderSnapshot(), (std::vector<int32_t>{1, 0}));
  expectInstalled(store, tree);
}

TEST_F(KhoSync, OneMirrorUsesTheFailoverAndARedirectIsAnError) {
  MirrorTree tree = MirrorTree::generate(2, 100);
  auto a = serve(0, tree);
  a->setRules(R"([{"path": "/manifest.tsv", "status": 302, "location": "/elsewhere"}])");
  KhoTaiVe store(storeRoot(), a->url());
  Progress p;
  try {
    store.syncStore(p);
    ADD_FAILURE();
  } catch (const IoError& e) {
    // The redirect status ends up in the error with the full request URL, "?t=" part included.
    EXPECT_EQ(std::string(e.what()).rfind("HTTP 302 " + a->url() + "manifest.tsv?t=", 0), 0u) << e.what();
  }
  // With a single mirror there is nothing to race, so the three requests are the three failover
  // passes over the same address.
  EXPECT_EQ(a->count("/manifest.tsv"), 3);
  EXPECT_EQ(a->count("/elsewhere"), 0);
}

TEST_F(KhoSync, CleanupRepairAndTheWipe) {
  MirrorTree tree = MirrorTree::generate(5, 1000);
  auto m = serve(0, tree);
  KhoTaiVe store(storeRoot(), m->url());
  Progress p;
  store.syncStore(p);

  // a stray temporary file and an old file go (one counted); a file whose length changed comes again, and so
  // does an empty one that is gone
  ASSERT_TRUE(tree.files[0].bytes.empty());
  std::ofstream(tep() / "x.tam") << "half";
  std::ofstream(tep() / "old.bin") << "gone";
  // The list keeps the old length, so the three bytes left on disk no longer agree with it and the
  // file counts as missing.
  fs::resize_file(tep() / tree.files[2].name, 3);
  fs::remove(tep() / tree.files[0].name);
  m->clearLog();
  SyncResult r = store.syncStore(p);
  EXPECT_EQ(r.deletedFiles, 1);
  EXPECT_EQ(r.downloadedFiles, 2);
  EXPECT_FALSE(fs::exists(tep() / "x.tam"));
  EXPECT_FALSE(fs::exists(tep() / "old.bin"));
  // The two requests are the shortened and the deleted file. The three intact ones are not asked
  // for again.
  EXPECT_EQ(m->count("/resources/"), 2);
  expectInstalled(store, tree);

  // an unparsable list: everything is fetched again
  std::ofstream(storeRoot() / "da-cai.tsv", std::ios::trunc) << "a\tbad\th\n";
  m->clearLog();
  EXPECT_EQ(store.syncStore(p).downloadedFiles, 5);

  // the wipe marker: the store is gone, and the next sync fetches everything
  std::ofstream(KhoTaiVe::wipeMarkerFile(storeRoot())) << "";
  // The marker is applied by an explicit call before the sync. The folder is then gone completely,
  // and syncStore has to create it again.
  KhoTaiVe next(storeRoot(), m->url());
  EXPECT_TRUE(next.applyWipeMarker());
  EXPECT_FALSE(fs::exists(storeRoot()));
  r = next.syncStore(p);
  EXPECT_EQ(r.downloadedFiles, 5);
  expectInstalled(next, tree);
}

TEST_F(KhoSync, AFailingWorkerStopsNewDownloadsAndTheListKeepsOnlyWhatItSawWhole) {
  MirrorTree tree = MirrorTree::generate(30, 20000);
  // A 31st file that both versions share. It is last, so the loops below leave it out by stopping
  // one short of the end.
  tree.files.push_back({"same.bin", {1, 2, 3}});
  auto m = serve(0, tree);
  KhoTaiVe store(storeRoot(), m->url());
  Progress p;
  store.syncStore(p);

  // the next version keeps every length, so only the bytes tell the versions apart
  MirrorTree next = tree;
  next.version = "2";
  // XOR with a non-zero constant changes each byte and keeps the length. The empty first file has
  // nothing to change, so 29 of the 31 files differ between the versions.
  for (size_t i = 0; i + 1 < next.files.size(); ++i)
    for (auto& byte : next.files[i].bytes) byte = static_cast<uint8_t>(byte ^ 0x5A);
  m = serve(0, next);
  // The rule for f1.bin stands before the wildcard, which would match it too. The delay keeps
  // other downloads running while the 404 arrives, so there is still work left to stop.
  m->setRules(R"([{"path": "/resources/f1.bin", "status": 404}, {"path": "/resources/*", "delay_ms": 30}])");
  KhoTaiVe again(storeRoot(), m->url());
  try {
    again.syncStore(p);
    ADD_FAILURE();
  } catch (const IoError& e) {
    // syncStore passes on the worker's own error, so the message names the exact file that failed.
    EXPECT_EQ(std::string(e.what()), "HTTP 404 " + m->url() + "resources/f1.bin?v=" +
                                         test::sha256Of(next.files[1].bytes).substr(0, 12));
  }
  // 29 files had to be fetched, so a smaller count proves that some were never requested.
  EXPECT_LT(m->count("/resources/"), 29);  // the others finished their files and started no new one
  // the list no longer vouches for a file the sync set out to replace: only the unchanged ones stay on it
  std::optional<std::string> version;
  std::vector<ManifestEntry> listed = KhoTaiVe::parseManifest(test::readText(storeRoot() / "da-cai.tsv"), &version);
  // The version stays at the old one, because the sync to version 2 did not complete.
  EXPECT_EQ(version, "1");
  std::vector<std::string> names;
  for (const ManifestEntry& e : listed) names.push_back(e.name);
  // The empty file and same.bin have the same length and hash in both versions. The other 29
  // entries left the list, including those whose files had not been touched yet.
  EXPECT_EQ(names, (std::vector<std::string>{tree.files[0].name, "same.bin"}));
  EXPECT_EQ(again.installedCount(), 2);
  EXPECT_EQ(again.readResource("same.bin"), tree.files.back().bytes);
  // Counts files on disk that already hold the new bytes. They were written but are not listed, so
  // they are not served.
  int replaced = 0;
  for (size_t i = 1; i + 1 < tree.files.size(); ++i)
    replaced += test::readText(tep() / tree.files[i].name) ==
                std::string(next.files[i].bytes.begin(), next.files[i].bytes.end());
  // At least one replaced file is needed, or the rollback below would not test mixed content.
  EXPECT_GT(replaced, 0);

  // the mirror rolls back: what the failed sync replaced comes again, the rest stays
  m = serve(0, tree);
  KhoTaiVe back(storeRoot(), m->url());
  SyncResult r = back.syncStore(p);
  EXPECT_EQ(r.keptFiles, 2);
  // Old and new files have equal lengths, so a length check alone would keep the wrong bytes. The
  // 29 missing list entries force the new download, and 2 + 29 gives the full 31.
  EXPECT_EQ(r.downloadedFiles, 29);
  expectInstalled(back, tree);
}

TEST_F(KhoSync, NamesUpToTheLengthLimitAreStoredAndLongerOnesRefusedWhenTheListIsRead) {
  MirrorTree tree = MirrorTree::generate(3, 1000);
  // The lengths surround the point where a four-character suffix such as ".tam" would no longer
  // fit in 255: 251 + 4 = 255, 252 + 4 = 256. Each file holds its own name length as its one byte,
  // so mixed-up files would show.
  for (size_t length : {251, 252, 255})
    tree.files.push_back({std::string(length - 4, 'd') + ".bin", {static_cast<uint8_t>(length)}});
  fs::path root = dir_.path() / "mirror0";
  tree.write(root);
  // a name no file system here can hold is only in the manifest
  std::ofstream(root / "manifest.tsv", std::ios::app)
      << "data/" << std::string(256, 'e') << "\t1\t" << test::sha256Of({1}) << "\n";
  // The peer is created directly because serve() would write the tree again and lose the added
  // manifest line.
  MirrorPeer m(root);
  test::CapturedLog log(platform::Log::out());
  KhoTaiVe store(storeRoot(), m.url());
  Progress p;
  SyncResult r = store.syncStore(p);
  // Three generated files and three long names. The refused line counts neither as part of the
  // total nor as a failure.
  EXPECT_EQ(r.totalFiles, 6);
  EXPECT_EQ(r.downloadedFiles, 6);
  EXPECT_TRUE(log.hasLine("[kho] ten tep khong luu duoc, bo qua: " + std::string(256, 'e')));
  for (const auto& f : tree.files) EXPECT_EQ(store.readResource(f.name), f.bytes) << f.name.size();
  // and the next start finds them installed
  KhoTaiVe next(storeRoot(), m.url());
  // Keeping all six shows that the long names also survive being written to the list and read
  // back.
  EXPECT_EQ(next.syncStore(p).keptFiles, 6);
}

TEST_F(KhoSync, AnOversizedBodyFailsBeforeItIsRead) {
  MirrorTree tree = MirrorTree::generate(3, 1000);
  // A fixed length makes the size field predictable: the manifest will say 495 while the mirror
  // sends 500.
  tree.files[2].bytes.resize(500);
  fs::path root = dir_.path() / "mirror0";
  tree.write(root);
  std::string manifest = tree.manifest();
  // the manifest says 5 bytes shorter than the file the mirror sends
  std::string entry = "\t" + std::to_string(tree.files[2].bytes.size()) + "\t";
  manifest.replace(manifest.find(entry), entry.size(), "\t" + std::to_string(tree.files[2].bytes.size() - 5) + "\t");
  std::ofstream(root / "manifest.tsv", std::ios::trunc) << manifest;
  MirrorPeer m(root);
  KhoTaiVe store(storeRoot(), m.url());
  Progress p;
  try {
    store.syncStore(p);
    ADD_FAILURE();
  } catch (const IoError& e) {
    // The error is about size, not about a wrong hash, so the manifest's length acts as the limit
    // for the download.
    EXPECT_EQ(std::string(e.what()).rfind("qua lon: " + m.url() + "resources/", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace qxn::net
