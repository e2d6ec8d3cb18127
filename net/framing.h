#pragma once
// The game connection's frames. Out: "UA", the int32 frame length (payload + 6), the payload. In: "U", a size code
// ("A" 4 length bytes, "B" 2, "C" 1), the frame length, the payload. Both lengths count the whole frame. Also the
// connect preamble an endpoint URL may carry after "#".
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/byte_codec.h"
#include "net/net_message.h"

namespace qxn::net {

class Framing {
 public:
  static constexpr uint8_t kFrameStart = 0x55;  // "U"
  static constexpr uint8_t kOutgoingCode = 0x41;  // "A"
  // The payload of an incoming frame is allocated whole before it is read: larger frames end the connection.
  static constexpr int32_t kMaxIncomingPayload = 16 * 1024 * 1024;

  // The outgoing frame of a payload, in one buffer so that it goes out in one write.
  static std::vector<uint8_t> outgoingFrame(std::span<const uint8_t> payload);
  // Finishes the message and frames its payload.
  static std::vector<uint8_t> outgoingFrame(NetMessage& message);

  // Fills the buffer and returns its length; the end of the stream first is IoError "Wrong protocol".
  static size_t readFully(core::DataInput& in, std::span<uint8_t> buffer);
  // Reads one incoming frame and returns its message. IoError "Wrong protocol" for a bad start or size code, a
  // payload too short for the command id, or the end of the stream inside the frame; IoError for a payload above
  // kMaxIncomingPayload.
  static NetMessage readFrame(core::DataInput& in);

  struct Endpoint {
    std::string url;   // the URL without its "#" suffix
    int64_t preamble;  // the value after "#", 0 without one
  };
  // Splits "url#hex" at the first "#"; the suffix is a signed 64-bit base-16 number (FormatError otherwise).
  static Endpoint splitEndpoint(const std::string& url);
  // The preamble written right after the connection opens: the low 48 bits of the value big-endian (int32 of
  // value >> 16, then int16 of the low 16 bits); nothing for 0.
  static std::vector<uint8_t> preambleBytes(int64_t value);
};

}  // namespace qxn::net
