// The QR Code encoder against two independent encoders (Nayuki's generator and libqrencode) module for module,
// and read back by a real decoder (zbarimg) from a PNG of every mask and every version.
#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>
#include <qrencode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "donation/donation_qr.h"
#include "donation/qr_matrix.h"
#include "platform/errors.h"
#include "platform/image_codec.h"
#include "support/temp_dir.h"

namespace qxn::donation {
namespace {

// Printable ASCII (what a decoder hands back unchanged), n bytes, the same for a seed.
std::string payload(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(' ' + rng() % 95));
  return s;
}

const std::string kPayload111 = DonationQr::buildPayload("970441", "123456", 50000, "QXN abc");
const std::string kPayload140 =
    DonationQr::buildPayload("970432", std::string(19, '9'), 10000000, "QXN " + std::string(16, 'z'));

// Payloads of every version, at both ends of each where it matters.
std::vector<std::string> versionTable() {
  std::vector<std::string> out;
  unsigned seed = 1;
  for (size_t n : {1, 14, 15, 26, 27, 42, 43, 62, 63, 84, 85, 106, 107, 122, 123, 152, 153, 180, 181, 213})
    out.push_back(payload(n, seed++));
  out.push_back(kPayload111);
  out.push_back(kPayload140);
  return out;
}

qrcodegen::QrCode nayuki(const std::string& text, int mask) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  return qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, qrcodegen::QrCode::Ecc::MEDIUM,
                                           1, 10, mask, false);
}

// The mask a symbol's first format copy names, or -1 when it is no level M format word.
int formatMask(const std::vector<std::vector<bool>>& m) {
  int bits = 0;
  for (int i = 0; i <= 5; ++i) bits |= m[i][8] << i;
  bits |= m[7][8] << 6 | m[8][8] << 7 | m[8][7] << 8;
  for (int i = 9; i < 15; ++i) bits |= m[8][14 - i] << i;
  for (int mask = 0; mask < 8; ++mask) {
    int rem = mask;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    if (((mask << 10 | rem) ^ 0x5412) == bits) return mask;
  }
  return -1;
}

std::vector<std::vector<bool>> rows(const QrModules& q) {
  std::vector<std::vector<bool>> m(static_cast<size_t>(q.size), std::vector<bool>(static_cast<size_t>(q.size)));
  for (int r = 0; r < q.size; ++r)
    for (int c = 0; c < q.size; ++c) m[r][c] = q.at(r, c);
  return m;
}

int differences(const QrModules& ours, const qrcodegen::QrCode& theirs) {
  if (ours.size != theirs.getSize()) return -1;
  int d = 0;
  for (int r = 0; r < ours.size; ++r)
    for (int c = 0; c < ours.size; ++c) d += ours.at(r, c) != theirs.getModule(c, r);
  return d;
}

// The symbol with a 4-module quiet zone, 4 pixels a module, as an opaque PNG.
void writePng(const QrModules& q, const std::filesystem::path& file) {
  const int scale = 4, side = (q.size + 8) * scale;
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4, 255);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int r = y / scale - 4, c = x / scale - 4;
      if (r >= 0 && c >= 0 && r < q.size && c < q.size && q.at(r, c)) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * side + x) * 4];
        p[0] = p[1] = p[2] = 0;
      }
    }
  auto png = platform::ImageCodec::encodePng(side, side, rgba.data(), rgba.size());
  ASSERT_TRUE(png);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                              static_cast<std::streamsize>(png->size()));
}

// What zbarimg reads from a picture (its raw output, the last line end removed).
std::string zbarRead(const std::filesystem::path& file) {
  const std::string command = "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + file.string() + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "<popen failed>";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrEncoder, VersionsAndTheirLimits) {
  const int capacity[] = {14, 26, 42, 62, 84, 106, 122, 152, 180, 213};
  for (int v = 1; v <= 10; ++v) {
    EXPECT_EQ(DonationQr::pickVersion(capacity[v - 1]), v) << v;
    EXPECT_EQ(DonationQr::pickVersion(capacity[v - 1] + 1), v == 10 ? 0 : v + 1) << v;
  }
  EXPECT_EQ(DonationQr::pickVersion(0), 1);
  EXPECT_EQ(DonationQr::encodeQr(std::string(14, 'a'), -1).size, 21);
  EXPECT_EQ(DonationQr::encodeQr(std::string(15, 'a'), -1).size, 25);
  EXPECT_EQ(DonationQr::encodeQr(std::string(213, 'a'), -1).size, 57);
  try {
    DonationQr::encodeQr(std::string(214, 'a'), -1);
    FAIL() << "214 bytes encoded";
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "QR quá dài: 214 byte");
  }
  // UTF-8 bytes count, not characters: 8 two-byte letters need version 2.
  std::string accents;
  for (int i = 0; i < 8; ++i) accents += "à";
  EXPECT_EQ(DonationQr::encodeQr(accents, -1).size, 25);

  EXPECT_EQ(kPayload111.size(), 111u);
  EXPECT_EQ(kPayload140.size(), 140u);
  const QrModules v7 = DonationQr::encodeQr(kPayload111, -1), v8 = DonationQr::encodeQr(kPayload140, -1);
  EXPECT_EQ(v7.size, 45);
  EXPECT_EQ(v8.size, 49);
  // Version information: version 7 in the top-right block (bits 0..5 down the rows of column size - 11).
  QrMatrix m(7);
  EXPECT_TRUE(m.isFunction(45 - 11, 0));
  EXPECT_FALSE(QrMatrix(6).isFunction(41 - 11, 0));
}

