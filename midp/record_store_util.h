#pragma once
// One record-store operation per call, each a whole open-use-close cycle: callers see a store name and bytes and
// never a record-store error. Keyed blobs are records whose first byte is a key.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxn::midp {

class RecordStoreUtil {
 public:
  // The plain operations create a missing store; on failure they log the error and return -1, false or none.
  static int32_t addRecord(const std::u16string& store, std::span<const uint8_t> bytes);
  static bool setRecord(const std::u16string& store, int32_t id, std::span<const uint8_t> bytes);
  static std::optional<std::vector<uint8_t>> getRecord(const std::u16string& store, int32_t id);
  static bool deleteRecord(const std::u16string& store, int32_t id);

  // Replaces the first record with the key, or adds key + bytes; false (silent) on failure.
  static bool putKeyed(const std::u16string& store, std::span<const uint8_t> bytes, int8_t key);
  // The blob after the key (possibly empty), or none when no record has the key or the store does not exist
  // (which is not created).
  static std::optional<std::vector<uint8_t>> getKeyed(const std::u16string& store, int8_t key);
  // True whether or not a record had the key; false (silent) on failure.
  static bool deleteKeyed(const std::u16string& store, int8_t key);
  static void deleteStore(const std::u16string& store);
};

}  // namespace qxn::midp
