#pragma once
// A source of fresh ids: 1, 2, 3 ... wrapping from 2147483647 to -2147483648. Safe from any thread.
#include <atomic>
#include <cstdint>

namespace qxn::core {

class IdCounter {
 public:
  // The count starts at `last`: the first id is last + 1.
  explicit IdCounter(int32_t last = 0) : count_(static_cast<uint32_t>(last)) {}
  int32_t nextId() { return static_cast<int32_t>(count_.fetch_add(1, std::memory_order_relaxed) + 1); }
  // Tests: the next id is last + 1.
  void resetForTests(int32_t last = 0) { count_.store(static_cast<uint32_t>(last)); }

 private:
  std::atomic<uint32_t> count_;
};

}  // namespace qxn::core
