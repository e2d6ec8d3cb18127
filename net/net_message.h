#pragma once
// One game message: a 16-bit command id, an optional 32-bit sequence number, then big-endian fields. Outgoing
// messages are written field by field and fixed by finish(); received ones are read back in order through a cursor.
// A message is used by one thread at a time; the send queue and the received list hand it over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/id_counter.h"
#include "net/connection_streams.h"

namespace qxn::net {

// The process-wide source of message sequence numbers: 1, 2, 3 ... whatever thread asks, wrapping as an int32.
class SequenceCounter {
 public:
  static int32_t nextId();
  // Tests: the next value handed out is last + 1.
  static void resetForTests(int32_t last = 0);

 private:
  static core::IdCounter counter_;
};

class NetMessage {
 public:
  // A new outgoing message; with a sequence it takes the next sequence number and writes it after the command id.
  explicit NetMessage(int16_t commandId, bool withSequence = false);
  // A received message over its payload (command id included). FormatError when it holds less than the two
  // command-id bytes.
  explicit NetMessage(std::vector<uint8_t> bytes);

  NetMessage(NetMessage&&) = default;
  NetMessage& operator=(NetMessage&&) = default;
  NetMessage(const NetMessage&) = delete;
  NetMessage& operator=(const NetMessage&) = delete;

  int16_t commandId() const { return commandId_; }
  // The sequence number, or -1 (always -1 for a received message).
  int32_t sequence() const { return sequence_; }
  bool hasPayload() const { return payload_.has_value(); }
  // The payload of a received or finished message; StateError before finish().
  std::span<const uint8_t> payload() const;
  int32_t cursor() const { return cursor_; }
  bool handled() const { return handled_; }
  void setHandled(bool v) { handled_ = v; }
  bool flag2() const { return flag2_; }
  void setFlag2(bool v) { flag2_ = v; }

  // Writing: outgoing messages before finish() (StateError afterwards and on received messages).
  void writeBoolean(bool v);
  void writeByte(int32_t v);
  void writeShort(int32_t v);
  void writeInt(int32_t v);
  void writeLong(int64_t v);
  // A null string is written as the empty string. FormatError, and nothing written, past 65535 encoded bytes.
  void writeString(std::optional<std::u16string_view> s);
  void writeBooleanArray(const std::vector<bool>& v);
  void writeByteArray(std::span<const uint8_t> v);
  void writeShortArray(std::span<const int16_t> v);
  void writeIntArray(std::span<const int32_t> v);
  void writeLongArray(std::span<const int64_t> v);
  // A null element is NullError; a failing array leaves none of its bytes in the message.
  void writeStringArray(const std::vector<std::u16string>& v);
  void writeStringArray(const std::vector<std::optional<std::u16string>>& v);

  // Reading: received or finished messages. A field that lies beyond the payload is IndexError (the cursor has
  // then already moved past it); a count that cannot fit in what remains is IndexError before anything is read.
  bool readBoolean();
  int8_t readByte();
  int32_t readUnsignedByte();
  int16_t readShort();
  int32_t readUnsignedShort();
  int32_t readInt();
  int64_t readLong();
  // A malformed or cut string is logged and read as the empty string.
  std::u16string readString();
  std::vector<bool> readBooleanArray();
  std::vector<uint8_t> readByteArray();
  std::vector<int16_t> readShortArray();
  std::vector<int32_t> readIntArray();
  std::vector<int64_t> readLongArray();
  std::vector<std::u16string> readStringArray();

  // Fixes an outgoing message: its written bytes become the payload. Does nothing on a received or finished one.
  void finish();
  // Back to the first byte after the command id.
  void rewind() { cursor_ = 2; }
  // Overwrites the four payload bytes at the cursor; the cursor stays. IndexError, and nothing changed, when they
  // do not fit; StateError without a payload.
  void patchInt(int32_t value);

  // The unsigned big-endian value of count bytes at offset (the low 64 bits); 0 for a count of 0 or less.
  // IndexError for a byte outside the array.
  static uint64_t getBigEndian(std::span<const uint8_t> bytes, int64_t offset, int32_t count);
  // Writes the low count bytes of value big-endian at offset (beyond four bytes the sign repeats). IndexError,
  // and nothing written, when the range does not fit.
  static void putBigEndian(int32_t value, std::span<uint8_t> bytes, int64_t offset, int32_t count);

 private:
  const std::vector<uint8_t>& readable() const;
  DataOutputStream& writer();
  // Takes size bytes at the cursor: advances the cursor first, then IndexError when they lie beyond the payload.
  const uint8_t* take(int32_t size);
  // The element count of an array whose elements take at least elementSize bytes each.
  int32_t readCount(int32_t elementSize);
  std::u16string readStringOrThrow();

  int16_t commandId_;
  int32_t sequence_ = -1;
  std::optional<std::vector<uint8_t>> payload_;
  int32_t cursor_ = 0;
  std::shared_ptr<ByteArrayOutputStream> buffer_;
  std::unique_ptr<DataOutputStream> out_;
  bool handled_ = false;
  bool flag2_ = false;
};

}  // namespace qxn::net
