// QR Code model 2 in byte mode at level M, versions 1 to 10.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

#include "donation/donation_qr.h"
#include "donation/qr_matrix.h"
#include "platform/errors.h"

namespace qxn::donation {
namespace {

// Per version 1..10 (index 0 unused), level M.
constexpr int kTotal[11] = {0, 26, 44, 70, 100, 134, 172, 196, 242, 292, 346};
constexpr int kEccPerBlock[11] = {0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26};
constexpr int kBlocks[11] = {0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5};

struct GaloisTables {
  std::array<uint8_t, 512> exp{};
  std::array<uint8_t, 256> log{};
  constexpr GaloisTables() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
      log[static_cast<size_t>(x)] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[static_cast<size_t>(i)] = exp[static_cast<size_t>(i - 255)];
  }
};
constexpr GaloisTables kGf;

bool maskSelects(int mask, int x, int y) {
  switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    case 7: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    default: return false;
  }
}

// The eight mask patterns of a size, made once: applying a mask is then one XOR per module.
const std::vector<uint8_t>& maskPattern(int version, int mask) {
  static std::array<std::vector<uint8_t>, 8 * 11> patterns;
  static std::array<std::once_flag, 11> made;
  std::call_once(made[static_cast<size_t>(version)], [version] {
    const int size = 4 * version + 17;
    for (int m = 0; m < 8; ++m) {
      std::vector<uint8_t>& p = patterns[static_cast<size_t>(version * 8 + m)];
      p.resize(static_cast<size_t>(size) * static_cast<size_t>(size));
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) p[static_cast<size_t>(y * size + x)] = maskSelects(m, x, y) ? 1 : 0;
    }
  });
  return patterns[static_cast<size_t>(version * 8 + mask)];
}

const std::vector<uint8_t>& generatorFor(int degree) {
  // Only the degrees of level M occur; each is made once.
  static std::array<std::vector<uint8_t>, 31> generators;
  static std::array<std::once_flag, 31> made;
  std::call_once(made[static_cast<size_t>(degree)],
                 [degree] { generators[static_cast<size_t>(degree)] = DonationQr::rsGenerator(degree); });
  return generators[static_cast<size_t>(degree)];
}

// Finder-like runs: dark light dark(3) light dark, with 4 light modules on one side and at least 1 on the other.
int finderCount(const std::array<int, 7>& h) {
  const int n = h[1];
  const bool core = n > 0 && h[2] == n && h[3] == n * 3 && h[4] == n && h[5] == n;
  return (core && h[0] >= n * 4 && h[6] >= n ? 1 : 0) + (core && h[6] >= n * 4 && h[0] >= n ? 1 : 0);
}

void pushRun(int length, std::array<int, 7>& h, int size) {
  // The light border before the line counts into its first run.
  if (h[0] == 0) length += size;
  std::copy_backward(h.begin(), h.end() - 1, h.end());
  h[0] = length;
}

// Penalty rules 1 and 2 over one line, read through at(i).
template <typename At>
int linePenalty(int size, At at) {
  int result = 0;
  bool runDark = false;
  int run = 0;
  std::array<int, 7> history{};
  for (int i = 0; i < size; ++i) {
    const bool dark = at(i);
    if (dark == runDark) {
      ++run;
      if (run == 5) result += 3;
      else if (run > 5) result += 1;
    } else {
      pushRun(run, history, size);
      if (!runDark) result += finderCount(history) * 40;
      runDark = dark;
      run = 1;
    }
  }
  if (runDark) {
    pushRun(run, history, size);
    run = 0;
  }
  pushRun(run + size, history, size);  // the light border after the line
  return result + finderCount(history) * 40;
}

}  // namespace

int QrMatrix::totalCodewords(int version) { return kTotal[version]; }
int QrMatrix::eccPerBlock(int version) { return kEccPerBlock[version]; }
int QrMatrix::blockCount(int version) { return kBlocks[version]; }
int QrMatrix::dataCodewords(int version) { return kTotal[version] - kEccPerBlock[version] * kBlocks[version]; }

const std::vector<int>& QrMatrix::alignmentCentres(int version) {
  static const std::vector<int> kCentres[11] = {
      {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}};
  return kCentres[version];
}

