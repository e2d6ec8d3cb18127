/*
 * Builds outgoing messages and decodes received ones, as big-endian bytes that begin with a
 * two-byte command id. A message under construction owns a stream until finish turns it into the
 * payload; one made from bytes has its payload at once. Writing needs the stream and reading needs
 * the payload, and each throws NullError in the other phase. Reads share one cursor that starts at
 * 2, just past the id. The message's own fields have no lock, so one thread at a time may use it.
 */
#include "net/net_message.h"

#include <climits>
#include <cstring>

#include "core/byte_codec.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::net {

core::IdCounter SequenceCounter::counter_;

int32_t SequenceCounter::nextId() { return counter_.nextId(); }

void SequenceCounter::resetForTests(int32_t last) { counter_.resetForTests(last); }

namespace {

// cursor + n as a wrapping int32, as the cursor is one
int32_t advance(int32_t cursor, int64_t n) {
  // 2147483647 advanced by 1 becomes -2147483648, which the at < 0 tests in take and
  // readStringOrThrow reject.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(cursor) + n));
}

IndexError outOfRange(int64_t index, size_t length) {
  return IndexError("Index " + std::to_string(index) + " out of bounds for length " + std::to_string(length));
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

NetMessage::NetMessage(int16_t commandId, bool withSequence)
    : commandId_(commandId),
      cursor_(2),
      buffer_(std::make_shared<ByteArrayOutputStream>()),
      out_(std::make_unique<DataOutputStream>(buffer_)) {
  out_->writeShort(commandId);
  // The sequence number, when wanted, takes bytes 2 to 5, right after the id. Without it nothing
  // is drawn from the counter.
  if (withSequence) {
    sequence_ = SequenceCounter::nextId();
    out_->writeInt(sequence_);
  }
}

NetMessage::NetMessage(std::vector<uint8_t> bytes) : commandId_(0), cursor_(2) {
  // Two bytes are enough: a message may have an id and no body. A sequence number in the bytes is
  // not parsed here and is left for the reader.
  if (bytes.size() < 2) throw FormatError("message of " + std::to_string(bytes.size()) + " bytes has no command id");
  commandId_ = static_cast<int16_t>(be16(bytes.data()));
  payload_ = std::move(bytes);
}

std::span<const uint8_t> NetMessage::payload() const { return readable(); }

const std::vector<uint8_t>& NetMessage::readable() const {
  if (!payload_) throw NullError("message is not finished");
  return *payload_;
}

DataOutputStream& NetMessage::writer() {
  if (!out_) throw NullError("message is finished");
  return *out_;
}

void NetMessage::writeBoolean(bool v) { writer().writeBoolean(v); }
void NetMessage::writeByte(int32_t v) { writer().writeByte(v); }
void NetMessage::writeShort(int32_t v) { writer().writeShort(v); }
void NetMessage::writeInt(int32_t v) { writer().writeInt(v); }
void NetMessage::writeLong(int64_t v) { writer().writeLong(v); }

void NetMessage::writeString(std::optional<std::u16string_view> s) {
  DataOutputStream& w = writer();
  // A null string is written as an empty one, so the reader cannot tell them apart.
  w.writeUTF(s ? *s : std::u16string_view());
}

void NetMessage::writeBooleanArray(const std::vector<bool>& v) {
  DataOutputStream& w = writer();
  std::vector<uint8_t> bytes;
  bytes.reserve(v.size() + 2);
  bytes.push_back(static_cast<uint8_t>(v.size() >> 8));
  bytes.push_back(static_cast<uint8_t>(v.size()));
  for (bool b : v) bytes.push_back(b ? 1 : 0);
  w.write(bytes);
}

void NetMessage::writeByteArray(std::span<const uint8_t> v) {
  DataOutputStream& w = writer();
  // Checked before the first write, so a refused array leaves the message as it was. The count
  // here takes four bytes, where the other arrays use two.
  if (v.size() > static_cast<size_t>(INT32_MAX)) throw FormatError("byte array too long for its count");
  w.writeInt(static_cast<int32_t>(v.size()));
  w.write(v);
}

void NetMessage::writeShortArray(std::span<const int16_t> v) {
  DataOutputStream& w = writer();
  // readCount takes these two bytes as unsigned: 40000 elements go out as 9C 40 and are read back
  // as 40000.
  w.writeShort(static_cast<int32_t>(v.size() & 0xFFFF));
  for (int16_t x : v) w.writeShort(x);
}

void NetMessage::writeIntArray(std::span<const int32_t> v) {
  DataOutputStream& w = writer();
  w.writeShort(static_cast<int32_t>(v.size() & 0xFFFF));
  for (int32_t x : v) w.writeInt(x);
}

void NetMessage::writeLongArray(std::span<const int64_t> v) {
  DataOutputStream& w = writer();
  w.writeShort(static_cast<int32_t>(v.size() & 0xFFFF));
  for (int64_t x : v) w.writeLong(x);
}

void NetMessage::writeStringArray(const std::vector<std::u16string>& v) {
  DataOutputStream& w = writer();
  // built aside first, so that an element too long to write leaves no half array behind
  std::vector<uint8_t> bytes{static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())};
  for (const auto& s : v) {
    std::vector<uint8_t> e = DataOutputStream::encodeUtf(s);
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  w.write(bytes);
}

void NetMessage::writeStringArray(const std::vector<std::optional<std::u16string>>& v) {
  // Called only for its check, so a finished message is reported before a null element is.
  writer();
  std::vector<std::u16string> plain;
  plain.reserve(v.size());
  for (const auto& s : v) {
    if (!s) throw NullError("null element in a string array");
    plain.push_back(*s);
  }
  writeStringArray(plain);
}

const uint8_t* NetMessage::take(int32_t size) {
  const std::vector<uint8_t>& p = readable();
  int32_t at = cursor_;
  // The cursor moves before the check, so a failed read still uses up its bytes. In a message of
  // 10 bytes, 4 bytes asked for at 8 leave the cursor at 12 and throw for index 11. size must not
  // be negative.
  cursor_ = advance(at, size);
  if (at < 0 || static_cast<int64_t>(at) + size > static_cast<int64_t>(p.size()))
    throw outOfRange(static_cast<int64_t>(at) + size - 1, p.size());
  return p.data() + at;
}

// Only the value 1 is true; a byte of 2 reads as false.
bool NetMessage::readBoolean() { return *take(1) == 1; }
int8_t NetMessage::readByte() { return static_cast<int8_t>(*take(1)); }
int32_t NetMessage::readUnsignedByte() { return *take(1); }
int16_t NetMessage::readShort() { return static_cast<int16_t>(be16(take(2))); }
int32_t NetMessage::readUnsignedShort() { return be16(take(2)); }

int32_t NetMessage::readInt() {
  const uint8_t* p = take(4);
  // Widened to unsigned first, because a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

int64_t NetMessage::readLong() {
  const uint8_t* p = take(8);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return static_cast<int64_t>(v);
}

int32_t NetMessage::readCount(int32_t elementSize) {
  int32_t count = readUnsignedShort();
  const std::vector<uint8_t>& p = readable();
  // Compared before the caller allocates anything: 3 longs need 24 bytes, so with 20 left this
  // throws. The cursor then stands just past the count.
  int64_t left = static_cast<int64_t>(p.size()) - cursor_;
  if (static_cast<int64_t>(count) * elementSize > left)
    throw IndexError("array of " + std::to_string(count) + " elements runs past the end of the message");
  return count;
}

std::vector<bool> NetMessage::readBooleanArray() {
  int32_t n = readCount(1);
  std::vector<bool> v(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = readBoolean();
  return v;
}

std::vector<uint8_t> NetMessage::readByteArray() {
  int32_t n = readInt();
  if (n < 0) throw FormatError("negative array size " + std::to_string(n));
  const std::vector<uint8_t>& p = readable();
  // Tested ahead of take, so a count that is too large leaves the cursor right after it and
  // allocates nothing.
  if (static_cast<int64_t>(n) > static_cast<int64_t>(p.size()) - cursor_)
    throw IndexError("array of " + std::to_string(n) + " bytes runs past the end of the message");
  const uint8_t* at = take(n);
  return std::vector<uint8_t>(at, at + n);
}

std::vector<int16_t> NetMessage::readShortArray() {
  int32_t n = readCount(2);
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = readShort();
  return v;
}

std::vector<int32_t> NetMessage::readIntArray() {
  int32_t n = readCount(4);
  std::vector<int32_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = readInt();
  return v;
}

std::vector<int64_t> NetMessage::readLongArray() {
  int32_t n = readCount(8);
  std::vector<int64_t> v(static_cast<size_t>(n));
  for (auto& x : v) x = readLong();
  return v;
}

std::vector<std::u16string> NetMessage::readStringArray() {
  int32_t n = readCount(2);  // every string takes at least its length
  std::vector<std::u16string> v(static_cast<size_t>(n));
  // readString turns its own failures into empty strings, so a damaged element does not fail the
  // array.
  for (auto& s : v) s = readString();
  return v;
}

std::u16string NetMessage::readString() {
  try {
    return readStringOrThrow();
  } catch (const std::exception& e) {
    // The cursor logged is where the failed read left it, which is where the next read will start.
    platform::Log::err().println("NetMessage.readString: " + std::string(e.what()) + " (command " +
                                 std::to_string(commandId_) + ", cursor " + std::to_string(cursor_) + ")");
    return {};
  }
}

std::u16string NetMessage::readStringOrThrow() {
  const std::vector<uint8_t>& p = readable();
  const int64_t size = static_cast<int64_t>(p.size());
  const int32_t at = cursor_;
  if (at < 0 || at >= size) throw outOfRange(at, p.size());
  // Neither this throw nor the one above moves the cursor, unlike a failure in take.
  if (at + 2 > size) throw outOfRange(at + 1, p.size());
  const uint16_t length = be16(p.data() + at);
  // The top bit of the length picks the form. 80 04 00 41 00 42 is 4 bytes of UTF-16, the string
  // "AB", and moves the cursor by 6.
  if (p[static_cast<size_t>(at)] & 0x80) {
    // UTF-16 form: (length & 0x7FFF) bytes of big-endian units; an odd last byte stays unread
    cursor_ = at + 2;
    int64_t units = (length & 0x7FFF) / 2;
    int64_t fit = (size - cursor_) / 2;
    if (units > fit) {
      // Skips the whole units that are there: 5 units declared with 7 bytes left move the cursor
      // by 6, leaving one byte.
      cursor_ = advance(cursor_, fit * 2);
      throw IndexError("UTF-16 string of " + std::to_string(units) + " units runs past the end of the message");
    }
    std::u16string s(static_cast<size_t>(units), u'\0');
    const uint8_t* q = p.data() + cursor_;
    for (int64_t i = 0; i < units; ++i) s[static_cast<size_t>(i)] = static_cast<char16_t>(be16(q + 2 * i));
    cursor_ = advance(cursor_, units * 2);
    return s;
  }
  // modified UTF-8: the cursor moves to the declared end first, so a cut string leaves the rest unreadable
  cursor_ = advance(at, 2 + int64_t{length});
  core::ByteArrayInput in(p.data(), p.size());
  // Placed on the length bytes, not past them, since the decoder reads the length itself. It has
  // its own position, so cursor_ stays as set above.
  in.seek(static_cast<size_t>(at));
  return core::ByteCodec::readModifiedUtf8(in);
}

void NetMessage::finish() {
  // A second call does nothing, so sendMessage may be given a message that is already finished.
  if (!out_) return;
  try {
    out_->flush();
  } catch (const std::exception&) {
  }
  payload_ = buffer_->take();
  out_.reset();
  buffer_.reset();
}

void NetMessage::patchInt(int32_t value) {
  if (!payload_) throw NullError("message is not finished");
  std::vector<uint8_t>& p = *payload_;
  if (cursor_ < 0 || static_cast<int64_t>(cursor_) + 4 > static_cast<int64_t>(p.size()))
    throw outOfRange(static_cast<int64_t>(cursor_) + 3, p.size());
  // Overwrites four bytes at the cursor without moving it. On a built message not yet read that is
  // offset 2, where the sequence number lies if there is one; sequence_ keeps its old value.
  core::ByteCodec::putInt(std::span<uint8_t>(p), cursor_, value);
}

uint64_t NetMessage::getBigEndian(std::span<const uint8_t> bytes, int64_t offset, int32_t count) {
  // Returns before the offset is checked, so an empty request passes with any offset.
  if (count <= 0) return 0;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (offset < 0 || offset >= size) throw outOfRange(offset, bytes.size());
  if (count > size - offset) throw outOfRange(size, bytes.size());
  uint64_t v = 0;
  // Bytes 01 02 03 read from offset 1 with count 2 give 0x0203, or 515. Past eight bytes the
  // earliest are shifted out.
  for (int32_t i = 0; i < count; ++i) v = (v << 8) | bytes[static_cast<size_t>(offset + i)];
  return v;
}

void NetMessage::putBigEndian(int32_t value, std::span<uint8_t> bytes, int64_t offset, int32_t count) {
  if (count <= 0) return;
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (offset < 0 || offset >= size) throw outOfRange(offset, bytes.size());
  if (count > size - offset) throw outOfRange(offset + count - 1, bytes.size());
  // Runs from the last byte to the first, after both range checks, so a refused call writes
  // nothing. The value -2 in 2 bytes gives FF FE, and in 6 bytes five FF and then FE.
  for (int64_t at = offset + count - 1; at >= offset; --at) {
    bytes[static_cast<size_t>(at)] = static_cast<uint8_t>(value);
    value >>= 8;  // arithmetic: past four bytes the sign repeats
  }
}

}  // namespace qxn::net
