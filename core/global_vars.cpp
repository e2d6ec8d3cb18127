/*
 * Keeps named std::any values in one hash map guarded by one mutex. Both setters trace first and
 * then write through store; the typed getters work on the copy that get makes under the lock, so
 * type checks and errors happen after it is released. A read followed by a write takes the lock
 * twice, so a caller's read-modify-write is not atomic as a whole.
 */
#include "core/global_vars.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/utf.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::core {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<std::u16string, std::any> values;
};

// The function-local static is built on first use, with thread-safe initialization, so static
// initializers in other sources can already use the registry.
Table& table() {
  static Table t;
  return t;
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; on failure the
  // mangled name is used.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? name.get() : type.name();
}

std::string textOf(const std::any& value) {
  if (const auto* i = std::any_cast<int32_t>(&value)) return std::to_string(*i);
  if (const auto* s = std::any_cast<std::u16string>(&value)) return toUtf8(*s);
  return typeName(value.type());
}

// Menu configuration changes are traced with the call stack that made them.
void traceMenuConfig(std::u16string_view name, const std::string& valueText) {
  if (name.find(u"MenuConfig") == std::u16string_view::npos) return;
  platform::Log::out().println("[GVARMENU] set " + toUtf8(name) + " = " + valueText);
  void* frames[32];
  int n = backtrace(frames, 32);
  std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
  std::string trace = "[GVARMENU-TRACE]";
  // Starts at 1 to skip this function's own frame. backtrace_symbols may return null, and its one
  // block holds all the strings, so a single free suffices.
  for (int i = 1; i < n && symbols; ++i) trace += std::string("\n\tat ") + symbols.get()[i];
  platform::Log::err().println(trace);
}

void store(std::u16string_view name, std::any value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  // Replaces any earlier value, whatever its type: setInt over a string leaves an int32_t. The old
  // value is destroyed under the non-recursive mutex, so its destructor must not call back into
  // GlobalVars.
  t.values.insert_or_assign(std::u16string(name), std::move(value));
}

}  // namespace

void GlobalVars::setInt(std::u16string_view name, int32_t value) {
  traceMenuConfig(name, std::to_string(value));
  store(name, value);
}

void GlobalVars::set(std::u16string_view name, std::any value) {
  if (!value.has_value()) throw NullError("GlobalVars value of " + toUtf8(name) + " is null");
  traceMenuConfig(name, textOf(value));
  store(name, std::move(value));
}

int32_t GlobalVars::getInt(std::u16string_view name) {
  std::any v = get(name);
  if (!v.has_value()) return 0;
  if (const auto* i = std::any_cast<int32_t>(&v)) return *i;
  throw KindError(typeName(v.type()) + " cannot be cast to int (" + toUtf8(name) + ")");
}

std::u16string GlobalVars::getString(std::u16string_view name) {
  std::any v = get(name);
  if (!v.has_value()) return u"";
  // Moving is fine because v is this call's own copy; the stored string stays intact.
  if (auto* s = std::any_cast<std::u16string>(&v)) return std::move(*s);
  throw KindError(typeName(v.type()) + " cannot be cast to String (" + toUtf8(name) + ")");
}

std::any GlobalVars::get(std::u16string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.values.find(std::u16string(name));
  return it == t.values.end() ? std::any() : it->second;
}

void GlobalVars::remove(std::u16string_view name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.values.erase(std::u16string(name));
}

void GlobalVars::clear() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.values.clear();
}

// The explicit view selects the UTF-16 overload, and a temporary from fromUtf8 lives until that
// call returns.
void GlobalVars::setInt(std::string_view name, int32_t value) { setInt(std::u16string_view(fromUtf8(name)), value); }
void GlobalVars::set(std::string_view name, std::any value) { set(std::u16string_view(fromUtf8(name)), std::move(value)); }
int32_t GlobalVars::getInt(std::string_view name) { return getInt(std::u16string_view(fromUtf8(name))); }
std::u16string GlobalVars::getString(std::string_view name) { return getString(std::u16string_view(fromUtf8(name))); }
std::any GlobalVars::get(std::string_view name) { return get(std::u16string_view(fromUtf8(name))); }
void GlobalVars::remove(std::string_view name) { remove(std::u16string_view(fromUtf8(name))); }

}  // namespace qxn::core
