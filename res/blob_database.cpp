/*
 * Keeps named blobs as records spread over a fixed number of stores, each with a byte budget, and
 * an index store that says which record holds which name. loadInfo reads the index into memory,
 * put and get work on that copy, and saveInfo writes it back when it has changed. Records the
 * saved index may still name are deleted only after a save that drops them. lock_ orders whole
 * operations on the stores and is taken before mapMutex_, which guards the in-memory state and is
 * released around store access. Methods ending in Locked expect lock_ held and mapMutex_ free.
 */
#include "res/blob_database.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/byte_codec.h"
#include "core/utf.h"
#include "midp/record_store_util.h"
#include "net/connection_streams.h"
#include "platform/log.h"

namespace qxn::res {
namespace {

// Smallest encoded entry: empty name (2), store (1), record id (4), version (4).
constexpr size_t kMinEntryBytes = 11;

// High byte first, as readInt expects on loading: 258 becomes 00 00 01 02.
void putInt(BlobDatabase::Bytes& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  out.push_back(static_cast<uint8_t>(u >> 24));
  out.push_back(static_cast<uint8_t>(u >> 16));
  out.push_back(static_cast<uint8_t>(u >> 8));
  out.push_back(static_cast<uint8_t>(u));
}

void putUtf(BlobDatabase::Bytes& out, const std::string& s) {
  BlobDatabase::Bytes form = net::DataOutputStream::encodeUtf(core::fromUtf8(s));
  out.insert(out.end(), form.begin(), form.end());
}

// Adds in 64 bits and cuts to 32, so a counter wraps instead of running into signed overflow:
// 2147483647 + 1 gives -2147483648.
int32_t wrapAdd(int32_t a, int64_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a + b)); }

void printError(const std::string& what) { platform::Log::err().println(what); }

}  // namespace

BlobDatabase::BlobDatabase(int8_t storeCount, int32_t storeBudget, const std::string& prefix, bool deleteReplaced,
                           std::string clientVersion)
    : storeCount_(std::max<int8_t>(storeCount, 1)),
      storeBudget_(storeBudget),
      deleteReplaced_(deleteReplaced),
      clientVersion_(std::move(clientVersion)),
      indexStoreName_(prefix + "info"),
      usedBytes_(storeCount_, 0),
      liveBytes_(storeCount_, 0) {
  // Numbers are padded to the width of the largest: 12 stores end in 01 to 12, 9 stores in 1 to 9.
  // Going from 9 to 10 stores therefore changes the names of the existing ones.
  size_t digits = std::to_string(storeCount_).size();
  for (int i = 0; i < storeCount_; ++i) {
    std::string number = std::to_string(i + 1);
    storeNames_.push_back(prefix + std::string(digits - number.size(), '0') + number);
  }
}

int32_t BlobDatabase::usedBytes(int i) const {
  std::lock_guard g(mapMutex_);
  return usedBytes_.at(i);
}

int32_t BlobDatabase::liveBytes(int i) const {
  std::lock_guard g(mapMutex_);
  return liveBytes_.at(i);
}

void BlobDatabase::setPendingLookup(PendingLookup lookup) {
  std::lock_guard g(mapMutex_);
  pending_ = std::move(lookup);
}

void BlobDatabase::deleteAllStores() {
  std::lock_guard l(lock_);
  deleteAllStoresLocked();
}

// The index store goes first, so a stop halfway leaves records nobody names rather than an index
// naming deleted ones. Entries and counters in memory are not touched; resetMemoryLocked does
// that.
void BlobDatabase::deleteAllStoresLocked() {
  deleteStore(indexStoreName_);
  for (const std::string& s : storeNames_) deleteStore(s);
  std::lock_guard g(mapMutex_);
  // The stores are gone and their record ids start again: nothing left to delete later.
  deferredDeletes_.clear();
}

void BlobDatabase::resetMemoryLocked() {
  std::lock_guard g(mapMutex_);
  entries_.clear();
  std::fill(usedBytes_.begin(), usedBytes_.end(), 0);
  std::fill(liveBytes_.begin(), liveBytes_.end(), 0);
  deferredDeletes_.clear();
}

