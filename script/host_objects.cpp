/*
 * Gives host objects a stable identity and value in scripts. A process-wide table maps an object's
 * type and address to its living wrapper, so that the same object keeps the same wrapper, and
 * sameValue and valueHash define equality for script values. VectorObject is a locked list that
 * searches by that equality. toAny and fromAny carry values between Ref and std::any, using
 * converters registered at run time for further types. Both registries have their own mutex.
 */
#include "script/host_objects.h"

#include <map>
#include <unordered_map>
#include <utility>

#include "core/utf.h"

namespace qxn::script {

namespace {

// The address alone would not do: an object and its first member can share one, and the type tells
// them apart.
struct IdentityKey {
  std::type_index type;
  const void* address;
  bool operator==(const IdentityKey& o) const { return type == o.type && address == o.address; }
};
struct IdentityHash {
  size_t operator()(const IdentityKey& k) const {
    return std::hash<std::type_index>()(k.type) ^ (std::hash<const void*>()(k.address) * 31);
  }
};

struct Identities {
  std::mutex mutex;
  std::unordered_map<IdentityKey, std::weak_ptr<HostedBase>, IdentityHash> table;
  // Entries left after the last sweep. It sets the size at which the next one is due.
  size_t pruned = 0;
};
Identities& identities() {
  static Identities* ids = new Identities;  // wrappers may be released during exit
  return *ids;
}

struct AnyKinds {
  std::mutex mutex;
  std::map<std::type_index, std::function<Ref(const std::any&)>> convert;
};
AnyKinds& anyKinds() {
  static AnyKinds* kinds = new AnyKinds;
  return *kinds;
}

}  // namespace

namespace detail {

// The reference is declared outside the locked block, so if it turns out to be the last one the
// wrapper is destroyed after the mutex is free. An expired entry gives null, like a missing one.
std::shared_ptr<HostedBase> findWrapper(const std::type_info& type, const void* address) {
  std::shared_ptr<HostedBase> found;
  {
    auto& ids = identities();
    std::lock_guard lock(ids.mutex);
    auto it = ids.table.find({std::type_index(type), address});
    if (it == ids.table.end()) return nullptr;
    found = it->second.lock();
  }
  // a cleared wrapper no longer stands for the object
  if (found && found->payloadAddress() != address) return nullptr;
  return found;
}

// Only a weak reference is stored, so the caller has to keep the wrapper alive. An entry that has
// expired, or whose wrapper was cleared, is overwritten.
void keepWrapper(const std::type_info& type, const void* address, const std::shared_ptr<HostedBase>& wrapper) {
  auto& ids = identities();
  std::lock_guard lock(ids.mutex);
  // The first sweep comes above 64 entries. If 50 survive it, the next comes above 164, so the
  // cost of sweeping stays small per added entry.
  if (ids.table.size() > 2 * ids.pruned + 64) {
    // only weak references are dropped here: no wrapper is released under the lock
    std::erase_if(ids.table, [](const auto& entry) { return entry.second.expired(); });
    ids.pruned = ids.table.size();
  }
  auto& slot = ids.table[{std::type_index(type), address}];
  if (auto live = slot.lock(); live && live->payloadAddress() == address) {
    return;  // the first wrapper kept stays the object's value
  }
  slot = wrapper;
}

}  // namespace detail

// Strings compare by text and boxed ints by number. All other kinds are equal only to themselves,
// so two arrays with the same content differ.
bool sameValue(const Ref& a, const Ref& b) {
  if (a == b) return true;
  if (!a || !b || a->kind() != b->kind()) return false;
  if (a->kind() == ObjKind::String) {
    return static_cast<const StringObject&>(*a).text == static_cast<const StringObject&>(*b).text;
  }
  if (a->kind() == ObjKind::BoxedInt) {
    return static_cast<const BoxedInt&>(*a).value == static_cast<const BoxedInt&>(*b).value;
  }
  return false;
}

// Has to follow sameValue: values that are equal there must hash alike here, so a kind compared by
// content must also be hashed by content.
size_t valueHash(const Ref& ref) {
  if (!ref) return 0;
  if (ref->kind() == ObjKind::String) return std::hash<std::u16string>()(static_cast<const StringObject&>(*ref).text);
  if (ref->kind() == ObjKind::BoxedInt) return std::hash<int32_t>()(static_cast<const BoxedInt&>(*ref).value);
  return std::hash<const void*>()(ref.get());
}

// ---------------------------------------------------------------------------------------------------- vector

void VectorObject::outside(int64_t i, size_t size) { throwIndex(i, size); }

std::string VectorObject::describe() const { return "Vector[" + std::to_string(size()) + "]"; }

int32_t VectorObject::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(items_.size());
}

Ref VectorObject::at(int64_t i) const {
  std::lock_guard lock(mutex_);
  if (i < 0 || static_cast<uint64_t>(i) >= items_.size()) outside(i, items_.size());
  return items_[static_cast<size_t>(i)];
}

