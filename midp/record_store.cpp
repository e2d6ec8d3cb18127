/*
 * Keeps named stores of byte records in memory and mirrors each one to a file. openRecordStore
 * hands out one shared object per name from a process-wide registry and loads an existing file
 * before anyone else can see the store. Each later change goes through changedLocked, which raises
 * the version and writes the whole store again. A deletion empties a slot without removing it, so
 * an id stays the slot index plus one. Record operations take the store's own mutex, and the
 * methods ending in Locked rely on their caller holding it.
 */
#include "midp/record_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/utf.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"

namespace qxn::midp {

namespace fs = std::filesystem;

namespace {

// The map holds strong references, so a store stays loaded after its users let go of it, until
// deleteRecordStore or resetForTests drops it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::u16string, std::shared_ptr<RecordStore>> open;
};

Registry& registry() {
  // Never destroyed: the resource loader may still open stores while the process exits.
  static auto* r = new Registry();
  return *r;
}

// The offset is known to be within the data before it is subtracted, so the subtraction cannot
// wrap. With 10 bytes, offset 8 and numBytes 3, the test 3 > 2 throws and the message names index
// 11. A null pointer or a count of zero or less gives an empty record before the offset is looked
// at.
std::vector<uint8_t> copyOf(std::span<const uint8_t> data, int32_t offset, int32_t numBytes) {
  if (data.data() == nullptr || numBytes <= 0) return {};
  if (offset < 0 || static_cast<size_t>(offset) > data.size() || static_cast<size_t>(numBytes) > data.size() - offset)
    throw IndexError("arraycopy: last source index " + std::to_string(int64_t{offset} + numBytes) +
                     " out of bounds for length " + std::to_string(data.size()));
  return {data.begin() + offset, data.begin() + offset + numBytes};
}

int32_t readInt(std::span<const uint8_t> b, size_t& pos) {
  // Callers keep pos at or below the size, which this unsigned subtraction needs.
  if (b.size() - pos < 4) throw FormatError("file ends inside a length at byte " + std::to_string(pos));
  uint32_t v = (uint32_t{b[pos]} << 24) | (uint32_t{b[pos + 1]} << 16) | (uint32_t{b[pos + 2]} << 8) | b[pos + 3];
  pos += 4;
  return static_cast<int32_t>(v);
}

// Shifting the unsigned value writes -1 as four 0xFF bytes, which readInt turns back into -1.
void putInt(std::vector<uint8_t>& out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Holds ids, not record contents: nextRecord reads the store at the time of the call, so it
// returns a record's newer bytes, and throws InvalidRecordIDException if the record was deleted
// after the snapshot.
class RecordStoreEnumeration : public RecordEnumeration {
 public:
  RecordStoreEnumeration(std::shared_ptr<RecordStore> store, RecordFilter* filter, RecordComparator* comparator)
      : store_(std::move(store)) {
    // Held through filtering and sorting because both work on references into the slots. The mutex
    // is recursive, so a filter or comparator may read the store on this thread without deadlock.
    std::lock_guard lock(store_->mutex_);
    const auto& slots = store_->records_;
    for (size_t k = 0; k < slots.size(); ++k) {
      if (!slots[k]) continue;
      if (filter && !filter->matches(*slots[k])) continue;
      ids_.push_back(static_cast<int32_t>(k + 1));
    }
    if (comparator && ids_.size() >= 2) {
      // insertion sort: stable, ascending by the comparator
      for (size_t i = 1; i < ids_.size(); ++i) {
        int32_t id = ids_[i];
        const auto& rec = *slots[static_cast<size_t>(id - 1)];
        size_t j = i;
        // Only a result of exactly FOLLOWS moves an id, so equal records stay in id order: records
        // holding 5, 3, 5 under an ascending comparator give the ids 2, 1, 3.
        while (j > 0 && comparator->compare(*slots[static_cast<size_t>(ids_[j - 1] - 1)], rec) ==
                            RecordComparator::FOLLOWS) {
          ids_[j] = ids_[j - 1];
          --j;
        }
        ids_[j] = id;
      }
    }
  }

  bool hasNextElement() override { return position_ + 1 < static_cast<int64_t>(ids_.size()); }
  // Still false after the first id has been returned, since position_ is then 0 and nothing lies
  // before it.
  bool hasPreviousElement() override { return position_ > 0; }
  int32_t nextRecordId() override {
    ++position_;
    if (position_ >= static_cast<int64_t>(ids_.size()))
      throw IndexError("Index " + std::to_string(position_) + " out of bounds for length " +
                       std::to_string(ids_.size()));
    return ids_[static_cast<size_t>(position_)];
  }
  std::vector<uint8_t> nextRecord() override { return store_->getRecord(nextRecordId()); }
  int32_t numRecords() override { return static_cast<int32_t>(ids_.size()); }
  void reset() override { position_ = -1; }
  void destroy() override {}
  void keepUpdated(bool) override {}

 private:
  std::shared_ptr<RecordStore> store_;
  std::vector<int32_t> ids_;
  // Index in ids_ of the id returned last; -1 before the first, which is why hasNextElement tests
  // position_ + 1.
  int64_t position_ = -1;
};

std::string RecordStore::escapeName(std::u16string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  bool afterEscape = false;
  for (char16_t c : name) {
    bool plain = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' ||
                 c == u'_';
    bool hexDigit = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    // A hex digit after an escape would read as part of it: a space followed by '1' and the single
    // character U+0201 would both give "%201". Escaping the digit makes the first one "%20%31".
    // Upper-case A to F can stay because escapes use lower case.
    if (plain && !(afterEscape && hexDigit)) {
      out.push_back(static_cast<char>(c));
      afterEscape = false;
      continue;
    }
    out.push_back('%');
    char digits[4];
    int n = 0;
    uint32_t v = c;
    // Runs at least once, so code 0 still gets a digit, and at most four times for a 16-bit unit,
    // which fits the array. Digits come out lowest first and are then popped in reverse.
    do {
      digits[n++] = kHex[v & 15];
      v >>= 4;
    } while (v);
    while (n) out.push_back(digits[--n]);
    afterEscape = true;
  }
  return out;
}

fs::path RecordStore::fileOf(std::u16string_view name) {
  return platform::Files::localRoot() / "rms" / (escapeName(name) + ".rms");
}

// For the bytes 00 00 00 02, 00 00 00 01, 41, FF FF FF FF the result is record 1 with one byte, an
// empty slot 2 and trailing 0.
RecordStore::Slots RecordStore::parse(std::span<const uint8_t> bytes, size_t* trailing) {
  size_t pos = 0;
  int32_t count = readInt(bytes, pos);
  if (count < 0) throw FormatError("negative record count " + std::to_string(count));
  // every slot takes at least its 4-byte length: a count beyond that cannot be right (and allocates nothing)
  if (static_cast<size_t>(count) > (bytes.size() - pos) / 4)
    throw FormatError("record count " + std::to_string(count) + " larger than the file");
  Slots slots;
  slots.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t len = readInt(bytes, pos);
    if (len < 0) {
      // An empty optional marks a deleted record and keeps the later ids in place; a length of 0
      // gives a live record without bytes instead.
      slots.emplace_back();
      continue;
    }
    if (static_cast<size_t>(len) > bytes.size() - pos)
      throw FormatError("record " + std::to_string(i + 1) + " cut short: " + std::to_string(len) + " bytes, " +
                        std::to_string(bytes.size() - pos) + " left");
    slots.emplace_back(std::vector<uint8_t>(bytes.begin() + pos, bytes.begin() + pos + len));
    pos += static_cast<size_t>(len);
  }
  // Bytes after the last record are no part of the store; the records before them are kept.
  if (trailing) *trailing = bytes.size() - pos;
  return slots;
}

std::vector<uint8_t> RecordStore::serialize(const Slots& slots) {
  // The exact file size, so the vector is allocated once: a 3-byte record, a deleted slot and an
  // empty record take 4 + 7 + 4 + 4 = 19 bytes.
  size_t total = 4;
  for (const auto& s : slots) total += 4 + (s ? s->size() : 0);
  std::vector<uint8_t> out;
  out.reserve(total);
  putInt(out, static_cast<int32_t>(slots.size()));
  for (const auto& s : slots) {
    if (!s) {
      putInt(out, -1);
      continue;
    }
    putInt(out, static_cast<int32_t>(s->size()));
    out.insert(out.end(), s->begin(), s->end());
  }
  return out;
}

void RecordStore::load() {
  std::optional<std::vector<uint8_t>> bytes = platform::Files::readAll(file_);
  // A file that cannot be read now (permissions, no descriptors left) is no damaged file: the open fails and the
  // file stays as it is.
  if (!bytes)
    throw RecordStoreException("kho " + core::toUtf8(name_) + ": khong doc duoc " + file_.string() + ": " +
                               std::strerror(errno));
  std::string cause;
  try {
    size_t trailing = 0;
    records_ = parse(*bytes, &trailing);
    if (trailing > 0)
      platform::Log::app("rms", "kho " + core::toUtf8(name_) + ": bo qua " + std::to_string(trailing) +
                                    " byte sau ban ghi cuoi");
    return;
  } catch (const FormatError& e) {
    cause = e.what();
  }
  records_.clear();
  // The damaged file is kept beside the store, never written over.
  std::error_code ec;
  fs::path kept;
  // Looks for a free name, because a rename could replace a damaged file kept earlier. A candidate
  // whose existence cannot be determined is passed over, and kept stays empty if no name is found.
  for (int n = 1; n <= 1000 && kept.empty(); ++n) {
    fs::path candidate = file_;
    candidate += n == 1 ? std::string(".hong") : ".hong" + std::to_string(n);
    if (!fs::exists(candidate, ec) && !ec) kept = candidate;
  }
  std::string where;
  if (!kept.empty() && (fs::rename(file_, kept, ec), !ec)) {
    where = "tep cu giu o " + kept.string();
  } else {
    // From here on changes live in memory only: changedLocked throws before it reaches the write.
    blocked_ = true;
    where = "khong chuyen duoc tep cu " + file_.string() + ", kho se khong ghi de len no";
  }
  platform::Log::appError("rms", "kho " + core::toUtf8(name_) + " hong, bat dau lai trong");
  platform::Log::err().println("qxn::midp::RecordStoreException: " + cause + "; " + where);
}

std::shared_ptr<RecordStore> RecordStore::openRecordStore(const std::u16string& name, bool createIfNecessary) {
  auto& r = registry();
  // Held through the load, so two threads opening the same name get the same object and the file
  // is not parsed twice.
  std::lock_guard lock(r.mutex);
  if (auto it = r.open.find(name); it != r.open.end()) return it->second;
  auto store = std::make_shared<RecordStore>(name, fileOf(name));
  store->sweepTemporaries();
  std::error_code ec;
  bool exists = fs::exists(store->file_, ec);
  // A file that is merely absent sets no error. Any other failure leaves its existence unknown,
  // and taking it for missing would let a new store write over it.
  if (ec)
    throw RecordStoreException("kho " + core::toUtf8(name) + ": khong xem duoc " + store->file_.string() + ": " +
                               ec.message());
  if (exists) {
    store->load();
  } else if (!createIfNecessary) {
    throw RecordStoreNotFoundException(core::toUtf8(name));
  }
  // Registered only after a successful load, so a failed open leaves nothing behind and the next
  // one tries again.
  r.open.emplace(name, store);
  return store;
}

void RecordStore::sweepTemporaries() const {
  // Only this store writes its temporaries and it is not open yet: any left are from a writer killed before its
  // rename. The pattern is the atomic write's "<file>.tam.XXXXXX".
  const std::string prefix = file_.filename().string() + ".tam.";
  std::error_code ec;
  // If the directory does not exist yet, the constructor sets ec and the loop body does not run.
  for (fs::directory_iterator it(file_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // For "a.rms" this matches "a.rms.tam.Xy12Zq" but not "a.rms.tam.old", whose ending is too
    // short.
    if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(n.begin() + static_cast<std::ptrdiff_t>(prefix.size()), n.end(),
                     [](unsigned char ch) { return std::isalnum(ch) != 0; }))
      continue;
    // Kept apart from ec, so one file that cannot be removed does not end the sweep.
    std::error_code gone;
    fs::remove(it->path(), gone);
  }
}

void RecordStore::deleteRecordStore(const std::u16string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.open.erase(name);
  std::error_code ec;
  fs::remove(fileOf(name), ec);
}

void RecordStore::resetForTests() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.open.clear();
}

