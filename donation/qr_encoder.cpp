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

// Powers of 2 in GF(256) and their logarithms, which turn a product into a sum of logs. The powers
// are stored past one period because two logs add up to at most 508, which then needs no reduction
// by 255. Zero has no logarithm: log[0] merely stays 0, so users of the table must test for zero
// first.
struct GaloisTables {
  std::array<uint8_t, 512> exp{};
  std::array<uint8_t, 256> log{};
  constexpr GaloisTables() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[static_cast<size_t>(i)] = static_cast<uint8_t>(x);
      log[static_cast<size_t>(x)] = static_cast<uint8_t>(i);
      x <<= 1;
      // Brings the value back to 8 bits with the field polynomial: 0x80 doubles to 0x100 and
      // becomes 0x1D.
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

// The mask patterns of a version as row and column words, made once: applying a mask is then one XOR a line.
struct MaskWords {
  std::vector<uint64_t> rows, columns;
};

// The first call for a version builds all eight of its masks; call_once makes other threads wait
// until they are complete. The result refers to static storage and stays valid. Version 2 with
// mask 3 sits in slot 19.
const MaskWords& maskWords(int version, int mask) {
  static std::array<MaskWords, 8 * 11> patterns;
  static std::array<std::once_flag, 11> made;
  std::call_once(made[static_cast<size_t>(version)], [version] {
    const int size = 4 * version + 17;
    for (int m = 0; m < 8; ++m) {
      MaskWords& p = patterns[static_cast<size_t>(version * 8 + m)];
      p.rows.assign(static_cast<size_t>(size), 0);
      p.columns.assign(static_cast<size_t>(size), 0);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          if (maskSelects(m, x, y)) {
            p.rows[static_cast<size_t>(y)] |= uint64_t{1} << x;
            p.columns[static_cast<size_t>(x)] |= uint64_t{1} << y;
          }
    }
  });
  return patterns[static_cast<size_t>(version * 8 + mask)];
}

// Shifting a 64-bit word by 64 is undefined, hence the separate case.
uint64_t lowBits(int n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

const std::vector<uint8_t>& generatorFor(int degree) {
  // Only the degrees of level M occur; each is made once.
  static std::array<std::vector<uint8_t>, 31> generators;
  static std::array<std::once_flag, 31> made;
  std::call_once(made[static_cast<size_t>(degree)],
                 [degree] { generators[static_cast<size_t>(degree)] = DonationQr::rsGenerator(degree); });
  return generators[static_cast<size_t>(degree)];
}

// Penalty rules 1 and 2 over one line of n modules (bit i is module i), walked run by run. The history holds the
// last 7 run lengths, newest first (in locals: shifting an array through memory stalls on every run); the light
// border before the line counts into its first run and the one after it into its last.
int linePenalty(uint64_t line, int n) {
  int h0 = 0, h1 = 0, h2 = 0, h3 = 0, h4 = 0, h5 = 0, h6 = 0;
  bool first = true;
  auto push = [&](int length) {
    // The first run pushed is light, if need be an empty one, so the n border modules are added to
    // it.
    if (first) length += n;
    first = false;
    h6 = h5, h5 = h4, h4 = h3, h3 = h2, h2 = h1, h1 = h0, h0 = length;
  };
  // Finder-like: dark light dark(3) light dark, 4 light modules on one side and at least 1 on the other.
  auto finders = [&]() {
    // Called just after a light run was pushed, so h1 to h5 are dark, light, dark, light, dark and
    // h0 and h6 the light runs around them. Runs of 4 1 1 3 1 1 4 satisfy both tests and score 80.
    const int m = h1;
    if (m <= 0 || h2 != m || h3 != m * 3 || h4 != m || h5 != m) return 0;
    return (h0 >= m * 4 && h6 >= m ? 40 : 0) + (h6 >= m * 4 && h0 >= m ? 40 : 0);
  };
  // Bit i (0 < i < n) is set where module i differs from module i - 1; bit n ends the last run.
  uint64_t ends = ((line ^ (line << 1)) & lowBits(n) & ~uint64_t{1}) | uint64_t{1} << n;
  int result = 0, start = 0;
  bool dark = line & 1;
  if (dark) {
    push(0);  // the empty light run before a dark start
    result += finders();
  }
  while (true) {
    // The lowest set bit is the next run boundary, and the following line clears it. Bit n is set
    // from the start and leads to the return, so the count of trailing zeros is never taken of
    // zero, where it is undefined.
    const int end = __builtin_ctzll(ends);
    ends &= ends - 1;
    const int length = end - start;
    start = end;
    if (length >= 5) result += length - 2;  // 3 for five, 1 for each further module
    if (end >= n) {
      // After a dark end the border is a light run of its own; after a light end it lengthens that
      // run. The run's own score was added above, so border modules earn nothing under the run
      // length rule.
      if (dark) {
        push(length);
        push(n);
      } else {
        push(length + n);
      }
      return result + finders();
    }
    push(length);
    if (!dark) result += finders();
    dark = !dark;
  }
}

}  // namespace

int QrMatrix::totalCodewords(int version) { return kTotal[version]; }
int QrMatrix::eccPerBlock(int version) { return kEccPerBlock[version]; }
int QrMatrix::blockCount(int version) { return kBlocks[version]; }
// Version 5 has 134 - 24 * 2 = 86 data codewords. These lookups do not check the version, which
// must already lie in 1 to 10.
int QrMatrix::dataCodewords(int version) { return kTotal[version] - kEccPerBlock[version] * kBlocks[version]; }

const std::vector<int>& QrMatrix::alignmentCentres(int version) {
  static const std::vector<int> kCentres[11] = {
      {}, {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50}};
  return kCentres[version];
}

QrMatrix::QrMatrix(int version) : version_(version), size_(4 * version + 17) {
  if (version < kMinVersion || version > kMaxVersion) throw ArgumentError("QR: phien ban " + std::to_string(version));
  rows_.assign(static_cast<size_t>(size_), 0);
  columns_.assign(static_cast<size_t>(size_), 0);
  functionRows_.assign(static_cast<size_t>(size_), 0);
  functionColumns_.assign(static_cast<size_t>(size_), 0);
  for (int k = 0; k < size_; ++k) {
    // The timing lines cross the whole symbol and are drawn first, so that the finder patterns
    // overwrite their ends. In the other order they would put light modules into the finders' dark
    // edges.
    setFunctionModule(6, k, k % 2 == 0);
    setFunctionModule(k, 6, k % 2 == 0);
  }
  drawFinderPattern(3, 3);
  drawFinderPattern(size_ - 4, 3);
  drawFinderPattern(3, size_ - 4);
  // Version 7 has centres 6, 22 and 38: nine pairs, less three corners, give six patterns. Version
  // 1 has none, and the loops do not run.
  const std::vector<int>& centres = alignmentCentres(version);
  const size_t count = centres.size();
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < count; ++j) {
      // the three corners under the finder patterns
      if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
      drawAlignmentPattern(centres[i], centres[j]);
    }
  // The final mask is not known yet. Drawing mask 0 marks these modules as function modules, which
  // makes drawCodewords pass over them.
  drawFormatBits(0);
  drawVersion();
}

