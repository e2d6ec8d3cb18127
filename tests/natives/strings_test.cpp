// The string natives through the real VM: every row's result string read back from its handle.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "natives/natives.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using script::makeString;

// Feeds strings, arrays and bad arguments to the string natives and compares the text, bytes or
// numbers that come back. Results that are strings arrive as handles, so checkTexts runs the rows
// first and then resolves each handle to its text. Rows with numeric results go straight through
// the table's own check. Failing rows are expected to return 0 and to log the error kind.
class StringsTest : public NativesTest {};

// A row whose result is a string handle, and the text it must name (nullopt: the row fails, result 0).
struct TextRow {
  NativeRow row;
  std::optional<std::u16string> text;
};

// A handle's number is not known beforehand, so each row is copied with its expected result taken
// out and judged here instead. A row with text must resolve to that string and log nothing. A row
// without text must carry a log entry, because it is dereferenced below.
void checkTexts(NativeTable& t, const std::vector<TextRow>& rows) {
  std::vector<NativeRow> plain;
  for (const auto& r : rows) {
    plain.push_back(r.row);
    plain.back().result = std::nullopt;
  }
  auto outcomes = t.run(plain);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    if (rows[i].text) {
      auto* s = script::objectIf<script::StringObject>(t.object(outcomes[i].value));
      // A failed ASSERT leaves this helper alone, so the remaining rows are skipped but the
      // calling test goes on.
      ASSERT_NE(s, nullptr) << outcomes[i].out;
      EXPECT_EQ(s->text, *rows[i].text);
      EXPECT_EQ(outcomes[i].out, "");
    } else {
      EXPECT_EQ(outcomes[i].value, 0);
      EXPECT_NE(outcomes[i].out.find(*rows[i].row.log), std::string::npos) << outcomes[i].out;
    }
  }
}

std::vector<uint8_t> bytesOf(NativeTable& t, int32_t handle) {
  auto* a = script::objectIf<script::ByteArray>(t.object(handle));
  // A result that is not a byte array turns into two bytes that no expectation here uses, so the
  // comparison fails instead of following a null pointer.
  if (!a) return {0xDE, 0xAD};
  return {a->data.begin(), a->data.end()};
}

std::shared_ptr<script::ByteArray> byteArray(std::vector<uint8_t> bytes) {
  // Script arrays hold signed bytes, so 0xC3 is stored as -61. bytesOf turns it back.
  return std::make_shared<script::ByteArray>(std::vector<int8_t>(bytes.begin(), bytes.end()));
}

TEST_F(StringsTest, ModifiedUtf8HasNoLengthPrefix) {
  NativeTable t;
  // The two long strings sit on either side of the limit: 65535 letters of one byte each just fit,
  // while 32768 letters of two bytes each make 65536 and are refused.
  auto o = t.run({
      {0x001F, {NativeArg::text(u"")}, std::nullopt},
      {0x001F, {NativeArg::text(u"\u00e9")}, std::nullopt},
      {0x001F, {NativeArg::object(makeString(std::u16string(1, u'\0')))}, std::nullopt},
      {0x001F, {NativeArg::text(u"A\u1ea0")}, std::nullopt},
      {0x001F, {NativeArg::object(makeString(std::u16string(65535, u'a')))}, std::nullopt},
      {0x001F, {NativeArg::object(makeString(std::u16string(32768, u'\u00e9')))}, std::nullopt},
      {0x001F, {0}, std::nullopt},
  });
  EXPECT_EQ(bytesOf(t, o[0].value), std::vector<uint8_t>{});
  EXPECT_EQ(bytesOf(t, o[1].value), (std::vector<uint8_t>{0xC3, 0xA9}));
  // Modified UTF-8 writes NUL as two bytes, so an encoded string contains no zero byte.
  EXPECT_EQ(bytesOf(t, o[2].value), (std::vector<uint8_t>{0xC0, 0x80}));
  // The letter A keeps its one byte. U+1EA0 splits into the bit groups 0001, 111010 and 100000,
  // which gives E1 BA A0.
  EXPECT_EQ(bytesOf(t, o[3].value), (std::vector<uint8_t>{0x41, 0xE1, 0xBA, 0xA0}));
  EXPECT_EQ(bytesOf(t, o[4].value).size(), 65535u);
  EXPECT_EQ(o[5].value, 0);  // 65536 bytes
  EXPECT_NE(o[5].out.find("[VMSYS-ERR] vm=game_world syscall=0x1f ex=FormatError"), std::string::npos) << o[5].out;
  EXPECT_NE(o[6].out.find("ex=NullError"), std::string::npos);
}