QrMatrix::QrMatrix(int version) : version_(version), size_(4 * version + 17) {
  if (version < kMinVersion || version > kMaxVersion) throw ArgumentError("QR: phien ban " + std::to_string(version));
  const size_t n = static_cast<size_t>(size_) * static_cast<size_t>(size_);
  modules_.assign(n, 0);
  function_.assign(n, 0);
  for (int k = 0; k < size_; ++k) {
    setFunctionModule(6, k, k % 2 == 0);
    setFunctionModule(k, 6, k % 2 == 0);
  }
  drawFinderPattern(3, 3);
  drawFinderPattern(size_ - 4, 3);
  drawFinderPattern(3, size_ - 4);
  const std::vector<int>& centres = alignmentCentres(version);
  const size_t count = centres.size();
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < count; ++j) {
      // the three corners under the finder patterns
      if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
      drawAlignmentPattern(centres[i], centres[j]);
    }
  drawFormatBits(0);
  drawVersion();
}

void QrMatrix::setFunctionModule(int x, int y, bool dark) {
  modules_[index(x, y)] = dark ? 1 : 0;
  function_[index(x, y)] = 1;
}

void QrMatrix::drawFinderPattern(int cx, int cy) {
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const int x = cx + dx, y = cy + dy;
      if (x < 0 || x >= size_ || y < 0 || y >= size_) continue;
      const int d = std::max(std::abs(dx), std::abs(dy));
      setFunctionModule(x, y, d != 2 && d != 4);
    }
}

void QrMatrix::drawAlignmentPattern(int cx, int cy) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) setFunctionModule(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
}

void QrMatrix::drawFormatBits(int mask) {
  const int data = 0 << 3 | mask;  // level M is 00
  int rem = data;
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = (data << 10 | rem) ^ 0x5412;
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) setFunctionModule(8, i, bit(i));
  setFunctionModule(8, 7, bit(6));
  setFunctionModule(8, 8, bit(7));
  setFunctionModule(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) setFunctionModule(14 - i, 8, bit(i));
  for (int i = 0; i < 8; ++i) setFunctionModule(size_ - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) setFunctionModule(8, size_ - 15 + i, bit(i));
  setFunctionModule(8, size_ - 8, true);
}

void QrMatrix::drawVersion() {
  if (version_ < 7) return;
  int rem = version_;
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  const int bits = version_ << 12 | rem;
  for (int i = 0; i < 18; ++i) {
    const bool dark = ((bits >> i) & 1) != 0;
    const int a = size_ - 11 + i % 3, b = i / 3;
    setFunctionModule(a, b, dark);
    setFunctionModule(b, a, dark);
  }
}

void QrMatrix::drawCodewords(const std::vector<uint8_t>& codewords) {
  const size_t totalBits = codewords.size() * 8;
  size_t i = 0;
  for (int right = size_ - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing column
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < size_; ++vert) {
      const int y = upward ? size_ - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        if (function_[index(x, y)] || i >= totalBits) continue;
        modules_[index(x, y)] = (codewords[i >> 3] >> (7 - (i & 7))) & 1;
        ++i;
      }
    }
  }
}

void QrMatrix::applyMask(int mask) {
  if (mask < 0 || mask > 7) throw ArgumentError("QR: mat na " + std::to_string(mask));
  const std::vector<uint8_t>& p = maskPattern(version_, mask);
  const size_t n = modules_.size();
  for (size_t k = 0; k < n; ++k) modules_[k] ^= p[k] & (function_[k] ^ 1);
}

int QrMatrix::penaltyScore() const {
  const int n = size_;
  const uint8_t* m = modules_.data();
  int result = 0;
  for (int y = 0; y < n; ++y) result += linePenalty(n, [&](int x) { return m[y * n + x] != 0; });
  for (int x = 0; x < n; ++x) result += linePenalty(n, [&](int y) { return m[y * n + x] != 0; });
  int dark = 0;
  for (int y = 0; y < n; ++y) {
    const uint8_t* row = m + y * n;
    for (int x = 0; x < n; ++x) dark += row[x];
    if (y + 1 == n) break;
    const uint8_t* below = row + n;
    for (int x = 0; x + 1 < n; ++x)
      if (row[x] == row[x + 1] && row[x] == below[x] && row[x] == below[x + 1]) result += 3;
  }
  const int total = n * n;
  // the smallest k with (45 - 5k)% <= dark share <= (55 + 5k)%
  const int k = (std::abs(dark * 20 - total * 10) + total - 1) / total - 1;
  return result + k * 10;
}

QrModules QrMatrix::take() && { return QrModules{size_, std::move(modules_)}; }

int DonationQr::pickVersion(int byteCount) {
  for (int v = QrMatrix::kMinVersion; v <= QrMatrix::kMaxVersion; ++v) {
    const int64_t header = v < 10 ? 12 : 20;
    if (header + 8 * int64_t{byteCount} < 8 * int64_t{QrMatrix::dataCodewords(v)}) return v;
  }
  return 0;
}

