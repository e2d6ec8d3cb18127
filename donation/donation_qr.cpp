// Donation links and the VietQR payload.
#include "donation/donation_qr.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/utf.h"
#include "donation/safe_link_filter.h"
#include "platform/errors.h"

namespace qxn::donation {
namespace {

// As the safe link filter folds: a look-alike letter must not become part of the publisher's domain.
std::string asciiLower(std::string_view s) { return SafeLinkFilter::asciiLower(s); }

// Length is checked in bytes before content, so with a minimum of 1 an empty string fails here and
// a caller may then look at s[0].
bool allOf(std::string_view s, size_t minLen, size_t maxLen, bool (*ok)(char)) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s)
    if (!ok(c)) return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Nine digits at most, so the later std::stoll cannot overflow.
bool isAmount(std::string_view s) { return allOf(s, 1, 9, isDigit); }
// The first-character test runs only after allOf has ruled out the empty string; "0" and "012" are
// both refused.
bool isCharacterId(std::string_view s) { return allOf(s, 1, 10, isDigit) && s[0] != '0'; }
bool isAccountName(std::string_view s) { return allOf(s, 1, 16, isNameChar); }
bool isAccountNumber(std::string_view s) { return allOf(s, 6, 19, isDigit); }

struct Bank {
  std::string_view code, name, bin;
};
constexpr Bank kBanks[] = {{"vib", "VIB", "970441"}, {"vpb", "VPBank", "970432"}};

// errorLink and instructionText look keys up here by exact match, so renaming a key means changing
// those calls too.
constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
    {"tieu_de", "Ủng hộ"},
    {"lien_ket", "Liên kết ủng hộ không hợp lệ."},
    {"dang_nhap_lai",
     "Hãy thoát ra màn đăng nhập rồi vào lại để mở màn ủng hộ (chưa biết tên tài khoản để ghi nội dung chuyển "
     "khoản)."},
    {"chua_stk", "Chưa có tài khoản nhận ủng hộ, hãy báo GM."},
    {"dang_tai", "Đang tải thông tin chuyển khoản…"},
    {"huong_dan", "Mở ứng dụng ngân hàng quét mã QR, không sửa nội dung chuyển khoản."},
    {"huong_dan_vib", "Mở ứng dụng ngân hàng quét mã QR, không sửa nội dung chuyển khoản."},
    {"anh_chu", "Mở ứng dụng ngân hàng quét mã QR, không sửa nội dung chuyển khoản."},
};

// The key must be in kTexts: for an unknown one, text gives none and the result would not read as
// an error link.
DonationLink errorLink(std::string_view key) {
  DonationLink link;
  link.error = DonationQr::text(key);
  return link;
}

}  // namespace

