#pragma once
// The parts of a sync: tasks that download a file or a pack, the verifiers that check what arrived, the sink that
// writes and counts it, and the workers that run the tasks.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/kho_tai_ve.h"

namespace qxn::net {

// The bytes decoded as UTF-8 and encoded again; what is malformed becomes U+FFFD.
std::string validUtf8(std::span<const uint8_t> bytes);
// Creates or truncates the file (never through a link) and writes the bytes; with toDevice they are flushed to
// the disk before the close. On failure the file is removed and IoError thrown.
void writeNewFile(const std::filesystem::path& p, std::span<const uint8_t> bytes, bool toDevice);

class DownloadTask {
 public:
  virtual ~DownloadTask() = default;
  virtual void run() = 0;
};

// Takes one verified file.
class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual void accept(const ManifestEntry& entry, std::span<const uint8_t> bytes) = 0;
};

// Accepts a body whose length and SHA-256 are the entry's.
class FileVerifier : public BodyVerifier {
 public:
  explicit FileVerifier(ManifestEntry entry) : entry_(std::move(entry)) {}
  void verify(std::span<const uint8_t> body, const std::string& mirror) override;

 private:
  ManifestEntry entry_;
};

// Accepts a body that "manifest.tsv" may hold.
class ManifestVerifier : public BodyVerifier {
 public:
  void verify(std::span<const uint8_t> body, const std::string& mirror) override {
    KhoTaiVe::checkManifestBody(body, mirror);
  }
};

// Writes each file, counts it and reports the counts, one report at a time.
class ProgressCollector : public FileSink {
 public:
  ProgressCollector(KhoTaiVe& store, SyncProgressListener* listener, int64_t totalBytes, int32_t totalFiles)
      : store_(store), listener_(listener), totalBytes_(totalBytes), totalFiles_(totalFiles) {}
  void accept(const ManifestEntry& entry, std::span<const uint8_t> bytes) override;

 private:
  KhoTaiVe& store_;
  SyncProgressListener* listener_;
  int64_t totalBytes_;
  int32_t totalFiles_;
  std::mutex mutex_;
  int64_t doneBytes_ = 0;
  int32_t doneFiles_ = 0;
};

class LooseFileTask : public DownloadTask {
 public:
  LooseFileTask(KhoTaiVe& store, FileSink& sink, ManifestEntry entry)
      : store_(store), sink_(sink), entry_(std::move(entry)) {}
  void run() override;

 private:
  KhoTaiVe& store_;
  FileSink& sink_;
  ManifestEntry entry_;
};

struct PackedFile {
  ManifestEntry entry;
  PackMember location;
};

// Cuts the members out of a pack body and verifies each; on success the body is kept for the task.
class PackSplitter : public BodyVerifier {
 public:
  PackSplitter(std::string packName, const std::vector<PackedFile>& members)
      : packName_(std::move(packName)), members_(members) {}
  void verify(std::span<const uint8_t> body, const std::string& mirror) override;
  // The members' bytes, in order, out of the accepted body.
  std::vector<std::span<const uint8_t>> slices(std::span<const uint8_t> body) const;

 private:
  std::string packName_;
  const std::vector<PackedFile>& members_;
};

class PackTask : public DownloadTask {
 public:
  PackTask(KhoTaiVe& store, std::string packName, std::vector<PackedFile> members, FileSink& sink)
      : store_(store), packName_(std::move(packName)), members_(std::move(members)), sink_(sink) {}
  void run() override;
  // How far into the pack its members reach: what is read of it.
  int64_t furthestEnd() const;

 private:
  KhoTaiVe& store_;
  std::string packName_;
  std::vector<PackedFile> members_;
  FileSink& sink_;
};

// The state the workers of one parallel step share.
struct WorkQueue {
  std::mutex mutex;
  size_t next = 0;
  std::optional<std::string> firstError;
};

class DownloadWorker {
 public:
  DownloadWorker(std::shared_ptr<WorkQueue> queue, const std::vector<std::shared_ptr<DownloadTask>>& tasks)
      : queue_(std::move(queue)), tasks_(tasks) {}
  void run();

 private:
  std::shared_ptr<WorkQueue> queue_;
  const std::vector<std::shared_ptr<DownloadTask>>& tasks_;
};

}  // namespace qxn::net
