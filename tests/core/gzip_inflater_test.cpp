#include "core/gzip_inflater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/temp_dir.h"

using qxn::core::GzipInflater;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Words from a small vocabulary: compresses like the game's text resources.
Bytes textData(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    for (int k = 2 + static_cast<int>(rng() % 8); k > 0; --k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(w);
  }
  std::string s;
  while (s.size() < size) s += words[rng() % words.size()] + (rng() % 12 ? " " : ".\n");
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// Records of small big-endian numbers with runs: compresses like tables and pixel data.
Bytes binaryData(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    uint32_t v = rng() % 1000;
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    if (rng() % 5 == 0) b.insert(b.end(), rng() % 40, static_cast<uint8_t>(rng()));
  }
  b.resize(size);
  return b;
}

Bytes randomData(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Long runs and random bytes in turns: coded and stored blocks in one member, with more output than the first
// reservation holds.
Bytes runsAndRandom() {
  Bytes b;
  for (unsigned k = 0; k < 6; ++k) {
    b.insert(b.end(), 100000, static_cast<uint8_t>('a' + k));
    Bytes r = randomData(20000, 20 + k);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// The block type of the first block of a member with a plain 10-byte header or a file name.
int firstBlockType(const Bytes& gz) {
  size_t p = 10;
  if (gz[3] & 8) {
    while (gz[p]) ++p;
    ++p;
  }
  return (gz[p] >> 1) & 3;
}

class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      acc_ |= ((value >> i) & 1u) << n_;
      if (++n_ == 8) flush();
    }
  }
  void code(uint32_t code, int len) {  // Huffman codes go most significant bit first
    for (int i = len - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
  }
  Bytes finish() {
    if (n_) flush();
    return bytes_;
  }

 private:
  void flush() {
    bytes_.push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    n_ = 0;
  }
  Bytes bytes_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

void fixedSymbol(BitWriter& w, unsigned s) {
  if (s < 144) w.code(0x30 + s, 8);
  else if (s < 256) w.code(0x190 + s - 144, 9);
  else if (s < 280) w.code(s - 256, 7);
  else w.code(0xC0 + s - 280, 8);
}

// Canonical codes of a set of code lengths.
std::vector<uint32_t> canonical(const std::vector<int>& lens) {
  int count[16] = {}, next[16] = {};
  for (int l : lens) count[l]++;
  count[0] = 0;
  for (int l = 1, code = 0; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s)
    if (lens[s]) codes[s] = static_cast<uint32_t>(next[lens[s]]++);
  return codes;
}

// A GZIP member around raw DEFLATE data, with the right trailer for `data` unless told otherwise.
Bytes member(const Bytes& deflate, const Bytes& data) {
  Bytes m{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  m.insert(m.end(), deflate.begin(), deflate.end());
  uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  uint32_t size = static_cast<uint32_t>(data.size());
  for (uint32_t v : {crc, size})
    for (int k = 0; k < 4; ++k) m.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return m;
}

// zlib's writer with a full header: extra field, name, comment and header CRC.
Bytes zlibGzip(const Bytes& data, int level, bool fullHeader) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header h{};
  Bytes extra{'Q', 'X', 4, 0, 1, 2, 3, 4};
  std::string name = "tep.etf", comment = "ghi chu";
  if (fullHeader) {
    h.extra = extra.data();
    h.extra_len = static_cast<uInt>(extra.size());
    h.name = reinterpret_cast<Bytef*>(name.data());
    h.comment = reinterpret_cast<Bytef*>(comment.data());
    h.hcrc = 1;
    deflateSetHeader(&z, &h);
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class GzipTools : public ::testing::Test {
 protected:
  // Compresses data with a command line tool (reading the file, so that gzip and pigz store its name).
  Bytes compress(const std::string& tool, const Bytes& data) {
    auto in = dir_.path() / "data.bin";
    auto out = dir_.path() / "data.gz";
    writeFile(in, data);
    std::string cmd = tool + " -c '" + in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(out);
  }
  Bytes gunzipWithGzip(const Bytes& gz) {
    auto in = dir_.path() / "multi.gz";
    auto out = dir_.path() / "multi.out";
    writeFile(in, gz);
    std::string cmd = "gzip -dc '" + in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFile(out);
  }
  qxn::test::TempDir dir_;
};

}  // namespace

TEST_F(GzipTools, InflatesWhatTheStandardToolsWrite) {
  struct Input {
    const char* name;
    Bytes data;
  } inputs[] = {
      {"empty", {}},
      {"one byte", {'x'}},
      {"short text", textData(300, 1)},
      {"text", textData(700000, 2)},
      {"binary", binaryData(600000, 3)},
      {"random", randomData(200000, 4)},
      {"runs and random bytes in turns", runsAndRandom()},
  };
  const char* tools[] = {"gzip -1", "gzip -6", "gzip -9",           "pigz -0",           "pigz -6",
                         "pigz -11", "libdeflate-gzip -1", "libdeflate-gzip -6", "libdeflate-gzip -12"};
  std::set<int> blockTypes;
  for (const auto& in : inputs) {
    for (const char* tool : tools) {
      Bytes gz = compress(tool, in.data);
      ASSERT_FALSE(gz.empty());
      if (!in.data.empty()) blockTypes.insert(firstBlockType(gz));
      EXPECT_EQ(GzipInflater::gunzip(gz), in.data) << in.name << " by " << tool;
    }
  }
  EXPECT_EQ(blockTypes, (std::set<int>{0, 1, 2})) << "stored, fixed and dynamic blocks all met";
}

TEST_F(GzipTools, ReadsEveryMemberOfAMultiMemberFile) {
  Bytes a = textData(50000, 5), b = binaryData(30000, 6), c = textData(10, 7);
  Bytes gz = compress("gzip -9", a);
  for (const Bytes& part : {compress("libdeflate-gzip -9", Bytes{}), compress("pigz -6", b),
                            compress("libdeflate-gzip -3", c)})
    gz.insert(gz.end(), part.begin(), part.end());
  Bytes want = gunzipWithGzip(gz);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  ASSERT_EQ(want, all);
  EXPECT_EQ(GzipInflater::gunzip(gz), want);

  // A member of long runs, then one of stored blocks: the first reservation (from the last member's size) is
  // outgrown in a coded block, and again across a stored one.
  Bytes runs(1 << 20, 'r'), stored = randomData(300000, 9);
  Bytes two = zlibGzip(runs, 9, false), storedMember = zlibGzip(stored, 0, false);
  two.insert(two.end(), storedMember.begin(), storedMember.end());
  runs.insert(runs.end(), stored.begin(), stored.end());
  EXPECT_EQ(GzipInflater::gunzip(two), runs);

  // bytes after a member that are not a member are refused, as is a member cut short
  Bytes garbage = gz;
  garbage.insert(garbage.end(), {0, 0, 0, 0});
  EXPECT_THROW(GzipInflater::gunzip(garbage), qxn::FormatError);
  Bytes cut = gz;
  cut.resize(cut.size() - 3);
  EXPECT_THROW(GzipInflater::gunzip(cut), qxn::IndexError);
}

TEST(GzipInflater, SkipsExtraNameCommentAndChecksTheHeaderCrc) {
  Bytes data = textData(20000, 8);
  Bytes gz = zlibGzip(data, 6, true);
  ASSERT_EQ(gz[3], 4 | 8 | 16 | 2);
  EXPECT_EQ(GzipInflater::gunzip(gz), data);
  // header CRC sits right before the DEFLATE data: 10 + 2 + 8 (extra) + 8 (name) + 8 (comment)
  Bytes bad = gz;
  bad[10 + 2 + 8 + 8 + 8] ^= 1;
  EXPECT_THROW(GzipInflater::gunzip(bad), qxn::IndexError);
}

TEST(GzipInflater, RejectsWhatIsNotGzip) {
  Bytes data = textData(1000, 9);
  Bytes gz = zlibGzip(data, 6, false);
  for (size_t index : {size_t{0}, size_t{1}}) {
    Bytes bad = gz;
    bad[index] ^= 0x40;
    try {
      GzipInflater::gunzip(bad);
      FAIL();
    } catch (const qxn::FormatError& e) {
      EXPECT_STREQ(e.what(), "Invalid GZIP format");
    }
  }
  Bytes method7 = gz;
  method7[2] = 7;
  EXPECT_THROW(GzipInflater::gunzip(method7), qxn::FormatError);
}

TEST(GzipInflater, EveryTruncationIsAnError) {
  Bytes data = textData(3000, 10);
  for (const Bytes& gz : {zlibGzip(data, 9, true), zlibGzip(data, 0, false), zlibGzip(Bytes{}, 6, false)}) {
    for (size_t n = 0; n < gz.size(); ++n) {
      Bytes cut(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_ANY_THROW(GzipInflater::gunzip(cut)) << n << " of " << gz.size();
    }
  }
}

TEST(GzipInflater, CorruptDataAndTrailersAreErrors) {
  Bytes data = textData(20000, 11);
  Bytes gz = zlibGzip(data, 6, false);
  std::mt19937 rng(12);
  for (int i = 0; i < 300; ++i) {
    Bytes bad = gz;
    size_t at = 10 + rng() % (bad.size() - 10);
    bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    EXPECT_THROW(GzipInflater::gunzip(bad), qxn::IndexError) << "flip at " << at;
  }
  // a stored size 10 larger than the data, or smaller, is an error (not zero padding)
  for (int delta : {10, -1}) {
    Bytes bad = gz;
    uint32_t size = static_cast<uint32_t>(data.size() + delta);
    for (int k = 0; k < 4; ++k) bad[bad.size() - 4 + k] = static_cast<uint8_t>(size >> (8 * k));
    EXPECT_THROW(GzipInflater::gunzip(bad), qxn::IndexError) << delta;
  }
}

TEST(GzipInflater, SizesBeyondTheCapAreRefused) {
  Bytes big(3 << 20, 'z');
  Bytes gz = zlibGzip(big, 9, false);
  EXPECT_EQ(GzipInflater::gunzip(gz, big.size()), big);
  EXPECT_THROW(GzipInflater::gunzip(gz, big.size() - 1), qxn::IndexError);
  // a tiny member that claims 4 GiB fails before anything that large is allocated
  Bytes liar = zlibGzip(Bytes{'a', 'b'}, 6, false);
  for (int k = 0; k < 4; ++k) liar[liar.size() - 4 + k] = 0xFF;
  EXPECT_THROW(GzipInflater::gunzip(liar), qxn::IndexError);
}

// Peak resident memory of this process in MiB.
long peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// The stored size in the last four bytes is outside input: it may not decide a large allocation, neither before the
// header is checked nor after.
TEST(GzipInflater, TheStoredSizeNeverReservesMuchMoreThanTheInput) {
  const long before = peakMiB();
  // not GZIP at all, ending in a size of 247 MB (which 250 KB of DEFLATE data could hold)
  Bytes junk = randomData(250 << 10, 21);
  junk[0] = 'P';
  const uint32_t claim = 247u << 20;
  for (int k = 0; k < 4; ++k) junk[junk.size() - 4 + k] = static_cast<uint8_t>(claim >> (8 * k));
  try {
    GzipInflater::gunzip(junk);
    FAIL();
  } catch (const qxn::FormatError& e) {
    EXPECT_STREQ(e.what(), "Invalid GZIP format");
  }
  // a real member whose trailer claims the same: the output grows only as far as it is produced
  Bytes liar = zlibGzip(randomData(250 << 10, 22), 6, false);
  for (int k = 0; k < 4; ++k) liar[liar.size() - 4 + k] = static_cast<uint8_t>(claim >> (8 * k));
  EXPECT_THROW(GzipInflater::gunzip(liar), qxn::IndexError);
  EXPECT_LT(peakMiB() - before, 32);
}

TEST(GzipInflater, OverlappingCopiesRepeatThePattern) {
  // 'a', then length 258 at distance 1; then "xyz" and length 20 at distance 3
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  fixedSymbol(w, 'a');
  fixedSymbol(w, 285);
  w.code(0, 5);
  for (char c : {'x', 'y', 'z'}) fixedSymbol(w, static_cast<unsigned>(c));
  fixedSymbol(w, 269);  // lengths 19..22: 2 extra bits
  w.bits(1, 2);
  w.code(2, 5);  // distance 3
  fixedSymbol(w, 256);
  Bytes want(259, 'a');
  for (int i = 0; i < 23; ++i) want.push_back(static_cast<uint8_t>("xyz"[i % 3]));
  EXPECT_EQ(GzipInflater::gunzip(member(w.finish(), want)), want);
}

TEST(GzipInflater, HandMadeBlockErrors) {
  struct Case {
      const char* name;
      void (*write)(BitWriter&);
  } cases[] = {
      {"distance before the start of the member", [](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);
         fixedSymbol(w, 'a');
         fixedSymbol(w, 257);
         w.code(1, 5);  // distance 2 with one byte written
         fixedSymbol(w, 256);
       }},
      {"invalid distance code", [](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);
         fixedSymbol(w, 'a');
         fixedSymbol(w, 257);
         w.code(30, 5);
         fixedSymbol(w, 256);
       }},
      {"invalid literal/length code", [](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);
         fixedSymbol(w, 'a');
         fixedSymbol(w, 286);
         w.code(0, 5);
         fixedSymbol(w, 256);
       }},
      {"reserved block type", [](BitWriter& w) {
         w.bits(1, 1), w.bits(3, 2);
         fixedSymbol(w, 256);
       }},
      {"stored block length", [](BitWriter& w) {
         w.bits(1, 1), w.bits(0, 2), w.bits(0, 5);
         w.bits(1, 16), w.bits(0x0000, 16), w.bits('a', 8);
       }},
      {"over-subscribed code", [](BitWriter& w) {
         w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(0, 4);
         for (int i = 0; i < 4; ++i) w.bits(1, 3);
         w.bits(0, 32);
       }},
      {"repeat with no length before it", [](BitWriter& w) {
         w.bits(1, 1), w.bits(2, 2), w.bits(0, 5), w.bits(0, 5), w.bits(0, 4);
         w.bits(1, 3), w.bits(0, 3), w.bits(0, 3), w.bits(1, 3);  // symbols 16 and 0 of one bit each
         w.code(1, 1);                                            // 16 first
         w.bits(0, 2);
         w.bits(0, 32);
       }},
  };
  for (const auto& c : cases) {
    BitWriter w;
    c.write(w);
    try {
      GzipInflater::gunzip(member(w.finish(), Bytes{'a'}));
      ADD_FAILURE() << c.name << " accepted";
    } catch (const qxn::IndexError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.name));
    }
  }
}

