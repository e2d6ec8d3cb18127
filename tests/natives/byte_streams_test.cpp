// The byte stream natives through the real VM: readers over script byte arrays, buffers read back by copy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "natives/byte_streams.h"
#include "natives/natives.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using script::makeString;

class ByteStreamsTest : public NativesTest {};

// Script bytes are signed, so 0xFF is stored as -1. Taking unsigned values lets the tests write
// their data in hex.
std::shared_ptr<script::ByteArray> byteArray(std::vector<uint8_t> bytes) {
  return std::make_shared<script::ByteArray>(std::vector<int8_t>(bytes.begin(), bytes.end()));
}

// Turns the signed bytes back into unsigned ones. Anything but a byte array gives the marker DE
// AD, since an empty result could pass for an empty array.
std::vector<uint8_t> bytesOf(const script::Ref& r) {
  auto* a = script::objectIf<script::ByteArray>(r);
  if (!a) return {0xDE, 0xAD};
  return {a->data.begin(), a->data.end()};
}

TEST_F(ByteStreamsTest, ValuesAreReadBigEndian) {
  NativeTable t;
  // The second reader walks through 14 bytes. FF FE is read as unsigned 65534 and the next FF FE
  // as signed -2; 80 is read as 128 and the next 80 as -128. The bytes 00 and 02 are the two
  // booleans, 00 02 C3 A9 is a text of two bytes, and 00 00 is an empty text that ends the data
  // exactly.
  t.check({
      {0x0051, {NativeArg::object(byteArray({0xFF, 0xFF, 0xFF, 0xFE}))}, std::nullopt},
      {0x0053, {NativeArg::result(0)}, -2},
      {0x0051, {NativeArg::object(byteArray({0xFF, 0xFE, 0xFF, 0xFE, 0x80, 0x80, 0x00, 0x02, 0x00, 0x02, 0xC3, 0xA9,
                                             0x00, 0x00}))},
       std::nullopt},
      {0x0050, {NativeArg::result(2)}, 65534},
      {0x0054, {NativeArg::result(2)}, -2},
      {0x004F, {NativeArg::result(2)}, 0x80},
      {0x0055, {NativeArg::result(2)}, -128},
      {0x0056, {NativeArg::result(2)}, 0},
      {0x0056, {NativeArg::result(2)}, 1},  // 2 is true
      {0x0057, {NativeArg::result(2)}, std::nullopt},
      {0x0057, {NativeArg::result(2)}, std::nullopt},
  });
}

TEST_F(ByteStreamsTest, StringsReadAsModifiedUtf8) {
  NativeTable t;
  // The two-byte length in front counts bytes, not characters: three characters take four bytes
  // here because the middle one needs two. C0 80 is how modified UTF-8 writes the character zero.
  auto o = t.run({
      {0x0051, {NativeArg::object(byteArray({0x00, 0x04, 0x41, 0xC3, 0xA9, 0x42, 0x00, 0x00, 0x00, 0x02, 0xC0, 0x80}))},
       std::nullopt},
      {0x0057, {NativeArg::result(0)}, std::nullopt},
      {0x0057, {NativeArg::result(0)}, std::nullopt},
      {0x0057, {NativeArg::result(0)}, std::nullopt},
  });
  auto text = [&](int row) {
    auto* s = script::objectIf<script::StringObject>(t.object(o[row].value));
    return s ? s->text : u"<none>";
  };
  EXPECT_EQ(text(1), u"A\u00e9B");
  EXPECT_EQ(text(2), u"");
  // Built from a count and a character, because a literal holding only a zero would make an empty
  // string.
  EXPECT_EQ(text(3), std::u16string(1, u'\0'));
}