// Returns true only when the index was written by another client version and the stores were wiped
// for it. A missing or damaged index gives false and an empty database.
bool BlobDatabase::loadInfo() {
  std::lock_guard l(lock_);
  resetMemoryLocked();
  beginLoad();
  bool result = false;
  std::optional<Bytes> blob = readWholeStore(indexStoreName_);
  if (blob) {
    // The index starts with its own total length, so a blob of 40 bytes must begin with 40. One
    // too short to hold the length gets -1, which matches no size.
    int64_t stored = blob->size() >= 4 ? core::ByteCodec::getInt(*blob, 0) : -1;
    if (stored != static_cast<int64_t>(blob->size()) || blob->size() > kMaxIndexBytes) {
      platform::Log::out().println("dbInfo info error! clear database: " + std::to_string(stored) + " , " +
                                   std::to_string(blob->size()));
      deleteAllStoresLocked();
    } else {
      platform::Log::out().println("dbInfo Loaded : " + indexStoreName_ + " , " + std::to_string(blob->size()));
      Decode d = decodeIndexLocked(*blob, result);
      if (d == Decode::Damaged) {
        platform::Log::out().println("dbInfo info error! clear database: " + std::to_string(stored) + " , " +
                                     std::to_string(blob->size()));
        // Decoding fills counters and entries as it goes, so what it left behind must go together
        // with the stores.
        resetMemoryLocked();
        deleteAllStoresLocked();
      }
    }
  }
  std::lock_guard g(mapMutex_);
  // Loading counts as no change, so a save right after it writes nothing.
  dirty_ = false;
  return result;
}

// Reads in the order encodeIndexLocked writes; the two must change together. Damaged makes the
// caller wipe everything, while Short keeps the entries read before the data ended.
BlobDatabase::Decode BlobDatabase::decodeIndexLocked(std::span<const uint8_t> blob, bool& otherVersion) {
  core::ByteArrayInput in(blob);
  try {
    in.skip(4);
    std::string version = core::toUtf8(core::ByteCodec::readModifiedUtf8(in));
    if (version != clientVersion_) {
      platform::Log::out().println("new version client! clear database: " + std::to_string(blob.size()) + " , " +
                                   std::to_string(blob.size()));
      deleteAllStoresLocked();
      otherVersion = true;
      return Decode::Ok;
    }
    // The index does not record how many stores it covers, so this reads as many pairs as the
    // present storeCount_. Another store count under the same client version would shift
    // everything after them.
    for (int i = 0; i < storeCount_; ++i) {
      int32_t used = in.readInt();
      int32_t live = in.readInt();
      {
        std::lock_guard g(mapMutex_);
        usedBytes_[i] = used;
        liveBytes_[i] = live;
      }
      platform::Log::out().println("Database Loaded : " + storeNames_[i] + " , " + std::to_string(used) + " , " +
                                   std::to_string(live));
    }
    int32_t n = in.readInt();
    // Bounds the count by what the remaining bytes could hold: 100 bytes leave room for at most 9
    // entries of 11 bytes.
    if (n < 0 || static_cast<size_t>(n) > in.remaining() / kMinEntryBytes) return Decode::Damaged;
    for (int32_t k = 0; k < n; ++k) {
      DatabaseEntry e;
      e.name = core::toUtf8(core::ByteCodec::readModifiedUtf8(in));
      e.store = in.readByte();
      e.recordId = in.readInt();
      e.version = in.readInt();
      // A store outside the set or an impossible record id would read or delete the wrong record.
      if (e.store < 0 || e.store >= storeCount_ || e.recordId < 1) return Decode::Damaged;
      std::lock_guard g(mapMutex_);
      entries_[e.name] = e;
    }
  } catch (const std::exception& e) {
    // Ends early: what was read so far stays.
    printError(std::string("dbInfo read error: ") + e.what());
    return Decode::Short;
  }
  return Decode::Ok;
}

BlobDatabase::Bytes BlobDatabase::encodeIndex() const {
  std::lock_guard l(lock_);
  return encodeIndexLocked();
}

// The first four bytes are held free and filled at the end with the total length, themselves
// included, which loadInfo compares with the blob size.
BlobDatabase::Bytes BlobDatabase::encodeIndexLocked() const {
  Bytes out(4, 0);
  putUtf(out, clientVersion_);
  std::lock_guard g(mapMutex_);
  for (int i = 0; i < storeCount_; ++i) {
    putInt(out, usedBytes_[i]);
    putInt(out, liveBytes_[i]);
  }
  putInt(out, static_cast<int32_t>(entries_.size()));
  // The stale mark is not written, so it does not outlast a reload.
  for (const auto& [name, e] : entries_) {
    putUtf(out, name);
    out.push_back(static_cast<uint8_t>(e.store));
    putInt(out, e.recordId);
    putInt(out, e.version);
  }
  core::ByteCodec::putInt(out, 0, static_cast<int32_t>(out.size()));
  return out;
}