namespace {
// A symbol of a dynamic block's data: a literal/length symbol, or distance symbol -s - 1; with its extra bits.
struct Sym {
  Sym(int symbol, uint32_t extraValue = 0, int extraCount = 0) : s(symbol), extra(extraValue), extraBits(extraCount) {}
  int s;
  uint32_t extra;
  int extraBits;
};

// A dynamic block: code lengths sent as the given run of code length symbols (symbol, extra bits value).
Bytes dynamicBlock(const std::vector<int>& litLens, const std::vector<int>& distLens,
                   const std::vector<std::pair<int, int>>& lengthRun, const std::vector<Sym>& data) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::vector<int> preLens(19, 0);
  for (auto [sym, extra] : lengthRun) preLens[sym] = 1;
  int used = 0;
  for (int l : preLens) used += l;
  // a complete code: every used symbol the same length for 2, 4 or 8 of them, else two lengths (k shorter ones)
  int bits = used <= 2 ? 1 : used <= 4 ? 2 : used <= 8 ? 3 : used <= 16 ? 4 : 5;
  int shorter = used == 1 ? 0 : (1 << bits) - used;
  for (int& l : preLens) l = l ? (shorter-- > 0 ? bits - 1 : bits) : 0;
  auto preCodes = canonical(preLens);
  BitWriter w;
  w.bits(1, 1), w.bits(2, 2);
  w.bits(static_cast<uint32_t>(litLens.size() - 257), 5);
  w.bits(static_cast<uint32_t>(distLens.size() - 1), 5);
  w.bits(15, 4);
  for (int i = 0; i < 19; ++i) w.bits(static_cast<uint32_t>(preLens[order[i]]), 3);
  for (auto [sym, extra] : lengthRun) {
    w.code(preCodes[sym], preLens[sym]);
    if (sym == 16) w.bits(static_cast<uint32_t>(extra), 2);
    if (sym == 17) w.bits(static_cast<uint32_t>(extra), 3);
    if (sym == 18) w.bits(static_cast<uint32_t>(extra), 7);
  }
  auto litCodes = canonical(litLens);
  auto distCodes = canonical(distLens);
  for (const Sym& sym : data) {
    if (sym.s < 0) {
      int d = -sym.s - 1;
      w.code(distCodes[d], distLens[d]);
    } else {
      w.code(litCodes[sym.s], litLens[sym.s]);
    }
    w.bits(sym.extra, sym.extraBits);
  }
  return w.finish();
}
}  // namespace

