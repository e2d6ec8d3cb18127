// The WebSocket handshake reply reader over arbitrary server bytes, then the reply's checks and header lookup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/connection_streams.h"
#include "net/ws_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  std::string reply;
  try {
    reply = qxn::net::WsBridge::readHandshakeReply([&](uint8_t* out, size_t n) -> size_t {
      if (pos >= size || n == 0) return 0;
      out[0] = data[pos++];
      return 1;
    });
  } catch (const qxn::net::IoError&) {
    reply.assign(reinterpret_cast<const char*>(data), size);  // still look the headers up
  }
  if (pos > 16384 + 1 || reply.size() > size) __builtin_trap();  // never reads past the blank line or the cap
  for (const char* name : {"sec-websocket-accept", "upgrade", "", "a"}) qxn::net::WsBridge::findHeader(reply, name);
  try {
    qxn::net::WsBridge::checkHandshakeReply(reply, "dGhlIHNhbXBsZSBub25jZQ==");
  } catch (const qxn::net::IoError&) {
  }
  return 0;
}
