#pragma once
// The one place that finds a resource's bytes (the client and data databases, the bundle, the resource source of
// last resort, else a request to the server) and hands a complete resource to the part of the game that uses it.
// Called from the game thread and the loader thread; the databases and tables serialise their own operations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ordered_map.h"
#include "res/blob_database.h"
#include "res/resource_transfer.h"

namespace qxn::net {
class NetMessage;
}

namespace qxn::res {

class ImageSet;

class ResourceManager : public TransferHost {
 public:
  static constexpr const char* kUiModel = "NewUI_AndroidLarge";
  static constexpr const char* kDeviceModel = "NewUI_AndroidLarge";
  static constexpr const char* kClientVersion = "6.4.2";

  ResourceManager();
  // Tests: other databases (their storage already chosen).
  ResourceManager(std::unique_ptr<BlobDatabase> clientDb, std::unique_ptr<BlobDatabase> dataDb);
  ~ResourceManager() override;

  // The process's manager as the game screen keeps it, for the floors that cannot reach the game screen; a plain
  // manager (nothing loaded) until one is installed.
  static std::shared_ptr<ResourceManager> current();
  static void install(std::shared_ptr<ResourceManager> manager);

  virtual void loadResourceInfo();
  void loadVersionTables();
  virtual void flush();
  void wipe();
  void saveDatabaseInfo(bool now) override;
  // Moves the next check time on when the game clock reaches it (once per tick).
  virtual void advanceCheckTimer();

  static int8_t typeOf(const std::string& name);
  static std::string bundleFileName(const std::string& name);
  static std::string stripScriptExtension(const std::string& name);
  // Names from scripts and the server: no NUL, no ".." part, nothing absolute.
  static bool isSafeName(const std::string& name);
  // A version table (count, then name and version pairs) from offset `from`; a short or bad table gives the
  // entries read before the fault (the fault is printed).
  static std::map<std::string, int32_t> parseTable(const std::vector<uint8_t>& bytes, size_t from);

  bool isClientResource(const std::string& name);
  bool hasResource(const std::string& name);
  std::optional<std::vector<uint8_t>> getResourceBytes(const std::string& name);
  // The image cache has no size limit: entries leave it only at flush.
  std::shared_ptr<ImageSet> getImageSet(const std::string& name, bool cache);
  bool imageCached(const std::string& name) const;
  // Through the loader (a request job) when one takes work, else at once.
  virtual void requestAsync(const std::string& name);
  void requestResource(const std::string& name);
  void deliver(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) override;

  // Transfer (2381, 2382, 188, 189).
  void requestFile(const std::string& name) { transfer_.requestFile(name); }
  virtual void onFileChunk(net::NetMessage& m) { transfer_.onFileChunk(m); }
  // The server's version list (message 189).
  virtual void onVersionList(net::NetMessage& m) { transfer_.onVersionList(m); }
  void sendVersionReport(bool withData) { transfer_.sendVersionReport(withData); }
  void clearChangedNames() { transfer_.clearChangedNames(); }
  ResourceTransfer& transfer() { return transfer_; }

  BlobDatabase& clientDatabase() { return *clientDb_; }
  BlobDatabase& dataDatabase() { return *dataDb_; }
  VersionTables& tables() { return tables_; }
  int32_t nextCheck() const { return nextCheck_.load(); }

  // TransferHost
  void queueStore(BlobDatabase& db, const std::string& name, std::vector<uint8_t> bytes, int32_t version) override;
  void notifyScripts(const std::string& name) override;
  int32_t screenWidth() override;
  void send(std::shared_ptr<net::NetMessage> m) override;

  static constexpr bool kBundleScripts = true;
  static constexpr int32_t kCheckInterval = 100;

 private:
  std::unique_ptr<BlobDatabase> clientDb_;
  std::unique_ptr<BlobDatabase> dataDb_;
  VersionTables tables_;
  ResourceTransfer transfer_;
  mutable std::mutex cacheMutex_;
  core::OrderedMap<std::string, std::shared_ptr<ImageSet>> imageCache_;
  std::atomic<int32_t> nextCheck_{kCheckInterval};
};

}  // namespace qxn::res
