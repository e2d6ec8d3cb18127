#include "core/gzip_inflater.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/errors.h"

// Table-driven decoding: a 64-bit bit buffer refilled a word at a time, one lookup per symbol through a main table
// (subtables for the long codes), literals and matches decoded straight into the output, whose whole length is
// the window. A slow path with every bound checked handles the last bytes of the input and of the output.

namespace qxn::core {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

inline uint64_t load64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline uint32_t load32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

[[noreturn]] void corrupt(const char* what) { throw IndexError(std::string("GZIP data corrupt: ") + what); }
[[noreturn]] void truncated() { throw IndexError("GZIP data truncated"); }
[[noreturn]] void notGzip() { throw FormatError("Invalid GZIP format"); }

// ---- CRC-32, eight bytes per step ----

struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};

const CrcTables& crcTables() {
  static const CrcTables tables;
  return tables;
}

// ---- decoding tables ----
// An entry: bits 0..7 the bits to consume at this level; bits 8..11 the extra bits of a length or distance (for a
// subtable pointer: the subtable's index bits); flags in bits 12..15; bits 16..31 the literal, the base length or
// distance, or the subtable's start.
constexpr uint32_t kInvalid = 1u << 12;
constexpr uint32_t kEnd = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kLiteral = 1u << 15;

constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 8;
constexpr unsigned kPreBits = 7;
// Main table plus room for every subtable a valid code can need (checked while building).
constexpr size_t kLitTableSize = (1u << kLitBits) + 1024;
constexpr size_t kDistTableSize = (1u << kDistBits) + 512;
constexpr size_t kPreTableSize = 1u << kPreBits;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kPrecodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t litEntry(unsigned sym) {
  if (sym < 256) return kLiteral | (sym << 16);
  if (sym == 256) return kEnd;
  if (sym < 286) return (uint32_t{kLengthBase[sym - 257]} << 16) | (uint32_t{kLengthExtra[sym - 257]} << 8);
  return kInvalid;  // 286 and 287 have codes but no meaning
}

constexpr uint32_t distEntry(unsigned sym) {
  if (sym < 30) return (uint32_t{kDistBase[sym]} << 16) | (uint32_t{kDistExtra[sym]} << 8);
  return kInvalid;  // 30 and 31 likewise
}

struct SymbolEntries {
  std::array<uint32_t, 288> lit{};
  std::array<uint32_t, 32> dist{};
  std::array<uint32_t, 19> pre{};
  constexpr SymbolEntries() {
    for (unsigned s = 0; s < 288; ++s) lit[s] = litEntry(s);
    for (unsigned s = 0; s < 32; ++s) dist[s] = distEntry(s);
    for (unsigned s = 0; s < 19; ++s) pre[s] = s << 16;
  }
};
constexpr SymbolEntries kEntries;

inline uint32_t reverseBits(uint32_t code, unsigned len) {
  uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds the decoding table of a canonical Huffman code from its code lengths (0..15). Over-subscribed codes are
// rejected; an incomplete code only in the one form RFC 1951 allows (a single code of one bit); a code with no
// lengths at all gives a table whose every entry is invalid.
void buildTable(const uint8_t* lens, unsigned nsyms, unsigned tableBits, uint32_t* table, size_t capacity,
                const uint32_t* entries) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < nsyms; ++s) count[lens[s]]++;
  count[0] = 0;
  int left = 1;
  unsigned maxLen = 0;
  for (unsigned len = 1; len < 16; ++len) {
    left <<= 1;
    left -= static_cast<int>(count[len]);
    if (left < 0) corrupt("over-subscribed code");
    if (count[len]) maxLen = len;
  }
  const size_t mainSize = size_t{1} << tableBits;
  if (maxLen == 0) {
    std::fill(table, table + mainSize, kInvalid);
    return;
  }
  if (left > 0) {
    if (maxLen != 1) corrupt("incomplete code");
    std::fill(table, table + mainSize, kInvalid);
  }

  unsigned offs[16];
  offs[1] = 0;
  for (unsigned len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count[len];
  uint16_t sorted[288];
  unsigned total = 0;
  for (unsigned s = 0; s < nsyms; ++s)
    if (lens[s]) {
      sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);
      ++total;
    }

  size_t nextSub = mainSize;
  uint32_t subPrefix = ~0u;
  size_t subStart = 0;
  unsigned subBits = 0;
  uint32_t code = 0;
  unsigned prevLen = lens[sorted[0]];
  for (unsigned i = 0; i < total; ++i) {
    unsigned sym = sorted[i];
    unsigned len = lens[sym];
    if (i > 0) {
      ++code;
      code <<= (len - prevLen);
    }
    prevLen = len;
    uint32_t rev = reverseBits(code, len);
    uint32_t entry = entries[sym];
    if (len <= tableBits) {
      for (size_t j = rev; j < mainSize; j += size_t{1} << len) table[j] = entry | len;
    } else {
      uint32_t prefix = rev & (mainSize - 1);
      if (prefix != subPrefix) {
        // the smallest subtable that the remaining codes fill, starting at this length
        unsigned curr = len - tableBits;
        int room = 1 << curr;
        while (curr + tableBits < maxLen) {
          room -= static_cast<int>(count[curr + tableBits]);
          if (room <= 0) break;
          ++curr;
          room <<= 1;
        }
        subPrefix = prefix;
        subStart = nextSub;
        subBits = curr;
        nextSub += size_t{1} << curr;
        if (nextSub > capacity || subStart > 0xFFFF) corrupt("code table too large");
        table[prefix] = kSubtable | (static_cast<uint32_t>(subStart) << 16) | (curr << 8) | tableBits;
      }
      unsigned subLen = len - tableBits;
      for (size_t j = rev >> tableBits; j < (size_t{1} << subBits); j += size_t{1} << subLen)
        table[subStart + j] = entry | subLen;
    }
    count[len]--;
  }
}