void RecordStore::changedLocked() {
  // The sum is unsigned so that passing the largest int32_t wraps rather than overflows. Separate
  // load and store are enough because callers hold mutex_; the atomic is for getVersion, which
  // takes no lock. The version rises even if the write below fails.
  version_.store(static_cast<int32_t>(static_cast<uint32_t>(version_.load()) + 1));
  if (blocked_) throw RecordStoreFullException("RMS ghi hong: tep hong cu chua chuyen di duoc");
  std::vector<uint8_t> bytes = serialize(records_);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  if (ec) throw RecordStoreFullException("RMS ghi hong: " + ec.message());
  // Cleared so that an error left by some earlier call is not reported as the cause of this
  // failure.
  errno = 0;
  if (!platform::Files::writeAtomic(file_, bytes.data(), bytes.size()))
    throw RecordStoreFullException("RMS ghi hong: " + std::string(errno ? std::strerror(errno) : "write failed") +
                                   " (" + file_.string() + ")");
}

// Accepts deleted slots, which lets setRecord refill one and deleteRecord repeat; recordLocked
// adds the check for a live record.
void RecordStore::checkSlot(int32_t id) const {
  if (id < 1 || static_cast<size_t>(id) > records_.size()) throw InvalidRecordIDException(std::to_string(id));
}

