// Stand-in for the download store until it is built: its set-up and the calls the host makes; it has no files.
// The start-up calls are virtual so that tests can give the host a store that fails, succeeds or reports progress.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/resource_source.h"

namespace qxn::net {

class SyncProgressListener {
 public:
  virtual ~SyncProgressListener() = default;
  virtual void progress(int64_t doneBytes, int64_t totalBytes, int32_t doneFiles, int32_t totalFiles) = 0;
};

struct SyncResult {
  int32_t total = 0, downloaded = 0, kept = 0, deleted = 0;
  int64_t bytes = 0;
  bool packMode = false;
  std::string version, mirror;
  std::string text() const;
};

class KhoTaiVe : public core::ResourceSource {
 public:
  ~KhoTaiVe() override = default;

  // The user agent of every mirror request; set once by the launcher.
  static inline std::string tenClient = "QXN-Android";

  // Only sets up: the files live in root / "tep"; the mirrors are the comma-separated entries, trimmed, empty ones
  // dropped, each ending in "/".
  KhoTaiVe(std::filesystem::path root, const std::string& mirrorList);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& filesDir() const { return filesDir_; }
  const std::vector<std::string>& mirrors() const { return mirrors_; }

  virtual bool applyWipeMarker();
  // Without a mirror the data cannot be brought up to date: throws StateError. Otherwise reports once that
  // nothing is missing.
  virtual SyncResult syncStore(SyncProgressListener& listener);
  virtual int32_t installedCount() const;
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override;

 private:
  std::filesystem::path root_, filesDir_;
  std::vector<std::string> mirrors_;
};

}  // namespace qxn::net
