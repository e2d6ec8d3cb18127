/*
 * Pins the byte layout of network messages and the way they fail, by comparing finished payloads
 * with literal bytes and by reading hand-made bytes back. A message built from a command id
 * accepts writes until finish() turns it into a payload, and only then can it be read. One built
 * from bytes is readable at once and refuses writes. In both, reading starts at offset 2, behind
 * the command id, and every read moves one shared cursor. The sequence counter is common to all
 * messages, so tests that take numbers from it reset it first.
 */
#include "net/net_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "support/capture_stream.h"

using qxn::net::NetMessage;
using qxn::net::SequenceCounter;
using Bytes = std::vector<uint8_t>;

namespace {

// Relies on finish() being harmless when repeated, so it also works on received messages and can
// be called twice on the same one. The result is a copy, which lets a test compare the bytes
// before and after a change.
Bytes payloadOf(NetMessage& m) {
  m.finish();
  auto p = m.payload();
  return Bytes(p.begin(), p.end());
}

// A received message of command 1 whose fields are the given bytes.
NetMessage received(Bytes fields) {
  // These two command bytes count in every cursor value the tests expect: the first field starts
  // at offset 2.
  Bytes b{0x00, 0x01};
  b.insert(b.end(), fields.begin(), fields.end());
  return NetMessage(std::move(b));
}

}  // namespace

