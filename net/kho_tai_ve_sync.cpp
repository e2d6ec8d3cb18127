// The synchronisation: what is missing, the loose and the pack downloads, the workers, the cleanup and the list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "net/kho_tai_ve.h"
#include "net/kho_tai_ve_tasks.h"
#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/errors.h"
#include "platform/threads.h"

namespace qxn::net {
namespace {

namespace fs = std::filesystem;

int64_t nowMillis() { return platform::Clock::get().wallMillis(); }

// The length of a regular file in "tep", -1 for anything else (a missing file too: an empty one is not missing).
int64_t lengthOnDisk(const fs::path& dir, const std::string& name) {
  struct stat st{};
  fs::path p = dir / name;
  // lstat does not follow links, so a symbolic link gives -1 and syncStore treats the file as
  // missing.
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// The results of the create calls are not decisive, since the directories usually exist already;
// the closing lstat settles whether "tep" is a real directory. A link or file in its place is
// unlinked, which leaves a link's target untouched.
void prepareDirectories(const fs::path& root, const fs::path& files) {
  std::error_code ec;
  fs::create_directories(root, ec);
  // "tep" must be a folder of its own, not a link to somewhere else
  struct stat st{};
  if (::lstat(files.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(files.c_str());
  fs::create_directory(files, ec);
  if (::lstat(files.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw IoError("khong tao duoc thu muc " + files.string() + (ec ? ": " + ec.message() : ""));
}

// Everything written since the start reaches the disk before the list vouches for it.
void syncToDisk(const fs::path& files) {
  int fd = ::open(files.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError("khong mo duoc " + files.string() + ": " + std::strerror(errno));
  // Flushes the whole file system that holds "tep", so one call covers the files of all workers
  // and their renames.
  int rc = ::syncfs(fd);
  // Saved at once, because close() may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) throw IoError(std::string("khong ghi xuong dia duoc: ") + std::strerror(err));
}

}  // namespace

// ---------------------------------------------------------------- verifiers, sink, tasks

void FileVerifier::verify(std::span<const uint8_t> body, const std::string& mirror) {
  // The length is compared first, so a body of the wrong size is rejected without being hashed.
  if (body.size() != static_cast<uint64_t>(entry_.size) ||
      platform::sha256Hex(body.data(), body.size()) != entry_.sha256)
    throw IoError("sai sha/co: " + entry_.name + " (" + std::to_string(body.size()) + "/" +
                  std::to_string(entry_.size) + ") tu " + mirror);
}

void ProgressCollector::accept(const ManifestEntry& entry, std::span<const uint8_t> bytes) {
  // Written outside the lock so that workers can write different files in parallel. If it throws,
  // the file is not counted.
  store_.writeFile(entry, bytes);
  std::lock_guard lock(mutex_);
  doneBytes_ += entry.size;
  doneFiles_ += 1;
  // Called with the lock held, which keeps the calls single and the counters growing. A slow
  // listener therefore holds up the other workers, and it must not call accept() itself.
  if (listener_) listener_->progress(doneBytes_, totalBytes_, doneFiles_, totalFiles_);
}

void LooseFileTask::run() {
  // Guards the 12 characters taken for the query below. They change with the content, so a new
  // version of a file gets a new URL and is not answered from a cached old one.
  if (entry_.sha256.size() < 12) throw IoError("sha qua ngan: " + entry_.name);
  std::string path = "resources/" + KhoTaiVe::urlEncode(entry_.name) + "?v=" + entry_.sha256.substr(0, 12);
  FileVerifier verifier(entry_);
  // The limit is the listed size: a longer body fails while being read, a shorter one in the
  // verifier, and both lead to the next mirror.
  std::vector<uint8_t> body =
      store_.failoverDownload(path, 0, &verifier, BodyLimit{static_cast<size_t>(entry_.size), false});
  sink_.accept(entry_, body);
}

// One bad member rejects the whole pack for this mirror. As this runs inside the failover, no
// member is written until all of them have passed.
void PackSplitter::verify(std::span<const uint8_t> body, const std::string& mirror) {
  for (const PackedFile& m : members_) {
    // For example, in a body of 100 bytes a member at offset 90 with length 20 is rejected,
    // because 20 exceeds the 10 bytes left.
    const int64_t offset = m.location.offset, length = m.location.length;
    // no sum that could overflow: each bound is checked against what is left
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > body.size() ||
        static_cast<uint64_t>(length) > body.size() - static_cast<uint64_t>(offset))
      throw IoError("goi ngan: " + packName_ + " / " + m.entry.name + " tu " + mirror);
    FileVerifier(m.entry).verify(body.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)), mirror);
  }
}

// Call only with a body that verify() accepted, since the bounds are not checked again here. The
// spans point into `body` and follow the order of `members_`.
std::vector<std::span<const uint8_t>> PackSplitter::slices(std::span<const uint8_t> body) const {
  std::vector<std::span<const uint8_t>> out;
  for (const PackedFile& m : members_)
    out.push_back(body.subspan(static_cast<size_t>(m.location.offset), static_cast<size_t>(m.location.length)));
  return out;
}

int64_t PackTask::furthestEnd() const {
  int64_t end = 0;
  for (const PackedFile& m : members_) end = std::max(end, m.location.offset + m.location.length);
  return end;
}

void PackTask::run() {
  PackSplitter splitter(packName_, members_);
  std::string path = "resources/packs/" + KhoTaiVe::urlEncode(packName_);
  // `cut` is on because the pack may go on past the last member needed: if the wanted members end
  // at byte 350 of a 1000-byte pack, 350 bytes are kept.
  std::vector<uint8_t> body =
      store_.failoverDownload(path, 0, &splitter, BodyLimit{static_cast<size_t>(furthestEnd()), true});
  std::vector<std::span<const uint8_t>> slices = splitter.slices(body);
  // `body` has to stay alive through this loop, as the slices are views of it.
  for (size_t i = 0; i < members_.size(); ++i) sink_.accept(members_[i].entry, slices[i]);
}

void DownloadWorker::run() {
  for (;;) {
    std::shared_ptr<DownloadTask> task;
    {
      std::lock_guard lock(queue_->mutex);
      // After a failure no worker takes another task, but tasks already running are finished.
      if (queue_->firstError || queue_->next >= tasks_.size()) return;
      // Taken under the lock, so no two workers get the same task.
      task = tasks_[queue_->next++];
    }
    try {
      task->run();
    } catch (...) {
      std::string text = errorText(std::current_exception());
      std::lock_guard lock(queue_->mutex);
      // Later errors are dropped. Only the text is kept, so runParallel reports whatever was
      // thrown as an IoError.
      if (!queue_->firstError) queue_->firstError = text;
      return;
    }
  }
}

void KhoTaiVe::runParallel(const std::vector<std::shared_ptr<DownloadTask>>& tasks) {
  const size_t n = std::min(static_cast<size_t>(WORKER_COUNT), tasks.size());
  if (n == 0) return;
  auto queue = std::make_shared<WorkQueue>();
  std::vector<std::thread> threads;
  try {
    // `tasks` is captured by reference; that holds because the threads are joined before this
    // function returns.
    for (size_t i = 0; i < n; ++i)
      threads.push_back(platform::startThread("kho-tai-" + std::to_string(i),
                                              [queue, &tasks] { DownloadWorker(queue, tasks).run(); }));
  } catch (...) {
    // If a thread cannot start, the error stops the workers already running. They must still be
    // joined, as destroying a joinable std::thread ends the process.
    std::string text = errorText(std::current_exception());
    std::lock_guard lock(queue->mutex);
    if (!queue->firstError) queue->firstError = text;
  }
  for (std::thread& t : threads) t.join();
  // Read without the lock, since every worker has been joined.
  if (queue->firstError) throw IoError(*queue->firstError);
}

// ---------------------------------------------------------------- the sync

namespace {

void downloadLoose(KhoTaiVe& store, const std::vector<ManifestEntry>& entries, FileSink& sink) {
  std::vector<std::shared_ptr<DownloadTask>> tasks;
  for (const ManifestEntry& e : entries) tasks.push_back(std::make_shared<LooseFileTask>(store, sink, e));
  KhoTaiVe::runParallel(tasks);
}

void downloadPacks(KhoTaiVe& store, const std::vector<ManifestEntry>& missing, const PackIndex& index,
                   FileSink& sink) {
  std::map<int64_t, std::vector<PackedFile>> byPack;
  std::vector<ManifestEntry> loose;
  for (const ManifestEntry& e : missing) {
    auto m = index.members.find(e.name);
    // A pack is used only where its index agrees with the manifest on hash and length. The range
    // test protects the cast: pack 4294967297 would otherwise turn into pack 1.
    bool packed = m != index.members.end() && m->second.sha256 == e.sha256 && m->second.length == e.size &&
                  m->second.pack >= INT32_MIN && m->second.pack <= INT32_MAX &&
                  index.packs.count(static_cast<int32_t>(m->second.pack));
    if (packed) byPack[m->second.pack].push_back({e, m->second});
    else loose.push_back(e);
  }
  std::vector<std::shared_ptr<DownloadTask>> tasks;
  for (auto& [number, members] : byPack)
    tasks.push_back(std::make_shared<PackTask>(store, index.packs.at(static_cast<int32_t>(number)),
                                               std::move(members), sink));
  // Members are grouped so that each pack is one task. The loose files follow only when all packs
  // succeeded, as a failure throws here.
  KhoTaiVe::runParallel(tasks);
  if (!loose.empty()) downloadLoose(store, loose, sink);
}

}  // namespace

SyncResult KhoTaiVe::syncStore(SyncProgressListener& listener) {
  prepareDirectories(storeRoot_, filesDir_);
  loadInstalled();
  // This snapshot stays valid and unchanged when a new list is published later in the sync.
  const std::shared_ptr<const Installed> old = installed_.load(std::memory_order_acquire);

  std::vector<uint8_t> body = fetchManifest();
  const std::string text = validUtf8(body);
  // Frees the manifest's bytes before the downloads, which hold whole bodies in memory.
  body = {};
  std::vector<ManifestEntry> entries;
  std::optional<std::string> version;
  try {
    entries = parseManifest(text, &version);
  } catch (const std::exception& e) {
    throw IoError(std::string("manifest hong: ") + e.what());
  }
  if (entries.empty()) throw IoError("manifest rong");

  std::map<std::string, ManifestEntry> next;
  for (const ManifestEntry& e : entries) next[e.name] = e;

  // A name listed twice is fetched once, as its last line says: two writers of one name would mix their bytes.
  std::vector<ManifestEntry> missing;
  std::set<std::string> judged;
  int64_t totalBytes = 0;
  for (const ManifestEntry& e : entries) {
    // With lines A(h1), B, A(h2), the first A differs from the last one and is skipped. If both A
    // lines are equal, the first is judged and `judged` stops the second.
    if (!(next.at(e.name) == e) || !judged.insert(e.name).second) continue;
    auto have = old->entries.find(e.name);
    // Only the listed hash and the length on disk are compared; the content is not hashed again
    // here.
    bool isMissing = have == old->entries.end() || have->second.sha256 != e.sha256 ||
                     lengthOnDisk(filesDir_, e.name) != e.size;
    if (isMissing) {
      missing.push_back(e);
      totalBytes += e.size;
    }
  }
  const auto missingCount = static_cast<int32_t>(missing.size());

  SyncResult result;
  result.totalFiles = static_cast<int32_t>(entries.size());
  result.keptFiles = result.totalFiles - missingCount;
  result.manifestVersion = version;
  result.mirror = currentMirror();
  listener.progress(0, totalBytes, 0, missingCount);

  if (!missing.empty()) {
    // the old list must not vouch for a file this sync may leave half replaced
    unlistBeforeReplacing(missing);
    std::optional<PackIndex> packs;
    // 64 missing files are still fetched one by one, 65 try the packs.
    if (missingCount > PACK_THRESHOLD) {
      // The pack index is only a shortcut: if it cannot be fetched or parsed, `packs` stays empty
      // and the files are downloaded loose.
      try {
        std::vector<uint8_t> index =
            fetch("pack.tsv?t=" + std::to_string(nowMillis()), BodyLimit{static_cast<size_t>(MAX_LIST_BYTES), false});
        packs = parsePackIndex(validUtf8(index));
      } catch (const IoError&) {
      } catch (const FormatError&) {
      }
    }
    // One collector serves both the pack and the loose phase, so progress continues across them.
    ProgressCollector sink(*this, &listener, totalBytes, missingCount);
    if (packs) {
      result.packMode = true;
      downloadPacks(*this, missing, *packs, sink);
    } else {
      downloadLoose(*this, missing, sink);
    }
  }
  // Reached only when every download succeeded, since a failure throws; so what was missing is
  // what was downloaded.
  result.downloadedFiles = missingCount;
  result.downloadedBytes = totalBytes;

  result.deletedFiles = cleanUp(next);
  syncToDisk(filesDir_);
  // The manifest text is stored as received, because the installed list has the same format. A
  // failure before this step leaves the replaced names unlisted, and the next sync fetches them
  // again.
  writeInstalledList(text);
  // Comes last because it moves `next` away, and so that readers see the new list only after it
  // has been written.
  publish(std::move(next), std::move(version));
  return result;
}

}  // namespace qxn::net
