/*
 * Performs single operations on named record stores, turning errors into a plain return value.
 * Except for deleteStore, the public calls hand a lambda to withStore, which holds the open store,
 * closes it and decides whether a failure is logged. In the keyed calls the first byte of a record
 * is its key: findKeyed looks up the id for putKeyed and deleteKeyed, while getKeyed scans the
 * records itself. No state is kept between calls.
 */
#include "midp/record_store_util.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "midp/record_store.h"
#include "platform/log.h"

namespace qxn::midp {
namespace {

using midp::RecordStore;

// __cxa_demangle returns a malloc'd buffer, so the pointer needs std::free as its deleter. A
// nonzero status means no readable name, and the raw one is printed.
void printError(const std::exception& e) {
  int status = 0;
  const char* mangled = typeid(e).name();
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  platform::Log::err().println(std::string(status == 0 && name ? name.get() : mangled) + ": " + e.what());
}

// Runs op on the open store and closes it on every path; a failure gives fallback, logged when `loud`.
template <class R, class Op>
R withStore(const std::u16string& name, bool create, bool loud, R fallback, Op op) {
  // Declared outside the try so the handler can see it; it is still null when the open itself
  // threw, and there is nothing to close.
  std::shared_ptr<RecordStore> store;
  try {
    store = RecordStore::openRecordStore(name, create);
    R result = op(*store);
    store->closeRecordStore();
    return result;
  } catch (const std::exception& e) {
    if (store) store->closeRecordStore();
    if (loud) printError(e);
    return fallback;
  }
}

// The id of the first record of at least one byte whose first byte is the key, or -1.
int32_t findKeyed(RecordStore& store, int8_t key) {
  auto records = store.enumerateRecords(nullptr, nullptr, false);
  int32_t found = -1;
  while (records->hasNextElement()) {
    int32_t id = records->nextRecordId();
    std::vector<uint8_t> rec = store.getRecord(id);
    // The cast matters for negative keys: key -2 is stored as 254, and 254 would not equal -2 once
    // both are widened to int.
    if (!rec.empty() && static_cast<int8_t>(rec[0]) == key) {
      found = id;
      break;
    }
  }
  records->destroy();
  return found;
}

}  // namespace

int32_t RecordStoreUtil::addRecord(const std::u16string& name, std::span<const uint8_t> bytes) {
  return withStore(name, true, true, int32_t{-1}, [&](RecordStore& s) {
    return s.addRecord(bytes, 0, static_cast<int32_t>(bytes.size()));
  });
}

bool RecordStoreUtil::setRecord(const std::u16string& name, int32_t id, std::span<const uint8_t> bytes) {
  return withStore(name, true, true, false, [&](RecordStore& s) {
    s.setRecord(id, bytes, 0, static_cast<int32_t>(bytes.size()));
    return true;
  });
}

std::optional<std::vector<uint8_t>> RecordStoreUtil::getRecord(const std::u16string& name, int32_t id) {
  return withStore(name, true, true, std::optional<std::vector<uint8_t>>(),
                   [&](RecordStore& s) { return std::optional<std::vector<uint8_t>>(s.getRecord(id)); });
}

bool RecordStoreUtil::deleteRecord(const std::u16string& name, int32_t id) {
  return withStore(name, true, true, false, [&](RecordStore& s) {
    s.deleteRecord(id);
    return true;
  });
}

bool RecordStoreUtil::putKeyed(const std::u16string& name, std::span<const uint8_t> bytes, int8_t key) {
  return withStore(name, true, false, false, [&](RecordStore& s) {
    int32_t id = findKeyed(s, key);
    std::vector<uint8_t> rec;
    // Room for the key and the blob: bytes {5, 6} under key 3 become the record {3, 5, 6}.
    rec.reserve(bytes.size() + 1);
    rec.push_back(static_cast<uint8_t>(key));
    rec.insert(rec.end(), bytes.begin(), bytes.end());
    if (id >= 0) s.setRecord(id, rec, 0, static_cast<int32_t>(rec.size()));
    else s.addRecord(rec, 0, static_cast<int32_t>(rec.size()));
    return true;
  });
}

std::optional<std::vector<uint8_t>> RecordStoreUtil::getKeyed(const std::u16string& name, int8_t key) {
  return withStore(name, false, false, std::optional<std::vector<uint8_t>>(), [&](RecordStore& s) {
    auto records = s.enumerateRecords(nullptr, nullptr, false);
    std::optional<std::vector<uint8_t>> found;
    while (records->hasNextElement()) {
      std::vector<uint8_t> rec = records->nextRecord();
      if (!rec.empty() && static_cast<int8_t>(rec[0]) == key) {
        // The key is dropped: {3, 5, 6} gives {5, 6}, and {3} gives an empty vector, which is
        // still a found blob.
        found.emplace(rec.begin() + 1, rec.end());
        break;
      }
    }
    records->destroy();
    return found;
  });
}

bool RecordStoreUtil::deleteKeyed(const std::u16string& name, int8_t key) {
  return withStore(name, true, false, false, [&](RecordStore& s) {
    // Just the first match is deleted; a second record with the same key would stay.
    int32_t id = findKeyed(s, key);
    if (id >= 0) s.deleteRecord(id);
    return true;
  });
}

void RecordStoreUtil::deleteStore(const std::u16string& name) {
  try {
    RecordStore::deleteRecordStore(name);
  } catch (const std::exception&) {
  }
}

}  // namespace qxn::midp
