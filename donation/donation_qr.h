#pragma once
// Donation links, the VietQR transfer payload they turn into, the donation texts and the QR Code encoder that
// draws the payload. Everything here is stateless. Text is UTF-8.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxn::donation {

// A receiving account: one of the two known banks and the account number the link carried.
struct BankAccount {
  std::string code;     // "vib" or "vpb", as written in the link
  std::string name;     // shown to the player
  std::string bin;      // six-digit interbank bank identifier
  std::string account;  // 6 to 19 digits
};

// A parsed donation link: an error link (only error set), a valid link without a bank, or a valid link with one.
struct DonationLink {
  std::optional<std::string> error;
  int64_t amount = 0;
  std::optional<std::string> characterId;
  std::optional<std::string> accountName;
  std::optional<std::string> memo;
  std::optional<BankAccount> bank;
};

// The QR symbol: size x size modules, row-major, 1 for dark.
struct QrModules {
  int size = 0;
  std::vector<uint8_t> dark;
  bool at(int row, int column) const { return dark[static_cast<size_t>(row) * size + column] != 0; }
};

// A bit list packed most significant bit first.
struct QrBits {
  std::vector<uint8_t> bytes;
  int length = 0;
  bool at(int i) const { return (bytes[static_cast<size_t>(i) >> 3] >> (7 - (i & 7))) & 1; }
};

class DonationQr {
 public:
  static constexpr std::string_view kDonationPath = "/nhan-nguyen-bao";
  static constexpr int64_t kMinAmount = 50000, kMaxAmount = 10000000, kAmountStep = 50000;
  static constexpr std::string_view kMemoPrefix = "QXN ";

  // --- links ---
  // None when the text is no donation link at all.
  static std::optional<DonationLink> parseLink(std::string_view url);
  // Whether the lower-cased text carries a donation or account-number mark.
  static bool looksLikeDonationLink(std::string_view text);
  // The decoded value of the first query part whose decoded name is name.
  static std::optional<std::string> queryParam(std::string_view query, std::string_view name);
  // '%XX' to its byte, '+' to a space, then the bytes as UTF-8 (malformed sequences become U+FFFD).
  static std::string percentDecode(std::string_view text);
  // 0..15 for a hexadecimal digit, -1 otherwise.
  static int hexValue(char ch);
  // The path with "." and ".." segments (also written with "%2e") resolved; other segments as written.
  static std::string normalizePath(std::string_view path);
  static std::string trimSpaces(std::string_view text);
  static bool isSpace(char32_t ch);
  static std::optional<BankAccount> bankFor(std::string_view code, std::string_view account);

  // --- payload and texts ---
  // The donation text of a key; none for a key not in the table.
  static std::optional<std::string> text(std::string_view key);
  // The payload of a link with a bank (ArgumentError without one).
  static std::string payloadFor(const DonationLink& link);
  static std::string buildPayload(std::string_view bin, std::string_view account, int64_t amount,
                                  std::string_view memo);
  static std::string tlv(std::string_view id, std::string_view value);
  // CRC-16/CCITT-FALSE as four upper-case hexadecimal digits.
  static std::string crc16(std::string_view text);
  // Dots between groups of three digits: 50000 gives "50.000".
  static std::string formatAmount(int64_t amount);
  // The four label/value rows of a link with a bank.
  static std::array<std::pair<std::string, std::string>, 4> detailRows(const DonationLink& link);
  static std::string instructionText(const DonationLink& link);
  // "ung-ho-<amount>.png"
  static std::string imageFileName(const DonationLink& link);

  // --- QR Code: byte mode, level M, versions 1 to 10 ---
  // The UTF-8 bytes of text as a symbol; mask 0..7 forces that mask, any other value picks the best one.
  // ArgumentError "QR quá dài: <n> byte" when no version holds the bytes.
  static QrModules encodeQr(std::string_view text, int mask);
  // The smallest version that holds byteCount bytes, 0 when none does.
  static int pickVersion(int byteCount);
  // The low count bits of value, most significant first; nothing for a count of 0 or less.
  static void appendBits(QrBits& bits, uint32_t value, int count);
  static uint8_t gfMultiply(uint8_t a, uint8_t b);
  // The degree coefficients of the Reed-Solomon generator, highest power first, leading 1 left out.
  static std::vector<uint8_t> rsGenerator(int degree);
  static std::vector<uint8_t> rsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator);
};

}  // namespace qxn::donation
