/*
 * Turns big-endian bytes into integers and strings, either from a stream with a cursor or at an
 * offset in an array. The multi-byte stream reads rest on readFully, so they work over any source
 * that implements the virtual calls. ByteArrayInput compares the request with what remains before
 * it moves, so a call that fails leaves its cursor in place. The array functions go through at and
 * store, which check each byte separately. The string readers take a length from the stream first,
 * then the characters it announces.
 */
#include "core/byte_codec.h"

#include <algorithm>
#include <cstring>

namespace qxn::core {

uint16_t DataInput::readUnsignedShort() {
  uint8_t b[2];
  readFully(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int32_t DataInput::readInt() {
  uint8_t b[4];
  readFully(b, 4);
  // Each high byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted
  // by 24 would reach the sign bit of an int. FF FF FF FE gives -2.
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

int64_t DataInput::readLong() {
  uint8_t b[8];
  readFully(b, 8);
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return static_cast<int64_t>(v);
}

std::vector<uint8_t> DataInput::readBytes(size_t size) {
  // The size often comes from the data itself: memory grows with the bytes that really arrive, so a false size
  // ends in EofError rather than one huge allocation.
  constexpr size_t kStep = size_t{64} << 10;
  std::vector<uint8_t> out;
  // A size of 150000 arrives in steps of 65536, 65536 and 18928 bytes. A size of 0 returns an
  // empty vector without touching the stream.
  while (out.size() < size) {
    size_t n = std::min(kStep, size - out.size());
    size_t at = out.size();
    out.resize(at + n);
    readFully(out.data() + at, n);
  }
  return out;
}

uint8_t ByteArrayInput::readUnsignedByte() {
  if (pos_ >= bytes_.size()) throw EofError();
  return bytes_[pos_++];
}

void ByteArrayInput::readFully(uint8_t* out, size_t size) {
  // Comparing with remaining() avoids the sum pos_ + size, which could wrap for a huge size and
  // pass the check.
  if (size > remaining()) throw EofError();
  if (size) std::memcpy(out, bytes_.data() + pos_, size);
  pos_ += size;
}

void ByteArrayInput::seek(size_t pos) {
  // A position equal to the length is allowed: the cursor then stands at the end and the next byte
  // read throws EofError.
  if (pos > bytes_.size()) throw IndexError("position " + std::to_string(pos) + " past the end");
  pos_ = pos;
}

void ByteArrayInput::skip(size_t n) {
  if (n > remaining()) throw EofError();
  pos_ += n;
}

namespace {
[[noreturn]] void outOfBounds(int64_t o, uint64_t k, size_t size) {
  // the index as the game computes it; an offset near the top of the range does not overflow here
  std::string index = o >= 0 ? std::to_string(static_cast<uint64_t>(o) + k) : std::to_string(o + static_cast<int64_t>(k));
  throw IndexError("Index " + index + " out of bounds for length " + std::to_string(size));
}
// Byte o + k of b (k = 0..3), checked without forming an out-of-range sum.
uint8_t at(std::span<const uint8_t> b, int64_t o, unsigned k) {
  // The tests run in this order so that the subtraction cannot go below zero. With 4 bytes, o = 2
  // and k = 2, two bytes remain, 2 >= 2 holds, and the error names index 4.
  if (o < 0 || static_cast<uint64_t>(o) >= b.size() || k >= b.size() - static_cast<uint64_t>(o)) outOfBounds(o, k, b.size());
  return b[static_cast<size_t>(o) + k];
}
void store(std::span<uint8_t> b, int64_t o, unsigned k, uint8_t v) {
  if (o < 0 || static_cast<uint64_t>(o) >= b.size() || k >= b.size() - static_cast<uint64_t>(o)) outOfBounds(o, k, b.size());
  b[static_cast<size_t>(o) + k] = v;
}
}  // namespace

int16_t ByteCodec::getShort(std::span<const uint8_t> b, int64_t o) {
  // The high byte is fetched in its own statement first, so when both lie outside, the error names
  // the lower index.
  uint8_t hi = at(b, o, 0);
  uint8_t lo = at(b, o, 1);
  return static_cast<int16_t>((hi << 8) | lo);
}

int32_t ByteCodec::getInt(std::span<const uint8_t> b, int64_t o) {
  uint32_t v = 0;
  for (unsigned k = 0; k < 4; ++k) v = (v << 8) | at(b, o, k);
  return static_cast<int32_t>(v);
}

void ByteCodec::putInt(std::span<uint8_t> b, int64_t o, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (unsigned k = 0; k < 4; ++k) store(b, o, k, static_cast<uint8_t>(v >> (24 - 8 * k)));
}

void ByteCodec::putShort(std::span<uint8_t> b, int64_t o, int16_t value) {
  uint16_t v = static_cast<uint16_t>(value);
  store(b, o, 0, static_cast<uint8_t>(v >> 8));
  store(b, o, 1, static_cast<uint8_t>(v));
}

std::u16string ByteCodec::readCharString(DataInput& in) {
  uint32_t count = in.readUnsignedByte();
  // The second byte is read only when the top bit is set: 81 05 gives (1 << 8) | 5 = 261
  // characters. The largest count is 32767, which bounds the reserve below.
  if (count & 0x80) count = ((count & 0x7F) << 8) | in.readUnsignedByte();
  std::u16string s;
  s.reserve(count);
  for (uint32_t i = 0; i < count; ++i) s.push_back(in.readChar());
  return s;
}

std::u16string ByteCodec::readModifiedUtf8(DataInput& in) {
  uint16_t n = in.readUnsignedShort();
  std::vector<uint8_t> buf(n);
  if (n) in.readFully(buf.data(), n);
  return decodeModifiedUtf8(buf.data(), n);
}

std::u16string ByteCodec::decodeModifiedUtf8(const uint8_t* b, size_t n) {
  std::u16string out;
  // Every decoded unit uses up at least one byte, so n units are enough and the loops can write
  // without growing the string. The final resize cuts it to the units written.
  out.resize(n);
  size_t count = 0, i = 0;
  // the leading ASCII run goes straight across
  while (i < n && b[i] < 0x80) out[count++] = b[i++];
  while (i < n) {
    uint8_t c = b[i];
    if (c < 0x80) {
      out[count++] = c;
      i += 1;
    } else if (c < 0xE0) {
      if (i + 2 > n) throw FormatError("malformed input: partial character at end");
      uint8_t d = b[i + 1];
      if ((d & 0xC0) != 0x80) throw FormatError("malformed input around byte " + std::to_string(i + 2));
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9, and the pair C0 80 gives the unit 0.
      out[count++] = static_cast<char16_t>(((c & 0x1F) << 6) | (d & 0x3F));
      i += 2;
    } else if (c < 0xF0) {
      if (i + 3 > n) throw FormatError("malformed input: partial character at end");
      uint8_t d = b[i + 1], e = b[i + 2];
      if ((d & 0xC0) != 0x80 || (e & 0xC0) != 0x80)
        throw FormatError("malformed input around byte " + std::to_string(i + 2));
      // E1 BA A1 gives 0x1000 | 0xE80 | 0x21 = 0x1EA1. Surrogates are not rejected, since modified
      // UTF-8 writes a character above U+FFFF as two three-byte halves.
      out[count++] = static_cast<char16_t>(((c & 0x0F) << 12) | ((d & 0x3F) << 6) | (e & 0x3F));
      i += 3;
    } else {
      throw FormatError("malformed input around byte " + std::to_string(i));
    }
  }
  out.resize(count);
  return out;
}

}  // namespace qxn::core
