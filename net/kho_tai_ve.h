#pragma once
// The download store: the game's data files under root / "tep", the list of what is installed
// ("da-cai.tsv"), and the synchronisation that brings them up to the manifest the mirrors publish.
//
// A file counts as installed only while "da-cai.tsv" lists it and its length matches; what is served is also
// checked against its listed SHA-256. The list is rewritten at the end of a completed sync, after the data has
// reached the disk, so an interruption never leaves a file that passes for complete; before a sync replaces a
// listed file, the list is rewritten without it, so that it never vouches for bytes it did not see complete.
//
// The start-up calls are virtual so that tests can give the host a store that fails, succeeds or reports progress.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/resource_source.h"
#include "net/connection_streams.h"  // IoError: a failed request, a rejected body or a failed write

namespace qxn::platform {
class HttpClient;
}

namespace qxn::net {

class DownloadTask;

struct ManifestEntry {
  std::string name;    // bare file name
  int64_t size = 0;    // bytes
  std::string sha256;  // hex, lower case
  bool operator==(const ManifestEntry&) const = default;
};

// Where a file lies inside a pack.
struct PackMember {
  int64_t pack = 0, offset = 0, length = 0;
  std::string sha256;
};

struct PackIndex {
  std::map<int32_t, std::string> packs;        // pack number -> the pack's file name on the mirror
  std::map<std::string, PackMember> members;   // file name as written -> location
};

class SyncProgressListener {
 public:
  virtual ~SyncProgressListener() = default;
  // Totals are those of the missing files; called one at a time, with counters that only grow.
  virtual void progress(int64_t doneBytes, int64_t totalBytes, int32_t doneFiles, int32_t totalFiles) = 0;
};

struct SyncResult {
  int32_t totalFiles = 0, downloadedFiles = 0, keptFiles = 0, deletedFiles = 0;
  int64_t downloadedBytes = 0;
  bool packMode = false;
  std::optional<std::string> manifestVersion;
  std::string mirror;  // the preferred mirror right after the manifest came
  std::string text() const;
};

// How much of a body is read: at most `max` bytes; more fails, or with `cut` the rest is left unread.
struct BodyLimit {
  size_t max = 0;
  bool cut = false;
};

// Rejects a downloaded body (throws IoError); called inside the failover with the mirror it came from.
class BodyVerifier {
 public:
  virtual ~BodyVerifier() = default;
  virtual void verify(std::span<const uint8_t> body, const std::string& mirror) = 0;
};

class KhoTaiVe : public core::ResourceSource {
 public:
  // The user agent of every mirror request; set once by the launcher before any download.
  static inline std::string tenClient = "QXN-Android";

  static constexpr int32_t PACK_THRESHOLD = 64;
  static constexpr int TIMEOUT_MS = 20000;
  static constexpr int32_t WORKER_COUNT = 4;
  static constexpr int FAILOVER_PASSES = 3;
  static constexpr int RACE_STAGGER_MS = 1500;
  // Bodies are held whole in memory: a data file or a pack member is at most this long,
  static constexpr int64_t MAX_FILE_BYTES = 256LL << 20;
  // a pack is read at most this far,
  static constexpr int64_t MAX_PACK_BYTES = 512LL << 20;
  // and "manifest.tsv", "pack.tsv" and "da-cai.tsv" are at most this long.
  static constexpr int64_t MAX_LIST_BYTES = 16LL << 20;

  // root / "tep" holds the files; the mirrors are the comma-separated entries, trimmed, empty ones dropped, each
  // ending in "/"; with none, the whole text with a "/" is the one mirror.
  KhoTaiVe(std::filesystem::path root, const std::string& mirrorList);
  ~KhoTaiVe() override;

  const std::filesystem::path& root() const { return storeRoot_; }
  const std::filesystem::path& filesDir() const { return filesDir_; }
  const std::vector<std::string>& mirrors() const { return mirrors_; }

  // Deletes the store when the wipe marker beside it exists, then the marker; true when it wiped.
  virtual bool applyWipeMarker();
  // Fetches the manifest, downloads what is missing, removes what is no longer listed, records the manifest as
  // installed. Throws IoError (or another error) with the text the host logs.
  virtual SyncResult syncStore(SyncProgressListener& listener);
  virtual int32_t installedCount() const;
  // An installed file's bytes when its length and hash match its listing; else none. Any thread.
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override;
  std::optional<std::string> installedVersion() const;