void DonationQr::appendBits(QrBits& bits, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if ((bits.length & 7) == 0) bits.bytes.push_back(0);
    if (i < 32 && ((value >> i) & 1)) bits.bytes.back() |= static_cast<uint8_t>(0x80 >> (bits.length & 7));
    ++bits.length;
  }
}

uint8_t DonationQr::gfMultiply(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return kGf.exp[static_cast<size_t>(kGf.log[a]) + kGf.log[b]];
}

std::vector<uint8_t> DonationQr::rsGenerator(int degree) {
  if (degree < 1 || degree > 30) throw ArgumentError("QR: bac " + std::to_string(degree));
  std::vector<uint8_t> g(static_cast<size_t>(degree), 0);
  g.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < g.size(); ++j) {
      g[j] = gfMultiply(g[j], root);
      if (j + 1 < g.size()) g[j] ^= g[j + 1];
    }
    root = gfMultiply(root, 2);
  }
  return g;
}

std::vector<uint8_t> DonationQr::rsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator) {
  const size_t e = generator.size();
  std::vector<uint8_t> rem(e, 0);
  if (e == 0) return rem;
  for (uint8_t c : data) {
    const uint8_t factor = c ^ rem[0];
    std::copy(rem.begin() + 1, rem.end(), rem.begin());
    rem[e - 1] = 0;
    if (factor == 0) continue;
    const size_t lf = kGf.log[factor];
    for (size_t j = 0; j < e; ++j)
      if (generator[j]) rem[j] ^= kGf.exp[kGf.log[generator[j]] + lf];
  }
  return rem;
}

QrModules DonationQr::encodeQr(std::string_view text, int mask) {
  const int n = static_cast<int>(std::min<size_t>(text.size(), 1u << 30));
  const int version = text.size() > 1u << 30 ? 0 : pickVersion(n);
  if (version == 0) throw ArgumentError("QR quá dài: " + std::to_string(text.size()) + " byte");

  const int capacityBits = QrMatrix::dataCodewords(version) * 8;
  QrBits bits;
  bits.bytes.reserve(static_cast<size_t>(capacityBits / 8));
  appendBits(bits, 4, 4);
  appendBits(bits, static_cast<uint32_t>(n), version < 10 ? 8 : 16);
  for (char c : text) appendBits(bits, static_cast<uint8_t>(c), 8);
  appendBits(bits, 0, std::min(4, capacityBits - bits.length));
  appendBits(bits, 0, (8 - bits.length % 8) % 8);
  for (uint8_t pad = 0xEC; bits.length < capacityBits; pad ^= 0xEC ^ 0x11) appendBits(bits, pad, 8);
  const std::vector<uint8_t>& data = bits.bytes;

  const int blocks = QrMatrix::blockCount(version), total = QrMatrix::totalCodewords(version);
  const int ecc = QrMatrix::eccPerBlock(version);
  const int shortBlocks = blocks - total % blocks, shortLen = total / blocks;
  const std::vector<uint8_t>& generator = generatorFor(ecc);
  std::vector<std::vector<uint8_t>> parts;
  parts.reserve(static_cast<size_t>(blocks));
  size_t next = 0;
  for (int j = 0; j < blocks; ++j) {
    const size_t len = static_cast<size_t>(shortLen - ecc + (j < shortBlocks ? 0 : 1));
    std::vector<uint8_t> block(data.begin() + static_cast<std::ptrdiff_t>(next),
                               data.begin() + static_cast<std::ptrdiff_t>(next + len));
    next += len;
    const std::vector<uint8_t> rem = rsRemainder(block, generator);
    if (j < shortBlocks) block.push_back(0);  // keeps the blocks one length; skipped below
    block.insert(block.end(), rem.begin(), rem.end());
    parts.push_back(std::move(block));
  }
  std::vector<uint8_t> codewords;
  codewords.reserve(static_cast<size_t>(total));
  for (size_t k = 0; k < parts[0].size(); ++k)
    for (int j = 0; j < blocks; ++j)
      if (k != static_cast<size_t>(shortLen - ecc) || j >= shortBlocks) codewords.push_back(parts[static_cast<size_t>(j)][k]);

  QrMatrix matrix(version);
  matrix.drawCodewords(codewords);
  if (mask < 0 || mask > 7) {
    int best = 1000000000;
    for (int m = 0; m < 8; ++m) {
      matrix.applyMask(m);
      matrix.drawFormatBits(m);
      const int penalty = matrix.penaltyScore();
      if (penalty < best) {
        best = penalty;
        mask = m;
      }
      matrix.applyMask(m);
    }
  }
  matrix.applyMask(mask);
  matrix.drawFormatBits(mask);
  return std::move(matrix).take();
}

}  // namespace qxn::donation
