// Blob database index records and version tables from outside bytes: loading never reads past the record, and
// what it keeps names only stores and records that can exist.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/log.h"
#include "res/memory_storage.h"
#include "res/resource_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    qxn::platform::Log::out().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
    qxn::platform::Log::err().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
    return true;
  }();
  (void)quiet;
  std::vector<uint8_t> bytes(data, data + size);
  qxn::res::ResourceManager::parseTable(bytes, 0);
  qxn::res::ResourceManager::parseTable(bytes, 4);

  qxn::test::MemoryStorage db(3, 1000, "f_", size % 2 == 0, "6.4.2");
  // The length field is made right half of the time, so decoding past it is reached.
  if (size >= 4 && (data[0] & 1)) {
    uint32_t n = static_cast<uint32_t>(size);
    bytes[0] = static_cast<uint8_t>(n >> 24);
    bytes[1] = static_cast<uint8_t>(n >> 16);
    bytes[2] = static_cast<uint8_t>(n >> 8);
    bytes[3] = static_cast<uint8_t>(n);
  }
  db.whole["f_info"] = bytes;
  db.loadInfo();
  for (const std::string& name : db.names()) db.get(name);
  db.put("x", std::vector<uint8_t>(size % 1200, 1), 1);
  db.saveInfo(true);
  db.loadInfo();
  return 0;
}
