#pragma once
// The objects scripts reach through handles: a small reference-counted heap shared by the VM, the natives, the
// widgets and the resources. Every object knows its kind; casts go through objectAs<T>() which checks it, so a
// handle of the wrong kind is a caught KindError, never a bad cast.
//
//   Ref                  std::shared_ptr<Object>, null allowed everywhere a script may pass 0
//   StringObject         UTF-16 text (string constants and strings built by natives)
//   BoxedInt             an int wrapped as an object
//   BoolArray ByteArray ShortArray IntArray   fixed-length primitive arrays (IntArray doubles as a record)
//   ObjectArray          fixed-length array of Refs; may restrict its elements to one kind (strings)
//   HostObject           base of any other host object (messages, images, jobs ...); describe() names it in logs
//
//   makeString(u"..."), makeInt(7), makeIntArray(n) ... create; objectAs<IntArray>(ref) checks and casts (throws);
//   objectIf<IntArray>(ref) gives nullptr instead of throwing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace qxn::script {

enum class ObjKind : uint8_t {
  String,
  BoxedInt,
  BoolArray,
  ByteArray,
  ShortArray,
  IntArray,
  ObjectArray,
  Host,
};

const char* kindName(ObjKind kind);
// Bytes held by the live arrays of the process (elements counted at creation); scripts' allocations are refused
// past a limit so that no script can exhaust the process's memory.
int64_t liveArrayBytes();
void chargeArrayBytes(int64_t bytes);
// Refuses (IndexError) a size from a script that is negative or would take the live arrays past the scripts' heap
// limit (256 MiB): what a native allocates on a script's word passes this first.
void checkScriptAllocation(int64_t bytes);
bool fitsScriptHeap(int64_t bytes);
// IndexError for an element index outside an array of the size.
[[noreturn]] void throwIndex(int64_t index, size_t size);

class Object {
 public:
  explicit Object(ObjKind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ObjKind kind() const { return kind_; }
  // A short text form for logs.
  virtual std::string describe() const;

 private:
  ObjKind kind_;
};

using Ref = std::shared_ptr<Object>;

class StringObject : public Object {
 public:
  static constexpr ObjKind kKind = ObjKind::String;
  explicit StringObject(std::u16string text) : Object(kKind), text(std::move(text)) {}
  std::string describe() const override;
  std::u16string text;
};

class BoxedInt : public Object {
 public:
  static constexpr ObjKind kKind = ObjKind::BoxedInt;
  explicit BoxedInt(int32_t v) : Object(kKind), value(v) {}
  std::string describe() const override;
  int32_t value;
};

// A primitive array of fixed length. Elements are public: widgets read their property array in place.
template <class T, ObjKind K>
class PrimitiveArray : public Object {
 public:
  static constexpr ObjKind kKind = K;
  using value_type = T;
  explicit PrimitiveArray(size_t n) : Object(K), data(n) { chargeArrayBytes(charged()); }
  explicit PrimitiveArray(std::vector<T> values) : Object(K), data(std::move(values)), charge_(data.size()) {
    chargeArrayBytes(charged());
  }
  ~PrimitiveArray() override { chargeArrayBytes(-charged()); }
  size_t size() const { return data.size(); }
  // Checked element access: IndexError outside the array.
  T& at(int64_t i) {
    if (i < 0 || static_cast<uint64_t>(i) >= data.size()) throwIndex(i, data.size());
    return data[static_cast<size_t>(i)];
  }
  std::vector<T> data;

