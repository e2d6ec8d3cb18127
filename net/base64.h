#pragma once
// Base64 with the standard alphabet, "=" padding and no line breaks (the WebSocket handshake key and accept value).
#include <cstdint>
#include <span>
#include <string>

namespace qxn::net {

class Base64Encoder {
 public:
  // The flag is kept for the callers' signature and not used (they pass 2).
  static std::string encode(std::span<const uint8_t> bytes, int32_t flag = 2);
};

}  // namespace qxn::net
