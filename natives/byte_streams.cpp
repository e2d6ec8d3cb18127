// Byte readers over script byte arrays and growable byte buffers: the records scripts read and build (saved
// settings, cached data, file contents).
#include "natives/byte_streams.h"

#include <cstring>

#include "core/byte_codec.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/connection_streams.h"

namespace qxn::natives {

// ---------------------------------------------------------------------------------------------------- reader

void ByteReaderObject::take(uint8_t* out, size_t n) {
  // the array's size is read at each read: the reader does not own it
  const size_t size = bytes_->data.size();
  // The test keeps the unsigned subtraction from wrapping if the array is now shorter than the
  // cursor. With 5 bytes, the cursor at 3 and n = 4, left and got are 2.
  const size_t left = pos_ < size ? size - pos_ : 0;
  const size_t got = n < left ? n : left;
  // Skipped for zero bytes, since the data pointer of an empty vector may be null and memcpy does
  // not allow that.
  if (got) std::memcpy(out, bytes_->data.data() + pos_, got);
  // Moved before the throw: in the example above the cursor ends at 5, and a retry finds nothing
  // left.
  pos_ += got;
  if (got < n) throw EofError();
}

uint8_t ByteReaderObject::readUnsignedByte() {
  std::lock_guard lock(mutex_);
  uint8_t b = 0;
  take(&b, 1);
  return b;
}

uint16_t ByteReaderObject::readUnsignedShort() {
  std::lock_guard lock(mutex_);
  uint8_t b[2];
  // With one byte left, that byte is consumed and lost when EofError is thrown.
  take(b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

int32_t ByteReaderObject::readInt() {
  std::lock_guard lock(mutex_);
  uint8_t b[4];
  take(b, 4);
  // Widened to unsigned first, because a top byte of 128 or more would not fit a signed int after
  // the shift. FF FF FF FE gives -2.
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

// Calls take directly and not readUnsignedShort, which would lock mutex_ a second time and
// std::mutex is not recursive. One lock over both parts keeps another thread from reading between
// length and text.
std::u16string ByteReaderObject::readUtf() {
  std::lock_guard lock(mutex_);
  uint8_t b[2];
  take(b, 2);
  // Bytes 01 02 mean 258 bytes of text. If fewer remain, the length and the remaining bytes are
  // consumed before EofError.
  const size_t n = static_cast<size_t>(b[0] << 8 | b[1]);
  std::vector<uint8_t> form(n);
  if (n) take(form.data(), n);
  return core::ByteCodec::decodeModifiedUtf8(form.data(), n);
}

void ByteReaderObject::readFully(std::span<int8_t> out) {
  std::lock_guard lock(mutex_);
  if (!out.empty()) take(reinterpret_cast<uint8_t*>(out.data()), out.size());
}

size_t ByteReaderObject::position() const {
  std::lock_guard lock(mutex_);
  return pos_;
}

// ---------------------------------------------------------------------------------------------------- buffer

ByteBufferObject::~ByteBufferObject() { script::chargeArrayBytes(-static_cast<int64_t>(bytes_.size())); }

void ByteBufferObject::append(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // The check comes first so a refusal leaves the buffer as it was. The charge comes last, so a
  // failed insert is not counted, and the total charged stays equal to bytes_.size(), which the
  // destructor gives back.
  script::checkScriptAllocation(static_cast<int64_t>(bytes.size()));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  script::chargeArrayBytes(static_cast<int64_t>(bytes.size()));
}

void ByteBufferObject::writeByte(int32_t v) {
  // Keeps the low 8 bits: 300 is written as 44 and -1 as 255.
  const uint8_t b[1] = {static_cast<uint8_t>(v)};
  append(b);
}

void ByteBufferObject::writeShort(int32_t v) {
  // Keeps the low 16 bits, high byte first: -2 is written as FF FE, and 0x12345 as 23 45. One
  // append for both bytes means no other write can fall between them.
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  append(b);
}

void ByteBufferObject::writeInt(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                        static_cast<uint8_t>(u)};
  append(b);
}

// The text is encoded before append takes the lock, and length and characters go in as one block.
void ByteBufferObject::writeUtf(std::u16string_view text) { append(net::DataOutputStream::encodeUtf(text)); }

size_t ByteBufferObject::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

// Returns a copy made under the lock, so the caller can use it while other threads keep appending.
std::vector<uint8_t> ByteBufferObject::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

// ---------------------------------------------------------------------------------------------------- natives

namespace {

std::shared_ptr<ByteReaderObject> reader(Call& c) { return c.need<ByteReaderObject>(0); }
std::shared_ptr<ByteBufferObject> buffer(Call& c) { return c.need<ByteBufferObject>(0); }

int32_t readUnsignedByte(Call& c) { return reader(c)->readUnsignedByte(); }
int32_t readUnsignedShort(Call& c) { return reader(c)->readUnsignedShort(); }
// The reader shares ownership of the array, so the array lives at least as long as the reader.
int32_t newReader(Call& c) { return c.ret(std::make_shared<ByteReaderObject>(c.need<script::ByteArray>(0))); }
int32_t newBuffer(Call& c) { return c.ret(std::make_shared<ByteBufferObject>()); }
int32_t readInt(Call& c) { return reader(c)->readInt(); }
// Narrowing to 16 bits restores the sign: FF FE is read as 65534 and returned as -2. readByte does
// the same with 8 bits, so FF gives -1.
int32_t readShort(Call& c) { return static_cast<int16_t>(reader(c)->readUnsignedShort()); }
int32_t readByte(Call& c) { return static_cast<int8_t>(reader(c)->readUnsignedByte()); }
int32_t readBoolean(Call& c) { return Call::retBool(reader(c)->readUnsignedByte() != 0); }
int32_t readUtf(Call& c) { return c.retString(reader(c)->readUtf()); }

int32_t writeInt(Call& c) {
  buffer(c)->writeInt(c.i(1));
  return 0;
}

int32_t writeShort(Call& c) {
  buffer(c)->writeShort(c.i(1));
  return 0;
}

int32_t writeUtf(Call& c) {
  auto b = buffer(c);
  b->writeUtf(c.needStr(1));
  return 0;
}

int32_t writeByte(Call& c) {
  buffer(c)->writeByte(c.i(1));
  return 0;
}

// Any nonzero value is true here, not only 1.
int32_t writeBoolean(Call& c) {
  buffer(c)->writeByte(c.i(1) != 0 ? 1 : 0);
  return 0;
}

int32_t bufferSize(Call& c) { return static_cast<int32_t>(buffer(c)->size()); }

int32_t copyBytes(Call& c) {
  std::vector<uint8_t> bytes = buffer(c)->bytes();
  // The array is a second set of bytes beside the buffer's own, so its size is checked before it
  // is made.
  script::checkScriptAllocation(static_cast<int64_t>(bytes.size()));
  return c.ret(std::make_shared<script::ByteArray>(std::vector<int8_t>(bytes.begin(), bytes.end())));
}

int32_t readFully(Call& c) {
  auto r = reader(c);
  auto array = c.need<script::ByteArray>(1);
  // The array's length sets how many bytes are read; a script asks for fewer by passing a shorter
  // array.
  r->readFully(array->data);
  return 0;
}

int32_t writeArray(Call& c) {
  auto b = buffer(c);
  auto array = c.need<script::ByteArray>(1);
  // The bytes are copied into the buffer, so later changes to the script's array do not show
  // there, unlike with a reader.
  b->append({reinterpret_cast<const uint8_t*>(array->data.data()), array->data.size()});
  return 0;
}

}  // namespace

void registerByteStreams(script::NativeRegistry& r) {
  r.add(0x004F, "readUnsignedByte", native<readUnsignedByte>);
  r.add(0x0050, "readUnsignedShort", native<readUnsignedShort>);
  r.add(0x0051, "newReader", native<newReader>);
  r.add(0x0052, "newByteBuffer", native<newBuffer>);
  r.add(0x0053, "readInt", native<readInt>);
  r.add(0x0054, "readShort", native<readShort>);
  r.add(0x0055, "readByte", native<readByte>);
  r.add(0x0056, "readBoolean", native<readBoolean>);
  r.add(0x0057, "readUtf", native<readUtf>);
  r.add(0x0058, "writeInt", native<writeInt>);
  r.add(0x0059, "writeShort", native<writeShort>);
  r.add(0x005A, "writeUtf", native<writeUtf>);
  r.add(0x005B, "writeByte", native<writeByte>);
  r.add(0x005C, "writeBoolean", native<writeBoolean>);
  r.add(0x005D, "bufferSize", native<bufferSize>);
  r.add(0x005E, "copyBytes", native<copyBytes>);
  r.add(0x005F, "readFully", native<readFully>);
  r.add(0x0060, "writeArray", native<writeArray>);
}

}  // namespace qxn::natives