 private:
  int64_t charged() const { return static_cast<int64_t>(charge_ * sizeof(T)); }
  size_t charge_ = data.size();
};

using BoolArray = PrimitiveArray<uint8_t, ObjKind::BoolArray>;  // elements 0 or 1
using ByteArray = PrimitiveArray<int8_t, ObjKind::ByteArray>;
using ShortArray = PrimitiveArray<int16_t, ObjKind::ShortArray>;
using IntArray = PrimitiveArray<int32_t, ObjKind::IntArray>;

class ObjectArray : public Object {
 public:
  static constexpr ObjKind kKind = ObjKind::ObjectArray;
  // elementKind: when set, only objects of that kind (or null) may be stored.
  explicit ObjectArray(size_t n, std::optional<ObjKind> elementKind = std::nullopt)
      : Object(kKind), items(n), elementKind(elementKind) {
    chargeArrayBytes(static_cast<int64_t>(charge_ * sizeof(Ref)));
  }
  ~ObjectArray() override { chargeArrayBytes(-static_cast<int64_t>(charge_ * sizeof(Ref))); }
  size_t size() const { return items.size(); }
  Ref& at(int64_t i) {
    if (i < 0 || static_cast<uint64_t>(i) >= items.size()) throwIndex(i, items.size());
    return items[static_cast<size_t>(i)];
  }
  bool accepts(const Ref& value) const { return !value || !elementKind || value->kind() == *elementKind; }
  // Checked store: IndexError outside, KindError for an object the array does not hold.
  void store(int64_t i, Ref value);
  std::vector<Ref> items;
  std::optional<ObjKind> elementKind;

 private:
  size_t charge_ = items.size();
};

class HostObject : public Object {
 public:
  static constexpr ObjKind kKind = ObjKind::Host;
  HostObject() : Object(kKind) {}
};

// The object cast to T when it is of T's kind, else nullptr (also for null). Host subclasses are found by
// dynamic_cast.
template <class T>
T* objectIf(const Ref& ref) {
  if (!ref) return nullptr;
  if constexpr (T::kKind == ObjKind::Host) {
    return ref->kind() == ObjKind::Host ? dynamic_cast<T*>(ref.get()) : nullptr;
  } else {
    return ref->kind() == T::kKind ? static_cast<T*>(ref.get()) : nullptr;
  }
}

// As objectIf, but NullError for null and KindError for another kind.
template <class T>
T& objectAs(const Ref& ref) {
  if (!ref) throw NullError("null object");
  T* p = objectIf<T>(ref);
  if (!p) throw KindError(std::string("expected ") + kindName(T::kKind) + ", got " + ref->describe());
  return *p;
}

inline std::shared_ptr<StringObject> makeString(std::u16string text) {
  return std::make_shared<StringObject>(std::move(text));
}
inline std::shared_ptr<BoxedInt> makeInt(int32_t v) { return std::make_shared<BoxedInt>(v); }
inline std::shared_ptr<IntArray> makeIntArray(size_t n) { return std::make_shared<IntArray>(n); }
inline std::shared_ptr<ByteArray> makeByteArray(size_t n) { return std::make_shared<ByteArray>(n); }
inline std::shared_ptr<ShortArray> makeShortArray(size_t n) { return std::make_shared<ShortArray>(n); }
inline std::shared_ptr<BoolArray> makeBoolArray(size_t n) { return std::make_shared<BoolArray>(n); }
inline std::shared_ptr<ObjectArray> makeObjectArray(size_t n, std::optional<ObjKind> elementKind = std::nullopt) {
  return std::make_shared<ObjectArray>(n, elementKind);
}

// Reference counting alone never frees object arrays that hold each other (scripts can store an array into
// itself). The candidates are arrays handed to scripts; of them and the arrays they reach, those that only other
// arrays of the group keep alive are emptied, which frees them. Expired candidates are dropped from the list.
// Returns the number of arrays emptied.
size_t collectArrayCycles(std::vector<std::weak_ptr<ObjectArray>>& candidates);

// Length of an array object; 0 for null, 1 for any other object.
int32_t arrayLength(const Ref& ref);

// UTF-16 to UTF-8 for logs (unpaired surrogates become U+FFFD).
std::string toUtf8(std::u16string_view text);

}  // namespace qxn::script
