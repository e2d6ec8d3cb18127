/*
 * Parses .properties text into an ordered key/value set and keeps a separate process-wide map
 * filled from -D arguments. Loading runs in stages: physical lines are joined into logical ones,
 * each is cut into key and value while its escapes are still in place, and only then are both
 * halves decoded, so an escaped separator can't split a line. The process-wide map is guarded by
 * one mutex, taken anew for each access.
 */
#include "platform/properties.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "platform/utf8.h"

namespace qxn::platform {
namespace {

bool readHex4(const std::string& s, size_t at, size_t to, uint32_t& cp) {
  if (at + 4 > to) return false;
  cp = 0;
  for (size_t k = at; k < at + 4; ++k) {
    char h = s[k];
    cp <<= 4;
    if (h >= '0' && h <= '9') cp |= h - '0';
    else if (h >= 'a' && h <= 'f') cp |= h - 'a' + 10;
    else if (h >= 'A' && h <= 'F') cp |= h - 'A' + 10;
    else return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// Reads one logical line (joining continuation lines); false at the end of input.
bool readLogicalLine(std::istream& in, std::string& line) {
  line.clear();
  std::string raw;
  bool any = false;
  bool continued = false;
  while (std::getline(in, raw)) {
    any = true;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    size_t start = 0;
    if (continued) {  // continuation lines drop their leading blanks
      while (start < raw.size() && isBlank(raw[start])) ++start;
    } else {
      // a comment line is never continued, whatever it ends with
      size_t first = raw.find_first_not_of(" \t\f");
      if (first != std::string::npos && (raw[first] == '#' || raw[first] == '!')) {
        line = raw;
        return true;
      }
    }
    // Only an odd run of trailing backslashes continues the line: with three, the first two are an
    // escaped backslash and the last is cut off; with two, the line ends here.
    size_t slashes = 0;
    for (size_t i = raw.size(); i > start && raw[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 1) {
      line.append(raw, start, raw.size() - start - 1);
      continued = true;
      continue;
    }
    line.append(raw, start, std::string::npos);
    return true;
  }
  // Input that ends right after a continuation still delivers what was joined; the next call reads
  // nothing and returns false.
  return any;
}

// Decodes escapes of [from, to) of s.
std::string unescape(const std::string& s, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    char c = s[i];
    if (c != '\\' || i + 1 >= to) {
      if (c != '\\') out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        uint32_t cp = 0;
        if (!readHex4(s, i + 1, to, cp)) throw std::runtime_error("Malformed \\uxxxx encoding.");
        i += 4;
        // a supplementary character written as a surrogate pair of two escapes
        uint32_t lo = 0;
        // After the += 4, i stands on the last digit of the first escape. D83D followed by DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second escape isn't a low half,
        // it is not consumed here and the loop handles it by itself.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 2 < to && s[i + 1] == '\\' && s[i + 2] == 'u' &&
            readHex4(s, i + 3, to, lo) && lo >= 0xDC00 && lo < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 6;
        }
        appendUtf8(out, cp);
        break;
      }
      default: out += e; break;
    }
  }
  return out;
}

}  // namespace

void Properties::load(std::istream& in) {
  std::string line;
  while (readLogicalLine(in, line)) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size() || line[i] == '#' || line[i] == '!') continue;
    size_t keyStart = i;
    bool escaped = false;
    // The key ends at the first unescaped separator: "a\=b = c" gives the key "a=b" and the value
    // "c".
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (escaped) { escaped = false; continue; }
      if (c == '\\') { escaped = true; continue; }
      if (c == '=' || c == ':' || isBlank(c)) break;
    }
    size_t keyEnd = i;
    while (i < line.size() && isBlank(line[i])) ++i;
    // At most one = or : is consumed, so "k == v" stores "= v".
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) {
      ++i;
      while (i < line.size() && isBlank(line[i])) ++i;
    }
    set(unescape(line, keyStart, keyEnd), unescape(line, i, line.size()));
  }
}

void Properties::loadText(const std::string& text) {
  std::istringstream in(text);
  load(in);
}

std::optional<std::string> Properties::get(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string Properties::get(const std::string& key, const std::string& fallback) const {
  auto v = get(key);
  return v ? *v : fallback;
}

void Properties::set(const std::string& key, const std::string& value) {
  // order_ grows only for a new key, so it holds each key of values_ once and an overwritten key
  // keeps its place.
  auto [it, inserted] = values_.insert_or_assign(key, value);
  (void)it;
  if (inserted) order_.push_back(key);
}

// A key that is removed and set again moves to the end of the order.
void Properties::remove(const std::string& key) {
  if (values_.erase(key) == 0) return;
  std::erase(order_, key);
}

namespace {
// Never destroyed: threads that outlive main may still ask for a switch while the process exits.
std::mutex& processMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::map<std::string, std::string>& processMap() {
  static auto* m = new std::map<std::string, std::string>();
  return *m;
}
}  // namespace

std::vector<std::string> ProcessProperties::parseArgs(int argc, const char* const* argv) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    // A bare "-D" and "-D=x" have no name and stay with the other arguments; "-Da=b=c" is cut at
    // the first =, giving a the value "b=c".
    if (a.size() > 2 && a.compare(0, 2, "-D") == 0) {
      size_t eq = a.find('=');
      if (eq == std::string::npos) set(a.substr(2), "");
      else if (eq > 2) set(a.substr(2, eq - 2), a.substr(eq + 1));
      else rest.push_back(a);
    } else {
      rest.push_back(a);
    }
  }
  return rest;
}

std::optional<std::string> ProcessProperties::get(const std::string& name) {
  std::lock_guard lock(processMutex());
  auto it = processMap().find(name);
  if (it == processMap().end()) return std::nullopt;
  return it->second;
}

// The lock is taken inside the one-argument get; locking here as well would take a non-recursive
// mutex twice. A stored empty value wins over the fallback.
std::string ProcessProperties::get(const std::string& name, const std::string& fallback) {
  auto v = get(name);
  return v ? *v : fallback;
}

bool ProcessProperties::has(const std::string& name) { return get(name).has_value(); }

void ProcessProperties::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(processMutex());
  processMap()[name] = value;
}

void ProcessProperties::clear(const std::string& name) {
  std::lock_guard lock(processMutex());
  processMap().erase(name);
}

void ProcessProperties::reset() {
  std::lock_guard lock(processMutex());
  processMap().clear();
}

}  // namespace qxn::platform
