#pragma once
// The frame benches' figures over their per-frame times: the mean and the 95th percentile.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace qxn::bench {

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
