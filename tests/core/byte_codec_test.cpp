/*
 * Checks big-endian reads and writes at an offset in a byte array, and the two string forms and
 * plain values read from a ByteArrayInput. An offset outside the array throws IndexError, data
 * that runs out throws EofError, and bad string bytes throw FormatError. The modified UTF-8 cases
 * go through two helpers that wrap each byte list in a fresh input, so no position carries over.
 * The last test keeps one input throughout, and its steps depend on their order.
 */
#include "core/byte_codec.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using qxn::core::ByteArrayInput;
using qxn::core::ByteCodec;

namespace {
// The first two bytes are the big-endian length, counted in bytes and not in characters. The
// parameter is a copy that lives until the read is done.
std::u16string readUtf(std::vector<uint8_t> bytes) {
  ByteArrayInput in(bytes);
  return ByteCodec::readModifiedUtf8(in);
}
// Returns the message, because the tests compare the byte position in it and not just the kind of
// error.
std::string utfError(std::vector<uint8_t> bytes) {
  try {
    readUtf(std::move(bytes));
  } catch (const qxn::FormatError& e) {
    return e.what();
  }
  return "no error";
}
}  // namespace

TEST(ByteCodec, GetsAreBigEndianAndSigned) {
  std::vector<uint8_t> b{0xFF, 0xFE, 0x80, 0x00, 0x00, 0x01};
  EXPECT_EQ(ByteCodec::getShort(b, 0), -2);
  EXPECT_EQ(ByteCodec::getShort(b, 0) & 0xFFFF, 65534);
  // 80 00 00 01 is INT32_MIN + 1. The next read starts at an odd offset, so no alignment is
  // needed.
  EXPECT_EQ(ByteCodec::getInt(b, 2), -2147483647);
  EXPECT_EQ(ByteCodec::getInt(b, 1), static_cast<int32_t>(0xFE800000));
}

TEST(ByteCodec, GetsOutsideTheArrayThrow) {
  std::vector<uint8_t> b(4);
  // Offset 1 needs a fifth byte. INT64_MAX would overflow a check that adds the width to the
  // offset first.
  for (int64_t o : {int64_t{-1}, int64_t{1}, int64_t{4}, int64_t{INT64_MAX}, int64_t{INT64_MIN}})
    EXPECT_THROW(ByteCodec::getInt(b, o), qxn::IndexError) << o;
  EXPECT_THROW(ByteCodec::getShort(b, 3), qxn::IndexError);
  EXPECT_THROW(ByteCodec::getShort(b, INT64_MAX), qxn::IndexError);
  EXPECT_EQ(ByteCodec::getShort(b, 2), 0);
}

TEST(ByteCodec, PutStoresWhatFitsBeforeFailing) {
  std::vector<uint8_t> b(6, 0);
  ByteCodec::putInt(b, 0, 0x01020304);
  ByteCodec::putShort(b, 4, -2);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFE}));
  // Bytes 4 and 5 take 0A and 0B before the write fails at 6, and they are not rolled back.
  EXPECT_THROW(ByteCodec::putInt(b, 4, 0x0A0B0C0D), qxn::IndexError);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 4, 0x0A, 0x0B}));
  EXPECT_THROW(ByteCodec::putInt(b, INT64_MAX - 1, 1), qxn::IndexError);
  EXPECT_THROW(ByteCodec::putShort(b, -1, 1), qxn::IndexError);
}

