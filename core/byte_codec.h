#pragma once
// Big-endian values in byte arrays and the readers of the game's two string encodings. Every file and message of
// the game is big-endian.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace qxn::core {

// A big-endian byte input stream. Each read throws EofError when the data run out before the value is complete.
class DataInput {
 public:
  virtual ~DataInput() = default;
  virtual uint8_t readUnsignedByte() = 0;
  // Fills exactly size bytes.
  virtual void readFully(uint8_t* out, size_t size) = 0;

  int8_t readByte() { return static_cast<int8_t>(readUnsignedByte()); }
  uint16_t readUnsignedShort();
  int16_t readShort() { return static_cast<int16_t>(readUnsignedShort()); }
  char16_t readChar() { return static_cast<char16_t>(readUnsignedShort()); }
  int32_t readInt();
  int64_t readLong();
  bool readBoolean() { return readUnsignedByte() != 0; }
  std::vector<uint8_t> readBytes(size_t size);
};

// A DataInput over bytes it does not own; the bytes must outlive it.
class ByteArrayInput : public DataInput {
 public:
  explicit ByteArrayInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  ByteArrayInput(const uint8_t* data, size_t size) : bytes_(data, size) {}
  uint8_t readUnsignedByte() override;
  void readFully(uint8_t* out, size_t size) override;
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  // Moves the cursor; IndexError past the end.
  void seek(size_t pos);
  void skip(size_t n);

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

class ByteCodec {
 public:
  // Index checks: IndexError when a byte lies outside the array.
  static int16_t getShort(std::span<const uint8_t> b, int64_t offset);
  static int32_t getInt(std::span<const uint8_t> b, int64_t offset);
  // Stores the bytes that fit, in order, before an IndexError for the first that does not.
  static void putInt(std::span<uint8_t> b, int64_t offset, int32_t value);
  static void putShort(std::span<uint8_t> b, int64_t offset, int16_t value);

  // A count (1 byte, or 2 with the top bit set giving 15 bits) and that many big-endian UTF-16 units.
  static std::u16string readCharString(DataInput& in);
  // An unsigned 16-bit byte length and modified UTF-8; FormatError on malformed input.
  static std::u16string readModifiedUtf8(DataInput& in);
  // Decodes the modified UTF-8 bytes themselves (the part after the length).
  static std::u16string decodeModifiedUtf8(const uint8_t* bytes, size_t n);
};

}  // namespace qxn::core
