/*
 * Builds outgoing frames, reads incoming ones and handles the preamble value carried by an
 * endpoint URL. A read goes through the start byte, the size code, the length and the payload in
 * that order, and each step decides how many bytes the next may take. After an error the input
 * stands in the middle of a frame, so the caller cannot resume reading from it.
 */
#include "net/framing.h"

#include "net/connection_streams.h"
#include "platform/errors.h"

namespace qxn::net {
namespace {

const char kWrongProtocol[] = "Wrong protocol";

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Long.parseLong(text, 16): an optional sign, at least one digit, within the signed 64-bit range.
int64_t parseHex64(const std::string& text) {
  auto fail = [&]() -> FormatError { return FormatError("not a base-16 number: \"" + text + "\""); };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= text.size()) throw fail();
  uint64_t magnitude = 0;
  // The negative range reaches one further: "-8000000000000000" is accepted, the same digits
  // without the sign are not.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) throw fail();
    // Tests before multiplying, so that magnitude * 16 + d can neither pass the limit nor wrap
    // around.
    if (magnitude > (limit - static_cast<uint64_t>(d)) / 16) throw fail();
    magnitude = magnitude * 16 + static_cast<uint64_t>(d);
  }
  // two's complement negation in unsigned arithmetic, so that -2^63 needs no signed overflow
  return static_cast<int64_t>(negative ? ~magnitude + 1 : magnitude);
}

}  // namespace

std::vector<uint8_t> Framing::outgoingFrame(std::span<const uint8_t> payload) {
  if (payload.size() > static_cast<size_t>(INT32_MAX) - 6) throw FormatError("message too long to frame");
  std::vector<uint8_t> frame;
  frame.reserve(payload.size() + 6);
  frame.push_back(kFrameStart);
  frame.push_back(kOutgoingCode);
  // The length includes the two code bytes and itself: a payload of 3 bytes goes out as 55 41 00
  // 00 00 09 and then the payload.
  putBe32(frame, static_cast<uint32_t>(payload.size() + 6));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

std::vector<uint8_t> Framing::outgoingFrame(NetMessage& message) {
  message.finish();
  return outgoingFrame(message.payload());
}

size_t Framing::readFully(core::DataInput& in, std::span<uint8_t> buffer) {
  try {
    if (!buffer.empty()) in.readFully(buffer.data(), buffer.size());
  } catch (const EofError&) {
    // Callers see a stream that ends early as the same IoError as a malformed frame.
    throw IoError(kWrongProtocol);
  }
  return buffer.size();
}

NetMessage Framing::readFrame(core::DataInput& in) {
  uint8_t head[2];
  readFully(in, head);
  if (head[0] != kFrameStart) throw IoError(kWrongProtocol);
  int k;
  switch (head[1]) {
    case 0x41: k = 4; break;
    case 0x42: k = 2; break;
    case 0x43: k = 1; break;
    default: throw IoError(kWrongProtocol);
  }
  uint8_t len[4];
  readFully(in, std::span<uint8_t>(len, static_cast<size_t>(k)));
  int64_t frameLength;
  if (k == 4)
    frameLength = static_cast<int32_t>((uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) |
                                       (uint32_t{len[2]} << 8) | len[3]);
  else if (k == 2)
    frameLength = (len[0] << 8) | len[1];
  else
    frameLength = len[0];
  // Takes off the start byte, the size code and the k length bytes: 55 43 07 leaves 7 - 3 = 4
  // payload bytes. A four-byte length with its top bit set is negative and fails the next test,
  // before anything is allocated.
  int64_t n = frameLength - (2 + k);
  if (n < 2) throw IoError(kWrongProtocol);  // no room for the command id
  if (n > kMaxIncomingPayload) throw IoError("frame too large: " + std::to_string(n) + " bytes");
  std::vector<uint8_t> payload(static_cast<size_t>(n));
  readFully(in, payload);
  return NetMessage(std::move(payload));
}

Framing::Endpoint Framing::splitEndpoint(const std::string& url) {
  size_t hash = url.find('#');
  if (hash == std::string::npos) return {url, 0};
  return {url.substr(0, hash), parseHex64(url.substr(hash + 1))};
}

std::vector<uint8_t> Framing::preambleBytes(int64_t value) {
  if (value == 0) return {};
  uint64_t v = static_cast<uint64_t>(value);
  std::vector<uint8_t> out;
  // Six bytes, highest first: 0x1234 gives 00 00 00 00 12 34.
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

}  // namespace qxn::net
