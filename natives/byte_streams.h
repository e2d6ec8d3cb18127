#pragma once
// The two stream objects of the byte stream natives. All values are big-endian; strings are a 16-bit byte length
// and modified UTF-8.
//
//   ByteReaderObject   a forward reader over a script's byte array, shared (not copied): later script writes to
//                      the array are what it reads. Each read checks the array's size when it runs; a read that
//                      runs out keeps the bytes it took (the cursor stops at the end) and throws EofError.
//   ByteBufferObject   growable bytes; its bytes count against the scripts' heap limit.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "script/object.h"

namespace qxn::natives {

class ByteReaderObject : public script::HostObject {
 public:
  explicit ByteReaderObject(std::shared_ptr<script::ByteArray> bytes) : bytes_(std::move(bytes)) {}
  std::string describe() const override { return "ByteReader"; }

  uint8_t readUnsignedByte();
  uint16_t readUnsignedShort();
  int32_t readInt();
  // A 16-bit byte length and that many bytes of modified UTF-8; FormatError for malformed bytes (they are
  // consumed).
  std::u16string readUtf();
  // Fills the whole of out; EofError, with out filled as far as the bytes went, when fewer remain.
  void readFully(std::span<int8_t> out);
  size_t position() const;

 private:
  // Copies up to out.size() bytes and moves past them; EofError when fewer were there. Under mutex_.
  void take(uint8_t* out, size_t n);

  mutable std::mutex mutex_;
  std::shared_ptr<script::ByteArray> bytes_;
  size_t pos_ = 0;
};

class ByteBufferObject : public script::HostObject {
 public:
  ByteBufferObject() = default;
  ~ByteBufferObject() override;
  std::string describe() const override { return "ByteBuffer"; }

  // Appends the bytes; IndexError, and nothing appended, past the scripts' heap limit.
  void append(std::span<const uint8_t> bytes);
  void writeByte(int32_t v);
  void writeShort(int32_t v);
  void writeInt(int32_t v);
  // FormatError, and nothing appended, when the modified UTF-8 form is longer than 65535 bytes.
  void writeUtf(std::u16string_view text);
  size_t size() const;
  std::vector<uint8_t> bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> bytes_;
};

}  // namespace qxn::natives