TEST(GzipInflater, CodeLengthRunsMayCrossIntoTheDistanceLengths) {
  // 258 literal/length lengths ('a' 1, 256 and 257 two bits) and four distance lengths of two bits; the repeat
  // of the 2 at symbol 256 carries on through 257 and the first three distance lengths.
  std::vector<int> lit(258, 0), dist(4, 2);
  lit['a'] = 1, lit[256] = 2, lit[257] = 2;
  std::vector<std::pair<int, int>> run{{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {2, 0}, {16, 1}, {2, 0}};
  // 'a', then length 3 at distance 1, then the end of the block
  Bytes deflate = dynamicBlock(lit, dist, run, {'a', 257, -1, 256});
  EXPECT_EQ(GzipInflater::gunzip(member(deflate, Bytes(4, 'a'))), Bytes(4, 'a'));

  // the same block with 257 left out is an incomplete code
  std::vector<int> lit2 = lit;
  lit2[257] = 0;
  std::vector<std::pair<int, int>> run2{{18, 97 - 11}, {1, 0}, {18, 138 - 11}, {18, 20 - 11}, {2, 0}, {0, 0},
                                        {2, 0},        {2, 0}, {2, 0},        {2, 0}};
  EXPECT_THROW(GzipInflater::gunzip(member(dynamicBlock(lit2, dist, run2, {'a', 256}), Bytes{'a'})), qxn::IndexError);
}

TEST(GzipInflater, Crc32MatchesZlib) {
  Bytes data = randomData(5000, 13);
  // lengths about the sizes where the word, 64-byte and 128-byte foldings take over and leave tails
  const std::initializer_list<size_t> lengths = {0, 1, 15, 64, 65, 127, 128, 129, 144, 255, 256, 257, 383, 1000, 4999};
  for (size_t n : lengths) {
    for (size_t off : {size_t{0}, size_t{1}}) {
      uint32_t want = static_cast<uint32_t>(crc32(0, data.data() + off, static_cast<uInt>(n)));
      EXPECT_EQ(GzipInflater::crc32(0, data.data() + off, n), want);
      uint32_t half = GzipInflater::crc32(0, data.data() + off, n / 2);
      EXPECT_EQ(GzipInflater::crc32(half, data.data() + off + n / 2, n - n / 2), want);
    }
  }
}

TEST(GzipInflater, MatchesOfTheLongestCodesAndExtraBitsBackToBack) {
  // Codes of 1 to 15 bits: literals of 9 to 11, and length 284 (5 extra bits) and distance 29 (13 extra bits) of 15.
  // Such a match takes 48 bits; after two long literals, 70.
  const int byLength[16] = {257, 258, 256, 259, 260, 261, 262, 263, 'a', 'c', 'd', 264, 265, 266, 284, 285};
  std::vector<int> lit(286, 0), dist(30, 0);
  for (int i = 0; i < 16; ++i) lit[byLength[i]] = std::min(i + 1, 15);
  for (int i = 0; i <= 13; ++i) dist[i] = 1 + i;
  dist[28] = 15, dist[29] = 15;
  std::vector<std::pair<int, int>> run;
  for (int l : lit) run.push_back({l, 0});
  for (int l : dist) run.push_back({l, 0});

  // "ac" repeated past the longest distance, then long matches with every alignment of their extra bits, some
  // after two literals
  std::vector<Sym> data{'a', 'c'};
  Bytes want{'a', 'c'};
  auto copy = [&](size_t len, size_t d) {
    for (size_t k = 0; k < len; ++k) want.push_back(want[want.size() - d]);
  };
  for (int i = 0; i < 130; ++i) {
    data.insert(data.end(), {285, Sym(-2)});  // distance 2
    copy(258, 2);
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    if (i % 3 == 0) {
      data.insert(data.end(), {'d', 'd'});
      want.insert(want.end(), {'d', 'd'});
    }
    uint32_t lenExtra = rng() % 31, distExtra = rng() % 8192;
    data.insert(data.end(), {Sym(284, lenExtra, 5), Sym(-30, distExtra, 13)});
    copy(227 + lenExtra, 24577 + distExtra);
  }
  data.push_back(256);
  EXPECT_EQ(GzipInflater::gunzip(member(dynamicBlock(lit, dist, run, data), want)), want);
}
