/*
 * Converts between assembly text and values: tokens to integers, names to a yes or no, and script
 * strings to quoted literals. The functions keep no state and do not call one another.
 */
#include "tools/etfasm/text.h"

#include <cctype>
#include <charconv>

namespace qxn::etfasm::text {

std::optional<int64_t> number(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // Requiring a digit here rejects a lone sign, a doubled one such as "--5", and the empty token.
  if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return std::nullopt;
  int base = 10;
  // A bare "0x" stays in base 10, where parsing stops at the x and the token is refused.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, base);
  // Trailing characters fail the whole token, so "12ab" is not 12. The cap at 2^62 keeps the cast
  // and the negation below within int64_t.
  if (ec != std::errc() || end != t.data() + t.size() || v > (uint64_t{1} << 62)) return std::nullopt;
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

bool isIdentifier(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$')) return false;
  }
  return true;
}

std::string quote(std::u16string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out.push_back(static_cast<char>(c));
    else if (c >= 0xA0 && (c < 0xD800 || c > 0xDFFF)) {
      // readable as UTF-8; the assembler turns it back into the same unit
      if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      } else {
        // Three-byte form: 0x20AC gives E2 here, then 82, and AC from the shared last byte.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      }
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // Other control characters, 0x7F to 0x9F and surrogates are escaped unit by unit, so an
      // unpaired surrogate survives.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
    }
  }
  return out + "\"";
}

}  // namespace qxn::etfasm::text