// Both views must change together, because masking and scoring work on rows and columns
// separately.
void QrMatrix::set(int x, int y, bool dark) {
  const uint64_t bx = uint64_t{1} << x, by = uint64_t{1} << y;
  uint64_t& row = rows_[static_cast<size_t>(y)];
  uint64_t& column = columns_[static_cast<size_t>(x)];
  row = dark ? row | bx : row & ~bx;
  column = dark ? column | by : column & ~by;
}

// Marks are only added, never removed, so drawFormatBits can redraw its modules for another mask.
void QrMatrix::setFunctionModule(int x, int y, bool dark) {
  set(x, y, dark);
  functionRows_[static_cast<size_t>(y)] |= uint64_t{1} << x;
  functionColumns_[static_cast<size_t>(x)] |= uint64_t{1} << y;
}

void QrMatrix::drawFinderPattern(int cx, int cy) {
  // The range goes one module past the 7 by 7 pattern to draw the light separator too; whatever
  // falls outside the symbol is skipped. By distance from the centre, rings 0, 1 and 3 are dark, 2
  // and 4 light.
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
  // Polynomial division that leaves ten check bits. For mask 1 the remainder is 0x137, so bits
  // becomes 0x537 ^ 0x5412 = 0x5125.
  for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  const int bits = (data << 10 | rem) ^ 0x5412;
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  for (int i = 0; i <= 5; ++i) setFunctionModule(8, i, bit(i));
  // Bits 6 to 8 step around the corner, passing over row 6 and column 6, which belong to the
  // timing lines.
  setFunctionModule(8, 7, bit(6));
  setFunctionModule(8, 8, bit(7));
  setFunctionModule(7, 8, bit(8));
  for (int i = 9; i < 15; ++i) setFunctionModule(14 - i, 8, bit(i));
  // The second copy is split between the other two finders, and the module set after it is dark
  // whatever the mask.
  for (int i = 0; i < 8; ++i) setFunctionModule(size_ - 1 - i, 8, bit(i));
  for (int i = 8; i < 15; ++i) setFunctionModule(8, size_ - 15 + i, bit(i));
  setFunctionModule(8, size_ - 8, true);
}

