// Strings for scripts, which cannot read characters themselves: measure, search, cut, join, compare, convert.
// Indexes count 16-bit units and are checked in 64 bits; a result that grows a string passes the scripts' heap
// limit first.
#include <unicode/ucnv.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/utf.h"
#include "gfx/text_render.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/connection_streams.h"
#include "net/net_manager.h"
#include "platform/log.h"
#include "script/host_objects.h"

namespace qxn::natives {
namespace {

using script::Ref;

// A string result of n units, refused past the scripts' heap before it is built.
void checkLength(int64_t units) { script::checkScriptAllocation(units * 2); }

// Shared by the natives that take a single index; substring builds its own message because it
// reports a start and a count. Marked noreturn, so callers go on after it knowing that the index
// is in range.
[[noreturn]] void outside(const std::string& what, int64_t index, size_t length) {
  throw IndexError(what + " " + std::to_string(index) + " outside a text of length " + std::to_string(length));
}

int32_t modifiedUtf8(Call& c) {
  // the length-prefixed form refuses what does not fit 16 bits
  std::vector<uint8_t> form = net::DataOutputStream::encodeUtf(c.needStr(0));
  // encodeUtf puts a two-byte length before the text, and scripts get only the bytes after it:
  // "abc" encodes to 5 bytes and gives an array of 3.
  auto bytes = script::makeByteArray(form.size() - 2);
  std::copy(form.begin() + 2, form.end(), reinterpret_cast<uint8_t*>(bytes->data.data()));
  return c.ret(bytes);
}

int32_t fontHeight(Call&) { return net::NetManager::defaultFontHeight(); }

// Hands the object in word 0 back through ret; it is the same object, not a copy.
int32_t freshHandle(Call& c) { return c.ret(c.ref(0)); }

int32_t joinLabel(Call& c) {
  auto text = c.str(0), word = c.str(1);
  // A null pointer stands for a null argument, so joinLabel can tell it from an empty text. Both
  // pointers refer to locals here and hold only during the call.
  return c.retString(script::ScriptVM::joinLabel(text ? &*text : nullptr, word ? &*word : nullptr));
}

// A character outside the basic plane takes two 16-bit units and counts as 2.
int32_t length(Call& c) { return static_cast<int32_t>(c.needStr(0).size()); }

int32_t substring(Call& c) {
  std::u16string text = c.needStr(0);
  // Widened before the addition: 2147483647 + 1 would overflow in 32 bits and could slip past the
  // test below.
  const int64_t start = c.i(1), count = c.i(2);
  // A start equal to the length is fine with a count of 0 and gives an empty text. For a text of 5
  // units, start 3 with count 2 passes and start 3 with count 3 throws.
  if (start < 0 || count < 0 || start + count > static_cast<int64_t>(text.size())) {
    throw IndexError("part of " + std::to_string(count) + " from " + std::to_string(start) +
                     " outside a text of length " + std::to_string(text.size()));
  }
  return c.retString(text.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

int32_t indexOf(Call& c) {
  std::u16string text = c.needStr(0), part = c.needStr(1);
  // A negative start searches from the beginning instead of failing.
  const int64_t from = std::max<int64_t>(0, c.i(2));
  // A start equal to the length still reaches find, where only an empty part matches: in "abc"
  // from 3 it gives 3, and from 4 the answer is -1.
  if (from > static_cast<int64_t>(text.size())) return -1;
  const size_t at = text.find(part, static_cast<size_t>(from));
  return at == std::u16string::npos ? -1 : static_cast<int32_t>(at);
}

int32_t appendNumber(Call& c) {
  std::u16string text = c.needStr(0);
  const std::u16string digits = core::fromUtf8(std::to_string(c.i(1)));
  // The joined length is checked before the new string exists, so a refusal costs no large
  // allocation.
  checkLength(static_cast<int64_t>(text.size()) + static_cast<int64_t>(digits.size()));
  return c.retString(text + digits);
}

int32_t equalsText(Call& c) {
  std::u16string text = c.needStr(0);
  auto* other = script::objectIf<script::StringObject>(c.ref(1));
  // A null or an object that is not a string compares as false instead of raising an error; only
  // word 0 has to be a text.
  return Call::retBool(other && other->text == text);
}

int32_t charAt(Call& c) {
  std::u16string text = c.needStr(0);
  const int64_t index = c.i(1);
  if (index < 0 || index >= static_cast<int64_t>(text.size())) outside("index", index, text.size());
  // Returns one unsigned 16-bit unit, 0 to 65535, so half of a surrogate pair comes back as a
  // number of its own.
  return text[static_cast<size_t>(index)];
}

int32_t trim(Call& c) {
  std::u16string text = c.needStr(0);
  // Cuts units up to and including U+0020 at both ends, so tabs and line breaks go too, while
  // wider blanks such as U+3000 stay. In a text of blanks only, begin runs up to end and the
  // result is empty.
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return c.retString(text.substr(begin, end - begin));
}

// Character-set names as the platform's names are written (letters, digits, then also - + : _ .): nothing else
// reaches the converter, which would read other forms as options or file names.
bool isCharsetName(const std::u16string& name) {
  // A name of 64 units is the longest accepted.
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t ch = name[i];
    const bool alnum = (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z');
    // The first unit must be a letter or a digit and the marks are allowed only after it: "utf-8"
    // passes, while "-utf8" and "a,b" do not.
    if (!alnum && (i == 0 || (ch != u'-' && ch != u'+' && ch != u':' && ch != u'_' && ch != u'.'))) return false;
  }
  return true;
}

int32_t decode(Call& c) {
  auto bytes = c.need<script::ByteArray>(0);
  const std::u16string name = c.needStr(1);
  if (!isCharsetName(name)) throw ArgumentError("unsupported character set: " + core::toUtf8(name));
  UErrorCode status = U_ZERO_ERROR;
  // The smart pointer closes the converter on each way out, the throws below included.
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(core::toUtf8(name).c_str(), &status),
                                                              ucnv_close);
  if (U_FAILURE(status) || !converter) throw ArgumentError("unsupported character set: " + core::toUtf8(name));
  const auto* source = reinterpret_cast<const char*>(bytes->data.data());
  const auto sourceLength = static_cast<int32_t>(bytes->data.size());
  // one pass to measure, one to convert
  const int32_t units = ucnv_toUChars(converter.get(), nullptr, 0, source, sourceLength, &status);
  // With no room given, the measuring pass reports a buffer overflow for any output at all, so
  // that status is the expected one; other failures mean the bytes cannot be decoded.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    throw FormatError(std::string("cannot decode: ") + u_errorName(status));
  }
  checkLength(units);
  std::u16string out(static_cast<size_t>(units), u'\0');
  // The overflow status has to be cleared first, because ICU functions return at once when they
  // are given a failure status. The reset starts the second pass from the converter's initial
  // state.
  status = U_ZERO_ERROR;
  ucnv_reset(converter.get());
  ucnv_toUChars(converter.get(), out.data(), units, source, sourceLength, &status);
  // a full buffer without room for a terminator is the whole text
  if (U_FAILURE(status)) throw FormatError(std::string("cannot decode: ") + u_errorName(status));
  return c.retString(std::move(out));
}

int32_t replaceChar(Call& c) {
  std::u16string text = c.needStr(0);
  const std::u16string from = c.needStr(1), to = c.needStr(2);
  // Only the first unit of each text is used, so replacing "ab" with "xy" turns each a into x and
  // leaves b alone. The length stays the same, which is why no heap check is needed.
  if (from.empty()) throw IndexError("index 0 outside the empty text to replace");
  if (to.empty()) throw IndexError("index 0 outside the empty replacement");
  for (char16_t& ch : text)
    if (ch == from[0]) ch = to[0];
  return c.retString(std::move(text));
}

int32_t appendChar(Call& c) {
  std::u16string text = c.needStr(0);
  checkLength(static_cast<int64_t>(text.size()) + 1);
  // Only the low 16 bits count: 0x10041 appends 0x0041, the letter A.
  text.push_back(static_cast<char16_t>(c.i(1) & 0xFFFF));
  return c.retString(std::move(text));
}

int32_t insertText(Call& c) {
  std::u16string text = c.needStr(0);
  const int64_t index = c.i(1);
  const std::u16string insert = c.needStr(2);
  // An index equal to the length is allowed and appends.
  if (index < 0 || index > static_cast<int64_t>(text.size())) outside("index", index, text.size());
  checkLength(static_cast<int64_t>(text.size()) + static_cast<int64_t>(insert.size()));
  text.insert(static_cast<size_t>(index), insert);
  return c.retString(std::move(text));
}

int32_t startsWith(Call& c) {
  std::u16string text = c.needStr(0), prefix = c.needStr(1);
  // An empty prefix matches any text, the empty one included.
  return Call::retBool(text.starts_with(prefix));
}

// A null element joins as "null" and any other object fails, as the strings of a vector are read.
int32_t concat(Call& c) {
  auto vector = c.need<script::VectorObject>(0);
  std::vector<std::u16string> parts;
  int64_t total = 0;
  for (const Ref& item : vector->snapshot()) {
    if (!item) {
      parts.emplace_back(u"null");
    } else if (auto* s = script::objectIf<script::StringObject>(item)) {
      parts.push_back(s->text);
    } else {
      throw KindError("a vector of strings holds " + item->describe());
    }
    // The running total is checked after each part, so an oversized join stops early and before
    // the result is built. A vector of "ab" and null counts 2 + 4 = 6 units.
    total += static_cast<int64_t>(parts.back().size());
    checkLength(total);
  }
  return c.retString(gfx::TextRender::concat(parts));
}

int32_t endsWith(Call& c) {
  std::u16string text = c.needStr(0), suffix = c.needStr(1);
  return Call::retBool(text.ends_with(suffix));
}

}  // namespace

// The name string need not match the function: fontHeight is entered as defaultFontHeight.
void registerStrings(script::NativeRegistry& r) {
  r.add(0x001F, "modifiedUtf8", native<modifiedUtf8>);
  r.add(0x0020, "defaultFontHeight", native<fontHeight>);
  r.add(0x0021, "freshHandle", native<freshHandle>);
  r.add(0x0022, "joinLabel", native<joinLabel>);
  r.add(0x0023, "length", native<length>);
  r.add(0x0024, "substring", native<substring>);
  r.add(0x0025, "indexOf", native<indexOf>);
  r.add(0x0026, "appendNumber", native<appendNumber>);
  r.add(0x0027, "equalsText", native<equalsText>);
  r.add(0x0028, "charAt", native<charAt>);
  r.add(0x0029, "trim", native<trim>);
  r.add(0x002A, "decode", native<decode>);
  r.add(0x002B, "replaceChar", native<replaceChar>);
  r.add(0x002C, "appendChar", native<appendChar>);
  r.add(0x002D, "insertText", native<insertText>);
  r.add(0x002E, "startsWith", native<startsWith>);
  r.add(0x002F, "concat", native<concat>);
  r.add(0x0030, "endsWith", native<endsWith>);
}

}  // namespace qxn::natives
