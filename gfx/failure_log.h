#pragma once
// Failures that repeat every frame (a bad frame number in a string drawn each frame): each distinct one is printed
// once on standard error with its cause, the rest are counted, with a summary at most every 5 s.
#include <cstdint>
#include <exception>
#include <mutex>
#include <set>
#include <string>

namespace qxn::gfx {

class FailureLog {
 public:
  explicit FailureLog(std::string tag) : tag_(std::move(tag)) {}
  // "<tag><where>: <cause>", the cause's control characters escaped.
  void report(const std::string& where, std::exception_ptr e);
  int64_t total();
  void reset();

 private:
  static constexpr size_t kDistinct = 64;
  std::string tag_;
  std::mutex mutex_;
  std::set<std::string> seen_;
  int64_t total_ = 0, repeats_ = 0;
  int64_t lastSummary_ = 0;
};

}  // namespace qxn::gfx
