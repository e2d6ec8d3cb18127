#pragma once
// Reader of the .properties text format and the process-wide properties set by -Dname=value arguments.
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxn::platform {

// A property set: keys and values as UTF-8 text, in the order they were first seen.
class Properties {
 public:
  // Loads lines of "key=value", "key:value" or "key value"; blanks before the value are skipped, trailing blanks
  // are kept; '#' and '!' lines are comments; a backslash at the line end continues the line; escapes \t \n \r \f
  // \uXXXX and \<char> are decoded. Throws std::runtime_error on a malformed \u escape (what was loaded stays).
  void load(std::istream& in);
  void loadText(const std::string& text);

  std::optional<std::string> get(const std::string& key) const;
  std::string get(const std::string& key, const std::string& fallback) const;
  bool contains(const std::string& key) const { return values_.count(key) != 0; }
  void set(const std::string& key, const std::string& value);
  void remove(const std::string& key);
  const std::vector<std::string>& keys() const { return order_; }
  size_t size() const { return values_.size(); }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> order_;
};

// Process properties: the -Dname=value arguments of the executable; settable in tests.
class ProcessProperties {
 public:
  // Takes every "-Dname=value" (or "-Dname", value empty) argument; returns the arguments that were not properties.
  static std::vector<std::string> parseArgs(int argc, const char* const* argv);
  static std::optional<std::string> get(const std::string& name);
  static std::string get(const std::string& name, const std::string& fallback);
  static bool has(const std::string& name);
  static void set(const std::string& name, const std::string& value);
  static void clear(const std::string& name);
  static void reset();  // tests: forget every property
};

}  // namespace qxn::platform
