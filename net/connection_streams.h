#pragma once
// Byte streams of the device profile's connections and the big-endian data readers and writers over them.
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_codec.h"
#include "platform/log.h"

namespace qxn::net {

// A failure of a connection or of its streams: a closed socket, a broken protocol, an interrupted wait.
struct IoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An input byte stream. Implementations override the buffer read; a subclass that does should also say
// `using InputStream::read;` to keep the one-byte read visible.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Reads up to size bytes into buffer: the count read (at least 1 when size > 0, 0 when size is 0), or -1 at the
  // end of the stream. Failures are IoError.
  virtual int64_t read(uint8_t* buffer, size_t size) = 0;
  // The next byte as 0..255, or -1 at the end of the stream.
  int read();
  // Bytes that can be read without waiting.
  virtual int64_t available() { return 0; }
  virtual void close() {}
};

// Output byte streams are the platform's: write a range, flush.
using OutputStream = platform::OutputStream;

// A big-endian DataInput over an input stream; the end of the stream inside a value is EofError.
class DataInputStream : public core::DataInput {
 public:
  explicit DataInputStream(std::shared_ptr<InputStream> in);
  uint8_t readUnsignedByte() override;
  void readFully(uint8_t* out, size_t size) override;
  int64_t available() { return in_->available(); }
  void close() { in_->close(); }
  const std::shared_ptr<InputStream>& stream() const { return in_; }

 private:
  std::shared_ptr<InputStream> in_;
};

// An output stream that keeps what is written in memory.
class ByteArrayOutputStream : public OutputStream {
 public:
  void write(const uint8_t* data, size_t size) override;
  using OutputStream::write;
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  // Moves the bytes out and leaves the stream empty.
  std::vector<uint8_t> take();

 private:
  std::vector<uint8_t> bytes_;
};

// Big-endian values written to an output stream, each value in one write.
class DataOutputStream {
 public:
  explicit DataOutputStream(std::shared_ptr<OutputStream> out);
  void write(const uint8_t* data, size_t size) { out_->write(data, size); }
  void write(std::span<const uint8_t> bytes) { out_->write(bytes.data(), bytes.size()); }
  void writeBoolean(bool v);
  void writeByte(int32_t v);   // the low 8 bits
  void writeShort(int32_t v);  // the low 16 bits
  void writeInt(int32_t v);
  void writeLong(int64_t v);
  // An unsigned 16-bit byte length, then the modified UTF-8 form. FormatError, and nothing written, when the form
  // is longer than 65535 bytes.
  void writeUTF(std::u16string_view s);
  void flush() { out_->flush(); }
  // Flushes; the stream under it belongs to its connection, which closes it.
  void close() { out_->flush(); }
  const std::shared_ptr<OutputStream>& stream() const { return out_; }

  // Modified UTF-8: U+0000 as C0 80, every other unit (surrogates included) as 1 to 3 bytes.
  static std::vector<uint8_t> encodeModifiedUtf8(std::u16string_view s);
  // The length-prefixed form writeUTF writes; FormatError when it does not fit the 16-bit length.
  static std::vector<uint8_t> encodeUtf(std::u16string_view s);

 private:
  std::shared_ptr<OutputStream> out_;
};

}  // namespace qxn::net
