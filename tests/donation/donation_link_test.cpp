// Donation links taken apart and checked, the pending hand-over to the box, and the VietQR payload they give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "donation/donation_dialog.h"
#include "donation/donation_qr.h"
#include "donation/safe_link_filter.h"
#include "platform/errors.h"
#include "support/capture_stream.h"

namespace qxn::donation {
namespace {

const std::string D(SafeLinkFilter::publisherDomain());
const std::string kLienKet = "Liên kết ủng hộ không hợp lệ.";
// Given when only the account name is missing or unusable; a bad amount or character id gives the
// text above instead.
const std::string kDangNhapLai =
    "Hãy thoát ra màn đăng nhập rồi vào lại để mở màn ủng hộ (chưa biết tên tài khoản để ghi nội dung chuyển khoản).";

// The prefix can be replaced for another host or path; the question mark is added here, so a query
// is passed without it.
std::string link(const std::string& query, const std::string& prefix = "https://" + D + "/nhan-nguyen-bao") {
  return prefix + "?" + query;
}
const std::string kGood = "so=50000&nv=7&tk=abc&nh=vib&stk=123456";

TEST(DonationLink, TheValidLinkCarriesEveryField) {
  std::optional<DonationLink> l = DonationQr::parseLink(link(kGood));
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->error);
  EXPECT_EQ(l->amount, 50000);
  EXPECT_EQ(l->characterId, "7");
  EXPECT_EQ(l->accountName, "abc");
  // The transfer note is made from a fixed "QXN " and the account name.
  EXPECT_EQ(l->memo, "QXN abc");
  ASSERT_TRUE(l->bank);
  EXPECT_EQ(l->bank->code, "vib");
  EXPECT_EQ(l->bank->name, "VIB");
  EXPECT_EQ(l->bank->bin, "970441");
  EXPECT_EQ(l->bank->account, "123456");

