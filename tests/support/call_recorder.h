#pragma once
// Records calls that test doubles report, in order, from any thread; an optional action runs at a named call so a
// test can throw there or look at state at that moment.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qxn::test {

class CallRecorder {
 public:
  CallRecorder() = default;
  CallRecorder(const CallRecorder&) = delete;
  CallRecorder& operator=(const CallRecorder&) = delete;

  void record(std::string_view call) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(call);
      auto it = actions_.find(call);
      if (it != actions_.end()) action = it->second;
    }
    if (action) action();
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The recorded calls that are among `names`, in order.
  std::vector<std::string> callsAmong(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    for (const std::string& c : calls_)
      if (std::find(names.begin(), names.end(), c) != names.end()) out.push_back(c);
    return out;
  }

  int count(std::string_view call) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }

  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Runs `action` (after recording) each time `call` is reported; an action may throw into the caller.
  void on(const std::string& call, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[call] = std::move(action);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::function<void()>, std::less<>> actions_;
};

}  // namespace qxn::test