void BlobDatabase::saveInfo(bool commitFlag) {
  std::lock_guard l(lock_);
  saveLocked(commitFlag);
}

// Returns true when the index is written or nothing has changed, and false when the write failed.
// put needs that answer before it may delete a store.
bool BlobDatabase::saveLocked(bool commitFlag) {
  {
    std::lock_guard g(mapMutex_);
    if (!dirty_) return true;
  }
  try {
    Bytes blob = encodeIndexLocked();
    {
      std::lock_guard g(mapMutex_);
      for (int i = 0; i < storeCount_; ++i) {
        platform::Log::out().println("Database Saved : " + storeNames_[i] + " , " + std::to_string(usedBytes_[i]) +
                                     " , " + std::to_string(liveBytes_[i]));
      }
    }
    if (!writeWholeStore(indexStoreName_, blob)) {
      // Stays dirty: the next save tries again.
      printError("dbInfo save failed: " + indexStoreName_);
      return false;
    }
    platform::Log::out().println("dbInfo Saved : " + indexStoreName_ + " , " + std::to_string(blob.size()));
    if (commitFlag) commit();
  } catch (const std::exception& e) {
    printError(std::string("dbInfo save error: ") + e.what());
    return false;
  }
  std::vector<Deferred> now;
  {
    std::lock_guard g(mapMutex_);
    dirty_ = false;
    // A queued record can still be named here. When put replaces a blob and has to evict another
    // store, this save runs while the entry still points to the old record, so that record stays
    // queued until a later save.
    std::set<std::pair<int8_t, int32_t>> named;
    for (const auto& [name, e] : entries_) named.insert({e.store, e.recordId});
    std::vector<Deferred> keep;
    for (const Deferred& d : deferredDeletes_) {
      (named.count({d.store, d.recordId}) ? keep : now).push_back(d);
    }
    deferredDeletes_ = std::move(keep);
  }
  // Runs only after the index without these records is written, and outside mapMutex_, so the slow
  // store access does not hold up readers of the map.
  for (const Deferred& d : now) deleteRecord(storeNames_[d.store], d.recordId);
  return true;
}

// Puts the blob in the first store with room, or empties one store to make room. A blob above the
// budget of a store is dropped without a word, and an older blob of that name stays.
void BlobDatabase::put(const std::string& name, std::span<const uint8_t> bytes, int32_t version) {
  std::lock_guard l(lock_);
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size > storeBudget_) return;
  // The index writes a name behind a two-byte length, so a longer one could not be saved.
  if (net::DataOutputStream::encodeModifiedUtf8(core::fromUtf8(name)).size() > 0xFFFF) return;

  std::unique_lock g(mapMutex_);
  auto old = entries_.find(name);
  if (old != entries_.end()) {
    // The new length stands for the old one: the entry keeps no size.
    int s = old->second.store;
    liveBytes_[s] = wrapAdd(liveBytes_[s], -size);
    // Without deletion the old record keeps its space and counts as dead: three puts of 100 bytes
    // under one name in one store leave 300 used and 100 live.
    if (deleteReplaced_) {
      usedBytes_[s] = wrapAdd(usedBytes_[s], -size);
      // The saved index still names the old record: it goes once a save no longer does.
      deferredDeletes_.push_back({old->second.store, old->second.recordId});
    }
  }
  int chosen = -1;
  for (int i = 0; i < storeCount_; ++i) {
    // First fit: with a budget of 1000 and 950 and 300 used, a blob of 100 goes to the second
    // store. The sum is taken in 64 bits so it cannot overflow.
    if (static_cast<int64_t>(usedBytes_[i]) + size <= storeBudget_) {
      chosen = i;
      break;
    }
  }
  if (chosen < 0) {
    // Evicts the store with the most dead bytes, the lower number on a tie and the first store if
    // none has any. With 950 used and 900 live against 980 and 400, that is 50 against 580, so the
    // second goes.
    int victim = 0;
    int64_t most = 0;
    for (int i = 0; i < storeCount_; ++i) {
      int64_t dead = static_cast<int64_t>(usedBytes_[i]) - liveBytes_[i];
      if (dead > most) {
        most = dead;
        victim = i;
      }
    }
    // The whole store is given up, so its live blobs are forgotten too.
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = it->second.store == victim ? entries_.erase(it) : std::next(it);
    }
    // Record ids start again in a deleted store, so a delete left in the queue could later hit a
    // new record.
    std::erase_if(deferredDeletes_, [&](const Deferred& d) { return d.store == victim; });
    dirty_ = true;
    // saveLocked takes mapMutex_ itself, so it has to be free here.
    g.unlock();
    // The saved index must stop naming the evicted records before the store (and its record ids) goes.
    if (!saveLocked(false)) {
      printError("eviction not saved, blob not stored: " + storeNames_[victim]);
      return;
    }
    deleteStore(storeNames_[victim]);
    g.lock();
    usedBytes_[victim] = 0;
    liveBytes_[victim] = 0;
    chosen = victim;
  }
  usedBytes_[chosen] = wrapAdd(usedBytes_[chosen], size);
  liveBytes_[chosen] = wrapAdd(liveBytes_[chosen], size);
  // The record is written without mapMutex_, so lookups in the map go on meanwhile; lock_ still
  // keeps other puts out.
  g.unlock();
  int32_t id = addRecord(storeNames_[chosen], bytes);
  g.lock();
  if (id < 0) {
    // The old record has already been taken out of the live count and may be queued for deletion,
    // so a failed add drops the name instead of going back to it.
    entries_.erase(name);
  } else {
    // Also clears a stale mark, so get finds the name again.
    entries_[name] = DatabaseEntry{name, static_cast<int8_t>(chosen), id, version, false};
  }
  dirty_ = true;
}

