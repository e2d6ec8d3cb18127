/*
 * Turns assembler text into the bytes of a script image, in two passes. The first reads lines,
 * follows includes and collects strings, functions, exports and libraries, fixing the size and
 * offset of each instruction while its operands stay text. The second, finish(), resolves labels,
 * function names and native names and writes the sections in order, so a name may be used above
 * the line that defines it. One Assembler holds the state across all included files, which is why
 * a function opened in one file is still open in the next. Errors surface as AsmError carrying the
 * file and line, and a small gzip helper packs finished bytes.
 */
#include "tools/etfasm/assembler.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <sstream>

#include "tools/etfasm/opcode_table.h"
#include "tools/etfasm/text.h"

namespace qxn::etfasm {

AsmError::AsmError(std::string file, int line, const std::string& message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), file_(std::move(file)), line_(line) {}

// Several names may share one id, but one name with two different ids throws.
NativeNames NativeNames::from(const std::vector<std::pair<uint16_t, std::string>>& entries) {
  NativeNames names;
  for (const auto& [id, name] : entries) {
    if (!names.add(name, id)) throw std::invalid_argument("native name " + name + " given two ids");
  }
  return names;
}

// Ids are compared by their low 16 bits, so adding a name again with -1 after 65535 succeeds. A
// name already known under another id is left as it was and the answer is false.
bool NativeNames::add(const std::string& name, int32_t id) {
  auto it = byName_.find(name);
  if (it != byName_.end()) return static_cast<uint16_t>(it->second) == static_cast<uint16_t>(id);
  byName_[name] = id;
  // emplace keeps the first name given to an id, so a later alias resolves to the id without
  // changing the name that is shown for it.
  byId_.emplace(static_cast<uint16_t>(id), name);
  return true;
}

// Unlike add(), this moves a name to a new id. Both maps have to change together, or name() would
// answer with a name that id() no longer leads back to.
void NativeNames::set(const std::string& name, int32_t id) {
  auto it = byName_.find(name);
  if (it != byName_.end() && static_cast<uint16_t>(it->second) == static_cast<uint16_t>(id)) return;
  if (it != byName_.end()) {
    const auto old = static_cast<uint16_t>(it->second);
    byName_.erase(it);
    // the old id is shown by another of its names, or by number: this one no longer reads back to it
    auto shown = byId_.find(old);
    if (shown != byId_.end() && shown->second == name) {
      byId_.erase(shown);
      // If no other name carries the old id, it stays out of byId_ and name() answers nullopt for
      // it.
      for (const auto& [other, otherId] : byName_) {
        if (static_cast<uint16_t>(otherId) == old) {
          byId_.emplace(old, other);
          break;
        }
      }
    }
  }
  // The name was either new or has just been erased, so add() cannot refuse it here.
  add(name, id);
}

std::optional<int32_t> NativeNames::id(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

// The id is cut to 16 bits first, so -1 and 65535 find the same name.
std::optional<std::string> NativeNames::name(int32_t id) const {
  auto it = byId_.find(static_cast<uint16_t>(id));
  if (it == byId_.end()) return std::nullopt;
  return it->second;
}

// Gives every alias its own entry, sorted by id and then by name, so the order depends only on the
// contents.
std::vector<std::pair<uint16_t, std::string>> NativeNames::entries() const {
  std::vector<std::pair<uint16_t, std::string>> all;
  for (const auto& [name, id] : byName_) all.emplace_back(static_cast<uint16_t>(id), name);
  std::sort(all.begin(), all.end());
  return all;
}

namespace {

constexpr int kMaxIncludeDepth = 16;

// A readFile callback replaces the disk entirely: when it answers nullopt, the file system is not
// tried after it.
std::optional<std::string> readText(const std::filesystem::path& file, const Options& options) {
  if (options.readFile) return options.readFile(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A cheap position to copy into each instruction and export. It borrows the file name from
// Assembler::files_, so it must not outlive the Assembler.
struct Where {
  const std::string* file = nullptr;
  int line = 0;
};

// Operands stay as text because a label, function or native may be defined further down;
// writeCode() turns them into bytes once everything has been read.
struct Insn {
  Where where;
  std::string mnemonic;
  const OpInfo* op = nullptr;  // null for .byte
  std::vector<std::string> operands;
  size_t offset = 0;  // from the function's start
  size_t size = 0;
};

// While the function is being read, size is also the offset of the next instruction, which is the
// value a label takes. descriptors ends up with exactly one byte per argument.
struct Function {
  std::string name;
  int64_t args = 0;
  int64_t locals = 0;
  std::vector<uint8_t> descriptors;
  std::vector<Insn> insns;
  std::map<std::string, size_t> labels;
  size_t size = 0;
};

[[noreturn]] void fail(const Where& w, const std::string& message) { throw AsmError(*w.file, w.line, message); }

// Decodes to UTF-16 units. A stray continuation byte, a cut-off sequence or a value past 0x10FFFF
// fails at the given position.
std::u16string utf8To16(const Where& w, std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    // Continuation bytes that follow the lead byte; -1 marks a byte that cannot start a character.
    // 0xE2 gives 2, and the mask below then keeps its low four bits.
    int extra = c < 0x80 ? 0 : c < 0xC0 ? -1 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= s.size())) fail(w, "bad UTF-8");
    if (extra) c &= (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      uint8_t next = static_cast<uint8_t>(s[i + k]);
      if ((next & 0xC0) != 0x80) fail(w, "bad UTF-8");
      c = (c << 6) | (next & 0x3F);
    }
    i += 1 + extra;
    if (c >= 0x110000) fail(w, "bad UTF-8");
    if (c >= 0x10000) {
      // Values past 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
      // 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Splits a line into tokens; quoted strings stay one token (with their quotes).
std::vector<std::string> tokenize(const Where& w, std::string_view line) {
  // Commas count as blanks, so operands may be separated by either. A '#' starts a comment only
  // where a token would begin, while ';' also ends a token it touches.
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ';' || c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
      continue;
    }
    if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not close the string.
      // The skip can step past the end of the line, hence the >= test below.
      size_t j = i + 1;
      while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      if (j >= line.size()) fail(w, "unterminated string");
      tokens.emplace_back(line.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])) && line[j] != ',' &&
           line[j] != ';') {
      ++j;
    }
    tokens.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return tokens;
}

// Undoes the quoting that tokenize() left in place. Plain bytes gather in raw and are decoded
// together, so a multi-byte UTF-8 character is never split.
std::u16string unquote(const Where& w, const std::string& token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') fail(w, "expected a quoted string");
  std::string raw;
  std::u16string out;
  auto flush = [&] {
    out += utf8To16(w, raw);
    raw.clear();
  };
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    char c = token[i];
    if (c != '\\') {
      raw.push_back(c);
      continue;
    }
    char e = token[++i];
    switch (e) {
      case 'n': raw.push_back('\n'); break;
      case 't': raw.push_back('\t'); break;
      case '"': raw.push_back('"'); break;
      case '\\': raw.push_back('\\'); break;
      case 'u': {
        // Text gathered so far has to go out before the escaped unit, or the two would change
        // places.
        flush();
        // Here i stands on the 'u', so the four digits must end before the closing quote. The unit
        // is stored as given, so a character beyond 16 bits takes two escapes, one for each
        // surrogate.
        if (i + 4 >= token.size() - 1) fail(w, "bad \\u escape");
        auto v = text::number("0x" + token.substr(i + 1, 4));
        if (!v || token.substr(i + 1, 4).find_first_of("+-") != std::string::npos) fail(w, "bad \\u escape");
        out.push_back(static_cast<char16_t>(*v));
        i += 4;
        break;
      }
      default: fail(w, std::string("unknown escape \\") + e);
    }
  }
  flush();
  return out;
}