void QrMatrix::drawVersion() {
  if (version_ < 7) return;
  int rem = version_;
  // The same division with twelve check bits: version 7 leaves 0xC94, so bits is 0x7C94.
  for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
  const int bits = version_ << 12 | rem;
  for (int i = 0; i < 18; ++i) {
    const bool dark = ((bits >> i) & 1) != 0;
    // Two transposed copies, each 3 by 6 modules. In version 7, 45 modules wide, one fills columns
    // 34 to 36 of rows 0 to 5.
    const int a = size_ - 11 + i % 3, b = i / 3;
    setFunctionModule(a, b, dark);
    setFunctionModule(b, a, dark);
  }
}

void QrMatrix::drawCodewords(const std::vector<uint8_t>& codewords) {
  const size_t totalBits = codewords.size() * 8;
  size_t i = 0;
  for (int right = size_ - 1; right >= 1; right -= 2) {
    // Shifting by one here makes the last column pairs 5-4, 3-2 and 1-0, so that column 0 is still
    // reached.
    if (right == 6) right = 5;  // the vertical timing column
    // The size is one more than a multiple of 4, so the first pair runs upward and the direction
    // then alternates, also across the skipped column. In version 1, right = 20 gives 21 & 2 = 0,
    // upward, and right = 18 gives downward.
    const bool upward = ((right + 1) & 2) == 0;
    for (int vert = 0; vert < size_; ++vert) {
      const int y = upward ? size_ - 1 - vert : vert;
      for (int j = 0; j < 2; ++j) {
        const int x = right - j;
        if (isFunction(x, y) || i >= totalBits) continue;
        set(x, y, (codewords[i >> 3] >> (7 - (i & 7))) & 1);
        ++i;
      }
    }
  }
}

void QrMatrix::applyMask(int mask) {
  if (mask < 0 || mask > 7) throw ArgumentError("QR: mat na " + std::to_string(mask));
  const MaskWords& p = maskWords(version_, mask);
  for (size_t k = 0; k < rows_.size(); ++k) {
    rows_[k] ^= p.rows[k] & ~functionRows_[k];
    columns_[k] ^= p.columns[k] & ~functionColumns_[k];
  }
}

// The format bits count towards the score, so those of the mask being judged must be drawn before
// the call.
int QrMatrix::penaltyScore() const {
  const int n = size_;
  int result = 0, dark = 0;
  for (int k = 0; k < n; ++k) {
    result += linePenalty(rows_[static_cast<size_t>(k)], n) + linePenalty(columns_[static_cast<size_t>(k)], n);
    dark += __builtin_popcountll(rows_[static_cast<size_t>(k)]);
  }
  // 2 x 2 squares of one colour: equal downwards at x and x + 1, and equal across in the top row.
  const uint64_t pairs = lowBits(n - 1);
  for (int y = 0; y + 1 < n; ++y) {
    const uint64_t a = rows_[static_cast<size_t>(y)], b = rows_[static_cast<size_t>(y) + 1];
    // The complements also set bits above the symbol, and the last column has no right neighbour;
    // pairs removes both. Squares may overlap: a 3 by 3 area of one colour holds four and costs
    // 12.
    const uint64_t down = ~(a ^ b), across = ~(a ^ (a >> 1));
    result += 3 * __builtin_popcountll(down & (down >> 1) & across & pairs);
  }
  // With 265 dark of 441 modules, about 60.1%, this gives (890 + 440) / 441 - 1 = 2. The total is
  // odd, so the dark share is never exactly half and k cannot drop to -1.
  const int total = n * n;
  // the smallest k with (45 - 5k)% <= dark share <= (55 + 5k)%
  const int k = (std::abs(dark * 20 - total * 10) + total - 1) / total - 1;
  return result + k * 10;
}

QrModules QrMatrix::take() && {
  QrModules out{size_, std::vector<uint8_t>(static_cast<size_t>(size_) * static_cast<size_t>(size_))};
  for (int y = 0; y < size_; ++y)
    for (int x = 0; x < size_; ++x) out.dark[static_cast<size_t>(y * size_ + x)] = module(x, y) ? 1 : 0;
  return out;
}

int DonationQr::pickVersion(int byteCount) {
  for (int v = QrMatrix::kMinVersion; v <= QrMatrix::kMaxVersion; ++v) {
    // Four mode bits plus a count of 8 bits, or 16 from version 10. The header leaves half a byte
    // over, so the two sides below are never equal. Version 1 takes 14 bytes (124 of 128 bits),
    // version 10 takes 213; beyond that the result is 0.
    const int64_t header = v < 10 ? 12 : 20;
    if (header + 8 * int64_t{byteCount} < 8 * int64_t{QrMatrix::dataCodewords(v)}) return v;
  }
  return 0;
}