TEST_F(StringsTest, PartsAreCheckedIn64Bits) {
  NativeTable t;
  // The numbers are start and length, so (1, 3) of "abcdef" is "bcd". A start equal to the length
  // is fine when the part is empty. In the INT_MAX rows, start plus length would wrap to a
  // negative 32-bit sum and slip past a simple upper-bound check.
  checkTexts(t, {
                    {{0x0024, {NativeArg::text(u"abc"), 1, 0}}, u""},
                    {{0x0024, {NativeArg::text(u"abcdef"), 1, 3}}, u"bcd"},
                    {{0x0024, {NativeArg::text(u"abc"), 0, 3}}, u"abc"},
                    {{0x0024, {NativeArg::text(u"abc"), 3, 0}}, u""},
                    {{0x0024, {NativeArg::text(u"abc"), -1, 1}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x0024, {NativeArg::text(u"abc"), 2, -1}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x0024, {NativeArg::text(u"abc"), INT_MAX, 2}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x0024, {NativeArg::text(u"abc"), 2, INT_MAX}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x0024, {0, 0, 0}, 0, "ex=NullError"}, std::nullopt},
                });
}

TEST_F(StringsTest, SearchesAndComparisons) {
  NativeTable t;
  // A separate object with the same text, to show that 0x0027 compares contents and not identity.
  auto other = makeString(u"same");
  // For 0x0025 a negative start counts as 0, so -7 still finds "c" at 2, and a start past the end
  // gives -1 rather than an error. 0x0027 accepts null as its second argument and answers 0, but
  // not as its first. An integer 7 does not equal the text "7". 0x0028 is strict, so an index
  // equal to the length is already an IndexError. 0x002E tests the beginning and 0x0030 the end,
  // where an empty text matches.
  t.check({
      {0x0023, {NativeArg::text(u"h\u00e9llo")}, 5},
      {0x0023, {NativeArg::text(u"")}, 0},
      {0x0025, {NativeArg::text(u"abcabc"), NativeArg::text(u"c"), 3}, 5},
      {0x0025, {NativeArg::text(u"abcabc"), NativeArg::text(u"c"), -7}, 2},
      {0x0025, {NativeArg::text(u"abc"), NativeArg::text(u"c"), 4}, -1},
      {0x0025, {NativeArg::text(u"abc"), NativeArg::text(u"c"), INT_MAX}, -1},
      {0x0025, {NativeArg::text(u"abc"), NativeArg::text(u"x"), 0}, -1},
      {0x0025, {NativeArg::text(u"abc"), 0, 0}, 0, "ex=NullError"},
      {0x0027, {NativeArg::text(u"same"), 0}, 0},
      {0x0027, {0, NativeArg::text(u"same")}, 0, "[VMSYS-ERR] vm=game_world syscall=0x27 ex=NullError"},
      {0x0027, {NativeArg::text(u"same"), NativeArg::object(other)}, 1},
      {0x0027, {NativeArg::text(u"same"), NativeArg::text(u"same")}, 1},
      {0x0027, {NativeArg::text(u"same"), NativeArg::text(u"Same")}, 0},
      {0x0027, {NativeArg::text(u"7"), NativeArg::object(script::makeInt(7))}, 0},
      {0x0028, {NativeArg::text(u"a\u1ea0c"), 1}, 0x1EA0},
      {0x0028, {NativeArg::text(u"abc"), 3}, 0, "ex=IndexError"},
      {0x0028, {NativeArg::text(u"abc"), -1}, 0, "ex=IndexError"},
      {0x002E, {NativeArg::text(u"game_world"), NativeArg::text(u"game")}, 1},
      {0x002E, {NativeArg::text(u"game_world"), NativeArg::text(u"world")}, 0},
      {0x002E, {NativeArg::text(u"ga"), NativeArg::text(u"game")}, 0},
      {0x0030, {NativeArg::text(u"game_world"), NativeArg::text(u"world")}, 1},
      {0x0030, {NativeArg::text(u"game_world"), NativeArg::text(u"")}, 1},
      {0x0030, {NativeArg::text(u"game_world"), 0}, 0, "ex=NullError"},
  });
}

