#pragma once
// How host objects of the floors below and beside the natives become script values.
//
//   Hosted<T>        a HostObject holding a shared_ptr<T> (Graphics, Image, Font, NetMessage, Form and its items,
//                    Alert, network jobs, ImageSet, AnimationSet, AnimationPlayer, TextSegment ...), with a kind
//                    label for logs. Objects of the world and the widgets derive from HostObject themselves.
//   wrap(p, label)   the live wrapper of p, else a new one: one host object is one script value, so scripts that
//                    compare handles' objects see the same object.
//   HostedLoan<T>    a wrapper of an object lent for a scope (the Graphics of a paint hook): cleared when the scope
//                    ends, so a script that kept it gets a NullError instead of a dangling object.
//   VectorObject     a locked vector of Refs; MapObject an insertion-ordered map keyed by ScriptKey.
//   ScriptKey        a Ref with the equality the scripts expect: strings by text, boxed ints by value, any other
//                    object by identity.
//   textForm(ref)    the text a script's object prints as: a string itself, a boxed int its digits, null "null".
//   toAny / fromAny  script values to and from core::GlobalVars values: a string is a u16string, a boxed int an
//                    int32_t, a Hosted<T> its own shared_ptr<T> (what the lower floors any_cast); other objects,
//                    and lent ones, stay Refs. fromAny turns a shared_ptr<T> back into T's wrapper only for the kinds registered
//                    with registerAnyKind<T> (the natives register theirs at start).
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/ordered_map.h"
#include "script/object.h"

namespace qxn::script {

// What every Hosted<T> shares: its label and its object without the type.
class HostedBase : public HostObject {
 public:
  explicit HostedBase(const char* label) : label_(label ? label : "Object") {}
  const char* label() const { return label_; }
  std::string describe() const override { return label_; }
  virtual const std::type_info& payloadType() const = 0;
  // The address of the object held, or null once cleared.
  virtual const void* payloadAddress() const = 0;
  // The held shared_ptr<T> in a std::any (empty once cleared).
  virtual std::any payloadAny() const = 0;
  // A lent object's wrapper (HostedLoan) is never handed out without itself: the object may not outlive the loan.
  bool isLent() const { return lent_; }

 protected:
  bool lent_ = false;

 private:
  const char* label_;
};

template <class T>
class Hosted final : public HostedBase {
 public:
  using element_type = T;
  Hosted(std::shared_ptr<T> object, const char* label, bool lent = false)
      : HostedBase(label), object_(std::move(object)) {
    lent_ = lent;
  }
  // The object, or null once cleared.
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    return object_;
  }
  // Drops the object: every later use through a script sees null.
  void clear() {
    std::shared_ptr<T> gone;
    std::lock_guard lock(mutex_);
    gone.swap(object_);
  }
  const std::type_info& payloadType() const override { return typeid(T); }
  const void* payloadAddress() const override {
    std::lock_guard lock(mutex_);
    return object_.get();
  }
  std::any payloadAny() const override {
    auto p = get();
    return p ? std::any(std::move(p)) : std::any();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> object_;
};

namespace detail {
// The weak identity table behind wrap(): (type, address) -> the wrapper while it lives.
std::shared_ptr<HostedBase> findWrapper(const std::type_info& type, const void* address);
void keepWrapper(const std::type_info& type, const void* address, const std::shared_ptr<HostedBase>& wrapper);
}  // namespace detail

// The wrapper of the object as a script value; null for null.
template <class T>
std::shared_ptr<Hosted<T>> wrapHosted(const std::shared_ptr<T>& object, const char* label) {
  if (!object) return nullptr;
  if (auto found = detail::findWrapper(typeid(T), object.get())) return std::static_pointer_cast<Hosted<T>>(found);
  auto made = std::make_shared<Hosted<T>>(object, label);
  detail::keepWrapper(typeid(T), object.get(), made);
  // another thread may have kept its own first: that one is the object's value
  auto kept = detail::findWrapper(typeid(T), object.get());
  return kept ? std::static_pointer_cast<Hosted<T>>(kept) : made;
}
template <class T>
Ref wrap(const std::shared_ptr<T>& object, const char* label) {
  return wrapHosted(object, label);
}

// The object of a Hosted<T> value: null for null or a cleared wrapper, KindError for any other object.
template <class T>
std::shared_ptr<T> hostedObject(const Ref& ref) {
  if (!ref) return nullptr;
  if (auto* h = objectIf<Hosted<T>>(ref)) return h->get();
  throw KindError(std::string("expected a host object, got ") + ref->describe());
}

// An object lent for a scope: the wrapper does not own it (a reference, such as the Graphics a paint hands its
// hooks, or a shared_ptr the scope keeps) and is cleared when the loan ends.
template <class T>
class HostedLoan {
 public:
  HostedLoan(T& object, const char* label)
      : wrapper_(std::make_shared<Hosted<T>>(std::shared_ptr<T>(std::shared_ptr<void>(), &object), label, true)) {}
  HostedLoan(std::shared_ptr<T> object, const char* label)
      : wrapper_(std::make_shared<Hosted<T>>(std::move(object), label, true)) {}
  ~HostedLoan() { wrapper_->clear(); }
  HostedLoan(const HostedLoan&) = delete;
  HostedLoan& operator=(const HostedLoan&) = delete;
  const std::shared_ptr<Hosted<T>>& wrapper() const { return wrapper_; }
  Ref ref() const { return wrapper_; }