TEST_F(ByteStreamsTest, WritesAppendBigEndian) {
  NativeTable t;
  // Values wider than their field lose the high part: 0x12345 is written as 23 45 and 0x1FF as FF.
  // A boolean is written as 01 for any of the non-zero values here, so 2 and -1 look alike. The
  // sizes add up to 2 + 3 + 4 + 1 + 4 + 2 = 16.
  auto o = t.run({
      {0x0052, {}, std::nullopt},
      {0x0059, {NativeArg::result(0), 0x12345}},
      {0x005C, {NativeArg::result(0), 2}},
      {0x005C, {NativeArg::result(0), 0}},
      {0x005C, {NativeArg::result(0), -1}},
      {0x0058, {NativeArg::result(0), -2}},
      {0x005B, {NativeArg::result(0), 0x1FF}},
      {0x005A, {NativeArg::result(0), NativeArg::text(u"\u00e9")}},
      {0x0060, {NativeArg::result(0), NativeArg::object(byteArray({0x07, 0x08}))}},
      {0x005D, {NativeArg::result(0)}, 16},
      {0x005E, {NativeArg::result(0)}, std::nullopt},
  });
  for (const auto& outcome : o) EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(bytesOf(t.object(o[10].value)), (std::vector<uint8_t>{0x23, 0x45, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF,
                                                                  0xFE, 0xFF, 0x00, 0x02, 0xC3, 0xA9, 0x07, 0x08}));
}

TEST_F(ByteStreamsTest, CopiesAreDistinctAndTheReaderShares) {
  NativeTable t;
  auto array = byteArray({0x01, 0x02, 0x03});
  // The 10 is written after both copies were taken and must show in neither of them. The reader
  // has consumed two of its three bytes when the run ends.
  auto o = t.run({
      {0x0052, {}, std::nullopt},
      {0x005B, {NativeArg::result(0), 9}},
      {0x005E, {NativeArg::result(0)}, std::nullopt},
      {0x005E, {NativeArg::result(0)}, std::nullopt},
      {0x005B, {NativeArg::result(0), 10}},
      {0x0051, {NativeArg::object(array)}, std::nullopt},
      {0x004F, {NativeArg::result(5)}, 1},
      {0x004F, {NativeArg::result(5)}, 2},  // function 7, run again after the write below
  });
  auto first = t.object(o[2].value), second = t.object(o[3].value);
  EXPECT_NE(first, second);
  EXPECT_EQ(bytesOf(first), std::vector<uint8_t>{9});
  EXPECT_EQ(bytesOf(second), std::vector<uint8_t>{9});
  // the array's later bytes are what the reader reads
  array->data[2] = 0x55;
  std::lock_guard lock(t.vm().monitor());
  const int32_t args[] = {o[5].value};
  // Function 7 is the last row above. Called again with the same reader, it reads the third byte,
  // which was changed after the reader was made.
  EXPECT_EQ(t.vm().callback(7, args), 0x55);
}

struct EofCase {
  int32_t id;
  std::vector<uint8_t> bytes;
  size_t cursor;  // where the failing read leaves the reader
};

TEST_F(ByteStreamsTest, TheEndOfDataIsAnEofErrorAndTheCursorStopsThere) {
  // A read that runs short takes what is left before it fails: four bytes are wanted from three,
  // and the cursor ends at 3. For a text, the cut may fall in the length, as with a single 00, or
  // in the body, where a length of 5 finds two bytes and the cursor ends at 2 + 2 = 4.
  const std::vector<EofCase> cases = {
      {0x004F, {}, 0},      {0x0050, {0x01}, 1},  {0x0053, {0x01, 0x02, 0x03}, 3}, {0x0054, {0x01}, 1},
      {0x0055, {}, 0},      {0x0056, {}, 0},      {0x0057, {0x00}, 1},             {0x0057, {0x00, 0x05, 0x41, 0x42}, 4},
  };
  for (const EofCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " over " + std::to_string(c.bytes.size()) + " bytes");
    NativeTable t;
    // The reader is made here and not by the native, so that its position can still be asked after
    // the failure.
    auto reader = std::make_shared<natives::ByteReaderObject>(byteArray(c.bytes));
    t.check({{c.id, {NativeArg::object(reader)}, 0, "ex=EofError"}});
    EXPECT_EQ(reader->position(), c.cursor);
  }
}

