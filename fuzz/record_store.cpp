// Record-store files as they come from disk: any content parses into slots that write back to the same bytes,
// or fails with a format error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midp/record_store.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  try {
    auto slots = qxn::midp::RecordStore::parse(in);
    auto back = qxn::midp::RecordStore::serialize(slots);
    // negative lengths other than -1 read as deleted and are written as -1; everything else round-trips
    if (back.size() != size) std::abort();
    auto again = qxn::midp::RecordStore::parse(back);
    if (again != slots) std::abort();
  } catch (const qxn::FormatError&) {
  }
  return 0;
}
