#pragma once
// Named, versioned blobs kept in numbered record stores with a byte budget each, plus one index store that lists
// every blob's store, record id and version. Only what the last saved index names is committed: records added
// since then are unlisted after a crash, and the saved index never names a deleted or reused record.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxn::res {

struct DatabaseEntry {
  std::string name;
  int8_t store = 0;
  int32_t recordId = 0;
  int32_t version = 0;
  bool stale = false;  // memory only
};

class BlobDatabase {
 public:
  using Bytes = std::vector<uint8_t>;
  // A queued, not yet written blob of that name (the asynchronous loader's queue), or none.
  using PendingLookup = std::function<std::optional<Bytes>(const std::string& name)>;

  BlobDatabase(int8_t storeCount, int32_t storeBudget, const std::string& prefix, bool deleteReplaced,
               std::string clientVersion);
  virtual ~BlobDatabase() = default;
  BlobDatabase(const BlobDatabase&) = delete;
  BlobDatabase& operator=(const BlobDatabase&) = delete;

  void deleteAllStores();
  // True when the index was written by another client version (the database is then empty).
  bool loadInfo();
  void saveInfo(bool commit);
  void put(const std::string& name, std::span<const uint8_t> bytes, int32_t version);
  // The bytes of a write still queued for the name (the newest), else the stored ones.
  std::optional<Bytes> get(const std::string& name);

  std::vector<std::string> names() const;
  int32_t versionOf(const std::string& name) const;
  void markStale(const std::string& name);
  bool contains(const std::string& name) const;
  bool isDirty() const;
  void clearAll();

  void setPendingLookup(PendingLookup lookup);

  const std::vector<std::string>& storeNames() const { return storeNames_; }
  const std::string& indexStoreName() const { return indexStoreName_; }
  int32_t usedBytes(int i) const;
  int32_t liveBytes(int i) const;

  // The index record for the current state (also what a save writes).
  Bytes encodeIndex() const;

  // Index records above this are refused as damaged (entries are small; this is far above any real index).
  static constexpr size_t kMaxIndexBytes = 16 * 1024 * 1024;

 protected:
  // Storage operations. The write operations report success so that a failed save keeps the index dirty.
  virtual std::optional<Bytes> readWholeStore(const std::string& store) = 0;
  virtual bool writeWholeStore(const std::string& store, std::span<const uint8_t> bytes) = 0;
  virtual std::optional<Bytes> readRecord(const std::string& store, int32_t id) = 0;
  virtual int32_t addRecord(const std::string& store, std::span<const uint8_t> bytes) = 0;
  virtual void deleteRecord(const std::string& store, int32_t id) = 0;
  virtual void deleteStore(const std::string& store) = 0;
  virtual void beginLoad() = 0;
  virtual void commit() = 0;

 private:
  struct Deferred {
    int8_t store;
    int32_t recordId;
  };
  enum class Decode { Ok, Damaged, Short };
  Decode decodeIndexLocked(std::span<const uint8_t> blob, bool& otherVersion);
  bool saveLocked(bool commit);
  void deleteAllStoresLocked();
  void resetMemoryLocked();
  Bytes encodeIndexLocked() const;

  const int8_t storeCount_;
  const int32_t storeBudget_;
  const bool deleteReplaced_;
  const std::string clientVersion_;
  std::vector<std::string> storeNames_;
  std::string indexStoreName_;

  // Held by the storage-touching operations; taken before mapMutex_.
  mutable std::recursive_mutex lock_;
  // Guards the in-memory index, so the unlocked queries stay safe while the loader writes.
  mutable std::mutex mapMutex_;
  std::map<std::string, DatabaseEntry> entries_;
  std::vector<int32_t> usedBytes_;
  std::vector<int32_t> liveBytes_;
  bool dirty_ = false;
  // Replaced records still named by the saved index; deleted once a save no longer names them.
  std::vector<Deferred> deferredDeletes_;
  PendingLookup pending_;
};

// Over the record-store service: the index is the keyed record 0 of the index store.
class RecordStoreDatabase : public BlobDatabase {
 public:
  using BlobDatabase::BlobDatabase;

 protected:
  std::optional<Bytes> readWholeStore(const std::string& store) override;
  bool writeWholeStore(const std::string& store, std::span<const uint8_t> bytes) override;
  std::optional<Bytes> readRecord(const std::string& store, int32_t id) override;
  int32_t addRecord(const std::string& store, std::span<const uint8_t> bytes) override;
  void deleteRecord(const std::string& store, int32_t id) override;
  void deleteStore(const std::string& store) override;
  void beginLoad() override {}
  void commit() override {}
};

}  // namespace qxn::res
