#pragma once
// The seam between the interpreter and the numbered native functions. The VM hands every native call to
// ScriptVM::syscall, which routes by id: 0x4xxx to the owning quest (KindError for another owner, NullError for a
// gone one), ids up to 0x1300 to the low table (ScriptVM::syscallLow, unknown ids give 0 quietly), any other id
// to the registry below ("[SYSMISS]" for an unknown one). natives::install() registers the handlers by id before
// any script runs. The VM owns the registry; the natives, on a higher floor, fill it. Each native the client
// registers has a name of its own, unique in the registry, by which the script assembler calls it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace qxn::script {
class ScriptVM;

// The arguments of one native call: the VM's shared argument buffer, whose first argc words are the arguments in
// push order. Words past argc hold values of earlier calls; the buffer is at least 20 words and never shrinks.
// Two words, so that it travels in registers.
struct NativeArgs {
  NativeArgs() = default;
  NativeArgs(std::span<int32_t> buffer, int32_t argc)
      : words_(buffer.data()), size_(static_cast<uint32_t>(buffer.size())), argc(argc) {}
  int32_t operator[](size_t i) const { return i < size_ ? words_[i] : 0; }
  std::span<int32_t> buffer() const { return {words_, size_}; }

 private:
  int32_t* words_ = nullptr;
  uint32_t size_ = 0;

 public:
  int32_t argc = 0;
};
static_assert(sizeof(NativeArgs) == 16);

using NativeFunction = int32_t (*)(ScriptVM& vm, int32_t id, NativeArgs args);

// A native's handler: any callable. One that is a plain function (a lambda without captures) is kept as a function
// pointer, which the interpreter calls directly; others go through std::function.
class NativeHandler {
 public:
  NativeHandler() = default;
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, NativeHandler> &&
             std::is_invocable_r_v<int32_t, F&, ScriptVM&, int32_t, NativeArgs>)
  NativeHandler(F&& f) {  // NOLINT: converting, so that a lambda registers as it is
    if constexpr (std::is_convertible_v<F, NativeFunction>) {
      direct_ = static_cast<NativeFunction>(f);
    } else {
      general_ = std::forward<F>(f);
    }
  }
  int32_t operator()(ScriptVM& vm, int32_t id, NativeArgs args) const {
    return direct_ ? direct_(vm, id, args) : general_(vm, id, args);
  }
  // The plain function, or null when the handler is another callable.
  NativeFunction direct() const { return direct_; }
  explicit operator bool() const { return direct_ || general_; }

 private:
  NativeFunction direct_ = nullptr;
  std::function<int32_t(ScriptVM&, int32_t, NativeArgs)> general_;
};

class NativeRegistry {
 public:
  using Table = std::unordered_map<uint16_t, NativeHandler>;

  // Ids are 16 bits; the VM passes them sign-extended, the registry keys them by their low 16 bits. A handler
  // added without a name (tests' stand-ins) replaces the id's name too.
  void add(int32_t id, NativeHandler handler) {
    std::lock_guard lock(mutex_);
    dropName(static_cast<uint16_t>(id));
    put(id, std::move(handler));
  }
  // A named native. ArgumentError for an empty name or one another id has: two ids under one name would leave a
  // caller by name not knowing which it gets.
  void add(int32_t id, std::string name, NativeHandler handler) {
    const auto key = static_cast<uint16_t>(id);
    std::lock_guard lock(mutex_);
    if (name.empty()) throw ArgumentError("a native needs a name");
    auto taken = ids_.find(name);
    if (taken != ids_.end() && taken->second != key) {
      throw ArgumentError("native name " + name + " is taken by another id");
    }
    dropName(key);
    ids_.emplace(name, key);
    names_.emplace(key, std::move(name));
    put(id, std::move(handler));
  }
  void remove(int32_t id) {
    std::lock_guard lock(mutex_);
    dropName(static_cast<uint16_t>(id));
    auto table = std::make_shared<Table>(*snapshot());
    table->erase(static_cast<uint16_t>(id));
    table_ = std::move(table);
    ++generation_;
  }
  // The name of the id's native, and the id (low 16 bits) of a name; nothing for an unnamed or unknown one.
  std::optional<std::string> nameOf(int32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(static_cast<uint16_t>(id));
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uint16_t> idOf(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  // Every named native, by id.
  std::vector<std::pair<uint16_t, std::string>> names() const {
    std::lock_guard lock(mutex_);
    return {names_.begin(), names_.end()};
  }
  // The handler for the id, or nullptr. Returns a snapshot: registering while scripts run is safe.
  std::shared_ptr<const NativeHandler> find(int32_t id) const {
    auto table = snapshot();
    auto it = table->find(static_cast<uint16_t>(id));
    if (it == table->end()) return nullptr;
    return std::shared_ptr<const NativeHandler>(table, &it->second);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    names_.clear();
    ids_.clear();
    table_ = std::make_shared<Table>();
    ++generation_;
  }
  // The whole table as it is now, and a count of its changes: a caller may keep the table and look up without a
  // lock for as long as the count stays the same.
  std::shared_ptr<const Table> table() const { return snapshot(); }
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  static const NativeHandler* lookup(const Table& table, int32_t id) {
    auto it = table.find(static_cast<uint16_t>(id));
    return it == table.end() ? nullptr : &it->second;
  }

  // The process-wide registry; reset() (tests) removes every handler.
  static NativeRegistry& instance() {
    static NativeRegistry registry;
    return registry;
  }
  static void reset() { instance().clear(); }

 private:
  std::shared_ptr<const Table> snapshot() const {
    std::lock_guard lock(mutex_);
    return table_;
  }
  // Under the lock.
  void put(int32_t id, NativeHandler handler) {
    auto table = std::make_shared<Table>(*snapshot());
    (*table)[static_cast<uint16_t>(id)] = std::move(handler);
    table_ = std::move(table);
    ++generation_;
  }
  void dropName(uint16_t id) {
    auto it = names_.find(id);
    if (it == names_.end()) return;
    ids_.erase(it->second);
    names_.erase(it);
  }

  mutable std::recursive_mutex mutex_;
  std::shared_ptr<const Table> table_ = std::make_shared<Table>();
  std::map<uint16_t, std::string> names_;
  std::map<std::string, uint16_t, std::less<>> ids_;
  std::atomic<uint64_t> generation_{1};
};

}  // namespace qxn::script
