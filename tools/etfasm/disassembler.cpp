// The disassembler reads a file the way the VM's loader does, and writes the text the assembler turns back into the
// same bytes: header directives that differ from the defaults, the strings, the functions with labels at every jump
// target, then the export table and the library list in file order.
#include <cstdio>
#include <set>
#include <sstream>

#include "tools/etfasm/assembler.h"
#include "tools/etfasm/opcode_table.h"
#include "tools/etfasm/text.h"

namespace qxn::etfasm {
namespace {

// Every refusal in this file ends here, as the std::runtime_error that the header promises for
// disassemble.
[[noreturn]] void invalid(const std::string& why) { throw std::runtime_error("not a valid script file: " + why); }

// A cursor over the input. The wider reads are all built from u8(), whose bounds check makes a
// truncated file throw instead of reading past the end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  size_t pos() const { return pos_; }
  // pos_ never passes the size, as u8() checks before it steps, so this subtraction cannot wrap.
  size_t left() const { return b_.size() - pos_; }
  uint32_t u8() {
    if (pos_ >= b_.size()) invalid("ends early at " + std::to_string(pos_));
    return b_[pos_++];
  }
  uint32_t u16() { return u8() << 8 | u8(); }
  uint32_t u32() { return u16() << 16 | u16(); }
  // The cast through int16_t extends the sign: 0xFFFF reads as -1.
  int32_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  // The count is in characters of two bytes each. A set high bit in the first byte makes it a
  // 15-bit count over two bytes: 0x81 0x00 is 256 characters, so 512 bytes follow.
  std::u16string str() {
    uint32_t n = u8();
    if (n & 0x80) {
      n = (n & 0x7F) << 8 | u8();
      // the assembler writes the short form below 0x80, so it could not give these bytes back
      if (n < 0x80) invalid("a string of " + std::to_string(n) + " characters with a two-byte count");
    }
    // Tested before the loop, so an impossible count is refused without building part of the
    // string.
    if (2 * size_t{n} > left()) invalid("a string runs past the end");
    std::u16string s;
    for (uint32_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(u16()));
    return s;
  }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

// The bytes str() consumed for this string, count included: 127 characters take 255, 128 take 258.
// It is exact only because str() refuses a two-byte count below 0x80; the section size checks
// depend on that.
size_t encodedSize(const std::u16string& s) { return 2 * s.size() + (s.size() < 0x80 ? 1 : 2); }

struct Function {
  uint32_t args = 0;
  std::vector<uint8_t> descriptors;
  int32_t locals = 0;
  // A view into the caller's bytes, not a copy, so it must not outlive them.
  std::span<const uint8_t> code;
  // Stays empty until the export table has been read, as names come from there first.
  std::string name;
};

// One decoded instruction: its opcode description (null: a raw byte), where it starts and how long it is.
struct Decoded {
  const OpInfo* op;
  size_t at;
  size_t size;
};

// Reads width bytes, highest first, with no bounds check: the caller must know they are there,
// which the length tests in decode() ensure.
uint32_t be(std::span<const uint8_t> code, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | code[at + i];
  return v;
}

// Sweeps the code from start to end. The results cover each byte exactly once, in order, since
// whatever does not decode becomes a one-byte raw entry and the sweep goes on at the next byte.
std::vector<Decoded> decode(std::span<const uint8_t> code) {
  std::vector<Decoded> out;
  size_t at = 0;
  while (at < code.size()) {
    const OpInfo* op = opByCode(code[at]);
    // Staying 0 means no complete instruction starts here.
    size_t size = 0;
    if (op && op->code == script::TSWITCH) {
      // The fixed part is 11 bytes: opcode, default (2), low (4) and high (4). With low 1 and high
      // 3 there are 3 targets, so 11 + 2 * 3 = 17 bytes.
      if (at + 11 <= code.size()) {
        int64_t low = static_cast<int32_t>(be(code, at + 3, 4)), high = static_cast<int32_t>(be(code, at + 7, 4));
        // 64 bits, since high - low + 1 can exceed 32 bits. A high of low - 1 gives 0 and is
        // accepted as a switch without targets.
        int64_t count = high - low + 1;
        if (count >= 0 && at + 11 + 2 * static_cast<size_t>(count) <= code.size()) size = 11 + 2 * count;
      }
    } else if (op && op->code == script::LSWITCH) {
      if (at + 6 <= code.size()) {
        // The fixed part is 6 bytes: opcode, default (2), pair count (2) and key size (1). Three
        // pairs with 2-byte keys make 6 + 4 * 3 = 18 bytes.
        size_t pairs = be(code, at + 3, 2), keySize = code[at + 5];
        if ((keySize == 1 || keySize == 2 || keySize == 4) &&
            at + 6 + (keySize + 2) * pairs <= code.size()) {
          size = 6 + (keySize + 2) * pairs;
        }
      }
    } else if (op && at + fixedLength(*op) <= code.size()) {
      size = fixedLength(*op);
    }
    if (size == 0) {
      out.push_back({nullptr, at, 1});
      ++at;
    } else {
      out.push_back({op, at, size});
      at += size;
    }
  }
  return out;
}

// Writes functions as text. It keeps references, so the functions and native names must outlive
// it, and every function needs its name beforehand because calls can refer to later ones.
class Writer {
 public:
  Writer(const std::vector<Function>& functions, const NativeNames& natives)
      : functions_(functions), natives_(natives) {}