TEST(QrEncoder, BuildingBlocks) {
  QrBits bits;
  DonationQr::appendBits(bits, 0b101, 3);
  DonationQr::appendBits(bits, 0xFF, 0);
  DonationQr::appendBits(bits, 0xFF, -2);
  DonationQr::appendBits(bits, 0x1234, 13);
  EXPECT_EQ(bits.length, 16);
  EXPECT_EQ(bits.bytes, (std::vector<uint8_t>{0xB2, 0x34}));

  EXPECT_EQ(DonationQr::gfMultiply(0, 7), 0);
  EXPECT_EQ(DonationQr::gfMultiply(2, 0x80), 0x1D);  // x^8 reduced by 0x11D
  // (x - 1)(x - 2) = x^2 + 3x + 2
  EXPECT_EQ(DonationQr::rsGenerator(2), (std::vector<uint8_t>{3, 2}));
  // The standard's worked symbol 1-M "01234567" (numeric mode) and its error correction codewords.
  const std::vector<uint8_t> data = {0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11,
                                     0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11};
  const std::vector<uint8_t> ecc = DonationQr::rsRemainder(data, DonationQr::rsGenerator(10));
  EXPECT_EQ(ecc, (std::vector<uint8_t>{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
  std::vector<uint8_t> whole = data;
  whole.insert(whole.end(), ecc.begin(), ecc.end());
  // A codeword sequence with its remainder appended divides by the generator: its syndrome is zero.
  EXPECT_EQ(DonationQr::rsRemainder(whole, DonationQr::rsGenerator(10)), std::vector<uint8_t>(10, 0));
}

TEST(QrEncoder, EveryModuleEqualsNayukisForEveryMaskAndVersion) {
  for (const std::string& text : versionTable()) {
    SCOPED_TRACE(std::to_string(text.size()) + " bytes");
    const qrcodegen::QrCode automatic = nayuki(text, -1);
    const QrModules ours = DonationQr::encodeQr(text, -1);
    EXPECT_EQ(formatMask(rows(ours)), automatic.getMask());
    EXPECT_EQ(differences(ours, automatic), 0);
    for (int mask = 0; mask < 8; ++mask)
      EXPECT_EQ(differences(DonationQr::encodeQr(text, mask), nayuki(text, mask)), 0) << "mask " << mask;
  }
  // Any mask outside 0..7 is the automatic choice.
  EXPECT_EQ(DonationQr::encodeQr(kPayload111, 8).dark, DonationQr::encodeQr(kPayload111, -1).dark);
}

TEST(QrEncoder, ModulesEqualLibqrencodesWhereTheMasksAgree) {
  int agreed = 0;
  for (const std::string& text : versionTable()) {
    SCOPED_TRACE(std::to_string(text.size()) + " bytes");
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M),
                                                     QRcode_free);
    ASSERT_TRUE(code);
    std::vector<std::vector<bool>> theirs(static_cast<size_t>(code->width), std::vector<bool>(code->width));
    for (int r = 0; r < code->width; ++r)
      for (int c = 0; c < code->width; ++c) theirs[r][c] = code->data[r * code->width + c] & 1;
    const int theirMask = formatMask(theirs);
    ASSERT_GE(theirMask, 0);
    // Whatever mask libqrencode chose, the same mask forced here gives its symbol exactly.
    EXPECT_EQ(rows(DonationQr::encodeQr(text, theirMask)), theirs);
    const QrModules ours = DonationQr::encodeQr(text, -1);
    if (formatMask(rows(ours)) == theirMask) {
      ++agreed;
      EXPECT_EQ(rows(ours), theirs);
    }
  }
  EXPECT_GT(agreed, 0);
}

TEST(QrEncoder, ZbarReadsEveryMaskAndEveryVersion) {
  test::TempDir dir;
  for (int mask = -1; mask < 8; ++mask) {
    const auto file = dir.path() / ("mask" + std::to_string(mask) + ".png");
    writePng(DonationQr::encodeQr(kPayload111, mask), file);
    EXPECT_EQ(zbarRead(file), kPayload111) << "mask " << mask;
  }
  unsigned seed = 100;
  for (size_t n : {10, 20, 40, 60, 80, 100, 120, 150, 175, 213}) {
    const std::string text = payload(n, seed++);
    const QrModules q = DonationQr::encodeQr(text, -1);
    const auto file = dir.path() / ("bytes" + std::to_string(n) + ".png");
    writePng(q, file);
    EXPECT_EQ(zbarRead(file), text) << n << " bytes, " << q.size << " modules";
  }
}

}  // namespace
}  // namespace qxn::donation
