// A child process syncing from a slow mirror is killed at random moments, many times. After each kill the files
// the list vouches for are whole, and in the end a sync completes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  ASSERT_FALSE(listed.empty()) << round;
  for (const ManifestEntry& e : listed) {
    fs::path p = root / "tep" / e.name;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || static_cast<int64_t>(fs::file_size(p, ec)) != e.size) continue;
    std::string data = test::readText(p);
    EXPECT_EQ(platform::sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()), e.sha256)
        << e.name << " after round " << round;
  }
}

TEST(KhoCrash, KilledSyncsNeverLeaveAFileThatPassesForComplete) {
  test::TempDir dir;
  fs::path mirrorRoot = dir.path() / "mirror", root = dir.path() / "local" / "kho";
  test::MirrorTree a = test::MirrorTree::generate(80, 30000, 5);
  a.packSize = 20;
  a.write(mirrorRoot);
  test::MirrorPeer peer(mirrorRoot);
  ASSERT_GT(peer.port(), 0) << peer.output();
  {
    KhoTaiVe store(root, peer.url());
    Quiet q;
    store.syncStore(q);
  }

  // the next version changes every file and its length; the mirror now sends slowly
  test::MirrorTree b = a;
  b.version = "2";
  for (auto& f : b.files) {
    for (auto& byte : f.bytes) byte = static_cast<uint8_t>(byte ^ 0x5A);
    f.bytes.push_back(7);
  }
  fs::remove_all(mirrorRoot);
  b.write(mirrorRoot);
  peer.setRules(R"([{"path": "/resources/*", "rate": 150000}])");

  std::mt19937 rng(11);
  int cutShort = 0;  // rounds killed before their sync ended
  platform::Log::out().flush();
  platform::Log::err().flush();
  for (int round = 0; round < 12; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        KhoTaiVe store(root, peer.url());
        Quiet q;
        store.syncStore(q);
      } catch (...) {
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    expectListIntact(root, round);
    if (test::readText(root / "da-cai.tsv") == a.manifest()) ++cutShort;
  }
  EXPECT_GT(cutShort, 3);

  peer.setRules("[]");
  KhoTaiVe store(root, peer.url());
  Quiet q;
  SyncResult r = store.syncStore(q);
  EXPECT_EQ(r.manifestVersion, "2");
  EXPECT_EQ(test::readText(root / "da-cai.tsv"), b.manifest());
  for (const auto& f : b.files) EXPECT_EQ(store.readResource(f.name), f.bytes) << f.name;
}

}  // namespace
}  // namespace qxn::net