 private:
  std::shared_ptr<Hosted<T>> wrapper_;
};

// Java's equality of the objects scripts put into collections: strings by text, boxed ints by value, anything else
// (null included) by identity.
bool sameValue(const Ref& a, const Ref& b);
size_t valueHash(const Ref& ref);

class ScriptKey {
 public:
  ScriptKey() = default;
  template <class T>
    requires std::is_convertible_v<std::shared_ptr<T>, Ref>
  ScriptKey(std::shared_ptr<T> ref) : ref_(std::move(ref)) {}  // NOLINT: an object is a key as it is
  const Ref& ref() const { return ref_; }
  bool operator==(const ScriptKey& other) const { return sameValue(ref_, other.ref_); }
  struct Hash {
    size_t operator()(const ScriptKey& k) const { return valueHash(k.ref_); }
  };

 private:
  Ref ref_;
};

// A vector of script values; every operation is atomic. Indexes are checked (IndexError).
class VectorObject : public HostObject {
 public:
  VectorObject() = default;
  std::string describe() const override;
  int32_t size() const;
  Ref at(int64_t i) const;
  void add(Ref value);
  void insert(int64_t i, Ref value);  // 0 <= i <= size
  void set(int64_t i, Ref value);
  Ref removeAt(int64_t i);
  // Removes the first element equal to value (sameValue); false when there is none.
  bool remove(const Ref& value);
  // The first index at or after from whose element equals value, or -1.
  int32_t indexOf(const Ref& value, int64_t from = 0) const;
  void clear();
  std::vector<Ref> snapshot() const;

 private:
  [[noreturn]] static void outside(int64_t i, size_t size);
  mutable std::mutex mutex_;
  std::vector<Ref> items_;
};

// An insertion-ordered map of script values (null values are refused by the map, as Java's tables refuse them).
class MapObject : public HostObject {
 public:
  std::string describe() const override { return "Hashtable"; }
  core::OrderedMap<ScriptKey, Ref, ScriptKey::Hash> map;
};

// The text of an object as a script prints it.
std::u16string textForm(const Ref& ref);

std::any toAny(const Ref& ref);
Ref fromAny(const std::any& value);

// fromAny turns a held shared_ptr<T> into T's wrapper (wrap(), so the same object returns as the same value).
void registerAnyKind(std::type_index type, std::function<Ref(const std::any&)> convert);
template <class T>
void registerAnyKind(const char* label) {
  registerAnyKind(std::type_index(typeid(std::shared_ptr<T>)), [label](const std::any& value) -> Ref {
    return wrap(std::any_cast<const std::shared_ptr<T>&>(value), label);
  });
}
// Tests: only the built-in conversions remain.
void resetAnyKinds();

}  // namespace qxn::script