TEST(ByteCodec, CharStringCounts) {
  // One count byte, then two big-endian bytes for each character: 4E 2D is U+4E2D.
  std::vector<uint8_t> shortForm{0x05, 0, 'h', 0, 'e', 0, 'l', 0x4E, 0x2D, 0, 'o'};
  ByteArrayInput a(shortForm);
  EXPECT_EQ(ByteCodec::readCharString(a), u"hel\u4E2Do");
  EXPECT_EQ(a.remaining(), 0u);

  std::vector<uint8_t> empty{0x80, 0x00};
  ByteArrayInput b(empty);
  EXPECT_EQ(ByteCodec::readCharString(b), u"");
  EXPECT_EQ(b.remaining(), 0u);

  // A set top bit in the first byte makes the count two bytes long, with 15 bits of value: 81 00
  // is 256, and 80 00 above is 0.
  std::vector<uint8_t> longForm{0x81, 0x00};
  for (int i = 0; i < 256; ++i) longForm.insert(longForm.end(), {0, static_cast<uint8_t>('a' + i % 26)});
  ByteArrayInput c(longForm);
  EXPECT_EQ(ByteCodec::readCharString(c).size(), 256u);

  // Promises three characters but ends in the middle of the second.
  std::vector<uint8_t> cut{0x03, 0, 'a', 0};
  ByteArrayInput d(cut);
  EXPECT_THROW(ByteCodec::readCharString(d), qxn::EofError);
}

TEST(ByteCodec, ModifiedUtf8Decodes) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {{0, 0}, u""},
      {{0, 2, 0xC3, 0xA9}, u"\u00E9"},
      {{0, 3, 0xE4, 0xB8, 0xAD}, u"\u4E2D"},
      {{0, 2, 0xC0, 0x80}, std::u16string(1, u'\0')},
      {{0, 1, 0x00}, std::u16string(1, u'\0')},
      {{0, 2, 0x90, 0x80}, u"\u0400"},  // 0x80..0xBF lead two-byte forms too
      {{0, 6, 'a', 'b', 0xC3, 0xA9, 'c', 'd'}, u"ab\u00E9cd"},
  };
  for (const auto& c : cases) EXPECT_EQ(readUtf(c.bytes), c.text);
}

TEST(ByteCodec, ModifiedUtf8Errors) {
  EXPECT_EQ(utfError({0, 2, 0xE4, 0xB8}), "malformed input: partial character at end");
  EXPECT_EQ(utfError({0, 1, 0xC3}), "malformed input: partial character at end");
  // Positions count from after the length. Here the bad 0x41 at index 1 is reported as 2, and
  // below the one at index 2 as 3, while a byte that can't start a character is reported at its
  // own index.
  EXPECT_EQ(utfError({0, 2, 0xC3, 0x41}), "malformed input around byte 2");
  EXPECT_EQ(utfError({0, 4, 'a', 0xE4, 0x41, 0x80}), "malformed input around byte 3");
  EXPECT_EQ(utfError({0, 1, 0xF0}), "malformed input around byte 0");
  EXPECT_EQ(utfError({0, 3, 'x', 'y', 0xFF}), "malformed input around byte 2");
  // A length beyond the data is an end of data, not a malformed string.
  EXPECT_THROW(readUtf({0, 5, 'a', 'b'}), qxn::EofError);
  EXPECT_THROW(readUtf({0}), qxn::EofError);
}

TEST(DataInput, ReadsBigEndianAndStopsAtTheEnd) {
  // 2 + 4 + 8 + 1 bytes: the four reads use up all 15, so the next one has to fail.
  std::vector<uint8_t> b{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ByteArrayInput in(b);
  EXPECT_EQ(in.readUnsignedShort(), 0x1234);
  EXPECT_EQ(in.readInt(), -2);
  EXPECT_EQ(in.readLong(), 0x0102030405060708);
  EXPECT_EQ(in.readByte(), 9);
  EXPECT_THROW(in.readUnsignedByte(), qxn::EofError);
  // Leaves two bytes, too few for an int.
  in.seek(13);
  EXPECT_THROW(in.readInt(), qxn::EofError);
  EXPECT_THROW(in.seek(16), qxn::IndexError);
  in.seek(0);
  EXPECT_EQ(in.readBytes(3), (std::vector<uint8_t>{0x12, 0x34, 0xFF}));
  // a size taken from corrupt data fails at the end of the data, not with a huge allocation
  EXPECT_THROW(in.readBytes(size_t{1} << 40), qxn::EofError);
}
