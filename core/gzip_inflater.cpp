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

constexpr uint64_t lowBits(unsigned n) { return (uint64_t{1} << n) - 1; }

// x's low bits, as many as the low byte of n says (at most 63). With BMI2 one instruction that takes the count
// straight from a table entry; written out, since the compiler does not form it from the mask and its intrinsic
// cannot be inlined into code built for any x86-64.
template <bool kBmi>
inline uint64_t lowBitsOf(uint64_t x, uint32_t n) {
#if defined(__x86_64__)
  if constexpr (kBmi) {
    uint64_t r;
    asm("bzhi %2, %1, %0" : "=r"(r) : "rm"(x), "r"(uint64_t{n}));
    return r;
  }
#endif
  return x & lowBits(n & 63);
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
// An entry: bits 0..7 the bits a look-up consumes at its level, the extra bits of a length or distance included
// (for a subtable pointer: the main table's index bits); bits 8..11 the code's own length there, where the extra
// bits start (for a subtable pointer: the subtable's index bits); flags in bits 12..14 and 31; bits 16..30 the
// literal, the base length or distance, or the subtable's start. One shift then consumes a code and its extra bits.
constexpr uint32_t kInvalid = 1u << 12;
constexpr uint32_t kEnd = 1u << 13;
constexpr uint32_t kSubtable = 1u << 14;
constexpr uint32_t kLiteral = 1u << 31;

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

// Before a code length is added: the value and flags, with the extra bits in bits 0..7.
constexpr uint32_t litEntry(unsigned sym) {
  if (sym < 256) return kLiteral | (sym << 16);
  if (sym == 256) return kEnd;
  if (sym < 286) return (uint32_t{kLengthBase[sym - 257]} << 16) | kLengthExtra[sym - 257];
  return kInvalid;  // 286 and 287 have codes but no meaning
}

constexpr uint32_t distEntry(unsigned sym) {
  if (sym < 30) return (uint32_t{kDistBase[sym]} << 16) | kDistExtra[sym];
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
  sorted[0] = 0;
  unsigned total = 0;
  for (unsigned s = 0; s < nsyms; ++s)
    if (lens[s]) {
      sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);
      ++total;
    }

  // The canonical code, kept bit-reversed (the order the bits arrive in): counting up flips the trailing ones of
  // the code from its last bit down, and a longer code only appends zeros above.
  uint32_t rev = 0;
  auto advance = [&](unsigned len) {
    const uint32_t zeros = ~rev & static_cast<uint32_t>(lowBits(len));
    if (zeros == 0) corrupt("over-subscribed code");
    const uint32_t bit = 1u << (31 - __builtin_clz(zeros));
    rev = (rev & (bit - 1)) | bit;
  };
  auto withLength = [](uint32_t entry, unsigned len) { return (entry & kInvalid) ? entry : entry + len + (len << 8); };
  unsigned i = 0;
  if (left == 0 && lens[sorted[0]] <= tableBits) {
    // A complete code, shortest lengths first: the codes of one length fill the first 2^len entries, which are
    // then doubled for the next length, since a code of length len repeats every 2^len entries.
    unsigned len = lens[sorted[0]];
    size_t end = size_t{1} << len;
    for (;;) {
      for (; i < total && lens[sorted[i]] == len; ++i) {
        table[rev] = withLength(entries[sorted[i]], len);
        count[len]--;
        if (i + 1 < total) advance(len);
      }
      if (len == tableBits || i == total) break;
      std::memcpy(table + end, table, end * sizeof(uint32_t));
      end <<= 1;
      ++len;
    }
    for (; end < mainSize; end <<= 1) std::memcpy(table + end, table, end * sizeof(uint32_t));
  }

  // Codes longer than the main table (through subtables), and the one incomplete code allowed.
  size_t nextSub = mainSize;
  uint32_t subPrefix = ~0u;
  size_t subStart = 0;
  unsigned subBits = 0;
  for (; i < total; ++i) {
    unsigned sym = sorted[i];
    unsigned len = lens[sym];
    uint32_t entry = entries[sym];
    if (len <= tableBits) {
      const uint32_t e = withLength(entry, len);
      for (size_t j = rev; j < mainSize; j += size_t{1} << len) table[j] = e;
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
      const uint32_t e = withLength(entry, subLen);
      for (size_t j = rev >> tableBits; j < (size_t{1} << subBits); j += size_t{1} << subLen)
        table[subStart + j] = e;
    }
    count[len]--;
    if (i + 1 < total) advance(len);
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


// Room the fast loop needs ahead in the output: three literals and one match with its copy's overshoot.
constexpr size_t kFastOutMargin = 3 + 258 + 40;
// Input the fast loop needs ahead: one iteration consumes at most 81 bits (three literals, a length and a distance)
// and its refills read a word ahead of that.
constexpr size_t kFastInMargin = 32;
// Past the end of the input the bit buffer is fed zero bytes; consuming more of them than it can hold means the
// data were truncated.
constexpr size_t kMaxOverrun = 8;
// Room coded blocks are given at a time (zero-filled), inside the memory held.
constexpr size_t kRoomStep = size_t{256} << 10;
// The first output reservation, in bytes per input byte; beyond it the output grows as it is produced.
constexpr size_t kFirstReservation = 4;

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
  // The decoding loop, compiled once for any x86-64 and once with BMI1 and BMI2 (shifts and masks by any
  // register, masks without a separate negation), chosen at run time.
  template <bool kBmi>
  inline __attribute__((always_inline)) void codedBlockBody(const uint32_t* lit, const uint32_t* dist);
#if defined(__x86_64__)
  __attribute__((target("bmi,bmi2"))) void codedBlockBmi2(const uint32_t* lit, const uint32_t* dist);
#endif
  // The output vector's size is the room coded blocks write into (zero-filled once); its capacity the memory held.
  // Stored blocks append their bytes without that fill when they are past the room.
  // Makes the capacity hold n more bytes after position pos, under the cap.
  void reserveFor(size_t pos, size_t n);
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
  uint32_t crc_ = 0;        // CRC-32 of the member's output up to crcDone_
  size_t crcDone_ = 0;

  uint32_t lit_[kLitTableSize];
  uint32_t dist_[kDistTableSize];
};

void Decoder::reserveFor(size_t pos, size_t n) {
  if (n > maxOutput_ || pos > maxOutput_ - n) corrupt("output larger than allowed");
  const size_t need = pos + n;
  const size_t have = out_.capacity();
  if (need > have) {
    size_t cap = std::max(need, have < maxOutput_ / 2 ? have * 2 : maxOutput_);
    out_.reserve(std::min(std::max(cap, size_t{4096}), maxOutput_));
  }
}

uint8_t* Decoder::grow(size_t pos, size_t n) {
  reserveFor(pos, n);
  if (pos + n > out_.size()) out_.resize(std::min(out_.capacity(), pos + n + kRoomStep));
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
  if (crc != crc_) corrupt("CRC-32 mismatch");
}

void Decoder::storedBlock() {
  alignToByte();
  if (inputLeft() < 4) truncated();
  uint32_t len = in_[0] | (uint32_t{in_[1]} << 8);
  uint32_t nlen = in_[2] | (uint32_t{in_[3]} << 8);
  in_ += 4;
  if ((len ^ 0xFFFF) != nlen) corrupt("stored block length");
  if (inputLeft() < len) truncated();
  if (pos_ + len <= out_.size()) {
    if (len) std::memcpy(out_.data() + pos_, in_, len);
  } else {
    reserveFor(pos_, len);
    out_.resize(pos_);
    out_.insert(out_.end(), in_, in_ + len);
  }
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

#if defined(__x86_64__)
bool haveBmi2() {
  static const bool have = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return have;
}

void Decoder::codedBlockBmi2(const uint32_t* lit, const uint32_t* dist) { codedBlockBody<true>(lit, dist); }
#endif

// One Huffman-coded block, up to and including its end-of-block symbol.
void Decoder::codedBlock(const uint32_t* lit, const uint32_t* dist) {
#if defined(__x86_64__)
  if (haveBmi2()) {
    codedBlockBmi2(lit, dist);
    return;
  }
#endif
  codedBlockBody<false>(lit, dist);
}

template <bool kBmi>
void Decoder::codedBlockBody(const uint32_t* lit, const uint32_t* dist) {
  uint64_t bb = bits_;
  unsigned bl = count_;
  const uint8_t* in = in_;
  const uint8_t* const inEnd = end_;
  uint8_t* base = out_.data();
  uint8_t* out = base + pos_;
  uint8_t* outEnd = base + out_.size();
  constexpr uint64_t kLitMask = lowBits(kLitBits), kDistMask = lowBits(kDistBits);

// Refill: whole bytes up to at least 56 bits, without a branch (the input margin allows the word read).
#define QXN_REFILL()                    \
  do {                                  \
    bb |= load64le(in) << (bl & 63);    \
    in += (~bl & 63) >> 3;              \
    bl |= 56;                           \
  } while (0)
// Consumes what entry e says (the code and, for a length or distance, its extra bits). Only the low six bits of
// bl count: subtracting the whole entry leaves them exact (they never borrow) and saves masking its low byte.
#define QXN_CONSUME(e) \
  do {                 \
    bb >>= ((e) & 63); \
    bl -= (e);         \
  } while (0)
// Follows a subtable pointer of the main table (its bits are consumed).
#define QXN_RESOLVE(table, tbits, e)                                \
  do {                                                              \
    if ((e) & kSubtable) {                                          \
      bb >>= (tbits);                                               \
      bl -= (tbits);                                                \
      e = table[((e) >> 16 & 0x7FFF) + (bb & lowBits(((e) >> 8) & 15))]; \
    }                                                               \
  } while (0)
// The base plus the extra bits that follow the code, from the bits as they were before the entry was consumed.
// (A length or distance entry has no flag set: bits 8..13 are the code's length and bits 16..31 the base.)
#define QXN_VALUE(e, saved) \
  (((e) >> 16) + static_cast<uint32_t>(lowBitsOf<kBmi>((saved), (e)) >> (((e) >> 8) & 63)))

  for (;;) {
    if (static_cast<size_t>(outEnd - out) < kFastOutMargin && out_.size() < out_.capacity()) {
      // The next stretch of the memory already held becomes room (zero-filled just before it is written, while
      // that stays in the cache); memory is added only when a symbol needs it.
      const size_t pos = static_cast<size_t>(out - base);
      out_.resize(std::min(out_.capacity(), std::max(out_.size(), pos) + kRoomStep));
      base = out_.data();
      out = base + pos;
      outEnd = base + out_.size();
    }
    if (static_cast<size_t>(inEnd - in) >= kFastInMargin && static_cast<size_t>(outEnd - out) >= kFastOutMargin) {
      const uint8_t* const memberBase = base + memberStart_;
      const uint8_t* const inLimit = inEnd - kFastInMargin;
      const uint8_t* const outLimit = outEnd - kFastOutMargin;
      // Fast loop: every bound is checked once per iteration, and the next literal/length entry is looked up
      // before the current match is copied. On entry to an iteration e holds a main-table entry looked up with
      // at least kLitBits valid bits (a subtable pointer is followed once its main-table bits are consumed).
      QXN_REFILL();
      uint32_t e = lit[bb & kLitMask];
      while (in <= inLimit && out <= outLimit) {
        QXN_REFILL();
        // Every entry says how many bits it takes (a subtable pointer: the main table's), so it is consumed before
        // its kind is looked at, and the next look-up never waits on that test.
        uint64_t saved = bb;
        QXN_CONSUME(e);
        if (e & kLiteral) {
          *out++ = static_cast<uint8_t>(e >> 16);
          e = lit[bb & kLitMask];
          saved = bb;
          QXN_CONSUME(e);
          if (e & kLiteral) {
            *out++ = static_cast<uint8_t>(e >> 16);
            e = lit[bb & kLitMask];
            saved = bb;
            QXN_CONSUME(e);
            if (e & kLiteral) {
              *out++ = static_cast<uint8_t>(e >> 16);
              e = lit[bb & kLitMask];
              continue;
            }
          }
          // A length after literals: bits for the rest of the match. Without literals the refill at the top has
          // left enough for the longest length and distance.
          QXN_REFILL();
        }
        if (e & (kSubtable | kEnd | kInvalid)) {
          if (e & kSubtable) {
            // a long code: its main-table bits are gone, the rest index the subtable
            e = lit[(e >> 16 & 0x7FFF) + (bb & lowBits((e >> 8) & 15))];
            saved = bb;
            QXN_CONSUME(e);
            if (e & kLiteral) {
              *out++ = static_cast<uint8_t>(e >> 16);
              e = lit[bb & kLitMask];
              continue;
            }
          }
          if (e & (kEnd | kInvalid)) {
            if (e & kInvalid) corrupt("invalid literal/length code");
            goto done;
          }
        }
        const uint32_t len = QXN_VALUE(e, saved);
        uint32_t de = dist[bb & kDistMask];
        if (de & (kSubtable | kInvalid)) {
          QXN_RESOLVE(dist, kDistBits, de);
          if (de & kInvalid) corrupt("invalid distance code");
        }
        saved = bb;
        QXN_CONSUME(de);
        const uint32_t d = QXN_VALUE(de, saved);
        // The next look-up before the copy. A refill leaves all 64 bits of the buffer valid input, whatever it
        // counts, and at most 48 have been consumed since the last one: the look-up's 11 bits are there.
        e = lit[bb & kLitMask];
        if (d > static_cast<size_t>(out - memberBase)) corrupt("distance before the start of the member");
        uint8_t* dst = out;
        const uint8_t* src = out - d;
        out += len;
        if (d >= 8) {
          // most matches are short: five words without a test, then the rest
          uint64_t w;
          std::memcpy(&w, src, 8); std::memcpy(dst, &w, 8);
          std::memcpy(&w, src + 8, 8); std::memcpy(dst + 8, &w, 8);
          std::memcpy(&w, src + 16, 8); std::memcpy(dst + 16, &w, 8);
          std::memcpy(&w, src + 24, 8); std::memcpy(dst + 24, &w, 8);
          std::memcpy(&w, src + 32, 8); std::memcpy(dst + 32, &w, 8);
          if (len > 40) {
            dst += 40;
            src += 40;
            do {
              std::memcpy(&w, src, 8);
              std::memcpy(dst, &w, 8);
              dst += 8;
              src += 8;
            } while (dst < out);
          }
        } else if (d == 1) {
          const uint64_t w = 0x0101010101010101ull * *src;
          do {
            std::memcpy(dst, &w, 8);
            dst += 8;
          } while (dst < out);
        } else {
          // short period: the first multiple of the period that reaches a word byte by byte, then words copied
          // from that far back (never overlapping)
          static constexpr uint8_t kStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};  // the least multiple of d from 8 on
          const size_t stride = kStride[d];
          uint8_t* stop = dst + stride;
          while (dst < stop) *dst++ = *src++;
          src = dst - stride;
          while (dst < out) {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
          }
        }
      }
    }

    // Slow path: one symbol with every bound checked, for the last bytes of the input and of the output's memory;
    // then the fast loop again if there is room.
    {
      bits_ = bb;
      count_ = bl & 63;
      in_ = in;
      refillSlow();
      bb = bits_;
      bl = count_;
      in = in_;
      uint32_t e = lit[bb & kLitMask];
      QXN_RESOLVE(lit, kLitBits, e);
      if (e & kLiteral) {
        QXN_CONSUME(e);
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
        QXN_CONSUME(e);
        goto done;
      }
      uint64_t saved = bb;
      QXN_CONSUME(e);
      const uint32_t len = QXN_VALUE(e, saved);
      uint32_t de = dist[bb & kDistMask];
      QXN_RESOLVE(dist, kDistBits, de);
      if (de & kInvalid) corrupt("invalid distance code");
      saved = bb;
      QXN_CONSUME(de);
      const uint32_t d = QXN_VALUE(de, saved);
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
  }
done:
#undef QXN_REFILL
#undef QXN_CONSUME
#undef QXN_RESOLVE
#undef QXN_VALUE

  bits_ = bb & lowBits(bl & 63);
  count_ = bl & 63;
  in_ = in;
  pos_ = static_cast<size_t>(out - base);
}

std::vector<uint8_t> Decoder::run() {
  // The header comes first: data that are not GZIP never reach an allocation.
  header();
  // The last member's trailer gives the usual whole size, but it is outside input: it is checked against what
  // DEFLATE can expand to (at most 1032 output bytes per input byte) and the cap, and the first reservation is
  // never more than a small multiple of the input. The output grows as it is produced.
  const size_t size = static_cast<size_t>(end_ - begin_);
  size_t first = std::min(maxOutput_, size > SIZE_MAX / kFirstReservation ? SIZE_MAX : size * kFirstReservation);
  if (size >= 18) {
    const size_t hint = load32le(end_ - 4);
    const size_t plausible = std::min(maxOutput_, size > SIZE_MAX / 1032 ? SIZE_MAX : size * 1032);
    if (hint > plausible) {
      if (hint > maxOutput_) corrupt("output larger than allowed");
      corrupt("stored size larger than the data can hold");
    }
    first = std::min(first, hint);
  }
  out_.reserve(first);

  for (;;) {
    size_t memberStart = pos_;
    memberStart_ = pos_;
    crc_ = 0;
    crcDone_ = pos_;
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
      // the CRC of each block's output while it is still in the cache
      crc_ = GzipInflater::crc32(crc_, out_.data() + crcDone_, pos_ - crcDone_);
      crcDone_ = pos_;
    } while (!final);
    trailer(memberStart);
    if (in_ >= end_) break;
    header();
  }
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

// The rest of the folding from one lane: the last whole 16-byte blocks, then the reduction to 32 bits.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcFinish(__m128i x1, const uint8_t* p, size_t n) {
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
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

// Carry-less multiplication folding (four 128-bit lanes, then one, then a Barrett reduction) for CPUs with
// PCLMULQDQ. Takes and returns the raw register (not inverted); n is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcFold(uint32_t crc, const uint8_t* p, size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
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
  return crcFinish(x1, p, n);
}

// The same folding, 256 bits per carry-less multiplication, for CPUs with VPCLMULQDQ: eight 128-bit lanes in four
// registers, folded 128 bytes at a time, then down to one lane. n is at least 128 and a multiple of 16.
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) inline __m256i fold2(__m256i x, __m256i k, __m256i next) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00), _mm256_clmulepi64_epi128(x, k, 0x11)),
                          next);
}
__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1"))) inline __m256i load2(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

__attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))
uint32_t crcFoldWide(uint32_t crc, const uint8_t* p, size_t n) {
  const __m256i k1024 = _mm256_set_epi64x(0x14a7fe880, 0x1e88ef372, 0x14a7fe880, 0x1e88ef372);
  const __m256i k256 = _mm256_set_epi64x(0x15a546366, 0x0f1da05aa, 0x15a546366, 0x0f1da05aa);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  __m256i y1 = _mm256_xor_si256(load2(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i y2 = load2(p + 32), y3 = load2(p + 64), y4 = load2(p + 96);
  p += 128;
  n -= 128;
  while (n >= 128) {
    y1 = fold2(y1, k1024, load2(p));
    y2 = fold2(y2, k1024, load2(p + 32));
    y3 = fold2(y3, k1024, load2(p + 64));
    y4 = fold2(y4, k1024, load2(p + 96));
    p += 128;
    n -= 128;
  }
  y1 = fold2(y1, k256, y2);
  y1 = fold2(y1, k256, y3);
  y1 = fold2(y1, k256, y4);
  const __m128i x1 = fold(_mm256_castsi256_si128(y1), k3k4, _mm256_extracti128_si256(y1, 1));
  return crcFinish(x1, p, n);
}

bool haveWideClmul() {
  static const bool have = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2") &&
                           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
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
    crc = bulk >= 128 && haveWideClmul() ? crcFoldWide(crc, p, bulk) : crcFold(crc, p, bulk);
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