void VectorObject::add(Ref value) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(value));
}

void VectorObject::insert(int64_t i, Ref value) {
  std::lock_guard lock(mutex_);
  // Unlike at() and set(), an index equal to the size is allowed and appends.
  if (i < 0 || static_cast<uint64_t>(i) > items_.size()) outside(i, items_.size());
  items_.insert(items_.begin() + i, std::move(value));
}

void VectorObject::set(int64_t i, Ref value) {
  // Declared before the lock so that it is destroyed after it: the replaced object may be released
  // here, and its destructor then runs without the mutex held.
  Ref gone;
  std::lock_guard lock(mutex_);
  if (i < 0 || static_cast<uint64_t>(i) >= items_.size()) outside(i, items_.size());
  gone = std::exchange(items_[static_cast<size_t>(i)], std::move(value));
}

Ref VectorObject::removeAt(int64_t i) {
  std::lock_guard lock(mutex_);
  if (i < 0 || static_cast<uint64_t>(i) >= items_.size()) outside(i, items_.size());
  Ref value = std::move(items_[static_cast<size_t>(i)]);
  items_.erase(items_.begin() + i);
  return value;
}

// Removes only the first equal item and tells whether there was one. As in set(), the removed
// reference is let go after unlocking.
bool VectorObject::remove(const Ref& value) {
  Ref gone;
  std::lock_guard lock(mutex_);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (sameValue(*it, value)) {
      gone = std::move(*it);
      items_.erase(it);
      return true;
    }
  }
  return false;
}

int32_t VectorObject::indexOf(const Ref& value, int64_t from) const {
  std::lock_guard lock(mutex_);
  // A negative start searches from the beginning, and one past the end finds nothing and gives -1.
  for (size_t i = from < 0 ? 0 : static_cast<size_t>(from); i < items_.size(); ++i) {
    if (sameValue(items_[i], value)) return static_cast<int32_t>(i);
  }
  return -1;
}

void VectorObject::clear() {
  std::vector<Ref> gone;
  std::lock_guard lock(mutex_);
  // The items are swapped out under the lock and released after it, so a long clear does not block
  // other threads.
  gone.swap(items_);
}

// Returns a copy, so callers can walk the items without the lock while others change the vector.
std::vector<Ref> VectorObject::snapshot() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// ---------------------------------------------------------------------------------------------------- text, any

std::u16string textForm(const Ref& ref) {
  if (!ref) return u"null";
  if (auto* s = objectIf<StringObject>(ref)) return s->text;
  if (auto* b = objectIf<BoxedInt>(ref)) {
    std::string digits = std::to_string(b->value);
    return std::u16string(digits.begin(), digits.end());
  }
  return core::fromUtf8(ref->describe());
}

// Strings, ints and owned host objects are unwrapped to their plain values. Arrays, lent objects
// and other kinds stay a Ref inside the any, which fromAny hands back as it is. Null and an empty
// payload both give an empty any.
std::any toAny(const Ref& ref) {
  if (!ref) return {};
  if (auto* s = objectIf<StringObject>(ref)) return s->text;
  if (auto* b = objectIf<BoxedInt>(ref)) return b->value;
  if (auto* h = objectIf<HostedBase>(ref); h && !h->isLent()) {
    std::any payload = h->payloadAny();
    if (payload.has_value()) return payload;
    return {};
  }
  return ref;
}

Ref fromAny(const std::any& value) {
  if (!value.has_value()) return nullptr;
  // The built-in types are tried before the registry, so a converter registered for one of them is
  // not used.
  if (const auto* s = std::any_cast<std::u16string>(&value)) return makeString(*s);
  if (const auto* v = std::any_cast<int32_t>(&value)) return makeInt(*v);
  if (const auto* r = std::any_cast<Ref>(&value)) return *r;
  std::function<Ref(const std::any&)> convert;
  {
    auto& kinds = anyKinds();
    std::lock_guard lock(kinds.mutex);
    auto it = kinds.convert.find(std::type_index(value.type()));
    if (it == kinds.convert.end()) return nullptr;
    // Copied so that it runs without the lock; a converter may then register kinds or call fromAny
    // itself.
    convert = it->second;
  }
  return convert(value);
}

// A second registration for the same type replaces the first.
void registerAnyKind(std::type_index type, std::function<Ref(const std::any&)> convert) {
  auto& kinds = anyKinds();
  std::lock_guard lock(kinds.mutex);
  kinds.convert[type] = std::move(convert);
}

// Afterwards only strings, ints and Refs are converted; other types give null until they are
// registered again.
void resetAnyKinds() {
  auto& kinds = anyKinds();
  std::lock_guard lock(kinds.mutex);
  kinds.convert.clear();
}

}  // namespace qxn::script
