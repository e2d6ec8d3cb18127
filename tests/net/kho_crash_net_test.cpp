// A child process syncing from a slow mirror is killed at random moments, many times, while the version it is sent
// to changes: updates that keep every length, rollbacks, names at the length limit. After each kill the files the
// list vouches for are whole, and a sync that is let finish (a rollback among them) serves every file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "net/kho_tai_ve.h"
#include "platform/digest.h"
#include "platform/log.h"
#include "support/mirror_peer.h"
#include "support/mirror_tree.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qxn::net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Quiet : SyncProgressListener {
  void progress(int64_t, int64_t, int32_t, int32_t) override {}
};

// Every listed file whose length is the listed one has the listed hash; the list itself is whole.
void expectListIntact(const fs::path& root, int round) {
  std::string text = test::readText(root / "da-cai.tsv");
  ASSERT_FALSE(text.empty()) << round;
  std::vector<ManifestEntry> listed = KhoTaiVe::parseManifest(text);
  for (const ManifestEntry& e : listed) {
    fs::path p = root / "tep" / e.name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || static_cast<int64_t>(fs::file_size(p, ec)) != e.size) continue;
    std::string data = test::readText(p);
    EXPECT_EQ(platform::sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), e.sha256)
        << e.name << " after round " << round;
  }
}

test::MirrorTree changed(const test::MirrorTree& from, const std::string& version, uint8_t mask, bool grow) {
  test::MirrorTree t = from;
  t.version = version;
  for (auto& f : t.files) {
    for (auto& byte : f.bytes) byte = static_cast<uint8_t>(byte ^ mask);
    if (grow) f.bytes.push_back(7);
  }
  return t;
}

TEST(KhoCrash, KilledSyncsNeverLeaveAFileThatPassesForComplete) {
  test::TempDir dir;
  fs::path root = dir.path() / "local" / "kho";
  // a, then b with other bytes of the same lengths, then c with other lengths and two names at the limit
  test::MirrorTree a = test::MirrorTree::generate(80, 30000, 5);
  a.packSize = 20;
  test::MirrorTree b = changed(a, "2", 0x5A, false);
  test::MirrorTree c = changed(a, "3", 0xA5, true);
  c.files.push_back({std::string(248, 'k') + ".bin", {1, 2}});
  c.files.push_back({std::string(251, 'm') + ".bin", {3}});
  const std::vector<const test::MirrorTree*> trees = {&a, &b, &c};
  std::vector<std::unique_ptr<test::MirrorPeer>> peers;
  for (size_t i = 0; i < trees.size(); ++i) {
    fs::path served = dir.path() / ("mirror" + std::to_string(i));
    trees[i]->write(served);
    peers.push_back(std::make_unique<test::MirrorPeer>(served));
    ASSERT_GT(peers.back()->port(), 0) << peers.back()->output();
    peers.back()->setRules(R"([{"path": "/resources/*", "rate": 150000}])");
  }
  auto sync = [&](size_t tree) {
    KhoTaiVe store(root, peers[tree]->url());
    Quiet q;
    store.syncStore(q);
  };
  // Every sync runs in a child of its own: a child forked later would share this process's pooled HTTP
  // connections, and the reply to a killed child's request would be read by the next sync here.
  auto syncToTheEnd = [&](size_t tree) {
    platform::Log::out().flush();
    platform::Log::err().flush();
    pid_t pid = ::fork();
    if (pid == 0) {
      try {
        sync(tree);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "sync to %zu: %s\n", tree, e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  auto expectServed = [&](size_t tree) {
    KhoTaiVe store(root, peers[tree]->url());
    store.loadInstalled();
    EXPECT_EQ(store.installedVersion(), trees[tree]->version);
    for (const auto& f : trees[tree]->files) EXPECT_EQ(store.readResource(f.name), f.bytes) << f.name.size();
  };
  ASSERT_TRUE(syncToTheEnd(0));

  // each round kills a sync to the next version; some rounds then let a sync to the one before finish
  const std::vector<size_t> order = {1, 0, 1, 2, 0, 2, 1, 0, 2, 1, 0, 1};
  std::mt19937 rng(11);
  int cutShort = 0;  // rounds killed before their sync ended
  platform::Log::out().flush();
  platform::Log::err().flush();
  for (int round = 0; round < static_cast<int>(order.size()); ++round) {
    const size_t target = order[round];
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        sync(target);
      } catch (...) {
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    expectListIntact(root, round);
    if (test::readText(root / "da-cai.tsv") != trees[target]->manifest()) ++cutShort;
    if (round % 3 == 2) {
      const size_t back = order[round - 1];
      ASSERT_TRUE(syncToTheEnd(back)) << round;
      expectServed(back);
    }
  }
  EXPECT_GT(cutShort, 6);

  for (auto& peer : peers) peer->setRules("[]");
  for (size_t tree : {1, 0, 2, 0}) {
    ASSERT_TRUE(syncToTheEnd(tree)) << tree;
    EXPECT_EQ(test::readText(root / "da-cai.tsv"), trees[tree]->manifest());
    expectServed(tree);
  }
}

}  // namespace
}  // namespace qxn::net
