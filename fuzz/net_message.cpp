// The message field reader over arbitrary bytes: the first byte gives the number of reader operations, the next
// bytes choose them, and the rest is the received payload. The whole input is also cut into incoming frames.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "core/byte_codec.h"
#include "net/framing.h"
#include "net/net_message.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace {
struct NullStream : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
  using qxn::platform::OutputStream::write;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The initializer of a static runs on the first call only, so the sink is set once for the whole
  // process.
  static bool quiet = [] {
    qxn::platform::Log::err().setStream(std::make_shared<NullStream>());
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  qxn::core::ByteArrayInput frames(data, size);
  try {
    // The loop has no exit of its own: it ends when a read runs out of bytes or refuses a frame
    // and throws. Any other exception type escapes and counts as a failure.
    for (;;) {
      qxn::net::NetMessage f = qxn::net::Framing::readFrame(frames);
      f.readString();
    }
  } catch (const qxn::net::IoError&) {
  } catch (const qxn::IndexError&) {
  }
  size_t ops = data[0] % 24;
  // At least two payload bytes must remain. With data[0] = 26 there are 2 operations, so the input
  // needs 5 bytes.
  if (size < 1 + ops + 2) return 0;
  const uint8_t* op = data + 1;
  std::vector<uint8_t> payload(data + 1 + ops, data + size);
  // Taken before the move below, which gives the vector's contents away.
  const size_t payloadSize = payload.size();
  qxn::net::NetMessage m(std::move(payload));
  for (size_t i = 0; i < ops; ++i) {
    // The try is inside the loop, so later operations also run on a message whose last read
    // failed.
    try {
      switch (op[i] % 17) {
        case 0: m.readBoolean(); break;
        case 1: m.readByte(); break;
        case 2: m.readUnsignedByte(); break;
        case 3: m.readShort(); break;
        case 4: m.readUnsignedShort(); break;
        case 5: m.readInt(); break;
        case 6: m.readLong(); break;
        case 7: m.readString(); break;
        case 8: m.readBooleanArray(); break;
        case 9: m.readByteArray(); break;
        case 10: m.readShortArray(); break;
        case 11: m.readIntArray(); break;
        case 12: m.readLongArray(); break;
        case 13: m.readStringArray(); break;
        case 14: m.rewind(); break;
        // The unsigned product repeats the byte four times: 32 gives 0x20202020.
        case 15: m.patchInt(static_cast<int32_t>(op[i] * 0x01010101u)); break;
        case 16: qxn::net::NetMessage::getBigEndian(m.payload(), m.cursor(), op[i] % 9); break;
      }
    } catch (const qxn::IndexError&) {
    } catch (const qxn::FormatError&) {
    }
    // Checked after failed operations too: neither reading nor patching may change the payload's
    // length.
    if (m.payload().size() != payloadSize) __builtin_trap();
  }
  return 0;
}
