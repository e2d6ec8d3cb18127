/*
 * Describes script objects as text, holds a process-wide count of array bytes against a fixed heap
 * limit, and frees object arrays that keep each other alive. Checking an allocation and charging
 * it are separate calls, and the check reserves nothing. Reference counts alone cannot free a ring
 * of arrays, so the collector works out which arrays are held from outside and empties the rest.
 */
#include "script/object.h"

#include "core/utf.h"

#include <atomic>
#include <unordered_map>

namespace qxn::script {

const char* kindName(ObjKind kind) {
  switch (kind) {
    case ObjKind::String: return "string";
    case ObjKind::BoxedInt: return "int";
    case ObjKind::BoolArray: return "boolean[]";
    case ObjKind::ByteArray: return "byte[]";
    case ObjKind::ShortArray: return "short[]";
    case ObjKind::IntArray: return "int[]";
    case ObjKind::ObjectArray: return "object[]";
    case ObjKind::Host: return "host object";
  }
  return "?";
}

namespace {
std::atomic<int64_t> arrayBytes{0};
}

int64_t liveArrayBytes() { return arrayBytes.load(std::memory_order_relaxed); }
// A negative amount lowers the total. Relaxed order is enough because the counter guards no other
// data.
void chargeArrayBytes(int64_t bytes) { arrayBytes.fetch_add(bytes, std::memory_order_relaxed); }

namespace {
constexpr int64_t kScriptHeapLimit = int64_t{256} << 20;
}

// Subtracting from the limit, rather than adding to the live total, keeps a huge request from
// overflowing. With 200 MiB charged, 56 MiB still fits and one byte more does not.
bool fitsScriptHeap(int64_t bytes) { return bytes >= 0 && bytes <= kScriptHeapLimit - liveArrayBytes(); }

void checkScriptAllocation(int64_t bytes) {
  if (bytes < 0) throw IndexError("negative size " + std::to_string(bytes));
  if (!fitsScriptHeap(bytes)) throw IndexError(std::to_string(bytes) + " bytes exceed the script heap");
}

void throwIndex(int64_t index, size_t size) {
  throw IndexError("index " + std::to_string(index) + " out of bounds for length " + std::to_string(size));
}

// The casts rely on kind_ matching the real type. An int array of three elements gives int[3].
std::string Object::describe() const {
  switch (kind_) {
    case ObjKind::BoolArray: return "boolean[" + std::to_string(static_cast<const BoolArray*>(this)->size()) + "]";
    case ObjKind::ByteArray: return "byte[" + std::to_string(static_cast<const ByteArray*>(this)->size()) + "]";
    case ObjKind::ShortArray: return "short[" + std::to_string(static_cast<const ShortArray*>(this)->size()) + "]";
    case ObjKind::IntArray: return "int[" + std::to_string(static_cast<const IntArray*>(this)->size()) + "]";
    case ObjKind::ObjectArray:
      return "object[" + std::to_string(static_cast<const ObjectArray*>(this)->size()) + "]";
    default: return kindName(kind_);
  }
}

std::string StringObject::describe() const { return "\"" + toUtf8(text) + "\""; }
std::string BoxedInt::describe() const { return std::to_string(value); }

// A refused value throws before the assignment, so the slot keeps its old element.
void ObjectArray::store(int64_t i, Ref value) {
  Ref& slot = at(i);
  if (!accepts(value)) {
    throw KindError(std::string("cannot store ") + value->describe() + " in an array of " + kindName(*elementKind));
  }
  slot = std::move(value);
}

// Returns how many arrays were emptied, including ones reached from the candidates. References to
// these arrays must not change meanwhile, since the result rests on use_count. Two candidates
// holding only each other count 2 each, less the held copy 1, less the inner reference 0: both go.
// One more reference from outside leaves 1 and saves both.
size_t collectArrayCycles(std::vector<std::weak_ptr<ObjectArray>>& candidates) {
  // trial deletion: count each array's references, take away those from arrays of the group; what is left
  // comes from outside and keeps the array and everything it reaches alive
  std::vector<std::shared_ptr<ObjectArray>> held;
  for (auto& weak : candidates) {
    if (auto array = weak.lock()) held.push_back(std::move(array));
  }
  std::unordered_map<ObjectArray*, long> refs;
  std::vector<ObjectArray*> order;
  std::vector<std::weak_ptr<ObjectArray>> unique;
  for (auto& array : held) {
    // every held copy is ours, not a reference of the program
    auto [it, added] = refs.emplace(array.get(), array.use_count() - 1);
    if (added) {
      order.push_back(array.get());
      unique.push_back(array);
    } else {
      // A candidate listed twice has two held copies, both in the first use_count, so the second
      // is taken off here.
      --it->second;
    }
  }
  candidates = std::move(unique);
  // Goes by index because order grows inside the loop, which would invalidate iterators.
  for (size_t i = 0; i < order.size(); ++i) {
    for (const Ref& item : order[i]->items) {
      if (!item || item->kind() != ObjKind::ObjectArray) continue;
      auto* inner = static_cast<ObjectArray*>(item.get());
      // held copies count once for arrays that are candidates themselves
      auto [it, added] = refs.emplace(inner, item.use_count());
      if (added) order.push_back(inner);
      (void)it;
    }
  }
  for (ObjectArray* array : order) {
    for (const Ref& item : array->items) {
      if (item && item->kind() == ObjKind::ObjectArray) --refs[static_cast<ObjectArray*>(item.get())];
    }
  }
  std::unordered_map<ObjectArray*, bool> live;
  std::vector<ObjectArray*> work;
  for (ObjectArray* array : order) {
    if (refs[array] > 0) work.push_back(array);
  }
  while (!work.empty()) {
    ObjectArray* array = work.back();
    work.pop_back();
    // Stops the walk from circling forever in a ring.
    if (live[array]) continue;
    live[array] = true;
    for (const Ref& item : array->items) {
      if (item && item->kind() == ObjKind::ObjectArray) work.push_back(static_cast<ObjectArray*>(item.get()));
    }
  }
  std::vector<std::vector<Ref>> garbage;
  for (ObjectArray* array : order) {
    // Items are moved out before anything is freed, so no array is destroyed while order still
    // points to it.
    if (!live[array]) garbage.push_back(std::move(array->items));
  }
  size_t emptied = garbage.size();
  held.clear();
  garbage.clear();  // frees the cycles
  // Runs after the release, so that freed arrays have expired; survivors stay candidates for a
  // later pass.
  std::erase_if(candidates, [](const auto& weak) { return weak.expired(); });
  return emptied;
}

// Null has length 0, and anything that is not an array counts as a single element.
int32_t arrayLength(const Ref& ref) {
  if (!ref) return 0;
  switch (ref->kind()) {
    case ObjKind::BoolArray: return static_cast<int32_t>(static_cast<const BoolArray&>(*ref).size());
    case ObjKind::ByteArray: return static_cast<int32_t>(static_cast<const ByteArray&>(*ref).size());
    case ObjKind::ShortArray: return static_cast<int32_t>(static_cast<const ShortArray&>(*ref).size());
    case ObjKind::IntArray: return static_cast<int32_t>(static_cast<const IntArray&>(*ref).size());
    case ObjKind::ObjectArray: return static_cast<int32_t>(static_cast<const ObjectArray&>(*ref).size());
    default: return 1;
  }
}

std::string toUtf8(std::u16string_view text) { return core::toUtf8(text); }

}  // namespace qxn::script
