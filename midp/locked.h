#pragma once
// Values and lists that one thread changes while another reads them: a script builds and edits a form on the game
// thread while the GL thread draws it and the player's input edits it. Each operation is whole under the holder's
// own lock; a sequence of operations is not.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace qxn::midp {

template <class T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// An ordered list that allows duplicates; indices outside it throw IndexError.
template <class T>
class LockedList {
 public:
  int append(T v) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(v));
    return static_cast<int>(items_.size()) - 1;
  }
  // 0 <= i <= size.
  void insert(int i, T v) {
    std::lock_guard lock(mutex_);
    if (i < 0 || static_cast<size_t>(i) > items_.size()) throw outOfRange(i);
    items_.insert(items_.begin() + i, std::move(v));
  }
  void set(int i, T v) {
    std::lock_guard lock(mutex_);
    check(i);
    items_[static_cast<size_t>(i)] = std::move(v);
  }
  void removeAt(int i) {
    std::lock_guard lock(mutex_);
    check(i);
    items_.erase(items_.begin() + i);
  }
  // The first element equal to v; false when there is none.
  bool removeFirst(const T& v) {
    std::lock_guard lock(mutex_);
    auto it = std::find(items_.begin(), items_.end(), v);
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  T get(int i) const {
    std::lock_guard lock(mutex_);
    check(i);
    return items_[static_cast<size_t>(i)];
  }
  // Element i, or the empty value when i is outside the list (readers that work on an older view of it).
  T getOr(int i, T fallback) const {
    std::lock_guard lock(mutex_);
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) return fallback;
    return items_[static_cast<size_t>(i)];
  }
  int size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
  }
  std::vector<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  void check(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= items_.size()) throw outOfRange(i);
  }
  IndexError outOfRange(int i) const {
    return IndexError("chi so " + std::to_string(i) + " ngoai danh sach " + std::to_string(items_.size()));
  }
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

}  // namespace qxn::midp