const std::vector<uint8_t>& RecordStore::recordLocked(int32_t id) const {
  checkSlot(id);
  const auto& slot = records_[static_cast<size_t>(id - 1)];
  if (!slot) throw InvalidRecordIDException(std::to_string(id));
  return *slot;
}

int32_t RecordStore::addRecord(std::span<const uint8_t> data, int32_t offset, int32_t numBytes) {
  // Copied before the slot is added, so a bad range throws with the store unchanged.
  std::vector<uint8_t> rec = copyOf(data, offset, numBytes);
  std::lock_guard lock(mutex_);
  // Ids are int32_t and equal the slot count after the append, so that count must fit.
  if (records_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw RecordStoreFullException("RMS ghi hong: too many records");
  records_.emplace_back(std::move(rec));
  int32_t id = static_cast<int32_t>(records_.size());
  changedLocked();
  return id;
}

std::vector<uint8_t> RecordStore::getRecord(int32_t id) {
  std::lock_guard lock(mutex_);
  // recordLocked returns a reference into the slots; the copy is made before the lock is released.
  return recordLocked(id);
}

int32_t RecordStore::getRecord(int32_t id, std::span<uint8_t> buffer, int32_t offset) {
  std::vector<uint8_t> rec = getRecord(id);
  // Checked before any byte is copied, so the buffer is untouched on failure: a 5-byte record at
  // offset 4 of an 8-byte buffer fails as 5 > 4.
  if (offset < 0 || static_cast<size_t>(offset) > buffer.size() || rec.size() > buffer.size() - offset)
    throw IndexError("arraycopy: last destination index " + std::to_string(int64_t{offset} + int64_t(rec.size())) +
                     " out of bounds for length " + std::to_string(buffer.size()));
  std::copy(rec.begin(), rec.end(), buffer.begin() + offset);
  return static_cast<int32_t>(rec.size());
}

// Goes through getRecord, so a deleted or unknown id throws instead of giving 0.
int32_t RecordStore::getRecordSize(int32_t id) { return static_cast<int32_t>(getRecord(id).size()); }

void RecordStore::setRecord(int32_t id, std::span<const uint8_t> data, int32_t offset, int32_t numBytes) {
  std::lock_guard lock(mutex_);
  checkSlot(id);
  // copyOf finishes before the assignment, so a bad range leaves the old record as it was.
  records_[static_cast<size_t>(id - 1)] = copyOf(data, offset, numBytes);
  changedLocked();
}

void RecordStore::deleteRecord(int32_t id) {
  std::lock_guard lock(mutex_);
  checkSlot(id);
  // Empties the slot in place; erasing it would shift the id of each record after it.
  records_[static_cast<size_t>(id - 1)].reset();
  changedLocked();
}

int32_t RecordStore::getNumRecords() {
  std::lock_guard lock(mutex_);
  int32_t n = 0;
  for (const auto& s : records_) n += s ? 1 : 0;
  return n;
}

int32_t RecordStore::getNextRecordID() {
  std::lock_guard lock(mutex_);
  // Counts deleted slots too: after three adds and one deletion this gives 4 while getNumRecords
  // gives 2.
  return static_cast<int32_t>(records_.size() + 1);
}

int32_t RecordStore::getSize() {
  std::lock_guard lock(mutex_);
  // Summed in 64 bits and capped at the largest int32_t, so a huge store does not report a
  // negative size. Only record bytes count, not the file's length fields.
  int64_t total = 0;
  for (const auto& s : records_) total += s ? static_cast<int64_t>(s->size()) : 0;
  return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

int32_t RecordStore::getVersion() const { return version_.load(); }

std::shared_ptr<RecordEnumeration> RecordStore::enumerateRecords(RecordFilter* filter, RecordComparator* comparator,
                                                                 bool /*keepUpdated*/) {
  // shared_from_this needs a store already owned by a shared_ptr, as openRecordStore makes it;
  // otherwise it throws std::bad_weak_ptr.
  return std::make_shared<RecordStoreEnumeration>(shared_from_this(), filter, comparator);
}

}  // namespace qxn::midp