struct FixedTables {
  uint32_t lit[kLitTableSize];
  uint32_t dist[kDistTableSize];
  FixedTables() {
    uint8_t lens[320];
    for (int i = 0; i < 144; ++i) lens[i] = 8;
    for (int i = 144; i < 256; ++i) lens[i] = 9;
    for (int i = 256; i < 280; ++i) lens[i] = 7;
    for (int i = 280; i < 288; ++i) lens[i] = 8;
    buildTable(lens, 288, kLitBits, lit, kLitTableSize, kEntries.lit.data());
    for (int i = 0; i < 32; ++i) lens[i] = 5;
    buildTable(lens, 32, kDistBits, dist, kDistTableSize, kEntries.dist.data());
  }
};

const FixedTables& fixedTables() {
  static const FixedTables tables;
  return tables;
}

inline uint64_t lowBits(unsigned n) { return (uint64_t{1} << n) - 1; }

// Room the fast loop needs ahead in the output: three literals and one match with its 8-byte overshoot.
constexpr size_t kFastOutMargin = 3 + 258 + 16;
// Input the fast loop needs ahead: two word refills.
constexpr size_t kFastInMargin = 16;
// Past the end of the input the bit buffer is fed zero bytes; consuming more of them than it can hold means the
// data were truncated.
constexpr size_t kMaxOverrun = 8;

class Decoder {
 public:
  Decoder(std::span<const uint8_t> input, size_t maxOutput) : in_(input.data()), end_(input.data() + input.size()),
                                                              begin_(input.data()), maxOutput_(maxOutput) {}

  std::vector<uint8_t> run();

 private:
  // Bit buffer access for headers (not the hot loop).
  void refillSlow() {
    bits_ &= lowBits(count_);
    while (count_ < 56) {
      if (in_ < end_) {
        bits_ |= uint64_t{*in_++} << count_;
      } else if (++overrun_ > kMaxOverrun) {
        truncated();
      }
      count_ += 8;
    }
  }
  uint32_t take(unsigned n) {
    if (count_ < n) refillSlow();
    uint32_t v = static_cast<uint32_t>(bits_ & lowBits(n));
    bits_ >>= n;
    count_ -= n;
    return v;
  }
  // Drops the bits of a partial byte and hands the whole bytes still in the buffer back to the input.
  void alignToByte() {
    unsigned drop = count_ & 7;
    bits_ >>= drop;
    count_ -= drop;
    size_t whole = count_ / 8;
    size_t phantom = std::min(whole, overrun_);
    overrun_ -= phantom;
    in_ -= whole - phantom;
    if (overrun_ > 0) truncated();
    bits_ = 0;
    count_ = 0;
  }
  size_t inputLeft() const { return static_cast<size_t>(end_ - in_); }
  uint8_t byteAt() {
    if (in_ >= end_) truncated();
    return *in_++;
  }

