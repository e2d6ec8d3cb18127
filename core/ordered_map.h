#pragma once
// An insertion-ordered map with cheap, stable snapshots. keys() and values() hand out immutable arrays: between
// two changes every caller gets the same array, and an array handed out earlier keeps the state it was built
// from, so callers iterate a snapshot while other threads change the map. Every operation is atomic. The lock is
// re-entrant, and removed values (and dropped snapshots) are released only after it is let go, so a value's
// destructor may use the map, from its own thread or another.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"

namespace qxn::core {

template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
 public:
  using KeyArray = std::shared_ptr<const std::vector<K>>;
  using ValueArray = std::shared_ptr<const std::vector<V>>;

  OrderedMap() = default;
  virtual ~OrderedMap() = default;
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;

  virtual void clear() {
    Released gone;
    std::lock_guard lock(mutex_);
    positions_.clear();
    keys_.clear();
    gone.values.swap(values_);
    dropSnapshots(gone);
  }

  // Appends the entry; a key already present moves to the end. NullError for a null value.
  virtual void put(const K& key, V value) {
    if constexpr (requires(const V& v) { v == nullptr; }) {
      if (value == nullptr) throw NullError("OrderedMap value is null");
    }
    Released gone;
    std::lock_guard lock(mutex_);
    removeLocked(key, gone);
    positions_.emplace(key, static_cast<int32_t>(keys_.size()));
    keys_.push_back(key);
    values_.push_back(std::move(value));
  }

  // Drops the snapshots also when the key is absent.
  virtual void remove(const K& key) {
    Released gone;
    std::lock_guard lock(mutex_);
    removeLocked(key, gone);
  }

  virtual int32_t indexOf(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = positions_.find(key);
    return it == positions_.end() ? -1 : it->second;
  }

  // IndexError outside 0 .. size - 1.
  virtual K keyAt(int32_t position) const {
    std::lock_guard lock(mutex_);
    checkPosition(position);
    return keys_[static_cast<size_t>(position)];
  }

  virtual V valueAt(int32_t position) const {
    std::lock_guard lock(mutex_);
    checkPosition(position);
    return values_[static_cast<size_t>(position)];
  }

  virtual int32_t size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(keys_.size());
  }

  // The value, or V() (null for pointers) when the key is absent.
  virtual V get(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = positions_.find(key);
    return it == positions_.end() ? V() : values_[static_cast<size_t>(it->second)];
  }

  virtual KeyArray keys() const {
    std::lock_guard lock(mutex_);
    if (!keySnapshot_) keySnapshot_ = std::make_shared<const std::vector<K>>(keys_);
    return keySnapshot_;
  }

  virtual ValueArray values() const {
    std::lock_guard lock(mutex_);
    if (!valueSnapshot_) valueSnapshot_ = std::make_shared<const std::vector<V>>(values_);
    return valueSnapshot_;
  }

 private:
  // What a change takes out of the map; declared before the lock, so it is destroyed after the lock is let go.
  struct Released {
    std::vector<V> values;
    KeyArray keys;
    ValueArray valueArray;
  };

  void dropSnapshots(Released& gone) {
    gone.keys = std::move(keySnapshot_);
    gone.valueArray = std::move(valueSnapshot_);
    keySnapshot_.reset();
    valueSnapshot_.reset();
  }

  void removeLocked(const K& key, Released& gone) {
    dropSnapshots(gone);
    auto it = positions_.find(key);
    if (it == positions_.end()) return;
    size_t p = static_cast<size_t>(it->second);
    positions_.erase(it);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(p));
    gone.values.push_back(std::move(values_[p]));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(p));
    for (size_t i = p; i < keys_.size(); ++i) positions_[keys_[i]] = static_cast<int32_t>(i);
  }

  void checkPosition(int32_t position) const {
    if (position < 0 || static_cast<size_t>(position) >= keys_.size())
      throw IndexError("Index " + std::to_string(position) + " out of bounds for length " +
                       std::to_string(keys_.size()));
  }

  mutable std::recursive_mutex mutex_;
  std::unordered_map<K, int32_t, Hash> positions_;
  std::vector<K> keys_;
  std::vector<V> values_;
  mutable KeyArray keySnapshot_;
  mutable ValueArray valueSnapshot_;
};

}  // namespace qxn::core
