/*
 * Holds the table behind the int keys: put hands out the key that get and remove then take, all
 * through one function-local static built at first use.
 */
#include "script/shared_objects.h"

#include <mutex>

#include "platform/errors.h"

namespace qxn::script {

namespace {
struct Table {
  std::mutex mutex;
  std::unordered_map<int32_t, Ref> objects;
  // 64 bits wide, so it can pass INT32_MAX: after key 2147483647 it holds 2147483648 and put's
  // test sees it, where an int32_t would overflow.
  int64_t next = 1;
};
Table& table() {
  static Table t;
  return t;
}
}  // namespace

int32_t SharedObjects::put(Ref object) {
  if (!object) throw NullError("the shared table holds no null");
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (t.next > INT32_MAX) throw StateError("the shared table's keys are spent");
  const auto key = static_cast<int32_t>(t.next);
  t.objects[key] = std::move(object);
  ++t.next;
  return key;
}

Ref SharedObjects::get(int32_t key) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(key);
  return it == t.objects.end() ? nullptr : it->second;
}

void SharedObjects::remove(int32_t key) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.objects.erase(key);
}

void SharedObjects::clear() {
  Table& t = table();
  std::unordered_map<int32_t, Ref> gone;
  {
    std::lock_guard lock(t.mutex);
    gone.swap(t.objects);
  }
  // the objects go outside the lock: a destructor may reach the table again
}

size_t SharedObjects::size() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.objects.size();
}

void SharedObjects::resetForTests(int64_t next) {
  // Called before the lock below, because clear locks the same mutex and std::mutex is not
  // recursive.
  clear();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.next = next;
}

}  // namespace qxn::script