  void header();
  void trailer(size_t memberStart);
  void storedBlock();
  void dynamicTables();
  void codedBlock(const uint32_t* lit, const uint32_t* dist);
  // Makes room for n more output bytes after position pos; returns the (possibly moved) buffer start.
  uint8_t* grow(size_t pos, size_t n);

  const uint8_t* in_;
  const uint8_t* end_;
  const uint8_t* begin_;
  size_t maxOutput_;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  size_t overrun_ = 0;

  std::vector<uint8_t> out_;
  size_t pos_ = 0;
  size_t memberStart_ = 0;  // members are independent: no distance reaches back past the start of its own

  uint32_t lit_[kLitTableSize];
  uint32_t dist_[kDistTableSize];
};

uint8_t* Decoder::grow(size_t pos, size_t n) {
  if (n > maxOutput_ || pos > maxOutput_ - n) corrupt("output larger than allowed");
  size_t need = pos + n;
  if (need > out_.size()) {
    size_t cap = std::max(need, out_.size() < maxOutput_ / 2 ? out_.size() * 2 : maxOutput_);
    cap = std::min(std::max(cap, size_t{4096}), maxOutput_);
    out_.resize(cap);
  }
  return out_.data();
}

void Decoder::header() {
  const uint8_t* start = in_;
  if (inputLeft() < 2) {
    if (inputLeft() == 1 && *in_ != 0x1F) notGzip();
    truncated();
  }
  if (in_[0] != 0x1F || in_[1] != 0x8B) notGzip();
  in_ += 2;
  if (byteAt() != 8) notGzip();
  uint8_t flags = byteAt();
  if (inputLeft() < 6) truncated();
  in_ += 6;  // modification time, extra flags, operating system
  if (flags & 4) {
    if (inputLeft() < 2) truncated();
    size_t xlen = in_[0] | (size_t{in_[1]} << 8);
    in_ += 2;
    if (inputLeft() < xlen) truncated();
    in_ += xlen;
  }
  for (uint8_t zeroEnded : {uint8_t{8}, uint8_t{16}}) {  // file name, then comment
    if (flags & zeroEnded) {
      const uint8_t* z = static_cast<const uint8_t*>(std::memchr(in_, 0, inputLeft()));
      if (!z) truncated();
      in_ = z + 1;
    }
  }
  if (flags & 2) {
    if (inputLeft() < 2) truncated();
    uint32_t want = in_[0] | (uint32_t{in_[1]} << 8);
    uint32_t have = GzipInflater::crc32(0, start, static_cast<size_t>(in_ - start)) & 0xFFFF;
    if (want != have) corrupt("header CRC mismatch");
    in_ += 2;
  }
}

void Decoder::trailer(size_t memberStart) {
  alignToByte();
  if (inputLeft() < 8) truncated();
  uint32_t crc = load32le(in_);
  uint32_t isize = load32le(in_ + 4);
  in_ += 8;
  size_t produced = pos_ - memberStart;
  if (isize != static_cast<uint32_t>(produced)) corrupt("length mismatch");
  if (crc != GzipInflater::crc32(0, out_.data() + memberStart, produced)) corrupt("CRC-32 mismatch");
}

void Decoder::storedBlock() {
  alignToByte();
  if (inputLeft() < 4) truncated();
  uint32_t len = in_[0] | (uint32_t{in_[1]} << 8);
  uint32_t nlen = in_[2] | (uint32_t{in_[3]} << 8);
  in_ += 4;
  if ((len ^ 0xFFFF) != nlen) corrupt("stored block length");
  if (inputLeft() < len) truncated();
  uint8_t* base = grow(pos_, len);
  if (len) std::memcpy(base + pos_, in_, len);
  pos_ += len;
  in_ += len;
}

