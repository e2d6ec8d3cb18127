/*
 * Pins the wire format of messages in both directions, and the endpoint suffix that becomes the
 * connect preamble. A frame is 0x55, a size code, a length that counts the whole frame, and a
 * payload that starts with the 16-bit command id. outgoingFrame wraps a payload this way, and
 * readFrame cuts one frame from a stream and returns it as a message. Broken frames end in
 * IoError, and frame boundaries do not depend on how the transport split the bytes.
 */
#include "net/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "net/connection_streams.h"

using qxn::net::Framing;
using qxn::net::IoError;
using qxn::net::NetMessage;
using Bytes = std::vector<uint8_t>;

namespace {

// Serves the bytes as the transport delivered them: one read never spans two transport messages.
class TransportInput : public qxn::net::InputStream {
 public:
  explicit TransportInput(std::vector<Bytes> messages) : messages_(messages.begin(), messages.end()) {}
  using InputStream::read;
  int64_t read(uint8_t* buffer, size_t size) override {
    // Skips used-up and empty messages, so a read returns 0 only when asked for nothing, and -1
    // comes only after the last message.
    while (!messages_.empty() && pos_ >= messages_.front().size()) {
      messages_.pop_front();
      pos_ = 0;
    }
    if (messages_.empty()) return -1;
    const Bytes& m = messages_.front();
    size_t n = std::min(size, m.size() - pos_);
    std::memcpy(buffer, m.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }

 private:
  std::deque<Bytes> messages_;
  size_t pos_ = 0;
};

// Drops the command id, the first two payload bytes; the payload must hold at least those.
Bytes fields(const NetMessage& m) {
  auto p = m.payload();
  return Bytes(p.begin() + 2, p.end());
}

NetMessage frameOf(const Bytes& bytes) {
  qxn::core::ByteArrayInput in(bytes);
  return Framing::readFrame(in);
}

}  // namespace

TEST(Framing, OutgoingFrameCountsItsHeader) {
  NetMessage m(101);
  m.writeInt(7);
  // The length 12 is 6 header bytes, 2 for the command id and 4 for the int. Even this short
  // message gets the 4-byte length of code 0x41.
  EXPECT_EQ(Framing::outgoingFrame(m), (Bytes{0x55, 0x41, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x65, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_TRUE(m.hasPayload());  // framing finished it
  EXPECT_EQ(Framing::outgoingFrame(Bytes(300, 1)).size(), 306u);
}

TEST(Framing, IncomingFramesWithEachSizeCode) {
  // Code 0x42 has a 2-byte length, 0x43 a 1-byte one and 0x41 a 4-byte one, so the headers take 4,
  // 3 and 6 bytes.
  NetMessage a = frameOf({0x55, 0x42, 0x00, 0x06, 0x00, 0x66});
  EXPECT_EQ(a.commandId(), 102);
  EXPECT_EQ(fields(a), Bytes{});
  NetMessage b = frameOf({0x55, 0x43, 0x06, 0x00, 0x66, 0x07});
  EXPECT_EQ(b.commandId(), 102);
  EXPECT_EQ(fields(b), Bytes{0x07});
  NetMessage c = frameOf({0x55, 0x41, 0x00, 0x00, 0x00, 0x09, 0xFF, 0xFE, 0x01});
  EXPECT_EQ(c.commandId(), -2);
  EXPECT_EQ(c.readByte(), 1);
  // 1- and 2-byte lengths are unsigned
  Bytes shortFrame{0x55, 0x43, 0xC8};
  // 0xC8 is 200, where a signed byte would give -56. Taking off 3 header bytes and 2 for the id
  // leaves 195.
  shortFrame.resize(200, 0x01);
  EXPECT_EQ(fields(frameOf(shortFrame)).size(), 195u);
  Bytes longFrame{0x55, 0x42, 0x80, 0x00};
  longFrame.resize(0x8000, 0x02);
  EXPECT_EQ(fields(frameOf(longFrame)).size(), 0x8000u - 6u);
}

// A stream that ends early is reported just like a malformed one, with the same type and text. In
// the first case the length 4 minus a 3-byte header leaves one byte, too few for a command id.
TEST(Framing, ProtocolErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"payload of one byte", {0x55, 0x43, 0x04, 0x00}},
      {"unknown size code", {0x55, 0x44, 0x06, 0x00, 0x66, 0x07}},
      {"wrong start", {0x56, 0x41, 0x00, 0x00, 0x00, 0x08, 0x00, 0x66}},
      {"negative 4-byte length", {0x55, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x66}},
      {"ends inside the header", {0x55}},
      {"ends inside the length", {0x55, 0x41, 0x00, 0x00}},
      {"ends inside the payload", {0x55, 0x43, 0x08, 0x00, 0x66}},
      {"nothing at all", {}},
  };
  for (const auto& c : cases) {
    try {
      frameOf(c.bytes);
      // Reached only if readFrame accepted the bytes.
      ADD_FAILURE() << c.name;
    } catch (const IoError& e) {
      EXPECT_STREQ(e.what(), "Wrong protocol") << c.name;
    }
  }
  // a length the reader will not allocate
  EXPECT_THROW(frameOf({0x55, 0x41, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x66}), IoError);
}

TEST(Framing, FramesAreCutFromTheStreamWhateverTheTransportMessages) {
  const Bytes one{0x55, 0x43, 0x06, 0x00, 0x66, 0x07};
  const Bytes two{0x55, 0x42, 0x00, 0x08, 0x09, 0x29, 0xAA, 0xBB};
  Bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  std::vector<std::vector<Bytes>> deliveries = {
      {both},                                                     // two frames in one message
      {Bytes(both.begin(), both.begin() + 1), Bytes(both.begin() + 1, both.begin() + 9),
       Bytes(both.begin() + 9, both.end())},                      // split over three, across the frame boundary
      {one, Bytes(two.begin(), two.begin() + 3), Bytes(two.begin() + 3, two.end())},  // second split in its length
  };
  for (size_t i = 0; i < deliveries.size(); ++i) {
    // One stream serves both calls, so the first must consume exactly its own frame; a byte too
    // many would spoil the start of the second.
    qxn::net::DataInputStream in(std::make_shared<TransportInput>(deliveries[i]));
    NetMessage a = Framing::readFrame(in);
    NetMessage b = Framing::readFrame(in);
    EXPECT_EQ(a.commandId(), 102) << i;
    EXPECT_EQ(fields(a), Bytes{0x07}) << i;
    EXPECT_EQ(b.commandId(), 0x0929) << i;
    EXPECT_EQ(fields(b), (Bytes{0xAA, 0xBB})) << i;
    EXPECT_THROW(Framing::readFrame(in), IoError) << i;  // end of stream
  }
}

// The suffix is a signed 64-bit number in hex. A missing suffix and "#0" both give the number 0,
// which yields no preamble bytes at all instead of six zeros.
TEST(Framing, ConnectPreambleFromTheUrlSuffix) {
  auto e = Framing::splitEndpoint("wss://game.example:443/ws#1A2B3C4D5E6F");
  EXPECT_EQ(e.url, "wss://game.example:443/ws");
  EXPECT_EQ(Framing::preambleBytes(e.preamble), (Bytes{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}));

  e = Framing::splitEndpoint("ws://h/#0");
  EXPECT_EQ(e.url, "ws://h/");
  EXPECT_EQ(Framing::preambleBytes(e.preamble), Bytes{});
  e = Framing::splitEndpoint("ws://h/");
  EXPECT_EQ(e.url, "ws://h/");
  EXPECT_EQ(e.preamble, 0);

  // the low 48 bits, big-endian; the text after the first "#" is the number
  EXPECT_EQ(Framing::preambleBytes(Framing::splitEndpoint("ws://h#-1").preamble), Bytes(6, 0xFF));
  // The top 16 bits, 7FFF, are dropped.
  EXPECT_EQ(Framing::preambleBytes(Framing::splitEndpoint("ws://h#7FFF000000000001").preamble),
            (Bytes{0, 0, 0, 0, 0, 1}));
  // Allowed only with the sign: the same digits without it exceed the positive range and are
  // rejected below.
  EXPECT_EQ(Framing::splitEndpoint("ws://h#-8000000000000000").preamble, INT64_MIN);

  // The whole text must be a number: nothing, a lone sign, a leading blank or a second "#" is an
  // error.
  for (const char* bad : {"ws://h#", "ws://h#xyz", "ws://h#12#34", "ws://h#8000000000000000", "ws://h#-",
                          "ws://h# 1"})
    EXPECT_THROW(Framing::splitEndpoint(bad), qxn::FormatError) << bad;
}
