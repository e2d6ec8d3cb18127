#pragma once
// What the frame benches share: the calling thread's CPU time, and the mean and 95th percentile of per-frame times.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qxn::bench {

inline int64_t threadNanos() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

struct Summary {
  double mean = 0, p95 = 0;
};

inline Summary summarise(const std::vector<int64_t>& nanos) {
  Summary out;
  if (nanos.empty()) return out;
  std::vector<int64_t> sorted = nanos;
  std::sort(sorted.begin(), sorted.end());
  for (int64_t n : sorted) out.mean += static_cast<double>(n);
  out.mean /= static_cast<double>(sorted.size());
  out.p95 = static_cast<double>(sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)]);
  return out;
}

}  // namespace qxn::bench
