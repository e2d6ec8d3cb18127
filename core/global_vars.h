#pragma once
// The process-wide registry of named values shared by the host code and the game scripts. A value is an int32, a
// string (std::u16string) or any other object; a missing name reads as 0, "" or an empty value. Every operation
// is atomic; names are case-sensitive.
#include <any>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxn::core {

class GlobalVars {
 public:
  static void setInt(std::u16string_view name, int32_t value);
  // NullError for an empty value.
  static void set(std::u16string_view name, std::any value);
  static void set(std::u16string_view name, std::u16string value) { set(name, std::any(std::move(value))); }
  static void set(std::u16string_view name, const char16_t* value) { set(name, std::u16string(value)); }
  // KindError when the name holds a value of another type.
  static int32_t getInt(std::u16string_view name);
  static std::u16string getString(std::u16string_view name);
  static std::any get(std::u16string_view name);
  static void remove(std::u16string_view name);
  static void clear();

  // The same with UTF-8 names, for host code.
  static void setInt(std::string_view name, int32_t value);
  static void set(std::string_view name, std::any value);
  static void set(std::string_view name, std::u16string value) { set(name, std::any(std::move(value))); }
  static void set(std::string_view name, const char16_t* value) { set(name, std::u16string(value)); }
  static int32_t getInt(std::string_view name);
  static std::u16string getString(std::string_view name);
  static std::any get(std::string_view name);
  static void remove(std::string_view name);
};

}  // namespace qxn::core