TEST_F(StringsTest, JoinsAndEdits) {
  NativeTable t;
  // The empty middle part must add nothing to the joined text.
  auto parts = std::make_shared<script::VectorObject>();
  parts->add(makeString(u"ab"));
  parts->add(makeString(u""));
  parts->add(makeString(u"c\u00e9"));
  auto mixed = std::make_shared<script::VectorObject>();
  mixed->add(makeString(u"ab"));
  // One element that is not a string is enough to refuse the whole join.
  mixed->add(script::makeInt(1));
  // 0x0022 puts the word before a trailing number, so "Lv12" becomes "Lv", the word, a space and
  // "12". Without a number it simply appends, and so it does for "abc", so the word matters too.
  // 0x0029 also strips control characters such as U+0001. 0x002B uses just the first character of
  // its last two arguments, "-" and "+", so an empty one is an IndexError. 0x002C keeps the low 16
  // bits: 0x10063 becomes 0x63, "c". 0x002D inserts at 0 up to the length, 3 here, and refuses 4.
  checkTexts(t, {
                    {{0x0022, {NativeArg::text(u"Ki\u1ebfm 5"), NativeArg::text(u"C\u1ea5p")}}, u"Ki\u1ebfm C\u1ea5p 5"},
                    {{0x0022, {NativeArg::text(u"Lv12"), NativeArg::text(u"C\u1ea5p")}}, u"LvC\u1ea5p 12"},
                    {{0x0022, {NativeArg::text(u"Ki\u1ebfm"), NativeArg::text(u"C\u1ea5p")}}, u"Ki\u1ebfmC\u1ea5p"},
                    {{0x0022, {NativeArg::text(u"Lv5"), NativeArg::text(u"abc")}}, u"Lv5abc"},
                    {{0x0026, {NativeArg::text(u"x"), -12}}, u"x-12"},
                    {{0x0029, {NativeArg::text(u" \t a b \n\u0001")}}, u"a b"},
                    {{0x0029, {NativeArg::text(u"   ")}}, u""},
                    {{0x002B, {NativeArg::text(u"a-b-c"), NativeArg::text(u"-x"), NativeArg::text(u"+y")}}, u"a+b+c"},
                    {{0x002B, {NativeArg::text(u"abc"), NativeArg::text(u""), NativeArg::text(u"+")}, 0, "ex=IndexError"},
                     std::nullopt},
                    {{0x002B, {NativeArg::text(u"abc"), NativeArg::text(u"a"), NativeArg::text(u"")}, 0, "ex=IndexError"},
                     std::nullopt},
                    {{0x002C, {NativeArg::text(u"ab"), 0x10063}}, u"abc"},
                    {{0x002D, {NativeArg::text(u"abc"), 3, NativeArg::text(u"de")}}, u"abcde"},
                    {{0x002D, {NativeArg::text(u"abc"), 0, NativeArg::text(u"x")}}, u"xabc"},
                    {{0x002D, {NativeArg::text(u"abc"), 4, NativeArg::text(u"x")}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x002D, {NativeArg::text(u"abc"), -1, NativeArg::text(u"x")}, 0, "ex=IndexError"}, std::nullopt},
                    {{0x002F, {NativeArg::object(parts)}}, u"abc\u00e9"},
                    {{0x002F, {NativeArg::object(std::make_shared<script::VectorObject>())}}, u""},
                    {{0x002F, {NativeArg::object(mixed)}, 0, "ex=KindError"}, std::nullopt},
                    {{0x002F, {NativeArg::object(makeString(u"ab"))}, 0, "ex=KindError"}, std::nullopt},
                });
}