  void function(std::ostringstream& out, const Function& f) {
    std::vector<Decoded> insns = decode(f.code);
    std::set<size_t> starts;
    for (const Decoded& d : insns) starts.insert(d.at);
    // The end of the code counts as a start too, so a jump just past the last instruction gets a
    // label, printed after the loop below.
    starts.insert(f.code.size());
    labels_.clear();
    // first pass: every jump and switch target that is an instruction start gets a label
    for (const Decoded& d : insns) {
      if (!d.op) continue;
      for (size_t target : targets(f.code, d)) {
        // A target inside an instruction or outside the code has no line to carry a label; jump()
        // and switchTarget() then print its number.
        if (starts.count(target)) labels_.insert(target);
      }
    }
    out << ".func " << f.name;
    if (f.args) out << " args=" << f.args;
    if (f.locals) out << " locals=" << f.locals;
    bool anyDesc = false;
    for (uint8_t b : f.descriptors) anyDesc |= b != 0;
    // All-zero descriptors are left out because args=A alone writes zeros. One nonzero byte makes
    // all of them appear, so desc always has args bytes.
    if (anyDesc) {
      out << " desc=";
      for (uint8_t b : f.descriptors) out << hex2(b);
    }
    out << "\n";
    for (const Decoded& d : insns) {
      if (labels_.count(d.at)) out << label(d.at) << ":\n";
      out << "  " << instruction(f.code, d) << "\n";
    }
    if (labels_.count(f.code.size())) out << label(f.code.size()) << ":\n";
    out << ".end\n";
  }

 private:
  static std::string hex2(uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
  }
  static std::string label(size_t at) { return "L" + std::to_string(at); }

  // The targets of a jump (from the function's start) and of a switch (from the switch's end; 0xFFFF is none).
  static std::vector<size_t> targets(std::span<const uint8_t> code, const Decoded& d) {
    std::vector<size_t> out;
    size_t end = d.at + d.size;
    if (d.op->code == script::TSWITCH) {
      // The first step of 10 goes from the default at +1 over low and high to the first table
      // entry at +11; later steps are one entry each.
      for (size_t p = d.at + 1; p < end; p += (p == d.at + 1 ? 10 : 2)) {
        uint32_t t = be(code, p, 2);
        if (t != 0xFFFF) out.push_back(end + t);
      }
    } else if (d.op->code == script::LSWITCH) {
      uint32_t t = be(code, d.at + 1, 2);
      if (t != 0xFFFF) out.push_back(end + t);
      size_t keySize = code[d.at + 5];
      for (size_t p = d.at + 6; p < end; p += keySize + 2) {
        t = be(code, p + keySize, 2);
        if (t != 0xFFFF) out.push_back(end + t);
      }
    } else if (d.op->operands == "L") {
      out.push_back(be(code, d.at + 1, 2));
    }
    return out;
  }

  std::string jump(size_t target) const {
    return labels_.count(target) ? label(target) : std::to_string(target);
  }
  // The label is looked up at end + t, but the fallback prints t itself, the stored offset. For a
  // switch ending at 27, t = 5 gives L32, or 5 when no instruction starts at 32.
  std::string switchTarget(uint32_t t, size_t end) const {
    if (t == 0xFFFF) return "*";
    return labels_.count(end + t) ? label(end + t) : std::to_string(t);
  }

