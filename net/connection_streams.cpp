/*
 * Turns plain byte streams into big-endian reads and writes. The reader offers a single-byte and
 * an exact-length read, and both throw EofError instead of handing back a partial value. The
 * writer assembles a number or string in a local buffer before it touches the stream. Both
 * wrappers share ownership of their stream and refuse a null one when they are built.
 */
#include "net/connection_streams.h"

#include <cstring>

namespace qxn::net {

int InputStream::read() {
  uint8_t b = 0;
  int64_t n = read(&b, 1);
  return n <= 0 ? -1 : b;
}

DataInputStream::DataInputStream(std::shared_ptr<InputStream> in) : in_(std::move(in)) {
  if (!in_) throw NullError("no input stream");
}

uint8_t DataInputStream::readUnsignedByte() {
  int b = in_->read();
  if (b < 0) throw EofError();
  return static_cast<uint8_t>(b);
}

void DataInputStream::readFully(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    int64_t n = in_->read(out + done, size - done);
    // A count of 0 ends the read as well, since otherwise a stream that makes no progress would
    // keep this loop running forever.
    if (n <= 0) throw EofError();
    done += static_cast<size_t>(n);
  }
}

void ByteArrayOutputStream::write(const uint8_t* data, size_t size) {
  if (size) bytes_.insert(bytes_.end(), data, data + size);
}

std::vector<uint8_t> ByteArrayOutputStream::take() {
  std::vector<uint8_t> out;
  out.swap(bytes_);
  return out;
}

DataOutputStream::DataOutputStream(std::shared_ptr<OutputStream> out) : out_(std::move(out)) {
  if (!out_) throw NullError("no output stream");
}

void DataOutputStream::writeBoolean(bool v) { writeByte(v ? 1 : 0); }

void DataOutputStream::writeByte(int32_t v) {
  uint8_t b = static_cast<uint8_t>(v);
  out_->write(&b, 1);
}

void DataOutputStream::writeShort(int32_t v) {
  // Shifting the unsigned copy gives the two's complement bytes of a negative value: -2 is written
  // as FF FE.
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[2] = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  out_->write(b, 2);
}

void DataOutputStream::writeInt(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                  static_cast<uint8_t>(u)};
  out_->write(b, 4);
}

void DataOutputStream::writeLong(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  uint8_t b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(u);
    u >>= 8;
  }
  out_->write(b, 8);
}

void DataOutputStream::writeUTF(std::u16string_view s) {
  std::vector<uint8_t> bytes = encodeUtf(s);
  out_->write(bytes.data(), bytes.size());
}

std::vector<uint8_t> DataOutputStream::encodeModifiedUtf8(std::u16string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size());
  // Works on UTF-16 units, not code points: U+00E9 becomes C3 A9, while U+1F600 is the pair D83D
  // DE00 and becomes ED A0 BD ED B8 80, six bytes.
  for (char16_t c : s) {
    if (c != 0 && c < 0x80) {
      out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
      out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
      out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::vector<uint8_t> DataOutputStream::encodeUtf(std::u16string_view s) {
  std::vector<uint8_t> body = encodeModifiedUtf8(s);
  // The limit counts encoded bytes, not characters: 30000 units of three bytes each are 90000
  // bytes and fail.
  if (body.size() > 0xFFFF) throw FormatError("encoded string too long: " + std::to_string(body.size()) + " bytes");
  std::vector<uint8_t> out;
  out.reserve(body.size() + 2);
  out.push_back(static_cast<uint8_t>(body.size() >> 8));
  out.push_back(static_cast<uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace qxn::net
