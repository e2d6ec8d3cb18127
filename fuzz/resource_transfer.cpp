// Sequences of file chunk (2382) and version list (189) messages: the first byte of each record picks the kind,
// the next two its length. Whatever arrives, the assembly and the tables stay sound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/net_message.h"
#include "platform/log.h"
#include "res/memory_storage.h"
#include "res/resource_transfer.h"

namespace {

// Stores inside the call rather than queueing, so a later record of the same input meets the blob
// an earlier one put; the other notices are dropped.
struct NullHost : qxn::res::TransferHost {
  void queueStore(qxn::res::BlobDatabase& db, const std::string& name, std::vector<uint8_t> bytes,
                  int32_t version) override {
    db.put(name, bytes, version);
  }
  void deliver(const std::string&, int32_t, const std::vector<uint8_t>&) override {}
  void notifyScripts(const std::string&) override {}
  void saveDatabaseInfo(bool) override {}
  int32_t screenWidth() override { return 1280; }
  void send(std::shared_ptr<qxn::net::NetMessage>) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    qxn::platform::Log::out().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
    qxn::platform::Log::err().setStream(std::make_shared<qxn::platform::FdOutputStream>(-1));
    return true;
  }();
  (void)quiet;
  NullHost host;
  qxn::res::VersionTables tables;
  qxn::test::MemoryStorage client(1, 2147483647, "app_clt_", true, "6.4.2");
  qxn::test::MemoryStorage store(4, 4096, "app_db_", false, "6.4.2");
  qxn::res::ResourceTransfer transfer(host, tables, client, store, "u", "6.4.2", "d");
  size_t at = 0;
  while (at + 3 <= size) {
    uint8_t kind = data[at];
    size_t n = (static_cast<size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    // A length past the end is cut to what is left: 0xFFFF with 10 bytes remaining becomes 10.
    // This keeps the copy inside the input and the position no larger than size.
    n = std::min(n, size - at);
    // Two zero bytes go ahead of the record's own, so even a record of length 0 gives the message
    // a two-byte buffer.
    std::vector<uint8_t> payload{0, 0};
    payload.insert(payload.end(), data + at, data + at + n);
    at += n;
    // The position has already moved on, so a record that throws is dropped and the next one runs
    // on whatever state it left.
    try {
      qxn::net::NetMessage m(std::move(payload));
      // Bit 2 does not affect the modulo and sets the report's flag: kind 3 passes false, kind 7
      // passes true.
      switch (kind % 4) {
        case 0: transfer.onFileChunk(m); break;
        case 1: transfer.onVersionList(m); break;
        case 2: transfer.compactClientDatabase(); break;
        default: transfer.buildVersionReport(kind & 4); break;
      }
    } catch (const std::exception&) {
    }
  }
  return 0;
}