  std::string instruction(std::span<const uint8_t> code, const Decoded& d) const {
    if (!d.op) return ".byte " + std::to_string(code[d.at]);
    std::string s(d.op->name);
    size_t end = d.at + d.size;
    if (d.op->code == script::TSWITCH) {
      int32_t low = static_cast<int32_t>(be(code, d.at + 3, 4)), high = static_cast<int32_t>(be(code, d.at + 7, 4));
      s += " " + switchTarget(be(code, d.at + 1, 2), end) + " " + std::to_string(low) + " " + std::to_string(high);
      for (size_t p = d.at + 11; p < end; p += 2) s += " " + switchTarget(be(code, p, 2), end);
      return s;
    }
    if (d.op->code == script::LSWITCH) {
      size_t keySize = code[d.at + 5];
      s += " " + std::to_string(keySize) + " " + switchTarget(be(code, d.at + 1, 2), end);
      for (size_t p = d.at + 6; p < end; p += keySize + 2) {
        uint32_t key = be(code, p, static_cast<int>(keySize));
        // Keys are shown signed at their own width: the one-byte key 0xFF becomes -1.
        int64_t shown = keySize == 1 ? static_cast<int8_t>(key) : keySize == 2 ? static_cast<int16_t>(key)
                                                                              : static_cast<int32_t>(key);
        s += " " + std::to_string(shown) + ":" + switchTarget(be(code, p + keySize, 2), end);
      }
      return s;
    }
    // Operands follow the opcode without gaps; each kind letter gives the width to read and to
    // step over.
    size_t p = d.at + 1;
    for (char kind : d.op->operands) {
      int width = operandWidth(kind);
      uint32_t v = be(code, p, width);
      p += width;
      s += " ";
      switch (kind) {
        case 'b': s += std::to_string(static_cast<int8_t>(v)); break;
        case 'B': s += std::to_string(v); break;
        case 's': {
          // Only these two opcodes carry a native id in an 's' operand; elsewhere the same number
          // must stay a number.
          auto name = (d.op->code == script::SYSCALL || d.op->code == script::SYSCALLVS) ? natives_.name(v)
                                                                                       : std::nullopt;
          s += name ? *name : std::to_string(static_cast<int16_t>(v));
          break;
        }
        case 'i': s += std::to_string(static_cast<int32_t>(v)); break;
        case 'L': s += jump(v); break;
        case 'F': {
          // The low 12 bits are the function index and the bits above them the module: 0x2005
          // prints as 2:5. An index of module 0 beyond this file's functions keeps the number
          // form, such as 0:9.
          uint32_t module = v >> 12, index = v & 0xFFF;
          if (module == 0 && index < functions_.size()) s += functions_[index].name;
          else s += std::to_string(module) + ":" + std::to_string(index);
          break;
        }
      }
    }
    return s;
  }