// The number is written directly behind the command id as four bytes: command 0x0105 with number 1
// gives 01 05 00 00 00 01. In a message without one, the first field takes that place.
TEST(NetMessage, SequenceNumbersStartAtOneAndOnlyMessagesWithOneTakeThem) {
  SequenceCounter::resetForTests();
  NetMessage a(0x0105, true);
  NetMessage plain(0x0106);
  NetMessage b(0x0107, true);
  EXPECT_EQ(a.sequence(), 1);
  EXPECT_EQ(b.sequence(), 2);
  EXPECT_EQ(plain.sequence(), -1);
  EXPECT_EQ(payloadOf(a), (Bytes{0x01, 0x05, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(payloadOf(b), (Bytes{0x01, 0x07, 0x00, 0x00, 0x00, 0x02}));
  plain.writeInt(7);
  EXPECT_EQ(payloadOf(plain), (Bytes{0x01, 0x06, 0x00, 0x00, 0x00, 0x07}));
}

TEST(NetMessage, SequenceWrapsAsInt32) {
  // The argument is the last number handed out, not the next one, so the first message after it
  // already wraps to INT32_MIN.
  SequenceCounter::resetForTests(INT32_MAX);
  EXPECT_EQ(NetMessage(1, true).sequence(), INT32_MIN);
  EXPECT_EQ(NetMessage(1, true).sequence(), INT32_MIN + 1);
  SequenceCounter::resetForTests();
}

TEST(NetMessage, EveryFieldKindIsWrittenBigEndianAndReadsBack) {
  NetMessage m(-2);
  m.writeBoolean(true);
  m.writeBoolean(false);
  m.writeByte(-1);
  m.writeShort(-2);
  m.writeInt(0x01020304);
  m.writeLong(-2);
  m.writeString(u"A\u00e9\u4e2d");
  m.writeString(std::nullopt);
  // The explicit length is needed because the text starts with U+0000, where a plain literal would
  // end. The three units are that zero and the two halves of a surrogate pair.
  m.writeString(std::u16string(u"\0\U0001F600", 3));
  m.writeBooleanArray({true, false});
  m.writeByteArray(Bytes{1, 2, 0xFF});
  m.writeShortArray(std::vector<int16_t>{-1, 0x1234});
  m.writeIntArray(std::vector<int32_t>{7});
  m.writeLongArray(std::vector<int64_t>{0x0102030405060708});
  m.writeStringArray(std::vector<std::u16string>{u"x", u""});
  // String lengths count encoded bytes, not characters: 1 + 2 + 3 = 6 for the first string. The
  // third takes 2 + 3 + 3 = 8, since zero becomes two bytes and each surrogate is encoded alone in
  // three. Array counts take two bytes except in the byte array.
  const Bytes expected{
      0xFF, 0xFE,                                            // command id
      0x01, 0x00,                                            // booleans
      0xFF,                                                  // byte
      0xFF, 0xFE,                                            // short
      0x01, 0x02, 0x03, 0x04,                                // int
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,        // long
      0x00, 0x06, 0x41, 0xC3, 0xA9, 0xE4, 0xB8, 0xAD,        // 1-, 2- and 3-byte characters
      0x00, 0x00,                                            // null string
      0x00, 0x08, 0xC0, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80,  // U+0000 and a surrogate pair
      0x00, 0x02, 0x01, 0x00,                                // boolean array
      0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0xFF,              // byte array: 4-byte count
      0x00, 0x02, 0xFF, 0xFF, 0x12, 0x34,                    // short array
      0x00, 0x01, 0x00, 0x00, 0x00, 0x07,                    // int array
      0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // long array
      0x00, 0x02, 0x00, 0x01, 0x78, 0x00, 0x00,              // string array
  };
  EXPECT_EQ(payloadOf(m), expected);
  EXPECT_EQ(m.commandId(), -2);

  NetMessage r{Bytes(expected)};
  EXPECT_EQ(r.commandId(), -2);
  EXPECT_EQ(r.sequence(), -1);
  EXPECT_EQ(r.cursor(), 2);
  EXPECT_TRUE(r.readBoolean());
  EXPECT_FALSE(r.readBoolean());
  EXPECT_EQ(r.readByte(), -1);
  EXPECT_EQ(r.readShort(), -2);
  EXPECT_EQ(r.readInt(), 0x01020304);
  EXPECT_EQ(r.readLong(), -2);
  EXPECT_EQ(r.readString(), u"A\u00e9\u4e2d");
  // A null string is stored as length 0, so it comes back as an empty one and the difference is
  // lost.
  EXPECT_EQ(r.readString(), u"");
  EXPECT_EQ(r.readString(), std::u16string(u"\0\U0001F600", 3));
  EXPECT_EQ(r.readBooleanArray(), (std::vector<bool>{true, false}));
  EXPECT_EQ(r.readByteArray(), (Bytes{1, 2, 0xFF}));
  EXPECT_EQ(r.readShortArray(), (std::vector<int16_t>{-1, 0x1234}));
  EXPECT_EQ(r.readIntArray(), (std::vector<int32_t>{7}));
  EXPECT_EQ(r.readLongArray(), (std::vector<int64_t>{0x0102030405060708}));
  EXPECT_EQ(r.readStringArray(), (std::vector<std::u16string>{u"x", u""}));
  // Ending exactly at the size proves that each read consumed as many bytes as its write produced.
  EXPECT_EQ(r.cursor(), static_cast<int32_t>(expected.size()));
  EXPECT_THROW(r.readByte(), qxn::IndexError);
}

// The same five bytes are read at different widths and signs: FF FE is -2 as a short and 65534
// unsigned, and FF is -1 or 255. Any boolean byte other than 1, such as the 02 here, reads as
// false.
TEST(NetMessage, SingleValueReadsOfRawBytes) {
  NetMessage m = received({0x02, 0xFF, 0xFE, 0xFF, 0x01});
  EXPECT_FALSE(m.readBoolean());  // only 1 is true
  EXPECT_EQ(m.readShort(), -2);
  m.rewind();
  m.readByte();
  EXPECT_EQ(m.readUnsignedShort(), 65534);
  EXPECT_EQ(m.readByte(), -1);
  m.rewind();
  m.readByte();
  m.readShort();
  EXPECT_EQ(m.readUnsignedByte(), 255);
  EXPECT_TRUE(m.readBoolean());
}

TEST(NetMessage, ReadPastTheEndIsAnIndexErrorAfterTheCursorMoved) {
  NetMessage m = received({0x00, 0x00, 0x01});
  EXPECT_THROW(m.readInt(), qxn::IndexError);
  // The message has 5 bytes, and the failed read still moved the cursor from 2 to 6. Code that
  // catches the error has to rewind before it reads again.
  EXPECT_EQ(m.cursor(), 6);
  m.rewind();
  EXPECT_THROW(m.readLong(), qxn::IndexError);
  EXPECT_THROW(NetMessage(Bytes{0x01}), qxn::FormatError);
}

// The top bit of the length marks UTF-16, and the other 15 bits give the length in bytes. 0x8004
// thus means four bytes or two units, and the cursor ends at 2 + 2 + 4 = 8.
TEST(NetMessage, Utf16StringsInReceivedMessages) {
  {
    NetMessage m = received({0x80, 0x04, 0x00, 0x41, 0x00, 0x42});
    EXPECT_EQ(m.readString(), u"AB");
    EXPECT_EQ(m.cursor(), 8);
  }
  {  // an odd length leaves its last byte unread
    NetMessage m = received({0x80, 0x05, 0x00, 0x41, 0x00, 0x42, 0x07});
    EXPECT_EQ(m.readString(), u"AB");
    EXPECT_EQ(m.cursor(), 8);
    EXPECT_EQ(m.readByte(), 7);
  }
  {
    NetMessage m = received({0x80, 0x00, 0x09});
    EXPECT_EQ(m.readString(), u"");
    EXPECT_EQ(m.readByte(), 9);
  }
}

TEST(NetMessage, BrokenStringsReadAsEmptyAndAreLogged) {
  // cursorAfter counts from the start of the message. Modified UTF-8 skips its whole declared
  // length even when the text is malformed, UTF-16 stops behind the last complete unit, and an
  // incomplete length field moves nothing.
  struct Case {
    const char* name;
    Bytes fields;
    int32_t cursorAfter;
  } cases[] = {
      // the declared length runs past the payload: the cursor goes to the declared end
      {"modified UTF-8 past the end", {0x00, 0x05, 0x41, 0x42}, 2 + 2 + 5},
      {"malformed continuation", {0x00, 0x02, 0xC3, 0x41}, 6},
      {"four-byte lead", {0x00, 0x01, 0xF0}, 5},
      {"cut character", {0x00, 0x01, 0xE4}, 5},
      {"UTF-16 past the end", {0x80, 0x08, 0x00, 0x41, 0x00}, 6},
      {"half a length", {0x80}, 2},
      {"nothing left", {}, 2},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so that a line logged by an earlier one cannot satisfy the
    // check.
    qxn::test::CapturedLog err(qxn::platform::Log::err());
    NetMessage m = received(c.fields);
    EXPECT_EQ(m.readString(), u"") << c.name;
    EXPECT_EQ(m.cursor(), c.cursorAfter) << c.name;
    EXPECT_TRUE(err.hasLineContaining("NetMessage.readString")) << c.name;
  }
  // and the next read after a string that ran past the end fails
  qxn::test::CapturedLog err(qxn::platform::Log::err());
  NetMessage m = received({0x00, 0x05, 0x41, 0x42});
  m.readString();
  EXPECT_THROW(m.readByte(), qxn::IndexError);
}

// A count that needs more bytes than are left is an index error: two shorts need 4 bytes and find
// 2, one long needs 8 and finds 4. The byte array's four-byte count can also be negative, as
// 0x80000000 is, and that is a format error instead.
TEST(NetMessage, ArrayCountsAreCheckedAgainstWhatRemains) {
  qxn::test::CapturedLog err(qxn::platform::Log::err());
  EXPECT_THROW(received({0xFF, 0xFF, 0, 0, 0, 1}).readIntArray(), qxn::IndexError);
  EXPECT_THROW(received({0x00, 0x02, 0, 1}).readShortArray(), qxn::IndexError);
  EXPECT_THROW(received({0x00, 0x03, 1, 0}).readBooleanArray(), qxn::IndexError);
  EXPECT_THROW(received({0x00, 0x01, 0, 0, 0, 0}).readLongArray(), qxn::IndexError);
  EXPECT_THROW(received({0x7F, 0xFF, 0xFF, 0xFF, 1}).readByteArray(), qxn::IndexError);
  EXPECT_THROW(received({0x80, 0x00, 0x00, 0x00}).readByteArray(), qxn::FormatError);
  EXPECT_THROW(received({0xFF, 0xFF, 0, 0}).readStringArray(), qxn::IndexError);
  EXPECT_EQ(received({0x00, 0x00, 0x00, 0x00}).readByteArray(), Bytes{});
}

// Reading before finish() and writing after it both raise NullError. Finishing again leaves the
// payload alone, and rewind() returns to offset 2, so the command id is not read as a field.
TEST(NetMessage, FinishRewindAndTheWrongState) {
  NetMessage m(9);
  m.writeShort(0x1234);
  EXPECT_FALSE(m.hasPayload());
  EXPECT_THROW(m.readShort(), qxn::NullError);
  m.finish();
  Bytes once = payloadOf(m);
  m.finish();
  EXPECT_EQ(payloadOf(m), once);
  EXPECT_THROW(m.writeInt(1), qxn::NullError);
  EXPECT_EQ(m.readShort(), 0x1234);
  m.rewind();
  EXPECT_EQ(m.cursor(), 2);
  EXPECT_EQ(m.readShort(), 0x1234);

  NetMessage r = received({0x05});
  r.finish();  // nothing to do on a received message
  EXPECT_EQ(r.readByte(), 5);
  EXPECT_THROW(r.writeByte(1), qxn::NullError);
  EXPECT_FALSE(r.handled());
  r.setHandled(true);
  EXPECT_TRUE(r.handled());
}

// A string holds at most 65535 encoded bytes, and a field that fails must leave no trace, or
// whatever follows would be read at the wrong offset.
TEST(NetMessage, WriterFailuresLeaveTheFieldOut) {
  NetMessage m(3);
  m.writeString(std::u16string(65535, u'a'));  // the largest string that fits
  EXPECT_THROW(m.writeString(std::u16string(21846, u'\u0800')), qxn::FormatError);  // 65538 bytes
  // The second element needs 32768 * 2 = 65536 bytes, one too many. The count and "ok" come before
  // it and must not stay in the message either.
  EXPECT_THROW(m.writeStringArray(std::vector<std::u16string>{u"ok", std::u16string(32768, u'\u00e9')}),
               qxn::FormatError);
  // A null is refused inside an array, although writeString() accepts one on its own.
  EXPECT_THROW(m.writeStringArray(std::vector<std::optional<std::u16string>>{u"ok", std::nullopt}),
               qxn::NullError);
  m.writeByte(0x42);
  Bytes p = payloadOf(m);
  ASSERT_EQ(p.size(), 2u + 2u + 65535u + 1u);
  EXPECT_EQ(p[2], 0xFF);
  EXPECT_EQ(p[3], 0xFF);
  EXPECT_EQ(p.back(), 0x42);
}

// Patching writes at the cursor without moving it, so the readInt() that follows returns the new
// value. With three bytes left, a four-byte patch fails before it touches any of them.
TEST(NetMessage, PatchIntOverwritesAtTheCursorOrChangesNothing) {
  NetMessage m = received({0, 0, 0, 0, 9, 9, 9});
  m.patchInt(-2);
  EXPECT_EQ(m.cursor(), 2);
  EXPECT_EQ(m.readInt(), -2);
  Bytes before = payloadOf(m);  // cursor 6: three bytes before the end
  EXPECT_THROW(m.patchInt(0x01020304), qxn::IndexError);
  EXPECT_EQ(payloadOf(m), before);
}

TEST(NetMessage, BigEndianHelpers) {
  const Bytes ff{0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(NetMessage::getBigEndian(ff, 0, 4), 4294967295u);
  EXPECT_EQ(NetMessage::getBigEndian(ff, 3, 2), 0xFF01u);
  // A width of 0 reads nothing, so even an offset beyond the five bytes gives 0 and no error.
  EXPECT_EQ(NetMessage::getBigEndian(ff, 9, 0), 0u);
  EXPECT_THROW(NetMessage::getBigEndian(ff, 2, 4), qxn::IndexError);
  EXPECT_THROW(NetMessage::getBigEndian(ff, -1, 1), qxn::IndexError);

  Bytes b(8, 0);
  // Only the low three bytes fit, so 0x01020304 is stored as 02 03 04 from offset 1.
  NetMessage::putBigEndian(0x01020304, b, 1, 3);
  EXPECT_EQ(b, (Bytes{0, 2, 3, 4, 0, 0, 0, 0}));
  NetMessage::putBigEndian(-2, b, 2, 6);  // beyond four bytes the sign repeats
  EXPECT_EQ(b, (Bytes{0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  Bytes untouched = b;
  // Two of the four bytes would still fit at offset 6, but the range is checked first and nothing
  // is written.
  EXPECT_THROW(NetMessage::putBigEndian(7, b, 6, 4), qxn::IndexError);
  EXPECT_THROW(NetMessage::putBigEndian(7, b, -1, 2), qxn::IndexError);
  EXPECT_EQ(b, untouched);
}