void Decoder::dynamicTables() {
  unsigned nlit = take(5) + 257;
  unsigned ndist = take(5) + 1;
  unsigned npre = take(4) + 4;
  uint8_t preLens[19] = {};
  for (unsigned i = 0; i < npre; ++i) preLens[kPrecodeOrder[i]] = static_cast<uint8_t>(take(3));
  uint32_t pre[kPreTableSize];
  buildTable(preLens, 19, kPreBits, pre, kPreTableSize, kEntries.pre.data());

  // The two length sequences are one run: a repeat may carry on from the literal lengths into the distance ones.
  uint8_t lens[288 + 32];
  unsigned total = nlit + ndist;
  unsigned i = 0;
  while (i < total) {
    if (count_ < 14) refillSlow();
    uint32_t e = pre[bits_ & lowBits(kPreBits)];
    if (e & kInvalid) corrupt("invalid code length code");
    bits_ >>= (e & 0xFF);
    count_ -= (e & 0xFF);
    unsigned sym = e >> 16;
    if (sym < 16) {
      lens[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned rep;
    if (sym == 16) {
      if (i == 0) corrupt("repeat with no length before it");
      value = lens[i - 1];
      rep = 3 + take(2);
    } else if (sym == 17) {
      rep = 3 + take(3);
    } else {
      rep = 11 + take(7);
    }
    if (rep > total - i) corrupt("code length repeat past the end");
    std::memset(lens + i, value, rep);
    i += rep;
  }
  if (lens[256] == 0) corrupt("no end-of-block code");
  buildTable(lens, nlit, kLitBits, lit_, kLitTableSize, kEntries.lit.data());
  buildTable(lens + nlit, ndist, kDistBits, dist_, kDistTableSize, kEntries.dist.data());
}

// One Huffman-coded block, up to and including its end-of-block symbol.
void Decoder::codedBlock(const uint32_t* lit, const uint32_t* dist) {
  uint64_t bb = bits_;
  unsigned bl = count_;
  const uint8_t* in = in_;
  const uint8_t* const inEnd = end_;
  uint8_t* base = out_.data();
  uint8_t* out = base + pos_;
  uint8_t* outEnd = base + out_.size();

#define QXN_DECODE(table, tbits, e)                                   \
  do {                                                                \
    e = table[bb & lowBits(tbits)];                                   \
    if (e & kSubtable) {                                              \
      bb >>= (tbits);                                                 \
      bl -= (tbits);                                                  \
      e = table[(e >> 16) + (bb & lowBits((e >> 8) & 15))];           \
    }                                                                 \
    bb >>= (e & 0xFF);                                                \
    bl -= (e & 0xFF);                                                 \
  } while (0)
#define QXN_REFILL_FAST()                  \
  do {                                     \
    bb |= load64le(in) << bl;              \
    in += (63 - bl) >> 3;                  \
    bl |= 56;                              \
  } while (0)

  for (;;) {
    uint32_t e;
    if (static_cast<size_t>(inEnd - in) >= kFastInMargin && static_cast<size_t>(outEnd - out) >= kFastOutMargin) {
      QXN_REFILL_FAST();
      QXN_DECODE(lit, kLitBits, e);
      if (e & kLiteral) {
        *out++ = static_cast<uint8_t>(e >> 16);
        QXN_DECODE(lit, kLitBits, e);
        if (e & kLiteral) {
          *out++ = static_cast<uint8_t>(e >> 16);
          QXN_DECODE(lit, kLitBits, e);
          if (e & kLiteral) {
            *out++ = static_cast<uint8_t>(e >> 16);
            continue;
          }
        }
      }
      if (e & (kEnd | kInvalid)) {
        if (e & kInvalid) corrupt("invalid literal/length code");
        break;
      }
      QXN_REFILL_FAST();
      uint32_t len = (e >> 16) + static_cast<uint32_t>(bb & lowBits((e >> 8) & 15));
      bb >>= (e >> 8) & 15;
      bl -= (e >> 8) & 15;
      QXN_DECODE(dist, kDistBits, e);
      if (e & kInvalid) corrupt("invalid distance code");
      uint32_t d = (e >> 16) + static_cast<uint32_t>(bb & lowBits((e >> 8) & 15));
      bb >>= (e >> 8) & 15;
      bl -= (e >> 8) & 15;
      if (d > static_cast<size_t>(out - base) - memberStart_) corrupt("distance before the start of the member");
      uint8_t* dst = out;
      const uint8_t* src = out - d;
      out += len;
      if (d >= 8) {
        do {
          std::memcpy(dst, src, 8);
          dst += 8;
          src += 8;
        } while (dst < out);
      } else if (d == 1) {
        std::memset(dst, *src, len);
      } else {
        // short period: the first multiple of the period that reaches a word byte by byte, then words copied
        // from that far back (never overlapping)
        size_t stride = d * ((8 + d - 1) / d);
        uint8_t* stop = dst + stride;
        while (dst < stop) *dst++ = *src++;
        src = dst - stride;
        while (dst < out) {
          std::memcpy(dst, src, 8);
          dst += 8;
          src += 8;
        }
      }
      continue;
    }

    // Slow path: one symbol with every bound checked.
    bits_ = bb;
    count_ = bl;
    in_ = in;
    refillSlow();
    bb = bits_;
    bl = count_;
    in = in_;
    QXN_DECODE(lit, kLitBits, e);
    if (e & kLiteral) {
      if (out == outEnd) {
        size_t pos = static_cast<size_t>(out - base);
        base = grow(pos, 1);
        out = base + pos;
        outEnd = base + out_.size();
      }
      *out++ = static_cast<uint8_t>(e >> 16);
      continue;
    }
    if (e & (kEnd | kInvalid)) {
      if (e & kInvalid) corrupt("invalid literal/length code");
      break;
    }
    uint32_t len = (e >> 16) + static_cast<uint32_t>(bb & lowBits((e >> 8) & 15));
    bb >>= (e >> 8) & 15;
    bl -= (e >> 8) & 15;
    QXN_DECODE(dist, kDistBits, e);
    if (e & kInvalid) corrupt("invalid distance code");
    uint32_t d = (e >> 16) + static_cast<uint32_t>(bb & lowBits((e >> 8) & 15));
    bb >>= (e >> 8) & 15;
    bl -= (e >> 8) & 15;
    size_t pos = static_cast<size_t>(out - base);
    if (d > pos - memberStart_) corrupt("distance before the start of the member");
    if (static_cast<size_t>(outEnd - out) < len) {
      base = grow(pos, len);
      out = base + pos;
      outEnd = base + out_.size();
    }
    const uint8_t* src = out - d;
    for (uint32_t k = 0; k < len; ++k) out[k] = src[k];
    out += len;
  }
#undef QXN_DECODE
#undef QXN_REFILL_FAST

  bits_ = bb & lowBits(bl);
  count_ = bl;
  in_ = in;
  pos_ = static_cast<size_t>(out - base);
}

std::vector<uint8_t> Decoder::run() {
  // The last member's trailer gives the usual whole size; trusted only as far as DEFLATE can expand (at most 1032
  // output bytes per input byte) and the cap allows, and in any case only as a first allocation.
  size_t size = static_cast<size_t>(end_ - begin_);
  if (size >= 18) {
    size_t hint = load32le(end_ - 4);
    size_t plausible = std::min(maxOutput_, size > SIZE_MAX / 1032 ? SIZE_MAX : size * 1032);
    if (hint > plausible) {
      if (hint > maxOutput_) corrupt("output larger than allowed");
      corrupt("stored size larger than the data can hold");
    }
    out_.resize(hint);
  }

  do {
    header();
    size_t memberStart = pos_;
    memberStart_ = pos_;
    bool final;
    do {
      final = take(1);
      switch (take(2)) {
        case 0:
          storedBlock();
          break;
        case 1: {
          const FixedTables& f = fixedTables();
          codedBlock(f.lit, f.dist);
          break;
        }
        case 2:
          dynamicTables();
          codedBlock(lit_, dist_);
          break;
        default:
          corrupt("reserved block type");
      }
    } while (!final);
    trailer(memberStart);
  } while (in_ < end_);
  out_.resize(pos_);
  return std::move(out_);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Carry-less multiplication folding (four 128-bit lanes, then one, then a Barrett reduction) for CPUs with
// PCLMULQDQ. Takes and returns the raw register (not inverted); n is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcFold(uint32_t crc, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  while (n >= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  while (n >= 16) {
    x1 = fold(x1, k3k4, load(p));
    p += 16;
    n -= 16;
  }
  // 128 -> 64 bits
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
  // 64 -> 32 bits
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00));
  // Barrett reduction
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool haveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}
#endif

}  // namespace

uint32_t GzipInflater::crc32(uint32_t crc, const uint8_t* p, size_t n) {
  const auto& t = crcTables().t;
  crc = ~crc;
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 64 && haveClmul()) {
    size_t bulk = n & ~size_t{15};
    crc = crcFold(crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  while (n >= 8) {
    uint32_t one = load32le(p) ^ crc;
    uint32_t two = load32le(p + 4);
    crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
          t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::vector<uint8_t> GzipInflater::gunzip(std::span<const uint8_t> bytes, size_t maxOutput) {
  auto decoder = std::make_unique<Decoder>(bytes, maxOutput);
  return decoder->run();
}

}  // namespace qxn::core
