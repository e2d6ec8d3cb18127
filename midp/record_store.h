#pragma once
// The device profile's record stores: named stores of numbered byte records that survive restarts. Each store is
// the file "rms/<escaped name>.rms" under the local storage, read whole when the store is first opened and
// rewritten whole (to a temporary sibling, flushed, then moved over the file) after every change.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::midp {

struct RecordStoreException : std::runtime_error {
  RecordStoreException() : std::runtime_error("") {}
  using std::runtime_error::runtime_error;
};
struct InvalidRecordIDException : RecordStoreException {
  using RecordStoreException::RecordStoreException;
};
struct RecordStoreFullException : RecordStoreException {
  using RecordStoreException::RecordStoreException;
};
struct RecordStoreNotFoundException : RecordStoreException {
  using RecordStoreException::RecordStoreException;
};
struct RecordStoreNotOpenException : RecordStoreException {
  using RecordStoreException::RecordStoreException;
};

class RecordFilter {
 public:
  virtual ~RecordFilter() = default;
  virtual bool matches(const std::vector<uint8_t>& candidate) = 0;
};

class RecordComparator {
 public:
  static constexpr int EQUIVALENT = 0;
  static constexpr int FOLLOWS = 1;
  static constexpr int PRECEDES = -1;
  virtual ~RecordComparator() = default;
  virtual int compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) = 0;
};

class RecordEnumeration {
 public:
  virtual ~RecordEnumeration() = default;
  virtual bool hasNextElement() = 0;
  virtual bool hasPreviousElement() = 0;
  virtual int32_t nextRecordId() = 0;
  virtual std::vector<uint8_t> nextRecord() = 0;
  virtual int32_t numRecords() = 0;
  virtual void reset() = 0;
  virtual void destroy() = 0;
  virtual void keepUpdated(bool keep) = 0;
};

class RecordStore : public std::enable_shared_from_this<RecordStore> {
 public:
  static constexpr int AUTHMODE_PRIVATE = 0;
  static constexpr int AUTHMODE_ANY = 1;
  // The slots of a store: slot k holds record k + 1, or none once deleted.
  using Slots = std::vector<std::optional<std::vector<uint8_t>>>;

  // The open store of that name, else the store loaded from its file, else (createIfNecessary) a new empty store
  // that gets its file with its first change; RecordStoreNotFoundException (message: the name) otherwise. A file
  // whose content does not parse is moved aside to "<file>.hong" (or ".hong2", ".hong3" ...), logged, and the store
  // starts empty; bytes after the last record are ignored (logged once). A file that cannot be read fails the open
  // with RecordStoreException and is left alone.
  static std::shared_ptr<RecordStore> openRecordStore(const std::u16string& name, bool createIfNecessary);
  // Forgets the store and deletes its file; a missing store is no error. A store still held keeps working and
  // writes its file again with its next change.
  static void deleteRecordStore(const std::u16string& name);

  // Copies numBytes bytes of data from offset into a new record (an empty data span with a null pointer, or
  // numBytes <= 0, gives an empty record); returns its id. IndexError when the range lies outside data;
  // RecordStoreFullException when the file cannot be written (the change stays in memory).
  int32_t addRecord(std::span<const uint8_t> data, int32_t offset, int32_t numBytes);
  // InvalidRecordIDException (message: the id) for an id outside the slots or a deleted record.
  std::vector<uint8_t> getRecord(int32_t id);
  // Copies the record into buffer at offset and returns its length; IndexError when it does not fit.
  int32_t getRecord(int32_t id, std::span<uint8_t> buffer, int32_t offset);
  int32_t getRecordSize(int32_t id);
  // Also brings a deleted record back.
  void setRecord(int32_t id, std::span<const uint8_t> data, int32_t offset, int32_t numBytes);
  // Deleting a deleted record again is no error.
  void deleteRecord(int32_t id);

  int32_t getNumRecords();
  int32_t getNextRecordID();
  int32_t getSize();
  int32_t getSizeAvailable() const { return 0x1000000; }
  int32_t getVersion() const;
  int64_t getLastModified() const { return 0; }
  const std::u16string& getName() const { return name_; }
  void closeRecordStore() {}

  // A snapshot of the ids of the records that the filter accepts, ordered stably by the comparator (both may be
  // null; they see the store's own records). keepUpdated is ignored.
  std::shared_ptr<RecordEnumeration> enumerateRecords(RecordFilter* filter, RecordComparator* comparator,
                                                      bool keepUpdated);

  // File name of a store: digits, ASCII letters, '-' and '_' stay; every other character becomes '%' and its
  // UTF-16 code in lower-case hex ("%20", "%1ea1"); a digit or a-f right after such an escape is escaped too, so
  // that two names never share a file.
  static std::string escapeName(std::u16string_view name);
  static std::filesystem::path fileOf(std::u16string_view name);
  // The file format: a big-endian count, then per slot a length (-1 deleted) and the bytes. FormatError for a
  // short or negative-count file; bytes after the last record are not read (their number goes to trailing).
  static Slots parse(std::span<const uint8_t> bytes, size_t* trailing = nullptr);
  static std::vector<uint8_t> serialize(const Slots& slots);
  // Tests: forget every open store.
  static void resetForTests();

  RecordStore(std::u16string name, std::filesystem::path file) : name_(std::move(name)), file_(std::move(file)) {}

 private:
  friend class RecordStoreEnumeration;
  const std::vector<uint8_t>& recordLocked(int32_t id) const;
  void checkSlot(int32_t id) const;
  void changedLocked();
  void load();
  // Removes the temporaries a killed writer of this store left.
  void sweepTemporaries() const;

  const std::u16string name_;
  const std::filesystem::path file_;
  mutable std::recursive_mutex mutex_;
  Slots records_;
  std::atomic<int32_t> version_{0};
  bool blocked_ = false;  // a damaged file could not be moved aside: never write over it
};

}  // namespace qxn::midp
