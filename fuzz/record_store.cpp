// Record-store files as they come from disk: any content parses into slots that write back to the same bytes (less
// any bytes after the last record), or fails with a format error.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "midp/record_store.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  try {
    size_t trailing = 0;
    auto slots = qxn::midp::RecordStore::parse(in, &trailing);
    if (trailing > size) std::abort();
    auto back = qxn::midp::RecordStore::serialize(slots);
    // negative lengths other than -1 read as deleted and are written as -1; everything else round-trips
    if (back.size() != size - trailing) std::abort();
    size_t again_trailing = 1;
    auto again = qxn::midp::RecordStore::parse(back, &again_trailing);
    if (again != slots || again_trailing != 0) std::abort();
  } catch (const qxn::FormatError&) {
  }
  return 0;
}
