#pragma once
// Named threads and a bounded blocking queue with timed poll.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qxn::platform {

// The name the system gave the calling thread ("main" for the process's first thread, "" when unnamed).
std::string currentThreadName();
// Names the calling thread (also for the OS, cut to 15 bytes there).
void setCurrentThreadName(const std::string& name);

struct ThreadInfo {
  std::string name;
  long tid;
};
// The threads started through startThread that are still running, by name (for diagnostics).
std::vector<ThreadInfo> liveThreads();

// Starts a std::thread that carries the name; the body's exceptions are caught and logged so they never end the
// process.
std::thread startThread(const std::string& name, std::function<void()> body);

// A FIFO of at most `capacity` elements. offer() fails when full; put() waits for room.
template <class T>
class BlockingQueue {
 public:
  explicit BlockingQueue(size_t capacity = std::numeric_limits<size_t>::max()) : capacity_(capacity) {}

  bool offer(T value) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  void put(T value) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
  }

  T take() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return !items_.empty(); });
    return popLocked();
  }

  // Waits at most `timeout` for an element.
  template <class Rep, class Period>
  std::optional<T> poll(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!notEmpty_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    return popLocked();
  }

  std::optional<T> poll() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return popLocked();
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    notFull_.notify_all();
  }

 private:
  T popLocked() {
    T v = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return v;
  }

  size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> items_;
};

}  // namespace qxn::platform
