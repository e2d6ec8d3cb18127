// "pack.tsv" from a mirror: any text parses or fails with FormatError, and every member it keeps lies within the
// pack limit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/kho_tai_ve.h"
#include "net/kho_tai_ve_tasks.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qxn::net::KhoTaiVe;
  try {
    qxn::net::PackIndex index = KhoTaiVe::parsePackIndex(qxn::net::validUtf8({data, size}));
    for (const auto& [name, m] : index.members) {
      if (m.offset < 0 || m.length < 0 || m.length > KhoTaiVe::MAX_FILE_BYTES ||
          m.offset + m.length > KhoTaiVe::MAX_PACK_BYTES)
        std::abort();
    }
  } catch (const qxn::FormatError&) {
  }
  return 0;
}