TEST_F(StringsTest, AGrowingResultPastTheScriptHeapIsRefused) {
  NativeTable t;
  // 96 MiB of text twice over is past the scripts' 256 MiB
  auto big = makeString(std::u16string(size_t{48} << 20, u'a'));
  auto parts = std::make_shared<script::VectorObject>();
  // All three parts share one string, so the test holds 96 MiB once, while the joined text would
  // need 3 x 96 = 288 MiB.
  for (int i = 0; i < 3; ++i) parts->add(big);
  // The join must end as an ordinary script error, not as a failed allocation in the host.
  t.check({{0x002F, {NativeArg::object(parts)}, 0, "ex=IndexError"}});
}

TEST_F(StringsTest, BytesDecodeInTheNamedCharacterSet) {
  NativeTable t;
  // The same three bytes are two characters in UTF-8 but three in ISO-8859-1, so the result shows
  // which character set was used.
  auto bytes = byteArray({0x41, 0xC3, 0xA9});
  // In UTF-8, C3 A9 is one letter, while ISO-8859-1 maps each byte to a character of its own. A
  // malformed byte such as 0xFF becomes U+FFFD and does not fail the row. An unknown or malformed
  // name is an ArgumentError, and null bytes are a NullError.
  checkTexts(t, {
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"UTF-8")}}, u"A\u00e9"},
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"ISO-8859-1")}}, u"A\u00c3\u00a9"},
                    {{0x002A, {NativeArg::object(byteArray({})), NativeArg::text(u"UTF-8")}}, u""},
                    {{0x002A, {NativeArg::object(byteArray({0x41, 0xFF})), NativeArg::text(u"UTF-8")}}, u"A\ufffd"},
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"bogus")}, 0, "ex=ArgumentError"},
                     std::nullopt},
                    // names the converter would read as options or paths never reach it
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"")}, 0, "ex=ArgumentError"}, std::nullopt},
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"UTF-8,version=1")}, 0, "ex=ArgumentError"},
                     std::nullopt},
                    {{0x002A, {NativeArg::object(bytes), NativeArg::text(u"../../x")}, 0, "ex=ArgumentError"},
                     std::nullopt},
                    {{0x002A, {0, NativeArg::text(u"UTF-8")}, 0, "ex=NullError"}, std::nullopt},
                });
}

TEST_F(StringsTest, AFreshHandleNamesTheSameObject) {
  NativeTable t;
  auto array = script::makeIntArray(2);
  // A constant string, an array and null go through the same native. Null stays 0 and is not an
  // error.
  auto o = t.run({
      {0x0021, {NativeArg::text(u"const")}, std::nullopt},
      {0x0021, {NativeArg::object(array)}, std::nullopt},
      {0x0021, {0}, 0},
  });
  EXPECT_GT(o[0].value, 0);
  auto* s = script::objectIf<script::StringObject>(t.object(o[0].value));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->text, u"const");
  // Compares pointers: the new handle leads to the array itself, so a write through either handle
  // shows in both.
  EXPECT_EQ(t.object(o[1].value), array);
  EXPECT_EQ(o[2].value, 0);
}

}  // namespace
}  // namespace qxn::test