  // The upper limits together: the highest amount, a ten-digit character id that would not fit 32
  // bits, and a 19-digit bank account.
  l = DonationQr::parseLink(link("so=10000000&nv=9999999999&tk=A_b9&nh=vpb&stk=1234567890123456789"));
  ASSERT_TRUE(l && l->bank);
  EXPECT_EQ(l->amount, 10000000);
  EXPECT_EQ(l->bank->name, "VPBank");
  EXPECT_EQ(l->bank->bin, "970432");
}

// The scheme and host are compared without regard to case, the path with it. A port, a subdomain
// or user info before the host is accepted, but the host must be the domain itself or end in a dot
// and the domain, so a name merely glued to it fails. Dot segments, also written as %2E, are
// resolved before the path is compared.
TEST(DonationLink, WhichLinksAreDonationLinks) {
  struct Case {
    std::string url;
    // True means only that parseLink returned something. The row with line breaks has no bank at
    // all and still counts, because spaces around the link and tabs and line breaks inside it are
    // dropped first.
    bool donation;
  } cases[] = {
      {"HTTPS://" + D + "/nhan-nguyen-bao?" + kGood, true},
      {"hTtP://" + D + "/nhan-nguyen-bao?" + kGood, true},
      {"https://shop." + D + "/nhan-nguyen-bao?" + kGood, true},
      {"https://" + D + ":8080/nhan-nguyen-bao?" + kGood, true},
      {"https://" + D.substr(0, 1) + "X" + D.substr(1) + "/nhan-nguyen-bao?" + kGood, false},
      {"https://" + [] { std::string u = D; for (char& c : u) c = static_cast<char>(std::toupper(c)); return u; }() +
           "/nhan-nguyen-bao?" + kGood,
       true},
      {"https://" + D + "/x/../nhan-nguyen-bao?" + kGood, true},
      {"https://" + D + "/%2E/nhan-nguyen-bao?" + kGood, true},
      {"https://" + D + "/a/%2e%2E/nhan-nguyen-bao?" + kGood, true},
      {"https://" + D + "/nhan-nguyen-bao/?" + kGood, false},
      {"https://" + D + "/Nhan-Nguyen-Bao?" + kGood, false},
      {"https://" + D + "/nhan-nguyen-bao/x/..?" + kGood, false},  // keeps its trailing slash
      {"https://evil" + D + "/nhan-nguyen-bao?" + kGood, false},
      {"https://" + D + ".evil.com/nhan-nguyen-bao?" + kGood, false},
      {"https://user:pw@" + D + "/nhan-nguyen-bao?" + kGood, true},
      {"https://" + D + "@evil.com/nhan-nguyen-bao?" + kGood, false},
      {"https://evil.com\\@" + D + "/nhan-nguyen-bao?" + kGood, false},  // the backslash ends the host
      {"  https://" + D + "/nhan-\r\nnguyen-bao?so=50000&nv=7\t&tk=abc \n", true},
      {"ftp://" + D + "/nhan-nguyen-bao?" + kGood, false},
      {"https://" + D, false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DonationQr::parseLink(c.url).has_value(), c.donation) << c.url;
}

TEST(DonationLink, BadParametersGiveTheErrorText) {
  // The amount rows sit just outside the limits of 50000 and 10000000; 75000 lies between them and
  // is refused as well. A character id may not be 0, start with 0 or have more than ten digits. An
  // account name fails on an inner space, a letter outside ASCII or a 17th character.
  struct Case {
    std::string query;
    std::string error;
  } cases[] = {
      {"so=49999&nv=7&tk=abc", kLienKet},
      {"so=10000001&nv=7&tk=abc", kLienKet},
      {"so=75000&nv=7&tk=abc", kLienKet},
      {"so=1000000000&nv=7&tk=abc", kLienKet},  // ten digits
      {"so=-50000&nv=7&tk=abc", kLienKet},
      {"nv=7&tk=abc", kLienKet},
      {"so&nv=7&tk=abc", kLienKet},
      {"so=50000&nv=0&tk=abc", kLienKet},
      {"so=50000&nv=012&tk=abc", kLienKet},
      {"so=50000&nv=12345678901&tk=abc", kLienKet},
      {"so=50000&tk=abc", kLienKet},
      {"so=50000&nv=7", kDangNhapLai},
      {"so=50000&nv=7&tk=", kDangNhapLai},
      {"so=50000&nv=7&tk=a%20b", kDangNhapLai},
      {"so=50000&nv=7&tk=a+b", kDangNhapLai},  // '+' is a space
      {"so=50000&nv=7&tk=abcdefghijklmnopq", kDangNhapLai},
      {"so=50000&nv=7&tk=%C3%A0", kDangNhapLai},
  };
  for (const Case& c : cases) {
    std::optional<DonationLink> l = DonationQr::parseLink(link(c.query));
    ASSERT_TRUE(l) << c.query;
    EXPECT_EQ(l->error, c.error) << c.query;
    // A refused link carries nothing but its error, so no half-filled field can reach the box or
    // the payload.
    EXPECT_EQ(l->amount, 0) << c.query;
    EXPECT_FALSE(l->characterId || l->accountName || l->memo || l->bank) << c.query;
  }
  // A fragment before the query leaves no query at all.
  std::optional<DonationLink> l = DonationQr::parseLink("https://" + D + "/nhan-nguyen-bao#x?" + kGood);
  ASSERT_TRUE(l);
  // What follows the # is not searched for parameters, so the amount counts as missing.
  EXPECT_EQ(l->error, kLienKet);
}

TEST(DonationLink, ParameterValuesAndBanks) {
  struct Case {
    std::string query;
    int64_t amount;
    std::string name;
    // Tells whether a bank is expected, and also makes the loop append a valid bank and account to
    // the query.
    bool bank;
  } cases[] = {
      {"so=050000&nv=7&tk=%20abc%C2%A0", 50000, "abc", true},  // leading zeros; a space and a no-break space
      {"so=100000&so=50000&nv=7&tk=abc", 100000, "abc", true},  // the first one counts
      {"&&so=50000&&nv=7&tk=%E3%80%80abc%E2%80%A8", 50000, "abc", true},
      {"%73o=50000&nv=7&tk=abc", 50000, "abc", true},  // the name is decoded too
      {"so=50000&nv=7&tk=abc&nh=VIB", 50000, "abc", false},
      {"so=50000&nv=7&tk=abc&nh=xyz", 50000, "abc", false},
      {"so=50000&nv=7&tk=abc&stk=12345", 50000, "abc", false},
      {"so=50000&nv=7&tk=abc&stk=123456", 50000, "abc", false},
  };
  for (const Case& c : cases) {
    std::string q = c.query;
    if (c.bank) q += "&nh=vib&stk=123456";
    std::optional<DonationLink> l = DonationQr::parseLink(link(q));
    ASSERT_TRUE(l) << q;
    // A missing or unknown bank is not an error: the link stays valid with an empty bank. Codes
    // are matched by exact case, so VIB in capitals finds nothing.
    EXPECT_FALSE(l->error) << q;
    EXPECT_EQ(l->amount, c.amount) << q;
    EXPECT_EQ(l->accountName, c.name) << q;
    EXPECT_EQ(l->bank.has_value(), c.bank) << q;
  }
  // Six digits are enough, even all zeros; 20 digits are one too many, and a letter is refused.
  EXPECT_TRUE(DonationQr::bankFor("vpb", "000000"));
  EXPECT_FALSE(DonationQr::bankFor("vpb", "12345678901234567890"));
  EXPECT_FALSE(DonationQr::bankFor("vpb", "12345a"));
}

TEST(DonationLink, DecodingPathsAndSpaces) {
  // %41 and %4a become A and J and the plus a space, while the cut-off %2 at the end stays as it
  // is.
  EXPECT_EQ(DonationQr::percentDecode("a%41%4a+b%2"), "aAJ b%2");
  EXPECT_EQ(DonationQr::percentDecode("%zz%"), "%zz%");
  EXPECT_EQ(DonationQr::percentDecode("%C3%A0%E1%BB%A7"), "àủ");
  // The byte FF cannot occur in UTF-8, so it turns into the replacement character instead of
  // spoiling the string.
  EXPECT_EQ(DonationQr::percentDecode("x%FFy"), "x\uFFFDy");
  EXPECT_EQ(DonationQr::percentDecode("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(DonationQr::hexValue('f'), 15);
  EXPECT_EQ(DonationQr::hexValue('G'), -1);

  EXPECT_EQ(DonationQr::normalizePath("/"), "/");
  // Empty segments are kept; only dot segments are resolved.
  EXPECT_EQ(DonationQr::normalizePath("/a//b/"), "/a//b/");
  EXPECT_EQ(DonationQr::normalizePath("/a/./b/../c"), "/a/c");
  // Going up from the root has no effect, so surplus .. segments vanish.
  EXPECT_EQ(DonationQr::normalizePath("/../../a"), "/a");
  // A final .. removes the segment before it but leaves the slash, which is why such a path does
  // not match one without it.
  EXPECT_EQ(DonationQr::normalizePath("/a/b/.."), "/a/");
  EXPECT_EQ(DonationQr::normalizePath("/A/%2E%2e/B"), "/B");
  EXPECT_EQ(DonationQr::normalizePath("/.."), "/");

  // A name without = counts as present with an empty value, unlike a name that is absent, which
  // gives nullopt.
  EXPECT_EQ(DonationQr::queryParam("a=1&b", "b"), "");
  // Only the first = separates name and value; later ones belong to the value.
  EXPECT_EQ(DonationQr::queryParam("a=1&b=2=3", "b"), "2=3");
  EXPECT_EQ(DonationQr::queryParam("a=1", "b"), std::nullopt);
  EXPECT_EQ(DonationQr::queryParam("", "a"), std::nullopt);

  // No-break spaces and the byte order mark are trimmed at both ends, the space between a and b
  // stays.
  EXPECT_EQ(DonationQr::trimSpaces("\t\u00A0\u2007 a b\u3000\uFEFF\r\n"), "a b");
  EXPECT_EQ(DonationQr::trimSpaces("\u2028\u2029 "), "");
  EXPECT_TRUE(DonationQr::isSpace(0x1680));
  // The zero-width space does not count as a space, so trimming leaves it in place.
  EXPECT_FALSE(DonationQr::isSpace(0x200B));
  EXPECT_FALSE(DonationQr::isSpace('a'));
}

TEST(DonationLink, OfferingTakesDonationLinksAndLookAlikes) {
  DonationDialog::resetForTests();
  test::CapturedLog log(platform::Log::out());
  struct Case {
    std::string url;
    // True means the dialog has dealt with the link, either by taking it for the box or by
    // blocking it, and the caller must not open it; false leaves it to the caller.
    bool taken;
    std::string line;
  } cases[] = {
      {link(kGood), true, "[ungho] mo hop so=50000"},
      {link("so=1&nv=7&tk=abc"), true, "[ungho] mo hop so=0"},
      {"https://" + D + "/Nhan-Nguyen-Bao?" + kGood, true, "[ungho] chan link co so tai khoan (khong mo Safari)"},
      {"https://" + D + "/nhan-nguyen-bao/", true, "[ungho] chan link co so tai khoan (khong mo Safari)"},
      {"https://bank.example/pay?STK=123", true, "[ungho] chan link co so tai khoan (khong mo Safari)"},
      {"https://bank.example/pay?q=stk%3D9", true, "[ungho] chan link co so tai khoan (khong mo Safari)"},
      {"https://bank.example/pay?q=s%54k", false, ""},
      {"https://" + D + "/tin-tuc", false, ""},
  };
  // A refused amount is logged as so=0, since the parsed link then holds 0. The look-alike search
  // ignores case but runs on the undecoded text: STK is caught, while s%54k passes although it
  // decodes to sTk.
  for (const Case& c : cases) {
    log.capture().clear();
    EXPECT_EQ(DonationDialog::offerLink(c.url), c.taken) << c.url;
    EXPECT_EQ(log.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.url;
  }
  // No account number in any line.
  EXPECT_EQ(log.text().find("123456"), std::string::npos);
  DonationDialog::resetForTests();
}

TEST(DonationLink, LooksLikeUsesFullLowerCasing) {
  EXPECT_TRUE(DonationQr::looksLikeDonationLink("https://x/?ST\u212A=1"));  // Kelvin sign lower-cases to k
  EXPECT_TRUE(DonationQr::looksLikeDonationLink("NHAN-NGUYEN-BAO"));
  // The letters must stand together; spaces between them break the match.
  EXPECT_FALSE(DonationQr::looksLikeDonationLink("https://x/?s t k=1"));
  EXPECT_FALSE(DonationQr::looksLikeDonationLink(""));
}

TEST(VietQr, TheWorkedPayloadByteForByte) {
  // Each field is a two-digit id, a two-digit length and the value. Field 38 nests others: 14
  // characters for the scheme id, 24 for bank and account and 12 for the service code make its
  // length of 50.
  const std::string p = DonationQr::buildPayload("970441", "123456", 50000, "QXN abc");
  EXPECT_EQ(p,
            "000201010212"
            "38500010A0000007270120000697044101061234560208QRIBFTTA"
            "5303704540550000"
            "5802VN62110807QXN abc6304BFD7");
  // 6 + 6 + 54 + 7 + 9 + 6 + 15 + 8 characters, heads included, in the order of the fields.
  EXPECT_EQ(p.size(), 111u);
  std::optional<DonationLink> l = DonationQr::parseLink(link(kGood));
  ASSERT_TRUE(l);
  EXPECT_EQ(DonationQr::payloadFor(*l), p);
  // Without a bank there is nobody to pay, so an empty link is refused instead of giving a payload
  // with gaps.
  EXPECT_THROW(DonationQr::payloadFor(DonationLink{}), ArgumentError);

  // The published check value of CRC-16 with polynomial 1021 and start value FFFF; the empty text
  // below returns that start value unchanged.
  EXPECT_EQ(DonationQr::crc16("123456789"), "29B1");
  EXPECT_EQ(DonationQr::crc16(""), "FFFF");
  EXPECT_EQ(DonationQr::tlv("08", "abc"), "0803abc");
  EXPECT_EQ(DonationQr::tlv("38", std::string(63, 'x')).substr(0, 4), "3863");
}

TEST(VietQr, LongestFieldsAndAmounts) {
  const std::string account(19, '9'), memo = "QXN " + std::string(16, 'z');
  const std::string p = DonationQr::buildPayload("970432", account, 10000000, memo);
  // The lengths grow from the inside out: a 19-digit account takes 23 characters, with the 10 for
  // the bank that makes 33, and 14 + 4 + 33 + 12 gives 63.
  EXPECT_NE(p.find("3863" "0010A000000727" "0133" "0006970432" "0119" + account + "0208QRIBFTTA"), std::string::npos);
  EXPECT_NE(p.find("540810000000"), std::string::npos);
  EXPECT_NE(p.find("6224" "0820" + memo + "6304"), std::string::npos);
  EXPECT_EQ(p.size(), 140u);
  // The checksum covers everything before its own four digits, including its head 6304, so that
  // head must be appended before the sum is taken.
  EXPECT_EQ(p.substr(136), DonationQr::crc16(p.substr(0, 136)));
  // The note is two characters shorter than in the worked payload and the length fields keep their
  // two digits, so 111 becomes 109.
  EXPECT_EQ(DonationQr::buildPayload("970441", "123456", 50000, "QXN a").size(), 109u);

  // Dots are set every three digits from the right, so 999 gets none.
  EXPECT_EQ(DonationQr::formatAmount(50000), "50.000");
  EXPECT_EQ(DonationQr::formatAmount(10000000), "10.000.000");
  EXPECT_EQ(DonationQr::formatAmount(100000), "100.000");
  EXPECT_EQ(DonationQr::formatAmount(999), "999");
}

TEST(VietQr, RowsInstructionTextsAndFileName) {
  std::optional<DonationLink> l = DonationQr::parseLink(link("so=1500000&nv=7&tk=abc&nh=vpb&stk=123456"));
  ASSERT_TRUE(l);
  // The row order is fixed, bank, account, amount, note, and only the amount is grouped with dots;
  // the account stays as typed so that it can be copied.
  const auto rows = DonationQr::detailRows(*l);
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Ngân hàng", "VPBank"}));
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Số tài khoản", "123456"}));
  EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"Số tiền", "1.500.000"}));
  EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Nội dung", "QXN abc"}));
  EXPECT_EQ(DonationQr::instructionText(*l), *DonationQr::text("huong_dan"));
  // The file name takes the plain amount, without the dots shown in the box.
  EXPECT_EQ(DonationQr::imageFileName(*l), "ung-ho-1500000.png");
  EXPECT_EQ(DonationQr::text("tieu_de"), "Ủng hộ");
  EXPECT_EQ(DonationQr::text("dang_tai"), "Đang tải thông tin chuyển khoản…");
  // An unknown key gives nullopt rather than an empty text.
  EXPECT_EQ(DonationQr::text("khong_co"), std::nullopt);
}

}  // namespace
}  // namespace qxn::donation