  const std::vector<Function>& functions_;
  const NativeNames& natives_;
  // Label offsets of the function being written. function() must fill it before any instruction is
  // printed, since jump() and switchTarget() consult it.
  std::set<size_t> labels_;
};

}  // namespace

// Parses everything before writing anything: names come from the export table, which follows the
// code, and a refused file yields an exception and no partial text.
std::string disassemble(std::span<const uint8_t> bytes, const NativeNames& natives) {
  Reader r(bytes);
  uint32_t magic = r.u32();
  // The shift drops the lowest bit, so exactly two magics pass, and the version taken from the low
  // byte is 0 or 1.
  if ((magic >> 1) != 0x22A3A600) invalid("no script file magic");
  uint32_t version = magic & 0xFF;
  int32_t libraryFlag = r.s16(), moduleId = r.s16();
  int32_t reserved = r.s32();
  uint32_t globals = r.u16(), stack = r.u16();
  std::u16string header1 = r.str(), header2 = r.str();
  int32_t headerInt = r.s32();

  std::vector<std::u16string> strings;
  bool longStrings = false;
  uint32_t tag = r.u16();
  // The string table is optional. Without it, this tag must already be the code section's, which
  // is tested below.
  if (tag == 0x5354) {
    uint32_t count = r.u16();
    if (count == 0) invalid("string count 0");
    int64_t size = r.u16();
    // 0xFFFF is no size but a mark that the real one follows in 32 bits.
    if (size == 0xFFFF) {
      size = r.s32();
      longStrings = true;
    }
    while (size > 0) {
      if (strings.size() >= count) invalid("more strings than counted");
      strings.push_back(r.str());
      size -= static_cast<int64_t>(encodedSize(strings.back()));
    }
    // A last string that overruns the table leaves size negative, and a negative stored size skips
    // the loop; both are refused here.
    if (size != 0 || strings.size() != count) invalid("string table size");
    // the assembler writes the long form by itself for a table of 0xFFFF bytes and more
    int64_t total = 0;
    for (const auto& s : strings) total += static_cast<int64_t>(encodedSize(s));
    if (total >= 0xFFFF) longStrings = false;
    tag = r.u16();
  }
  if (tag != 0x4354) invalid("no code section");
  int32_t count = r.s16();
  if (count < 1) invalid("function count below 1");
  int64_t size = r.s32();
  std::vector<Function> functions(static_cast<size_t>(count));
  for (Function& f : functions) {
    f.args = r.u8();
    for (uint32_t i = 0; i < f.args; ++i) f.descriptors.push_back(static_cast<uint8_t>(r.u8()));
    f.locals = r.s16();
    int64_t length = r.s32();
    if (length < 0 || static_cast<size_t>(length) > r.left()) invalid("code runs past the end");
    // The view is taken before the loop below moves the reader over the code.
    f.code = bytes.subspan(r.pos(), static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i) r.u8();
    // The 7 is the argument count (1), locals (2) and code length (4). With 2 arguments and 10
    // code bytes a function takes 19.
    size -= f.args + 7 + length;
  }
  if (size != 0) invalid("code section size");

  std::vector<std::pair<std::u16string, int32_t>> exports;
  std::vector<std::u16string> libs;
  if (version == 1) {
    if (r.u16() != 0x4342) invalid("no export table");
    int32_t n = r.s16();
    if (n < 0) invalid("negative export count");
    // The size is kept in 16 bits and wraps, so tables above 32767 bytes still balance: 40000
    // reads as -25536, and taking off 40000 wraps to 0. The entry count, not this size, drives the
    // loop.
    int16_t left = static_cast<int16_t>(r.s16());
    for (int32_t i = 0; i < n; ++i) {
      std::u16string name = r.str();
      int32_t index = r.s16();
      left = static_cast<int16_t>(left - static_cast<int16_t>(encodedSize(name)) - 2);
      exports.emplace_back(std::move(name), index);
    }
    if (left != 0) invalid("export table size");
    if (r.u16() != 0x4C42) invalid("no library list");
    n = r.s16();
    if (n < 0) invalid("negative library count");
    left = static_cast<int16_t>(r.s16());
    for (int32_t i = 0; i < n; ++i) {
      libs.push_back(r.str());
      left = static_cast<int16_t>(left - static_cast<int16_t>(encodedSize(libs.back())));
    }
    if (left != 0) invalid("library list size");
  }

  // Function names: an export's name where it is a usable one, else f<index>; all different.
  std::set<std::string> taken;
  for (const auto& [name, index] : exports) {
    // The first usable export names a function; later ones for it, and those with an index out of
    // range, still appear as .export lines.
    if (index < 0 || index >= count || !functions[index].name.empty()) continue;
    std::string n8(name.begin(), name.end());
    bool ascii = true;
    // Narrowing to n8 can turn another character into a plain letter (U+0141 into A), so n8 counts
    // only when the whole name is ASCII.
    for (char16_t c : name) ascii &= c < 0x80;
    if (ascii && text::isIdentifier(n8) && !taken.count(n8)) {
      functions[index].name = n8;
      taken.insert(n8);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!functions[i].name.empty()) continue;
    // Exports were named first and may hold this name: if function 0 is exported as f3, function 3
    // becomes f3_.
    std::string n = "f" + std::to_string(i);
    while (taken.count(n)) n += "_";
    functions[i].name = n;
    taken.insert(n);
  }

  std::ostringstream out;
  if (version != 1) out << ".version " << version << "\n";
  if (libraryFlag) out << ".library " << libraryFlag << "\n";
  if (moduleId) out << ".module " << moduleId << "\n";
  if (globals) out << ".globals " << globals << "\n";
  if (stack != 256) out << ".stack " << stack << "\n";
  if (reserved) out << ".reserved " << reserved << "\n";
  // One differing field brings out all three, as the directive takes them together.
  if (!header1.empty() || !header2.empty() || headerInt) {
    out << ".header " << text::quote(header1) << " " << text::quote(header2) << " " << headerInt << "\n";
  }
  if (longStrings) out << ".strtab long\n";
  for (const auto& s : strings) out << ".string " << text::quote(s) << "\n";
  Writer writer(functions, natives);
  for (const Function& f : functions) writer.function(out, f);
  for (const auto& [name, index] : exports) {
    // An index outside the file's functions has no name to show and is written as its number.
    std::string target = index >= 0 && index < count ? functions[index].name : std::to_string(index);
    out << ".export " << text::quote(name) << " " << target << "\n";
  }
  for (const auto& l : libs) out << ".lib " << text::quote(l) << "\n";
  return out.str();
}

}  // namespace qxn::etfasm
