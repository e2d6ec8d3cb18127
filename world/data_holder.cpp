/*
 * Keeps script objects under string names behind one mutex per table. Since a null value is
 * refused, a null answer from get or take can only mean that the name is absent.
 */
#include "world/data_holder.h"

#include "platform/errors.h"

namespace qxn::world {

const std::u16string& DataHolder::nameOf(const script::Ref& name) {
  return script::objectAs<script::StringObject>(name).text;
}

script::Ref DataTable::get(const std::u16string& name) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

void DataTable::put(const std::u16string& name, script::Ref value) {
  // Checked before the entry is touched, so a refused value leaves the old one in place.
  if (!value) throw NullError("none stored under a name");
  std::lock_guard lock(mutex_);
  entries_[name] = std::move(value);
}

void DataTable::remove(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  entries_.erase(name);
}

script::Ref DataTable::take(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  // Moved out first, as erase destroys the entry.
  script::Ref v = std::move(it->second);
  entries_.erase(it);
  return v;
}

size_t DataTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void DataTable::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace qxn::world