int64_t needNumber(const Where& w, const std::string& t) {
  auto v = text::number(t);
  if (!v) fail(w, "expected a number, got '" + t + "'");
  return *v;
}

void checkRange(const Where& w, int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) {
    fail(w, "operand " + std::to_string(v) + " out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  }
}

int64_t needInRange(const Where& w, const std::string& t, int64_t lo, int64_t hi) {
  int64_t v = needNumber(w, t);
  checkRange(w, v, lo, hi);
  return v;
}

// Collects big-endian bytes. Each method keeps only the low bits of its value, so ranges are
// checked before the call; negative numbers come out in two's complement, -1 as FF FF in u16().
class Writer {
 public:
  std::vector<uint8_t> b;
  void u8(int64_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(int64_t v) {
    u8(v >> 8);
    u8(v);
  }
  void u32(int64_t v) {
    u16(v >> 16);
    u16(v);
  }
  // The length counts UTF-16 units, not bytes. Below 128 it takes one byte; otherwise the top bit
  // marks a two-byte form with 15 bits of length, so 300 units start with 81 2C.
  void str(const std::u16string& s) {
    if (s.size() < 0x80) {
      u8(static_cast<int64_t>(s.size()));
    } else {
      u8(0x80 | static_cast<int64_t>(s.size() >> 8));
      u8(static_cast<int64_t>(s.size() & 0xFF));
    }
    for (char16_t c : s) u16(c);
  }
};

// Must agree with Writer::str(), because section sizes are written ahead of the strings: 127 units
// take 255 bytes, 128 units take 258.
size_t encodedSize(const std::u16string& s) { return 2 * s.size() + (s.size() < 0x80 ? 1 : 2); }

class Assembler {
 public:
  // The options are kept by reference and must outlive this object. The native names are copied,
  // so .native lines change only this run.
  explicit Assembler(const Options& options) : options_(options), natives_(options.natives) {}

  void source(std::string_view text, const std::string& fileName, int depth) {
    // A deque does not move its elements when it grows at the end, so pointers held by earlier
    // Where values stay valid while includes add more names.
    const std::string* file = &files_.emplace_back(fileName);
    Where w{file, 0};
    size_t pos = 0;
    // The <= gives even an empty text one line, and a text ending in a newline one last empty
    // line; an empty line yields no tokens and does nothing. Each call counts its own lines, so
    // numbering carries on correctly after an include.
    while (pos <= text.size()) {
      size_t eol = text.find('\n', pos);
      if (eol == std::string_view::npos) eol = text.size();
      std::string_view line = text.substr(pos, eol - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = eol + 1;
      ++w.line;
      statement(w, tokenize(w, line), depth);
    }
  }

  Image finish();
  const NativeNames& natives() const { return natives_; }

 private:
  void statement(const Where& w, std::vector<std::string> tokens, int depth);
  void instruction(const Where& w, std::vector<std::string> tokens);
  void include(const Where& w, const std::string& token, int depth);
  size_t insnSize(const Insn& in) const;
  int64_t functionRef(const Where& w, const std::string& t) const;
  void writeCode(Writer& out, const Function& f, const Insn& in) const;

  const Options& options_;
  NativeNames natives_;
  // Kept apart from natives_ so that a .native line may override a name that came with the
  // options, while two .native lines that disagree are an error.
  std::map<std::string, uint16_t> given_;  // by .native lines
  std::deque<std::string> files_;  // names that Where points at
  int64_t version_ = 1, libraryFlag_ = 0, moduleId_ = 0, globals_ = 0, stack_ = 256, reserved_ = 0;
  std::u16string header1_, header2_;
  int64_t headerInt_ = 0;
  // Forces the 32-bit size form of the string section even when the size would fit 16 bits.
  bool longStrings_ = false;
  std::vector<std::u16string> strings_;
  std::deque<Function> functions_;
  struct Export {
    Where where;
    std::u16string name;
    std::string target;  // a function name or an index
  };
  std::vector<Export> exports_;
  std::vector<std::u16string> libs_;
  // The function being read, or null outside one; it points into functions_, whose elements stay
  // in place as more are added.
  Function* fn_ = nullptr;
};

void Assembler::statement(const Where& w, std::vector<std::string> tokens, int depth) {
  // Several labels may stand before one statement. Each is recorded at the current offset of the
  // function and removed, so that the rest of the line is handled as if it stood alone.
  while (!tokens.empty() && tokens[0].size() > 1 && tokens[0].back() == ':' && tokens[0][0] != '"') {
    if (!fn_) fail(w, "label outside a function");
    std::string label = tokens[0].substr(0, tokens[0].size() - 1);
    if (!text::isIdentifier(label)) fail(w, "bad label name '" + label + "'");
    if (fn_->labels.count(label)) fail(w, "label '" + label + "' defined twice");
    fn_->labels[label] = fn_->size;
    tokens.erase(tokens.begin());
  }
  if (tokens.empty()) return;
  const std::string& head = tokens[0];
  auto arg = [&](size_t i) -> const std::string& {
    if (i >= tokens.size()) fail(w, head + ": missing operand");
    return tokens[i];
  };
  if (head == ".version") {
    version_ = needInRange(w, arg(1), 0, 1);
  } else if (head == ".library") {
    libraryFlag_ = tokens.size() > 1 ? needInRange(w, tokens[1], -32768, 65535) : 1;
  } else if (head == ".module") {
    moduleId_ = needInRange(w, arg(1), -32768, 65535);
  } else if (head == ".globals") {
    globals_ = needInRange(w, arg(1), 0, 65535);
  } else if (head == ".stack") {
    stack_ = needInRange(w, arg(1), 0, 65535);
  } else if (head == ".reserved") {
    reserved_ = needInRange(w, arg(1), INT32_MIN, UINT32_MAX);
  } else if (head == ".header") {
    header1_ = unquote(w, arg(1));
    header2_ = unquote(w, arg(2));
    headerInt_ = needInRange(w, arg(3), INT32_MIN, UINT32_MAX);
  } else if (head == ".string") {
    strings_.push_back(unquote(w, arg(1)));
    // Writer::str() has only 15 bits for a length.
    if (strings_.back().size() > 0x7FFF) fail(w, "string longer than 32767 units");
  } else if (head == ".strtab") {
    if (arg(1) != "long") fail(w, ".strtab takes 'long'");
    longStrings_ = true;
  } else if (head == ".func") {
    // A new .func needs no .end before it; it simply takes over as the current function.
    fn_ = &functions_.emplace_back();
    fn_->name = arg(1);
    if (!text::isIdentifier(fn_->name)) fail(w, "bad function name '" + fn_->name + "'");
    bool descGiven = false;
    for (size_t i = 2; i < tokens.size(); ++i) {
      const std::string& t = tokens[i];
      if (t.rfind("args=", 0) == 0) {
        fn_->args = needInRange(w, t.substr(5), 0, 255);
      } else if (t.rfind("locals=", 0) == 0) {
        fn_->locals = needInRange(w, t.substr(7), -32768, 65535);
      } else if (t.rfind("desc=", 0) == 0) {
        std::string hex = t.substr(5);
        if (hex.size() % 2) fail(w, "desc= takes two hex digits a byte");
        fn_->descriptors.clear();
        for (size_t k = 0; k < hex.size(); k += 2) {
          auto v = text::number("0x" + hex.substr(k, 2));
          if (!v || hex.substr(k, 2).find_first_of("+-") != std::string::npos) fail(w, "bad desc= byte");
          fn_->descriptors.push_back(static_cast<uint8_t>(*v));
        }
        descGiven = true;
      } else if (t == "export") {
        // The export refers to the function by index rather than by name, since names are not
        // required to be unique and a lookup would find the first one.
        exports_.push_back({w, utf8To16(w, fn_->name), std::to_string(functions_.size() - 1)});
      } else if (t.rfind("export=", 0) == 0) {
        exports_.push_back({w, utf8To16(w, t.substr(7)), std::to_string(functions_.size() - 1)});
      } else {
        fail(w, "unknown function attribute '" + t + "'");
      }
    }
    // Checked only after all attributes are read, because desc= may come before args=. With
    // args=2, desc=0103 is accepted and desc=01 is not; without desc= the bytes are filled with
    // zeros.
    if (descGiven && static_cast<int64_t>(fn_->descriptors.size()) != fn_->args) {
      fail(w, "desc= must give args= bytes");
    }
    fn_->descriptors.resize(static_cast<size_t>(fn_->args), 0);
  } else if (head == ".end") {
    fn_ = nullptr;
  } else if (head == ".export") {
    // The target stays text until finish(), so it may name a function defined later.
    exports_.push_back({w, unquote(w, arg(1)), arg(2)});
  } else if (head == ".lib") {
    libs_.push_back(unquote(w, arg(1)));
  } else if (head == ".native") {
    if (!text::isIdentifier(arg(1))) fail(w, "bad native name '" + arg(1) + "'");
    int64_t id = needInRange(w, arg(2), -32768, 65535);
    // Compared as 16 bits, so repeating a name with -1 and 65535 is no conflict. Names are looked
    // up when code is written, so the last accepted id also applies to calls above this line.
    auto [given, fresh] = given_.emplace(arg(1), static_cast<uint16_t>(id));
    if (!fresh && given->second != static_cast<uint16_t>(id)) fail(w, "native '" + arg(1) + "' named twice");
    natives_.set(arg(1), static_cast<int32_t>(id));
  } else if (head == ".include") {
    include(w, arg(1), depth);
  } else if (!head.empty() && head[0] == '.' && head != ".byte") {
    fail(w, "unknown directive '" + head + "'");
  } else {
    instruction(w, std::move(tokens));
  }
}

void Assembler::include(const Where& w, const std::string& token, int depth) {
  std::u16string name16 = unquote(w, token);
  std::string name(name16.begin(), name16.end());
  for (char16_t c : name16) {
    if (c >= 0x80) fail(w, "include names are ASCII");
  }
  // The main file has depth 0, so includes may nest 16 levels below it. This is also what ends a
  // file that includes itself.
  if (depth >= kMaxIncludeDepth) fail(w, "includes nested too deep");
  std::filesystem::path path = name;
  // Relative names start from the folder of the including file, not from the working directory.
  if (path.is_relative()) path = std::filesystem::path(*w.file).parent_path() / path;
  std::optional<std::string> content = readText(path, options_);
  if (!content) fail(w, "cannot read '" + path.string() + "'");
  source(*content, path.string(), depth + 1);
}

// Checks what can be known at once, mainly operand counts and switch shapes, because the size must
// be fixed here for later labels to be right. Values that may depend on names wait for
// writeCode().
void Assembler::instruction(const Where& w, std::vector<std::string> tokens) {
  if (!fn_) fail(w, "instruction outside a function");
  Insn in;
  in.where = w;
  in.mnemonic = tokens[0];
  for (char& c : in.mnemonic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  in.operands.assign(tokens.begin() + 1, tokens.end());
  if (tokens[0] == ".byte") {
    in.mnemonic = ".byte";
    // Checked now so that writeCode() can read each number again without testing it.
    for (const auto& t : in.operands) needInRange(w, t, -128, 255);
  } else {
    for (const OpInfo& op : kOps) {
      if (op.name == in.mnemonic) in.op = &op;
    }
    if (!in.op) fail(w, "unknown instruction '" + tokens[0] + "'");
    if (in.op->code == script::TSWITCH) {
      if (in.operands.size() < 3) fail(w, "TSWITCH default low high targets...");
      int64_t low = needInRange(w, in.operands[1], INT32_MIN, INT32_MAX);
      int64_t high = needInRange(w, in.operands[2], INT32_MIN, INT32_MAX);
      // The difference is taken in 64 bits, so the widest int range cannot overflow. Low 3 and
      // high 5 need three targets, six operands in all.
      if (high - low + 1 != static_cast<int64_t>(in.operands.size() - 3)) fail(w, "TSWITCH needs high-low+1 targets");
    } else if (in.op->code == script::LSWITCH) {
      if (in.operands.size() < 2) fail(w, "LSWITCH keysize default pairs...");
      int64_t keySize = needNumber(w, in.operands[0]);
      if (keySize != 1 && keySize != 2 && keySize != 4) fail(w, "LSWITCH key size must be 1, 2 or 4");
      if (in.operands.size() - 2 > 0xFFFF) fail(w, "LSWITCH has too many pairs");
    } else if (in.operands.size() != in.op->operands.size()) {
      fail(w, in.mnemonic + " takes " + std::to_string(in.op->operands.size()) + " operands");
    }
  }
  in.offset = fn_->size;
  in.size = insnSize(in);
  fn_->size += in.size;
  fn_->insns.push_back(std::move(in));
}

size_t Assembler::insnSize(const Insn& in) const {
  if (!in.op) return in.operands.size();
  // Opcode 1, default 2, low 4 and high 4 make 11 bytes, then 2 for each target: three targets
  // take 17.
  if (in.op->code == script::TSWITCH) return 11 + 2 * (in.operands.size() - 3);
  if (in.op->code == script::LSWITCH) {
    int64_t keySize = *text::number(in.operands.at(0));
    // Opcode 1, default 2, pair count 2 and key size 1 make 6 bytes, then a key and a 2-byte
    // target for each pair: three pairs with 2-byte keys take 18.
    return 6 + (static_cast<size_t>(keySize) + 2) * (in.operands.size() - 2);
  }
  return static_cast<size_t>(fixedLength(*in.op));
}

// Takes a plain number, a module:function pair or a name, tried in that order. The pair packs into
// 4 and 12 bits, so 2:5 becomes 0x2005; a name gives the index of the first function that has it.
int64_t Assembler::functionRef(const Where& w, const std::string& t) const {
  if (auto v = text::number(t)) return *v;
  size_t colon = t.find(':');
  if (colon != std::string::npos) {
    int64_t m = needInRange(w, t.substr(0, colon), 0, 15), f = needInRange(w, t.substr(colon + 1), 0, 4095);
    return (m << 12) | f;
  }
  for (size_t i = 0; i < functions_.size(); ++i) {
    if (functions_[i].name == t) return static_cast<int64_t>(i);
  }
  fail(w, "unknown function '" + t + "'");
}

void Assembler::writeCode(Writer& out, const Function& f, const Insn& in) const {
  const Where& w = in.where;
  // Offsets count from the start of the function, and a label is tried before the text is read as
  // a number.
  auto labelTarget = [&](const std::string& t) -> int64_t {
    auto it = f.labels.find(t);
    if (it != f.labels.end()) return static_cast<int64_t>(it->second);
    if (auto v = text::number(t)) return *v;
    fail(w, "undefined label '" + t + "'");
  };
  // switch targets count from the end of the instruction
  auto switchTarget = [&](const std::string& t) -> int64_t {
    // 0xFFFF is reserved for '*', which is why real distances stop at 0xFFFE below.
    if (t == "*") return 0xFFFF;
    int64_t d;
    if (auto v = text::number(t)) {
      d = *v;
    } else {
      // A number is already a distance, but a label has to be converted: for a switch at offset 10
      // with 17 bytes, a label at 40 gives 13.
      d = labelTarget(t) - static_cast<int64_t>(in.offset + in.size);
      if (d < 0) fail(w, "switch targets must lie after the switch");
    }
    checkRange(w, d, 0, 0xFFFE);
    return d;
  };
  if (!in.op) {
    for (const auto& t : in.operands) out.u8(*text::number(t));
    return;
  }
  out.u8(in.op->code);
  if (in.op->code == script::TSWITCH) {
    out.u16(switchTarget(in.operands[0]));
    out.u32(*text::number(in.operands[1]));
    out.u32(*text::number(in.operands[2]));
    for (size_t i = 3; i < in.operands.size(); ++i) out.u16(switchTarget(in.operands[i]));
    return;
  }
  if (in.op->code == script::LSWITCH) {
    int64_t keySize = *text::number(in.operands[0]);
    out.u16(switchTarget(in.operands[1]));
    out.u16(static_cast<int64_t>(in.operands.size() - 2));
    out.u8(keySize);
    for (size_t i = 2; i < in.operands.size(); ++i) {
      const std::string& pair = in.operands[i];
      size_t colon = pair.find(':');
      if (colon == std::string::npos) fail(w, "LSWITCH entries are key:label");
      std::string keyText = pair.substr(0, colon);
      if (keySize == 1) out.u8(needInRange(w, keyText, -128, 255));
      else if (keySize == 2) out.u16(needInRange(w, keyText, -32768, 65535));
      else out.u32(needInRange(w, keyText, INT32_MIN, UINT32_MAX));
      out.u16(switchTarget(pair.substr(colon + 1)));
    }
    return;
  }
  for (size_t i = 0; i < in.op->operands.size(); ++i) {
    const std::string& t = in.operands[i];
    switch (in.op->operands[i]) {
      // The wide range admits both signed and unsigned spellings of a byte, so -1 and 255 write
      // the same FF.
      case 'b': out.u8(needInRange(w, t, -128, 255)); break;
      case 'B': out.u8(needInRange(w, t, 0, 255)); break;
      case 's': {
        int64_t v;
        if (auto n = text::number(t)) {
          v = *n;
        } else if (in.op->code == script::SYSCALL || in.op->code == script::SYSCALLVS) {
          auto id = natives_.id(t);
          if (!id) fail(w, "unknown native '" + t + "'");
          v = *id;
        } else {
          fail(w, "expected a number, got '" + t + "'");
        }
        checkRange(w, v, -32768, 65535);
        out.u16(v);
        break;
      }
      case 'i': out.u32(needInRange(w, t, INT32_MIN, UINT32_MAX)); break;
      case 'L': {
        int64_t v = labelTarget(t);
        checkRange(w, v, 0, 65535);
        out.u16(v);
        break;
      }
      case 'F': {
        int64_t v = functionRef(w, t);
        checkRange(w, v, -32768, 65535);
        out.u16(v);
        break;
      }
    }
  }
}

// Call once, after source(), which puts the first name into files_ for errors without a line.
// image.at records where each part begins, under keys such as "ct.size" or "code0".
Image Assembler::finish() {
  Where none{&files_.front(), 0};
  if (functions_.empty()) fail(none, "a script needs at least one function");
  if (functions_.size() > 0x7FFF) fail(none, "too many functions");
  if (strings_.size() > 0xFFFF) fail(none, "too many strings");
  Image image;
  Writer w;
  w.u8('E');
  w.u8('G');
  w.u8('L');
  w.u8(version_);
  w.u16(libraryFlag_);
  w.u16(moduleId_);
  w.u32(reserved_);
  w.u16(globals_);
  w.u16(stack_);
  w.str(header1_);
  w.str(header2_);
  w.u32(headerInt_);

  if (!strings_.empty()) {
    image.at["st.tag"] = w.b.size();
    w.u16(0x5354);
    image.at["st.count"] = w.b.size();
    w.u16(static_cast<int64_t>(strings_.size()));
    size_t size = 0;
    for (const auto& s : strings_) size += encodedSize(s);
    image.at["st.size"] = w.b.size();
    // 0xFFFF in the short field announces a 32-bit size after it, so a size of exactly 65535 must
    // take the long form too. st.size is then moved to the field that holds the real size.
    if (longStrings_ || size >= 0xFFFF) {
      w.u16(0xFFFF);
      image.at["st.size"] = w.b.size();
      w.u32(static_cast<int64_t>(size));
    } else {
      w.u16(static_cast<int64_t>(size));
    }
    for (const auto& s : strings_) w.str(s);
  }

  image.at["ct.tag"] = w.b.size();
  w.u16(0x4354);
  image.at["ct.count"] = w.b.size();
  w.u16(static_cast<int64_t>(functions_.size()));
  size_t codeSize = 0;
  // Each function has 7 fixed bytes (argument count 1, locals 2, code size 4) besides its
  // descriptors and code: 2 arguments and 10 code bytes make 19.
  for (const auto& f : functions_) codeSize += static_cast<size_t>(f.args) + 7 + f.size;
  if (codeSize > INT32_MAX) fail(none, "code section too large");
  image.at["ct.size"] = w.b.size();
  w.u32(static_cast<int64_t>(codeSize));
  for (size_t fi = 0; fi < functions_.size(); ++fi) {
    const Function& f = functions_[fi];
    image.at["fn" + std::to_string(fi)] = w.b.size();
    w.u8(f.args);
    for (uint8_t d : f.descriptors) w.u8(d);
    w.u16(f.locals);
    w.u32(static_cast<int64_t>(f.size));
    image.at["code" + std::to_string(fi)] = w.b.size();
    for (const Insn& in : f.insns) {
      size_t before = w.b.size();
      writeCode(w, f, in);
      // Label offsets and the sizes already written rest on insnSize(), so any disagreement with
      // writeCode() has to stop the run.
      if (w.b.size() - before != in.size) fail(in.where, "internal size mismatch");
    }
  }

  // Version 0 images end after the code; exports and libraries given for them are not written.
  if (version_ == 1) {
    std::vector<std::pair<std::u16string, int64_t>> exports;
    for (const Export& e : exports_) {
      int64_t index = -1;
      if (auto v = text::number(e.target)) {
        index = needInRange(e.where, e.target, -32768, 65535);
      } else {
        for (size_t i = 0; i < functions_.size() && index < 0; ++i) {
          if (functions_[i].name == e.target) index = static_cast<int64_t>(i);
        }
        if (index < 0) fail(e.where, "export of unknown function '" + e.target + "'");
      }
      exports.emplace_back(e.name, index);
    }
    image.at["cb.tag"] = w.b.size();
    w.u16(0x4342);
    image.at["cb.count"] = w.b.size();
    w.u16(static_cast<int64_t>(exports.size()));
    size_t size = 0;
    // Each entry is its name followed by a 2-byte function index.
    for (const auto& e : exports) size += encodedSize(e.first) + 2;
    // the loader counts the size in 16 bits, so sizes up to 0xFFFF come out right
    if (size > 0xFFFF || exports.size() > 0x7FFF) fail(none, "export table too large");
    image.at["cb.size"] = w.b.size();
    w.u16(static_cast<int64_t>(size));
    for (const auto& e : exports) {
      w.str(e.first);
      w.u16(e.second);
    }
    image.at["lb.tag"] = w.b.size();
    w.u16(0x4C42);
    image.at["lb.count"] = w.b.size();
    w.u16(static_cast<int64_t>(libs_.size()));
    size = 0;
    for (const auto& l : libs_) size += encodedSize(l);
    if (size > 0xFFFF || libs_.size() > 0x7FFF) fail(none, "library list too large");
    image.at["lb.size"] = w.b.size();
    w.u16(static_cast<int64_t>(size));
    for (const auto& l : libs_) w.str(l);
  }
  image.bytes = std::move(w.b);
  return image;
}

}  // namespace

Image assemble(std::string_view source, const std::string& fileName, const Options& options) {
  // Only the outermost file is passed here; includes are read during source(), so finish() already
  // sees the statements of all of them.
  Assembler a(options);
  a.source(source, fileName, 0);
  return a.finish();
}

namespace {

std::string readSource(const std::filesystem::path& file, const Options& options) {
  std::optional<std::string> content = readText(file, options);
  if (!content) throw AsmError(file.string(), 0, "cannot read the file");
  return *content;
}

}  // namespace

Image assembleFile(const std::filesystem::path& file, const Options& options) {
  return assemble(readSource(file, options), file.string(), options);
}

// Runs only the first pass, so the file needs no function and names inside instructions are not
// resolved. The result holds the names from the options as well as those from .native lines.
NativeNames readNatives(const std::filesystem::path& file, const Options& options) {
  Assembler a(options);
  a.source(readSource(file, options), file.string(), 0);
  return a.natives();
}

std::vector<uint8_t> gzip(std::span<const uint8_t> bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The whole output has to fit, because deflate() is called once with Z_FINISH; anything but
  // Z_STREAM_END counts as failure.
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Ends the stream before the result is tested, so its memory is released on the failing path as
  // well.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

std::string bundleFileName(const std::string& scriptName) { return scriptName + "_NewUI_AndroidLarge.etf.gz"; }

}  // namespace qxn::etfasm
