#pragma once
// Files fetched from the game server: the request (2381), the chunks (2382) put back together, the version report
// (188) and the server's version list (189), and the forced update of client resources that a changed one starts.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/net_message.h"
#include "res/blob_database.h"

namespace qxn::res {

// The bytes of one file arriving in chunks. A name keeps the byte ranges it received with their bytes, so repeated or
// overlapping chunks add only their new bytes, a file completes only when every byte of [0, total) arrived, and
// memory follows the bytes received rather than the total a chunk announces.
class ChunkAssembly {
 public:
  using Bytes = std::vector<uint8_t>;
  // Larger files are refused.
  static constexpr int32_t kMaxTotal = 64 * 1024 * 1024;
  // Files open at once; the oldest is dropped (and logged) to admit another.
  static constexpr size_t kMaxOpen = 8;

  // Adds a chunk; the whole file once it is complete (the name then leaves the assembly). std::out_of_range, with
  // the assembly unchanged, for an offset or length outside [0, total) or a total above the cap. A chunk with
  // another total or version than the name's open file starts that file again.
  std::optional<Bytes> add(const std::string& name, int32_t version, int32_t total, int32_t offset,
                           std::span<const uint8_t> data);
  bool isOpen(const std::string& name) const;
  // Distinct bytes received so far for the name's open file (0 when none).
  int64_t receivedOf(const std::string& name) const;
  size_t openCount() const;

 private:
  struct Open {
    int32_t version = 0;
    int32_t total = 0;
    std::map<int64_t, Bytes> pieces;  // start -> the bytes from there, disjoint and not touching
    int64_t received = 0;
    uint64_t order = 0;
  };
  static void addPiece(Open& f, int64_t start, std::span<const uint8_t> data);

  mutable std::mutex mutex_;
  std::map<std::string, Open> open_;
  uint64_t nextOrder_ = 0;
};

// The manager's version tables: the client resources with their versions and the packages the bundle carries.
struct VersionTables {
  std::mutex mutex;
  std::map<std::string, int32_t> clientTable;
  std::map<std::string, int32_t> packageTable;
  int32_t tableVersion = 0;
  // A new client table (table version + table) waiting to be written.
  std::optional<std::vector<uint8_t>> pendingClientTable;
};

// What the transfer needs of the resource manager and the loader.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // Queues the write of a received file (the loader's database job); reads of the name answer it until written.
  virtual void queueStore(BlobDatabase& db, const std::string& name, std::vector<uint8_t> bytes,
                          int32_t version) = 0;
  virtual void deliver(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) = 0;
  // Tells the loaded scripts ("game_icon", then "game_init_once") that the file arrived.
  virtual void notifyScripts(const std::string& name) = 0;
  virtual void saveDatabaseInfo(bool commit) = 0;
  virtual int32_t screenWidth() = 0;
  virtual void send(std::shared_ptr<net::NetMessage> m) = 0;
};

class ResourceTransfer {
 public:
  static constexpr int16_t kFileRequest = 2381;
  static constexpr int16_t kFileChunk = 2382;
  static constexpr int16_t kVersionReport = 188;
  static constexpr int16_t kVersionList = 189;
  static constexpr int16_t kReportRequest = 190;

  ResourceTransfer(TransferHost& host, VersionTables& tables, BlobDatabase& clientDb, BlobDatabase& dataDb,
                   std::string uiModel, std::string clientVersion, std::string deviceModel);

  void requestFile(const std::string& name);
  // Message 2382; a bad chunk is an error to the caller, with the name's assembly unchanged.
  void onFileChunk(net::NetMessage& m);
  void receiveChunk(const std::string& name, int32_t version, std::span<const uint8_t> data, int32_t total,
                    int32_t offset);
  void receiveFile(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes);
  void sendVersionReport(bool withData);
  // The report's message without sending it.
  std::shared_ptr<net::NetMessage> buildVersionReport(bool withData);
  void onVersionList(net::NetMessage& m);
  void compactClientDatabase();

  int32_t updateState() const { return forcedUpdateState_.load(); }
  std::vector<std::string> pendingUpdates() const;
  void resetUpdateState(net::NetMessage& m);
  int32_t downloadedBytes() const { return downloadedByteCount_.load(); }
  void resetDownloadedBytes() { downloadedByteCount_ = 0; }
  int32_t packageSize() const { return packageSize_.load(); }
  std::vector<std::string> changedNames() const;
  void clearChangedNames();
  bool isClientResource(const std::string& name);
  const ChunkAssembly& assembly() const { return assembly_; }

 private:
  TransferHost& host_;
  VersionTables& tables_;
  BlobDatabase& clientDb_;
  BlobDatabase& dataDb_;
  const std::string uiModel_;
  const std::string clientVersion_;
  const std::string deviceModel_;

  ChunkAssembly assembly_;
  std::atomic<int32_t> downloadedByteCount_{0};
  std::atomic<int32_t> packageSize_{0};
  std::atomic<int32_t> forcedUpdateState_{0};
  mutable std::mutex forcedMutex_;
  std::vector<std::string> forcedUpdates_;
  std::vector<std::string> changedNames_;
};

}  // namespace qxn::res
