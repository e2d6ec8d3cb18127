#include "support/script_assembler.h"

#include <zlib.h>

#include <cctype>
#include <optional>
#include <stdexcept>

namespace qxn::test {

namespace {

// Operand kinds: b signed byte, B unsigned byte, s short, S ushort, i int, L jump label, F function ref (16 bits).
struct OpInfo {
  int code;
  const char* operands;
};

const std::map<std::string, OpInfo>& opTable() {
  static const std::map<std::string, OpInfo> table = {
      {"ADD", {1, ""}}, {"SUB", {2, ""}}, {"MUL", {3, ""}}, {"DIV", {4, ""}}, {"MOD", {5, ""}}, {"AND", {6, ""}},
      {"OR", {7, ""}}, {"ANDB", {8, ""}}, {"ORB", {9, ""}}, {"LSHIFT", {10, ""}}, {"RSHIFT", {11, ""}},
      {"INCV", {12, "i"}}, {"ADDV8", {13, "ib"}}, {"SUBV8", {14, "ib"}}, {"EQ", {17, ""}}, {"GT", {18, ""}},
      {"LT", {19, ""}}, {"EQ8", {20, "b"}}, {"GT8", {21, "b"}}, {"LT8", {22, "b"}}, {"NE8", {23, "b"}},
      {"INCVS", {24, "i"}}, {"ADDV8S", {25, "ib"}}, {"SUBV8S", {26, "ib"}}, {"LOADVS", {27, "i"}},
      {"SAVEVS", {28, "i"}}, {"DUP", {29, "b"}}, {"JMP", {33, "L"}}, {"JEQ", {34, "L"}}, {"JNE", {35, "L"}},
      {"CALL", {36, "BF"}}, {"RET", {37, ""}}, {"VRET", {38, ""}}, {"SYSCALL", {39, "sBB"}},
      {"ALOAD8", {40, "b"}}, {"ASAVE8", {41, "b"}}, {"STLOAD8", {42, "b"}}, {"STSAVE8", {43, "b"}},
      {"TSWITCH", {44, "*"}}, {"LSWITCH", {45, "*"}}, {"CALLPTR", {46, "B"}}, {"LOAD", {49, ""}},
      {"SAVE", {50, ""}}, {"LOAD32", {51, "i"}}, {"LOAD16", {52, "s"}}, {"LOAD8", {53, "b"}},
      {"ALOAD", {54, ""}}, {"ASAVE", {55, ""}}, {"ALLOC", {56, "b"}}, {"FREE", {57, ""}}, {"STALLOC", {58, "s"}},
      {"STLOAD", {59, ""}}, {"STSAVE", {60, ""}}, {"LOADV", {61, "i"}}, {"SAVEV", {62, "i"}},
      {"LOADFUNC", {63, "F"}}, {"LOADVS3", {65, "iii"}}, {"LOADVS2", {66, "ii"}}, {"LOAD8X2", {67, "bb"}},
      {"LOAD8VS", {68, "bi"}}, {"LOADVS8", {69, "ib"}}, {"SYSCALLVS", {70, "sBBi"}}, {"STLOADVS8", {71, "ib"}},
      {"LOAD8STLOADVS8", {72, "bib"}}, {"ALOADADDVS", {73, "i"}}, {"ALOADVS", {74, "i"}},
  };
  return table;
}

struct Insn {
  int line = 0;
  std::string mnemonic;
  std::vector<std::string> operands;
  size_t offset = 0;  // from the function's start
  size_t size = 0;
};

struct Function {
  std::string name;
  int args = 0;
  int locals = 0;
  std::vector<Insn> insns;
  std::map<std::string, size_t> labels;
  size_t size = 0;
};

[[noreturn]] void fail(int line, const std::string& message) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + message);
}

std::u16string utf8To16(int line, std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) c &= (0x3F >> extra);
    if (extra && i + extra >= s.size()) fail(line, "bad UTF-8");
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += 1 + extra;
    if (c >= 0x10000) {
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
std::vector<std::string> tokenize(int line, std::string_view text) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ';' || c == '#') break;
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= text.size()) fail(line, "unterminated string");
      tokens.emplace_back(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != ',' && text[j] != ';') {
      ++j;
    }
    tokens.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return tokens;
}

std::u16string unquote(int line, const std::string& token) {
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') fail(line, "expected a quoted string");
  std::string raw;
  std::u16string out;
  auto flush = [&] {
    out += utf8To16(line, raw);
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
        flush();
        if (i + 4 >= token.size()) fail(line, "bad \\u escape");
        out.push_back(static_cast<char16_t>(std::stoul(token.substr(i + 1, 4), nullptr, 16)));
        i += 4;
        break;
      }
      default: fail(line, std::string("unknown escape \\") + e);
    }
  }
  flush();
  return out;
}