// Writes the highest bit first and opens a zero byte whenever the length reaches a byte boundary.
// Mode 4 in four bits, then 5 in eight, gives 0x40 0x50. Positions from 32 up are written as
// zeros, since the value cannot be shifted that far.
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

// Multiplies out (x + 1)(x + 2)(x + 4) and so on, highest power first, with the leading 1 left
// out. Degree 2 gives {3, 2}, for x^2 + 3x + 2.
std::vector<uint8_t> DonationQr::rsGenerator(int degree) {
  if (degree < 1 || degree > 30) throw ArgumentError("QR: bac " + std::to_string(degree));
  std::vector<uint8_t> g(static_cast<size_t>(degree), 0);
  g.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < g.size(); ++j) {
      // Going upwards in j, g[j + 1] still holds its old value when it is added in.
      g[j] = gfMultiply(g[j], root);
      if (j + 1 < g.size()) g[j] ^= g[j + 1];
    }
    root = gfMultiply(root, 2);
  }
  return g;
}

// Long division as a shift register: each data byte is combined with the top of the remainder,
// which moves up one place before the scaled generator is added. The single data byte 1 returns
// the generator itself.
std::vector<uint8_t> DonationQr::rsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& generator) {
  const size_t e = generator.size();
  std::vector<uint8_t> rem(e, 0);
  if (e == 0) return rem;
  for (uint8_t c : data) {
    const uint8_t factor = c ^ rem[0];
    std::copy(rem.begin() + 1, rem.end(), rem.begin());
    rem[e - 1] = 0;
    // A zero factor adds nothing and has no logarithm to look up.
    if (factor == 0) continue;
    const size_t lf = kGf.log[factor];
    for (size_t j = 0; j < e; ++j)
      if (generator[j]) rem[j] ^= kGf.exp[kGf.log[generator[j]] + lf];
  }
  return rem;
}

QrModules DonationQr::encodeQr(std::string_view text, int mask) {
  const int n = static_cast<int>(std::min<size_t>(text.size(), 1u << 30));
  // n is clipped to fit an int, so a longer text is refused by its real size.
  const int version = text.size() > 1u << 30 ? 0 : pickVersion(n);
  if (version == 0) throw ArgumentError("QR quá dài: " + std::to_string(text.size()) + " byte");

  const int capacityBits = QrMatrix::dataCodewords(version) * 8;
  QrBits bits;
  bits.bytes.reserve(static_cast<size_t>(capacityBits / 8));
  appendBits(bits, 4, 4);
  appendBits(bits, static_cast<uint32_t>(n), version < 10 ? 8 : 16);
  for (char c : text) appendBits(bits, static_cast<uint8_t>(c), 8);
  // Five bytes in version 1 use 4 + 8 + 40 = 52 bits; the terminator makes 56, and nine pad bytes,
  // alternately 0xEC and 0x11, fill the 16 codewords.
  appendBits(bits, 0, std::min(4, capacityBits - bits.length));
  appendBits(bits, 0, (8 - bits.length % 8) % 8);
  for (uint8_t pad = 0xEC; bits.length < capacityBits; pad ^= 0xEC ^ 0x11) appendBits(bits, pad, 8);
  const std::vector<uint8_t>& data = bits.bytes;

  const int blocks = QrMatrix::blockCount(version), total = QrMatrix::totalCodewords(version);
  const int ecc = QrMatrix::eccPerBlock(version);
  // Version 8 splits 242 codewords into 4 blocks: two short ones of 60 and two of 61, that is 38
  // or 39 data bytes with 22 check bytes each.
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
  // Takes byte k of each block in turn. The filler in the short blocks sits at index shortLen -
  // ecc, 38 in version 8, and is left out.
  for (size_t k = 0; k < parts[0].size(); ++k)
    for (int j = 0; j < blocks; ++j)
      if (k != static_cast<size_t>(shortLen - ecc) || j >= shortBlocks) codewords.push_back(parts[static_cast<size_t>(j)][k]);

  QrMatrix matrix(version);
  matrix.drawCodewords(codewords);
  // A mask outside 0 to 7 asks for the one with the lowest penalty; on a tie the lower number
  // stays.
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
      // Undoes the trial, so that the next mask starts from the plain codewords.
      matrix.applyMask(m);
    }
  }
  matrix.applyMask(mask);
  // Needed after the search too, which leaves the format bits of mask 7 in place.
  matrix.drawFormatBits(mask);
  return std::move(matrix).take();
}

}  // namespace qxn::donation
