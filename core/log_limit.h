#pragma once
// Caps a repeating log line at a fixed number per run: true (and counted) while the counter is below the limit.
#include <atomic>

namespace qxn::core {

inline bool underLimit(std::atomic<int>& counter, int limit) {
  int seen = counter.load();
  while (seen < limit)
    if (counter.compare_exchange_weak(seen, seen + 1)) return true;
  return false;
}

}  // namespace qxn::core