std::optional<int64_t> number(const std::string& t) {
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
  try {
    size_t used = 0;
    int64_t v = std::stoll(t, &used, 0);
    if (used != t.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

int64_t needNumber(int line, const std::string& t) {
  auto v = number(t);
  if (!v) fail(line, "expected a number, got '" + t + "'");
  return *v;
}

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

size_t encodedSize(const std::u16string& s) { return 2 * s.size() + (s.size() < 0x80 ? 1 : 2); }

size_t insnSize(const Insn& in) {
  if (in.mnemonic == ".byte") return in.operands.size();
  if (in.mnemonic == "TSWITCH") return 11 + 2 * (in.operands.size() - 3);
  if (in.mnemonic == "LSWITCH") {
    int64_t keySize = needNumber(in.line, in.operands.at(0));
    return 6 + (static_cast<size_t>(keySize) + 2) * (in.operands.size() - 2);
  }
  size_t n = 1;
  for (const char* p = opTable().at(in.mnemonic).operands; *p; ++p) {
    n += *p == 'b' || *p == 'B' ? 1 : *p == 'i' ? 4 : 2;
  }
  return n;
}

void checkRange(int line, int64_t v, int64_t lo, int64_t hi) {
  if (v < lo || v > hi) fail(line, "operand " + std::to_string(v) + " out of range");
}

}  // namespace

ScriptImage assembleScriptImage(std::string_view source) {
  int version = 1, libraryFlag = 0, moduleId = 0, globals = 0, stack = 256;
  std::u16string header1, header2;
  int64_t headerInt = 0;
  bool longStrings = false;
  std::vector<std::u16string> strings;
  std::vector<Function> functions;
  std::vector<std::pair<std::u16string, int64_t>> exports;
  std::vector<std::pair<std::u16string, std::string>> namedExports;  // resolved after all functions are known
  std::vector<std::u16string> libs;
  Function* fn = nullptr;

  int line = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t eol = source.find('\n', pos);
    if (eol == std::string_view::npos) eol = source.size();
    std::string_view text = source.substr(pos, eol - pos);
    pos = eol + 1;
    ++line;
    auto tokens = tokenize(line, text);
    // labels
    while (!tokens.empty() && tokens[0].size() > 1 && tokens[0].back() == ':' && tokens[0][0] != '"') {
      if (!fn) fail(line, "label outside a function");
      std::string label = tokens[0].substr(0, tokens[0].size() - 1);
      if (fn->labels.count(label)) fail(line, "label '" + label + "' defined twice");
      fn->labels[label] = fn->size;
      tokens.erase(tokens.begin());
    }
    if (tokens.empty()) continue;
    const std::string& head = tokens[0];
    auto arg = [&](size_t i) -> const std::string& {
      if (i >= tokens.size()) fail(line, head + ": missing operand");
      return tokens[i];
    };
    if (head == ".version") {
      version = static_cast<int>(needNumber(line, arg(1)));
    } else if (head == ".library") {
      libraryFlag = tokens.size() > 1 ? static_cast<int>(needNumber(line, tokens[1])) : 1;
    } else if (head == ".module") {
      moduleId = static_cast<int>(needNumber(line, arg(1)));
    } else if (head == ".globals") {
      globals = static_cast<int>(needNumber(line, arg(1)));
    } else if (head == ".stack") {
      stack = static_cast<int>(needNumber(line, arg(1)));
    } else if (head == ".header") {
      header1 = unquote(line, arg(1));
      header2 = unquote(line, arg(2));
      headerInt = needNumber(line, arg(3));
    } else if (head == ".string") {
      strings.push_back(unquote(line, arg(1)));
    } else if (head == ".strtab") {
      longStrings = arg(1) == "long";
    } else if (head == ".func") {
      functions.emplace_back();
      fn = &functions.back();
      fn->name = arg(1);
      for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t.rfind("args=", 0) == 0) fn->args = static_cast<int>(needNumber(line, t.substr(5)));
        else if (t.rfind("locals=", 0) == 0) fn->locals = static_cast<int>(needNumber(line, t.substr(7)));
        else if (t == "export") exports.emplace_back(utf8To16(line, fn->name), functions.size() - 1);
        else if (t.rfind("export=", 0) == 0) exports.emplace_back(utf8To16(line, t.substr(7)), functions.size() - 1);
        else fail(line, "unknown function attribute '" + t + "'");
      }
    } else if (head == ".end") {
      fn = nullptr;
    } else if (head == ".export") {
      std::u16string name = unquote(line, arg(1));
      if (auto v = number(arg(2))) exports.emplace_back(name, *v);
      else namedExports.emplace_back(name, arg(2));
    } else if (head == ".lib") {
      libs.push_back(unquote(line, arg(1)));
    } else {
      if (!fn) fail(line, "instruction outside a function");
      Insn in;
      in.line = line;
      in.mnemonic = head;
      for (char& c : in.mnemonic) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (head == ".byte") in.mnemonic = ".byte";
      in.operands.assign(tokens.begin() + 1, tokens.end());
      if (in.mnemonic != ".byte") {
        auto it = opTable().find(in.mnemonic);
        if (it == opTable().end()) fail(line, "unknown instruction '" + head + "'");
        std::string kinds = it->second.operands;
        if (kinds == "*") {
          if (in.mnemonic == "TSWITCH" && in.operands.size() < 3) fail(line, "TSWITCH default low high targets...");
          if (in.mnemonic == "LSWITCH" && in.operands.size() < 2) fail(line, "LSWITCH keysize default pairs...");
        } else if (in.operands.size() != kinds.size()) {
          fail(line, in.mnemonic + " takes " + std::to_string(kinds.size()) + " operands");
        }
      }
      in.offset = fn->size;
      in.size = insnSize(in);
      fn->size += in.size;
      fn->insns.push_back(std::move(in));
    }
  }
  for (auto& [name, target] : namedExports) {
    int64_t index = -1;
    for (size_t i = 0; i < functions.size(); ++i) {
      if (functions[i].name == target) index = static_cast<int64_t>(i);
    }
    if (index < 0) fail(0, "export of unknown function " + target);
    exports.emplace_back(name, index);
  }

  auto functionRef = [&](int ln, const std::string& t) -> int64_t {
    if (auto v = number(t)) return *v;
    size_t colon = t.find(':');
    if (colon != std::string::npos) {
      int64_t m = needNumber(ln, t.substr(0, colon)), f = needNumber(ln, t.substr(colon + 1));
      return (m << 12) | f;
    }
    for (size_t i = 0; i < functions.size(); ++i) {
      if (functions[i].name == t) return static_cast<int64_t>(i);
    }
    fail(ln, "unknown function '" + t + "'");
  };

  ScriptImage image;
  Writer w;
  w.u8('E');
  w.u8('G');
  w.u8('L');
  w.u8(version);
  w.u16(libraryFlag);
  w.u16(moduleId);
  w.u32(0);
  w.u16(globals);
  w.u16(stack);
  w.str(header1);
  w.str(header2);
  w.u32(headerInt);

  if (!strings.empty()) {
    image.at["st.tag"] = w.b.size();
    w.u16(0x5354);
    image.at["st.count"] = w.b.size();
    w.u16(static_cast<int64_t>(strings.size()));
    size_t size = 0;
    for (const auto& s : strings) size += encodedSize(s);
    image.at["st.size"] = w.b.size();
    if (longStrings || size >= 0xFFFF) {
      w.u16(0xFFFF);
      image.at["st.size"] = w.b.size();
      w.u32(static_cast<int64_t>(size));
    } else {
      w.u16(static_cast<int64_t>(size));
    }
    for (const auto& s : strings) w.str(s);
  }

  image.at["ct.tag"] = w.b.size();
  w.u16(0x4354);
  image.at["ct.count"] = w.b.size();
  w.u16(static_cast<int64_t>(functions.size()));
  size_t codeSize = 0;
  for (const auto& f : functions) codeSize += static_cast<size_t>(f.args) + 7 + f.size;
  image.at["ct.size"] = w.b.size();
  w.u32(static_cast<int64_t>(codeSize));
  for (size_t fi = 0; fi < functions.size(); ++fi) {
    const Function& f = functions[fi];
    image.at["fn" + std::to_string(fi)] = w.b.size();
    w.u8(f.args);
    for (int i = 0; i < f.args; ++i) w.u8(0);
    w.u16(f.locals);
    w.u32(static_cast<int64_t>(f.size));
    image.at["code" + std::to_string(fi)] = w.b.size();
    for (const Insn& in : f.insns) {
      size_t before = w.b.size();
      auto labelTarget = [&](const std::string& t) -> int64_t {
        auto it = f.labels.find(t);
        if (it != f.labels.end()) return static_cast<int64_t>(it->second);
        if (auto v = number(t)) return *v;
        fail(in.line, "unknown label '" + t + "'");
      };
      // switch targets count from the end of the instruction
      auto switchTarget = [&](const std::string& t) -> int64_t {
        if (t == "*") return 0xFFFF;
        if (auto v = number(t)) return *v;
        int64_t d = labelTarget(t) - static_cast<int64_t>(in.offset + in.size);
        if (d < 0) fail(in.line, "switch targets must lie after the switch");
        return d;
      };
      if (in.mnemonic == ".byte") {
        for (const auto& t : in.operands) w.u8(needNumber(in.line, t));
      } else if (in.mnemonic == "TSWITCH") {
        w.u8(44);
        w.u16(switchTarget(in.operands[0]));
        int64_t low = needNumber(in.line, in.operands[1]), high = needNumber(in.line, in.operands[2]);
        if (high - low + 1 != static_cast<int64_t>(in.operands.size() - 3)) fail(in.line, "TSWITCH needs high-low+1 targets");
        w.u32(low);
        w.u32(high);
        for (size_t i = 3; i < in.operands.size(); ++i) w.u16(switchTarget(in.operands[i]));
      } else if (in.mnemonic == "LSWITCH") {
        int64_t keySize = needNumber(in.line, in.operands[0]);
        w.u8(45);
        w.u16(switchTarget(in.operands[1]));
        w.u16(static_cast<int64_t>(in.operands.size() - 2));
        w.u8(keySize);
        for (size_t i = 2; i < in.operands.size(); ++i) {
          const std::string& pair = in.operands[i];
          size_t colon = pair.find(':');
          if (colon == std::string::npos) fail(in.line, "LSWITCH entries are key:label");
          int64_t key = needNumber(in.line, pair.substr(0, colon));
          if (keySize == 1) w.u8(key);
          else if (keySize == 2) w.u16(key);
          else if (keySize == 4) w.u32(key);
          else fail(in.line, "LSWITCH key size must be 1, 2 or 4");
          w.u16(switchTarget(pair.substr(colon + 1)));
        }
      } else {
        const OpInfo& op = opTable().at(in.mnemonic);
        w.u8(op.code);
        for (size_t i = 0; op.operands[i]; ++i) {
          const std::string& t = in.operands[i];
          switch (op.operands[i]) {
            case 'b': { int64_t v = needNumber(in.line, t); checkRange(in.line, v, -128, 255); w.u8(v); break; }
            case 'B': { int64_t v = needNumber(in.line, t); checkRange(in.line, v, 0, 255); w.u8(v); break; }
            case 's': case 'S': {
              int64_t v = needNumber(in.line, t); checkRange(in.line, v, -32768, 65535); w.u16(v); break;
            }
            case 'i': {
              int64_t v = needNumber(in.line, t); checkRange(in.line, v, INT32_MIN, UINT32_MAX); w.u32(v); break;
            }
            case 'L': { int64_t v = labelTarget(t); checkRange(in.line, v, 0, 65535); w.u16(v); break; }
            case 'F': { int64_t v = functionRef(in.line, t); checkRange(in.line, v, -32768, 65535); w.u16(v); break; }
          }
        }
      }
      if (w.b.size() - before != in.size) fail(in.line, "internal size mismatch");
    }
  }

  if (version == 1) {
    image.at["cb.tag"] = w.b.size();
    w.u16(0x4342);
    image.at["cb.count"] = w.b.size();
    w.u16(static_cast<int64_t>(exports.size()));
    size_t size = 0;
    for (const auto& e : exports) size += encodedSize(e.first) + 2;
    image.at["cb.size"] = w.b.size();
    w.u16(static_cast<int64_t>(size));
    for (const auto& e : exports) {
      w.str(e.first);
      w.u16(e.second);
    }
    image.at["lb.tag"] = w.b.size();
    w.u16(0x4C42);
    image.at["lb.count"] = w.b.size();
    w.u16(static_cast<int64_t>(libs.size()));
    size = 0;
    for (const auto& l : libs) size += encodedSize(l);
    image.at["lb.size"] = w.b.size();
    w.u16(static_cast<int64_t>(size));
    for (const auto& l : libs) w.str(l);
  }
  image.bytes = std::move(w.b);
  return image;
}

std::vector<uint8_t> assembleScript(std::string_view source) { return assembleScriptImage(source).bytes; }

std::vector<uint8_t> gzipBytes(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 32);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

void putU16(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  b.at(offset) = static_cast<uint8_t>(v >> 8);
  b.at(offset + 1) = static_cast<uint8_t>(v);
}

void putU32(std::vector<uint8_t>& b, size_t offset, uint32_t v) {
  putU16(b, offset, v >> 16);
  putU16(b, offset + 2, v & 0xFFFF);
}

}  // namespace qxn::test