  // Reads "da-cai.tsv"; a missing, unreadable or unparsable list counts as empty. Returns the entry count.
  int32_t loadInstalled();
  // Writes one verified file into "tep" through its temporary sibling (temporaryName).
  void writeFile(const ManifestEntry& entry, std::span<const uint8_t> bytes);
  // The temporary a file is written to before it is renamed into place: of a fixed length, so that every name the
  // store accepts can be written, and ending in ".tam", which no stored name does.
  static std::string temporaryName(const std::string& name);

  static std::filesystem::path wipeMarkerFile(const std::filesystem::path& root);
  // Deletes a directory and everything below it, children first, never following a symbolic link; failures are
  // ignored.
  static void deleteTree(const std::filesystem::path& path);
  // The manifest (and "da-cai.tsv") format; the version line's value goes to *version when given. A data line
  // whose name the store cannot keep is logged and skipped. Throws FormatError on a bad number.
  static std::vector<ManifestEntry> parseManifest(const std::string& text,
                                                  std::optional<std::string>* version = nullptr);
  static PackIndex parsePackIndex(const std::string& text);
  // The name's UTF-8 bytes percent-encoded as a form would, with a space as "%20".
  static std::string urlEncode(const std::string& name);
  // True for a bare name the store may keep: not empty, ".", "..", no "/" "\" NUL or control character, no
  // ".tam" ending, at most 255 bytes.
  static bool isStorableName(const std::string& name);

  // ---- mirror access
  std::shared_ptr<platform::HttpClient> openHttp(const std::string& url);
  std::vector<uint8_t> httpGet(const std::string& url, BodyLimit limit);
  static std::vector<uint8_t> readAll(platform::HttpClient& connection, BodyLimit limit);
  // Runs the tasks on up to WORKER_COUNT threads "kho-tai-0".. and joins them; the first failure is rethrown.
  static void runParallel(const std::vector<std::shared_ptr<DownloadTask>>& tasks);
  std::vector<int32_t> orderSnapshot() const;
  void promoteMirror(int32_t mirror);
  void demoteMirror(int32_t mirror, const std::string& error);
  std::string currentMirror() const;
  std::vector<uint8_t> failoverDownload(const std::string& path, int firstPass, BodyVerifier* verifier,
                                        BodyLimit limit);
  std::vector<uint8_t> fetch(const std::string& path, BodyLimit limit);
  std::vector<uint8_t> fetchManifest();
  static void checkManifestBody(std::span<const uint8_t> body, const std::string& mirror);

  struct RaceReport {
    int32_t mirror = 0;
    std::shared_ptr<platform::HttpClient> connection;  // with its 200 head read; none for a failure
    int64_t headerMillis = 0;
    std::string error;
  };
  struct Race;
  std::optional<RaceReport> raceManifest(const std::string& path);

 private:
  struct Installed {
    std::map<std::string, ManifestEntry> entries;
    std::optional<std::string> version;
  };
  friend class ManifestRacer;

  void publish(std::map<std::string, ManifestEntry> entries, std::optional<std::string> version);
  std::string mirrorUrl(int32_t mirror) const;
  int32_t cleanUp(const std::map<std::string, ManifestEntry>& keep);
  void writeInstalledList(const std::string& text);
  // Drops the names from the list on disk and in memory before their files are replaced.
  void unlistBeforeReplacing(const std::vector<ManifestEntry>& replaced);
  void startManifestRacer(int32_t mirror, const std::string& path, const std::shared_ptr<Race>& race,
                          std::vector<std::thread>& threads);

  std::filesystem::path storeRoot_, filesDir_;
  std::vector<std::string> mirrors_;
  std::atomic<std::shared_ptr<const Installed>> installed_;

  mutable std::mutex orderMutex_;
  std::vector<int32_t> mirrorOrder_;

  std::mutex badHashMutex_;  // names whose damaged copy was already logged
  std::set<std::string> badHashLogged_;
};

}  // namespace qxn::net
