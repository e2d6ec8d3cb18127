/*
 * Exercises Connector and the data streams that StreamConnection layers over plain byte streams.
 * An in-memory connection serves fixed bytes in short pieces and collects what is written, so
 * multi-byte values have to be assembled across reads and the output can be compared byte for
 * byte. For the URLs tried, the Connector calls give null instead of throwing.
 */
#include "net/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

using namespace qxn::net;
using Bytes = std::vector<uint8_t>;

namespace {

// Serves its bytes in pieces of at most `piece` bytes, like a transport that delivers short reads.
class PieceInput : public InputStream {
 public:
  PieceInput(Bytes b, size_t piece) : bytes_(std::move(b)), piece_(piece) {}
  using InputStream::read;
  // Size is tested first, so an empty request at the end gives 0, not -1. Otherwise a read gives
  // at least one byte as long as piece_ is above zero.
  int64_t read(uint8_t* buffer, size_t size) override {
    if (size == 0) return 0;
    if (pos_ >= bytes_.size()) return -1;
    size_t n = std::min({size, piece_, bytes_.size() - pos_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  int64_t available() override { return static_cast<int64_t>(bytes_.size() - pos_); }

 private:
  Bytes bytes_;
  size_t piece_;
  size_t pos_ = 0;
};

class MemoryConnection : public StreamConnection {
 public:
  // With pieces of three bytes no 4-byte value fits in one read.
  explicit MemoryConnection(Bytes in) : in_(std::make_shared<PieceInput>(std::move(in), 3)) {}
  // Repeated opens share one stream, so a second open continues where the first stopped.
  std::shared_ptr<InputStream> openInputStream() override { return in_; }
  std::shared_ptr<OutputStream> openOutputStream() override { return out_; }
  void close() override { closed = true; }
  std::shared_ptr<PieceInput> in_;
  std::shared_ptr<ByteArrayOutputStream> out_ = std::make_shared<ByteArrayOutputStream>();
  bool closed = false;
};

}  // namespace

TEST(Connector, OpensNoConnectionAndNoStream) {
  for (const char* url : {"socket://127.0.0.1:32167", "sms://+84900000000", "http://example.com/", "ws://h:1", ""}) {
    EXPECT_EQ(Connector::open(url), nullptr) << url;
    EXPECT_EQ(Connector::open(url, Connector::READ), nullptr) << url;
    EXPECT_EQ(Connector::open(url, Connector::READ_WRITE, false), nullptr) << url;
    EXPECT_EQ(Connector::openInputStream(url), nullptr) << url;
    EXPECT_EQ(Connector::openOutputStream(url), nullptr) << url;
    EXPECT_EQ(Connector::openDataInputStream(url), nullptr) << url;
    EXPECT_EQ(Connector::openDataOutputStream(url), nullptr) << url;
  }
}

TEST(StreamConnection, DataStreamsAreBigEndianOverThePlainStreams) {
  MemoryConnection c({0x12, 0x34, 0x56, 0x78, 0x9A, 0xFF, 0xFE, 0x00, 0x02, 0x41, 0x42, 0x07});
  auto in = c.openDataInputStream();
  EXPECT_EQ(in->readInt(), 0x12345678);  // spans two short reads
  EXPECT_EQ(in->readUnsignedByte(), 0x9A);
  EXPECT_EQ(in->readShort(), -2);
  EXPECT_EQ(qxn::core::ByteCodec::readModifiedUtf8(*in), u"AB");
  EXPECT_EQ(in->available(), 1);
  EXPECT_THROW(in->readShort(), qxn::EofError);  // the stream ends inside the value

  auto out = c.openDataOutputStream();
  out->writeShort(0x55AA);
  out->writeInt(-2);
  out->writeLong(1);
  out->writeBoolean(true);
  // Only the low byte, 0xFF, is written.
  out->writeByte(0x1FF);
  // The two-byte prefix counts encoded bytes, not characters: 2 for this one character.
  out->writeUTF(u"\u00e9");
  out->flush();
  EXPECT_EQ(c.out_->bytes(), (Bytes{0x55, 0xAA, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xFF, 0x00, 0x02,
                                     0xC3, 0xA9}));
  // 70000 bytes do not fit the 16-bit prefix, whose limit is 65535. The length has to be checked
  // before the prefix goes out, or the size below would exceed 20.
  EXPECT_THROW(out->writeUTF(std::u16string(70000, u'x')), qxn::FormatError);
  EXPECT_EQ(c.out_->size(), 20u);  // nothing of the failed string
}

TEST(StreamConnection, SingleByteReadEndsWithMinusOne) {
  PieceInput in({0x80}, 1);
  // The byte comes back as 128, not as a negative number, so data cannot be mistaken for the end
  // mark.
  EXPECT_EQ(in.read(), 0x80);
  EXPECT_EQ(in.read(), -1);
}