TEST_F(ByteStreamsTest, AShortFillKeepsWhatItTook) {
  NativeTable t;
  auto reader = std::make_shared<natives::ByteReaderObject>(byteArray({0x01, 0x02, 0x03}));
  auto two = byteArray({0, 0}), four = byteArray({9, 9, 9, 9});
  // The rows share one reader of three bytes. The first fill takes 01 02, and an empty array
  // succeeds and takes nothing. The third wants four bytes, gets 03 and fails, leaving its other
  // three bytes at 9.
  t.check({
      {0x005F, {NativeArg::object(reader), NativeArg::object(two)}},
      {0x005F, {NativeArg::object(reader), NativeArg::object(byteArray({}))}},
      {0x005F, {NativeArg::object(reader), NativeArg::object(four)}, 0, "ex=EofError"},
      {0x005F, {NativeArg::object(reader), 0}, 0, "ex=NullError"},
  });
  EXPECT_EQ(bytesOf(two), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(bytesOf(four), (std::vector<uint8_t>{0x03, 9, 9, 9}));
  EXPECT_EQ(reader->position(), 3u);
}

TEST_F(ByteStreamsTest, MalformedTextIsAFormatErrorAndItsBytesAreTaken) {
  NativeTable t;
  // C3 opens a two-byte sequence, but 41 cannot continue one. The two bytes that the length
  // announced are consumed all the same, so the next read gives 07.
  auto reader = std::make_shared<natives::ByteReaderObject>(byteArray({0x00, 0x02, 0xC3, 0x41, 0x07}));
  t.check({
      {0x0057, {NativeArg::object(reader)}, 0, "ex=FormatError"},
      {0x004F, {NativeArg::object(reader)}, 7},
  });
}

TEST_F(ByteStreamsTest, TooLongATextAppendsNothing) {
  NativeTable t;
  auto buffer = std::make_shared<natives::ByteBufferObject>();
  // The length field has two bytes, so 65535 encoded bytes is the most a text can have. The second
  // text has only 21846 characters, but each takes three bytes, which makes 65538. After both
  // refusals the size is still 1, so not even a length was written.
  t.check({
      {0x005B, {NativeArg::object(buffer), 7}},
      {0x005A, {NativeArg::object(buffer), NativeArg::object(makeString(std::u16string(65536, u'a')))}, 0,
       "ex=FormatError"},
      {0x005A, {NativeArg::object(buffer), NativeArg::object(makeString(std::u16string(21846, u'\u1ea0')))}, 0,
       "ex=FormatError"},
      {0x005D, {NativeArg::object(buffer)}, 1},
      {0x005A, {NativeArg::object(buffer), 0}, 0, "ex=NullError"},
      {0x005A, {NativeArg::object(buffer), NativeArg::object(makeString(std::u16string(65535, u'a')))}},
      {0x005D, {NativeArg::object(buffer)}, 1 + 2 + 65535},
  });
}

TEST_F(ByteStreamsTest, NullAndWrongKinds) {
  NativeTable t;
  auto buffer = std::make_shared<natives::ByteBufferObject>();
  auto reader = std::make_shared<natives::ByteReaderObject>(byteArray({1}));
  t.check({
      {0x004F, {0}, 0, "[VMSYS-ERR] vm=game_world syscall=0x4f ex=NullError"},
      {0x004F, {NativeArg::object(buffer)}, 0, "ex=KindError"},
      {0x0058, {NativeArg::object(reader), 1}, 0, "ex=KindError"},
      {0x0051, {0}, 0, "ex=NullError"},
      {0x0051, {NativeArg::object(script::makeIntArray(2))}, 0, "ex=KindError"},
      {0x0060, {NativeArg::object(buffer), 0}, 0, "ex=NullError"},
      {0x005E, {0}, 0, "ex=NullError"},
  });
}

TEST_F(ByteStreamsTest, BufferBytesCountAgainstTheScriptHeap) {
  const int64_t before = script::liveArrayBytes();
  {
    auto buffer = std::make_shared<natives::ByteBufferObject>();
    std::vector<uint8_t> chunk(1000, 1);
    buffer->append(chunk);
    // The count follows the bytes held, not the space reserved for them: 1000 appended bytes add
    // exactly 1000.
    EXPECT_EQ(script::liveArrayBytes(), before + 1000);
    std::vector<uint8_t> huge(size_t{300} << 20);
    // 300 MiB is more than the heap count allows. The append is refused as a whole, and the buffer
    // keeps its 1000 bytes.
    EXPECT_THROW(buffer->append(huge), IndexError);
    EXPECT_EQ(buffer->size(), 1000u);
  }
  EXPECT_EQ(script::liveArrayBytes(), before);
}

}  // namespace
}  // namespace qxn::test