// Answers in two stages: none while scheme, host or path show that this is some other link, and
// after that always a link, with error set when a required parameter is bad. A missing or unknown
// bank is not an error; it only leaves bank empty.
std::optional<DonationLink> DonationQr::parseLink(std::string_view url) {
  size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  // A link broken across lines still parses.
  std::string link;
  for (char c : url.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') link.push_back(c);

  std::string lower = asciiLower(link);
  size_t skip;
  if (lower.starts_with("https://")) skip = 8;
  else if (lower.starts_with("http://")) skip = 7;
  else return std::nullopt;
  // Cut from link, not from lower, because the path and the parameter values keep their case.
  std::string rest = link.substr(skip);

  // Browsers read a backslash before the query as a slash: so must the host check.
  const size_t queryStart = std::min(rest.find_first_of("?#"), rest.size());
  for (size_t i = 0; i < queryStart; ++i)
    if (rest[i] == '\\') rest[i] = '/';

  // The host ends at the first slash, question mark or hash, so "h?x=1" without a path still gives
  // "h". With none of them, the whole rest is the authority.
  const size_t cut = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = std::string_view(rest).substr(0, cut);
  std::string_view tail = std::string_view(rest).substr(cut);
  // User info goes before the port, since it may hold a colon itself: "u:p@h:443" becomes "h:443",
  // then "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) authority = authority.substr(0, colon);
  if (!SafeLinkFilter::isPublisherHost(asciiLower(authority))) return std::nullopt;

  // The fragment is dropped before the query is looked for, so a question mark after a hash does
  // not start a query.
  tail = tail.substr(0, std::min(tail.find('#'), tail.size()));
  std::string_view path = tail, query;
  if (size_t q = tail.find('?'); q != std::string_view::npos) {
    path = tail.substr(0, q);
    query = tail.substr(q + 1);
  }
  // The comparison is exact and case-sensitive, and a trailing slash makes a different path.
  if (normalizePath(path.empty() ? std::string_view("/") : path) != kDonationPath) return std::nullopt;

  const std::string so = queryParam(query, "so").value_or("");
  // The -1 for a missing or malformed amount falls below kMinAmount, so the range test below
  // refuses it as well. 75000 is in range but leaves 25000 over the step, while 100000 passes.
  const int64_t amount = isAmount(so) ? std::stoll(so) : -1;
  const std::string nv = queryParam(query, "nv").value_or("");
  if (amount < kMinAmount || amount > kMaxAmount || amount % kAmountStep != 0 || !isCharacterId(nv))
    return errorLink("lien_ket");

  std::optional<std::string> tk = queryParam(query, "tk");
  // Trimming comes after decoding, where a plus sign has become a space: "tk=+abc+" gives "abc".
  if (tk) tk = trimSpaces(*tk);
  if (!tk || !isAccountName(*tk)) return errorLink("dang_nhap_lai");

  DonationLink out;
  out.amount = amount;
  out.characterId = nv;
  out.accountName = *tk;
  out.memo = std::string(kMemoPrefix) + *tk;
  out.bank = bankFor(queryParam(query, "nh").value_or(""), queryParam(query, "stk").value_or(""));
  return out;
}

bool DonationQr::looksLikeDonationLink(std::string_view text) {
  // Full Unicode lower-casing: whatever folds into a mark counts, so less reaches the browser.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  // The text is searched undecoded, hence the separate mark for an escaped equals sign. No host or
  // path is checked, so this accepts far more than parseLink.
  for (std::string_view mark : {"stk=", "stk%3d", "nhan-nguyen-bao"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

std::optional<std::string> DonationQr::queryParam(std::string_view query, std::string_view name) {
  if (query.empty()) return std::nullopt;
  size_t start = 0;
  // After the last part start becomes size + 1, which ends the loop.
  while (start <= query.size()) {
    const size_t end = std::min(query.find('&', start), query.size());
    std::string_view part = query.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // Only the first equals sign splits, so "a=b=c" has the value "b=c". A part without one is all
    // name and yields an empty string, which differs from none for an absent name.
    const size_t eq = part.find('=');
    if (percentDecode(part.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecode(part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string DonationQr::percentDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A percent sign without two hexadecimal digits after it stays as it is, so "100%" is
    // unchanged.
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c == '+' ? ' ' : c);
    }
  }
  // Conversion waits until all bytes are collected, because one character may span several
  // escapes: "%E1%BB%A7" is a single letter.
  return core::toUtf8(core::fromUtf8(bytes));
}

int DonationQr::hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

std::string DonationQr::normalizePath(std::string_view path) {
  if (path.empty()) return "/";
  // Drops the leading slash; the path is expected to start with one.
  std::string_view rest = path.substr(1);
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (true) {
    const size_t end = rest.find('/', start);
    const bool last = end == std::string_view::npos;
    std::string_view segment = rest.substr(start, last ? std::string_view::npos : end - start);
    std::string test = asciiLower(segment);
    // Only the lower-cased copy is unescaped for the dot test; a kept segment goes out as written.
    for (size_t p; (p = test.find("%2e")) != std::string::npos;) test.replace(p, 3, ".");
    if (test == ".." || test == ".") {
      // "/a/../b" keeps "a", removes it at "..", then keeps "b", giving "/b". A ".." with nothing
      // left to remove is ignored.
      if (test == ".." && !kept.empty()) kept.pop_back();
      // "a/.." keeps its trailing slash
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  if (kept.empty()) return "/";
  std::string out;
  for (std::string_view s : kept) {
    out.push_back('/');
    out.append(s);
  }
  return out;
}

std::string DonationQr::trimSpaces(std::string_view text) {
  // Trimming works on UTF-16 units, so a space of several UTF-8 bytes is removed whole.
  const std::u16string u = core::fromUtf8(text);
  size_t b = 0, e = u.size();
  while (b < e && isSpace(u[b])) ++b;
  while (e > b && isSpace(u[e - 1])) --e;
  return core::toUtf8(std::u16string_view(u).substr(b, e - b));
}

bool DonationQr::isSpace(char32_t ch) {
  // Controls, line and paragraph separators and U+FEFF are listed because they are outside the
  // space separator category tested below.
  if ((ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || ch == 0xA0 || ch == 0x2028 || ch == 0x2029 || ch == 0xFEFF)
    return true;
  return ch <= 0x10FFFF && u_charType(static_cast<UChar32>(ch)) == U_SPACE_SEPARATOR;
}

std::optional<BankAccount> DonationQr::bankFor(std::string_view code, std::string_view account) {
  if (!isAccountNumber(account)) return std::nullopt;
  // The code must match in lower case as stored: "VIB" finds nothing.
  for (const Bank& b : kBanks)
    if (code == b.code) return BankAccount{std::string(b.code), std::string(b.name), std::string(b.bin), std::string(account)};
  return std::nullopt;
}

std::optional<std::string> DonationQr::text(std::string_view key) {
  for (const auto& [k, v] : kTexts)
    if (k == key) return std::string(v);
  return std::nullopt;
}

std::string DonationQr::payloadFor(const DonationLink& link) {
  // parseLink may return a valid link without a bank, so callers check bank first.
  if (!link.bank || !link.memo) throw ArgumentError("lien ket ung ho khong co tai khoan nhan");
  return buildPayload(link.bank->bin, link.bank->account, link.amount, *link.memo);
}

std::string DonationQr::buildPayload(std::string_view bin, std::string_view account, int64_t amount,
                                     std::string_view memo) {
  // Fields nest, and each outer length counts the finished inner text: bin "970441" becomes
  // "0006970441", and with a six-digit account the enclosing field starts "0120".
  const std::string account38 = tlv("00", "A000000727") + tlv("01", tlv("00", bin) + tlv("01", account)) +
                                tlv("02", "QRIBFTTA");
  // The closing "6304" is the id and length of the checksum field. It has to be in place before
  // crc16 runs, as the checksum covers it too.
  std::string s = tlv("00", "01") + tlv("01", "12") + tlv("38", account38) + tlv("53", "704") +
                  tlv("54", std::to_string(amount)) + tlv("58", "VN") + tlv("62", tlv("08", memo)) + "6304";
  return s + crc16(s);
}

// The length is in bytes and padded to two digits: ("54", "50000") gives "540550000". Values must
// stay under 100 bytes; for parsed links the memo has at most 20 and the account at most 19.
std::string DonationQr::tlv(std::string_view id, std::string_view value) {
  std::string len = std::to_string(value.size());
  if (len.size() < 2) len.insert(0, "0");
  return std::string(id) + len + std::string(value);
}

std::string DonationQr::crc16(std::string_view text) {
  uint32_t crc = 0xFFFF;
  for (char c : text) {
    crc ^= static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    // The shifts push bits above the low sixteen, but the test reads only bit 15, so clearing them
    // once per byte is enough.
    crc &= 0xFFFF;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(4, '0');
  // Filled from the right, lowest four bits first, which keeps leading zeros: 0x00AB gives "00AB".
  for (int i = 3; i >= 0; --i, crc >>= 4) out[static_cast<size_t>(i)] = kHex[crc & 0xF];
  return out;
}

std::string DonationQr::formatAmount(int64_t amount) {
  const std::string digits = std::to_string(amount);
  // The sign is copied ahead and not counted as a digit, so -500000 gives "-500.000" with no dot
  // after the minus.
  const size_t first = digits[0] == '-' ? 1 : 0;
  std::string out = digits.substr(0, first);
  for (size_t i = first; i < digits.size(); ++i) {
    // A dot goes in where the digits left are a multiple of three: for 1000000 that is before the
    // second and the fifth digit, giving "1.000.000".
    if (i > first && (digits.size() - i) % 3 == 0) out.push_back('.');
    out.push_back(digits[i]);
  }
  return out;
}

// The amount is dotted for reading here, while the payload carries plain digits. Needs a bank and
// a memo, like payloadFor.
std::array<std::pair<std::string, std::string>, 4> DonationQr::detailRows(const DonationLink& link) {
  if (!link.bank || !link.memo) throw ArgumentError("lien ket ung ho khong co tai khoan nhan");
  return {{{"Ngân hàng", link.bank->name},
           {"Số tài khoản", link.bank->account},
           {"Số tiền", formatAmount(link.amount)},
           {"Nội dung", *link.memo}}};
}

std::string DonationQr::instructionText(const DonationLink& link) {
  // The dereference relies on both keys being present in kTexts.
  std::string s = *text(link.bank && link.bank->code == "vib" ? "huong_dan_vib" : "huong_dan");
  const std::string name = link.accountName.value_or("");
  for (size_t p = 0; (p = s.find("{tk}", p)) != std::string::npos; p += name.size()) s.replace(p, 4, name);
  return s;
}

// Built from the amount alone, so links with equal amounts share a file name.
std::string DonationQr::imageFileName(const DonationLink& link) {
  return "ung-ho-" + std::to_string(link.amount) + ".png";
}

}  // namespace qxn::donation