std::optional<BlobDatabase::Bytes> BlobDatabase::get(const std::string& name) {
  PendingLookup pending;
  {
    std::lock_guard g(mapMutex_);
    pending = pending_;
  }
  // The loader's queue first, outside the database lock (the loader takes its queue's lock before database locks):
  // a job leaves the queue only after its put, so a name missed there is in the database when read next.
  if (pending) {
    if (std::optional<Bytes> queued = pending(name)) return queued;
  }
  // Held until the record is read, so that no put or save can delete it between the lookup and the
  // read.
  std::lock_guard l(lock_);
  std::optional<DatabaseEntry> e;
  {
    std::lock_guard g(mapMutex_);
    auto it = entries_.find(name);
    if (it != entries_.end() && !it->second.stale) e = it->second;
  }
  if (!e) return std::nullopt;
  return readRecord(storeNames_[e->store], e->recordId);
}

std::vector<std::string> BlobDatabase::names() const {
  std::lock_guard g(mapMutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, e] : entries_) out.push_back(name);
  return out;
}

// An unknown name gives 0, the same as a blob stored with version 0; contains tells them apart.
int32_t BlobDatabase::versionOf(const std::string& name) const {
  std::lock_guard g(mapMutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? 0 : it->second.version;
}

// Hides the blob from get only: names, contains and versionOf still report it, and its record
// stays. The index is not marked as changed.
void BlobDatabase::markStale(const std::string& name) {
  std::lock_guard g(mapMutex_);
  auto it = entries_.find(name);
  if (it != entries_.end()) it->second.stale = true;
}

bool BlobDatabase::contains(const std::string& name) const {
  std::lock_guard g(mapMutex_);
  return entries_.count(name) != 0;
}

bool BlobDatabase::isDirty() const {
  std::lock_guard g(mapMutex_);
  return dirty_;
}

// loadInfo empties the entries and counters that the deletion leaves in memory. It takes lock_
// again on the same thread, so lock_ has to be recursive.
void BlobDatabase::clearAll() {
  std::lock_guard l(lock_);
  deleteAllStoresLocked();
  loadInfo();
}

// The index sits under key 0 of its store; writeWholeStore must use the same key.
std::optional<BlobDatabase::Bytes> RecordStoreDatabase::readWholeStore(const std::string& store) {
  return midp::RecordStoreUtil::getKeyed(core::fromUtf8(store), 0);
}

bool RecordStoreDatabase::writeWholeStore(const std::string& store, std::span<const uint8_t> bytes) {
  return midp::RecordStoreUtil::putKeyed(core::fromUtf8(store), bytes, 0);
}

std::optional<BlobDatabase::Bytes> RecordStoreDatabase::readRecord(const std::string& store, int32_t id) {
  return midp::RecordStoreUtil::getRecord(core::fromUtf8(store), id);
}

int32_t RecordStoreDatabase::addRecord(const std::string& store, std::span<const uint8_t> bytes) {
  return midp::RecordStoreUtil::addRecord(core::fromUtf8(store), bytes);
}

void RecordStoreDatabase::deleteRecord(const std::string& store, int32_t id) {
  midp::RecordStoreUtil::deleteRecord(core::fromUtf8(store), id);
}

void RecordStoreDatabase::deleteStore(const std::string& store) {
  midp::RecordStoreUtil::deleteStore(core::fromUtf8(store));
}

}  // namespace qxn::res
