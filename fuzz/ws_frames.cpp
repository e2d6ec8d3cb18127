// The WebSocket frame reader over arbitrary server bytes: the first byte sets how many bytes each read hands out,
// so that frames are cut at every kind of position.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/connection_streams.h"
#include "net/ws_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = (data[0] & 31) + 1;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  qxn::net::WsFrameReader reader([&](uint8_t* out, size_t n) -> size_t {
    const size_t k = std::min({n, chunk, left});
    if (k > 0) std::memcpy(out, p, k);
    p += k;
    left -= k;
    return k;
  });
  try {
    for (;;) {
      qxn::net::WsFrameReader::Event ev = reader.next();
      if (ev.kind == qxn::net::WsFrameReader::Kind::Close) break;
    }
  } catch (const qxn::net::IoError&) {
  }
  return 0;
}
