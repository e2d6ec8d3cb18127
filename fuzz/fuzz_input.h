// What the fuzz targets share: a log sink that drops everything, and a reader that turns the input into numbers
// (zeros once it runs out, so every target sees a whole run of calls).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/log.h"

namespace qxn::fuzz {

class NullStream : public platform::OutputStream {
 public:
  void write(const uint8_t*, size_t) override {}
};

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return static_cast<int32_t>(v);
  }
  // Mostly small values, sometimes any.
  int32_t value() {
    uint8_t k = byte();
    if (k < 160) return static_cast<int32_t>(k) - 40;
    if (k < 250) return static_cast<int32_t>(k - 160) * 8;
    return int32();
  }
};

}  // namespace qxn::fuzz
