/*
 * Exchanges files and version lists with the server. Received chunks are merged per name until the
 * file is complete; receiveFile then stores it, delivers it unless it is a forced update, and
 * notifies the scripts. A version list marks outdated files stale and names the client files to be
 * replaced; forcedUpdateState_ goes to 1 while such files are awaited and to 2 when the last has
 * arrived. tables_.mutex guards the tables shared with the resource manager and forcedMutex_ the
 * forced and changed lists; the two are not held together here.
 */
#include "res/resource_transfer.h"

#include <algorithm>
#include <stdexcept>

#include "core/global_vars.h"
#include "core/utf.h"
#include "platform/log.h"

namespace qxn::res {
namespace {

void println(const std::string& line) { platform::Log::out().println(line); }
std::string esc(const std::string& s) { return platform::Log::escape(s); }
std::string readName(net::NetMessage& m) { return core::toUtf8(m.readString()); }

}  // namespace

// ---- chunk assembly

void ChunkAssembly::addPiece(Open& f, int64_t start, std::span<const uint8_t> data) {
  // Merges [start, end) with the pieces it overlaps or touches; the later chunk's bytes win where they overlap.
  const int64_t end = start + static_cast<int64_t>(data.size());
  // The stored pieces neither overlap nor touch, so only the one just before the first later piece
  // can reach the new start. The >= also accepts a piece that ends exactly there: with [0,100)
  // stored, a chunk at 100 of 50 bytes joins it to form [0,150).
  auto it = f.pieces.upper_bound(start);
  if (it != f.pieces.begin()) {
    auto prev = std::prev(it);
    if (prev->first + static_cast<int64_t>(prev->second.size()) >= start) it = prev;
  }
  int64_t from = start;
  Bytes merged;
  if (it != f.pieces.end() && it->first <= start) {
    from = it->first;
    merged = std::move(it->second);
    // Pieces taken out are subtracted and the merged result is added once at the end, so received
    // is the number of distinct bytes held and a repeated chunk does not count twice.
    f.received -= static_cast<int64_t>(merged.size());
    it = f.pieces.erase(it);
  }
  const auto at = static_cast<size_t>(start - from);
  // Only ever grows the buffer. A chunk [100,200) inside a piece [0,300) overwrites its middle and
  // keeps the last 100 bytes.
  if (merged.size() < at + data.size()) merged.resize(at + data.size());
  std::copy(data.begin(), data.end(), merged.begin() + static_cast<std::ptrdiff_t>(at));
  while (it != f.pieces.end() && it->first <= end) {
    const int64_t pieceEnd = it->first + static_cast<int64_t>(it->second.size());
    f.received -= static_cast<int64_t>(it->second.size());
    // Only the tail past the merged end is appended, so the new chunk wins in the overlap. With
    // [0,150) merged and a piece [120,200), the last 50 bytes of that piece are added; a piece
    // that ends earlier adds nothing.
    if (pieceEnd > from + static_cast<int64_t>(merged.size()))
      merged.insert(merged.end(), it->second.end() - (pieceEnd - (from + static_cast<int64_t>(merged.size()))),
                    it->second.end());
    it = f.pieces.erase(it);
  }
  f.received += static_cast<int64_t>(merged.size());
  f.pieces.emplace(from, std::move(merged));
}

std::optional<ChunkAssembly::Bytes> ChunkAssembly::add(const std::string& name, int32_t version, int32_t total,
                                                       int32_t offset, std::span<const uint8_t> data) {
  const int64_t length = static_cast<int64_t>(data.size());
  // Range errors throw before any state changes, so a bad chunk leaves an unfinished file as it
  // was. The caller has to expect the exception.
  if (total <= 0 || total > kMaxTotal) {
    throw std::out_of_range("file total out of range: " + std::to_string(total));
  }
  // length is 64 bits wide, so the sum cannot overflow as two 32-bit values could.
  if (offset < 0 || offset + length > total) {
    throw std::out_of_range("chunk out of range: offset " + std::to_string(offset) + ", length " +
                            std::to_string(length) + ", total " + std::to_string(total));
  }
  std::lock_guard g(mutex_);
  auto it = open_.find(name);
  // A new total or version starts the file over, so the result never mixes bytes of two versions.
  if (it != open_.end() && (it->second.total != total || it->second.version != version)) {
    open_.erase(it);
    it = open_.end();
  }
  if (it == open_.end()) {
    if (open_.size() >= kMaxOpen) {
      // Makes room by dropping the file begun first. The order is set when a file is opened and
      // not renewed by later chunks, so a slow file can be dropped while it still receives data.
      auto oldest = std::min_element(open_.begin(), open_.end(),
                                     [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
      println("Drop unfinished file: " + esc(oldest->first) + " , " + std::to_string(oldest->second.received) +
              " / " + std::to_string(oldest->second.total));
      open_.erase(oldest);
    }
    Open f;
    f.version = version;
    f.total = total;
    f.order = nextOrder_++;
    it = open_.emplace(name, std::move(f)).first;
  }
  Open& f = it->second;
  // An empty chunk may open a file but stores no piece, which keeps zero-length entries out of the
  // map.
  if (length > 0) addPiece(f, offset, data);
  if (f.received < f.total) return std::nullopt;
  // Chunks lie within [0,total) and touching pieces are merged, so total distinct bytes mean
  // exactly one piece, starting at 0. It is moved out before the entry is erased.
  Bytes whole = std::move(f.pieces.begin()->second);
  open_.erase(it);
  return whole;
}

bool ChunkAssembly::isOpen(const std::string& name) const {
  std::lock_guard g(mutex_);
  return open_.count(name) != 0;
}

int64_t ChunkAssembly::receivedOf(const std::string& name) const {
  std::lock_guard g(mutex_);
  auto it = open_.find(name);
  return it == open_.end() ? 0 : it->second.received;
}

size_t ChunkAssembly::openCount() const {
  std::lock_guard g(mutex_);
  return open_.size();
}

// ---- messages

ResourceTransfer::ResourceTransfer(TransferHost& host, VersionTables& tables, BlobDatabase& clientDb,
                                   BlobDatabase& dataDb, std::string uiModel, std::string clientVersion,
                                   std::string deviceModel)
    : host_(host),
      tables_(tables),
      clientDb_(clientDb),
      dataDb_(dataDb),
      uiModel_(std::move(uiModel)),
      clientVersion_(std::move(clientVersion)),
      deviceModel_(std::move(deviceModel)) {}

void ResourceTransfer::requestFile(const std::string& name) {
  // A failure is printed and not passed on, so callers get no sign that the request was not sent.
  try {
    auto m = std::make_shared<net::NetMessage>(kFileRequest);
    m->writeString(core::fromUtf8(uiModel_));
    m->writeString(core::fromUtf8(name));
    m->finish();
    host_.send(m);
    println("Get File : " + esc(name));
  } catch (const std::exception& e) {
    platform::Log::err().println(std::string("file request failed: ") + e.what());
  }
}

void ResourceTransfer::onFileChunk(net::NetMessage& m) {
  std::string name = readName(m);
  int32_t version = m.readInt();
  int32_t total = m.readInt();
  int32_t offset = m.readInt();
  std::vector<uint8_t> data = m.readByteArray();
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pkg") == 0) packageSize_ = total;
  // A zero total, or one no larger than the data, means the message holds the whole file and the
  // offset is ignored. A total of 5000 with 2000 bytes goes to assembly.
  if (total != 0 && static_cast<int64_t>(total) > static_cast<int64_t>(data.size())) {
    receiveChunk(name, version, data, total, offset);
  } else {
    receiveFile(name, version, data);
  }
}

void ResourceTransfer::receiveChunk(const std::string& name, int32_t version, std::span<const uint8_t> data,
                                    int32_t total, int32_t offset) {
  // Counts bytes as they arrive, repeated chunks included, and only for files sent in parts. The
  // unsigned sum wraps without signed overflow.
  downloadedByteCount_.store(static_cast<int32_t>(static_cast<uint32_t>(downloadedByteCount_.load()) +
                                                  static_cast<uint32_t>(data.size())));
  std::optional<std::vector<uint8_t>> whole = assembly_.add(name, version, total, offset, data);
  if (whole) receiveFile(name, version, *whole);
}

bool ResourceTransfer::isClientResource(const std::string& name) {
  std::lock_guard g(tables_.mutex);
  return tables_.clientTable.count(name) != 0;
}

void ResourceTransfer::receiveFile(const std::string& name, int32_t version, const std::vector<uint8_t>& bytes) {
  println("[RECVRES] name=" + esc(name) + " ver=" + std::to_string(version) + " len=" +
          std::to_string(bytes.size()));
  bool forced = false;
  bool nowEmpty = false;
  {
    std::lock_guard g(forcedMutex_);
    // Only a list that had entries can become empty here, so the step to state 2 happens once,
    // with the last awaited file, and not for ordinary files received later.
    if (!forcedUpdates_.empty()) {
      auto it = std::find(forcedUpdates_.begin(), forcedUpdates_.end(), name);
      if (it != forcedUpdates_.end()) {
        forcedUpdates_.erase(it);
        forced = true;
      }
      if (forcedUpdates_.empty()) {
        forcedUpdateState_ = 2;
        nowEmpty = true;
      }
    }
  }
  if (nowEmpty) core::GlobalVars::remove(std::string_view("VarForceUpdateState"));
  if (forced) {
    // A forced update is written at once and not delivered to the running game. With the last one
    // both database indexes are saved immediately rather than through the loader.
    clientDb_.put(name, bytes, version);
    if (nowEmpty) host_.saveDatabaseInfo(true);
  } else {
    // Storing comes before delivery, so a receiver that reads the name back gets the new bytes.
    host_.queueStore(isClientResource(name) ? clientDb_ : dataDb_, name, bytes, version);
    host_.deliver(name, version, bytes);
  }
  host_.notifyScripts(name);
}

std::shared_ptr<net::NetMessage> ResourceTransfer::buildVersionReport(bool withData) {
  std::vector<std::string> names = dataDb_.names();
  std::lock_guard g(tables_.mutex);
  std::vector<std::pair<std::string, int32_t>> missingPackages;
  if (withData) {
    for (const auto& [name, v] : tables_.packageTable) {
      // Packages already in the data database are left out here because the list of its names
      // reports them, with the version actually held.
      if (!dataDb_.contains(name)) missingPackages.emplace_back(name, v);
    }
  }
  // The count must equal the pairs written below: 10 client entries, 3 missing packages and 20
  // data names give 33, or 10 without data.
  int64_t count = static_cast<int64_t>(tables_.clientTable.size());
  if (withData) count += static_cast<int64_t>(missingPackages.size() + names.size());
  auto m = std::make_shared<net::NetMessage>(kVersionReport);
  m->writeString(core::fromUtf8(uiModel_));
  m->writeString(core::fromUtf8(clientVersion_));
  m->writeString(core::fromUtf8(deviceModel_));
  m->writeInt(tables_.tableVersion);
  m->writeShort(static_cast<int32_t>(count));  // the low 16 bits, as the server reads them
  for (const auto& [name, v] : tables_.clientTable) {
    m->writeString(core::fromUtf8(name));
    // Clears the sign bit that marks client resources in the table: 0x80000005 is sent as 5.
    m->writeInt(v & 0x7FFFFFFF);
  }
  if (withData) {
    for (const auto& [name, v] : missingPackages) {
      m->writeString(core::fromUtf8(name));
      m->writeInt(v & 0x7FFFFFFF);
    }
    for (const std::string& name : names) {
      m->writeString(core::fromUtf8(name));
      m->writeInt(dataDb_.versionOf(name));
    }
  }
  m->finish();
  return m;
}

void ResourceTransfer::sendVersionReport(bool withData) {
  try {
    host_.send(buildVersionReport(withData));
  } catch (const std::exception& e) {
    platform::Log::err().println(std::string("version report failed: ") + e.what());
  }
}

void ResourceTransfer::onVersionList(net::NetMessage& m) {
  int16_t count = m.readShort();
  std::vector<std::string> forced;
  {
    std::lock_guard g(forcedMutex_);
    // Changed names describe the latest list only; the manager's flush uses them to choose which
    // cached images to drop.
    changedNames_.clear();
  }
  for (int32_t i = 0; i < count; ++i) {
    std::string name = readName(m);
    int32_t version = m.readInt();
    if (name == "client.data") {
      // This entry alone carries a byte array, which must be read to keep the message in step for
      // the next entry.
      std::vector<uint8_t> table = m.readByteArray();
      std::vector<uint8_t> pending(4);
      // Puts the version in front, high byte first: 0x00000102 gives 0, 0, 1, 2. The table waits
      // here until flush stores it, and loadVersionTables reads this layout back.
      for (int k = 0; k < 4; ++k) pending[k] = static_cast<uint8_t>(static_cast<uint32_t>(version) >> (24 - 8 * k));
      pending.insert(pending.end(), table.begin(), table.end());
      std::lock_guard g(tables_.mutex);
      tables_.pendingClientTable = std::move(pending);
      continue;
    }
    // Skipped only after its name and version were read, so the following entries still line up.
    // Narrow screens thus never await this file.
    if (name == "menu1280.zib" && host_.screenWidth() < 961) continue;
    if (version < 0) {
      {
        std::lock_guard g(tables_.mutex);
        auto it = tables_.clientTable.find(name);
        // The table holds client versions with the sign bit set, so they compare directly with the
        // server's value. An equal version needs no update.
        if (it != tables_.clientTable.end() && it->second == version) continue;
        tables_.clientTable[name] = version;
      }
      clientDb_.markStale(name);
      forced.push_back(name);
      {
        std::lock_guard g(forcedMutex_);
        changedNames_.push_back(name);
      }
    } else {
      // A stored copy is marked stale; for a file not stored, the package entry goes, so the
      // bundled copy is no longer offered as current.
      if (dataDb_.contains(name)) {
        dataDb_.markStale(name);
      } else {
        std::lock_guard g(tables_.mutex);
        tables_.packageTable.erase(name);
      }
    }
    println("new resource Version : " + esc(name));
  }
  std::lock_guard g(forcedMutex_);
  // Replaces the earlier list, even with an empty one. The state is raised to 1 only when
  // something is awaited and otherwise stays as it was.
  forcedUpdates_ = std::move(forced);
  if (!forcedUpdates_.empty()) forcedUpdateState_ = 1;
}

void ResourceTransfer::compactClientDatabase() {
  // Rebuilds the client database without the files about to be replaced. With nothing awaited
  // there is nothing to drop, so it stays untouched.
  std::vector<std::string> awaited = pendingUpdates();
  if (awaited.empty()) return;
  struct Kept {
    std::string name;
    std::optional<std::vector<uint8_t>> bytes;
    int32_t version;
  };
  std::vector<Kept> kept;
  for (const std::string& name : clientDb_.names()) {
    bool isAwaited = std::find(awaited.begin(), awaited.end(), name) != awaited.end();
    // Bytes and versions are copied to memory first because clearAll empties the database. Awaited
    // files get no bytes, and the loop below skips them along with unreadable or empty ones.
    kept.push_back({name, isAwaited ? std::nullopt : clientDb_.get(name), clientDb_.versionOf(name)});
  }
  clientDb_.clearAll();
  for (const Kept& k : kept) {
    if (k.bytes && !k.bytes->empty()) clientDb_.put(k.name, *k.bytes, k.version);
  }
}

std::vector<std::string> ResourceTransfer::pendingUpdates() const {
  // Returns a copy, so the caller can walk the names without holding the lock while files arrive.
  std::lock_guard g(forcedMutex_);
  return forcedUpdates_;
}

void ResourceTransfer::resetUpdateState(net::NetMessage& m) {
  // Resets the state only; names still awaited stay listed, and the last of them to arrive sets it
  // to 2.
  forcedUpdateState_ = 0;
  m.setHandled(true);
}

std::vector<std::string> ResourceTransfer::changedNames() const {
  std::lock_guard g(forcedMutex_);
  return changedNames_;
}

void ResourceTransfer::clearChangedNames() {
  std::lock_guard g(forcedMutex_);
  changedNames_.clear();
}

}  // namespace qxn::res
