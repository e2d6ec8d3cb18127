#pragma once
// Records what the network manager asks of the script programs: each "DisConnected" call and each resume.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/net_manager.h"
#include "net/net_programs.h"

namespace qxn::test {

class FakePrograms : public net::NetPrograms {
 public:
  void callDisconnected(Program p) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(p == Program::GameWorld ? "game_world" : "game_init_once");
    if (failing) throw std::runtime_error("script loi");
  }
  bool hasOwnRole() override { return ownRole; }
  void resume(const std::shared_ptr<script::ScriptVM>& vm, int32_t result) override {
    std::lock_guard lock(mutex_);
    resumes_.push_back({vm.get(), result});
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  size_t disconnects() const { return calls().size(); }
  std::vector<std::pair<const void*, int32_t>> resumes() const {
    std::lock_guard lock(mutex_);
    return resumes_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    resumes_.clear();
  }

  std::atomic<bool> ownRole{true};
  std::atomic<bool> failing{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<const void*, int32_t>> resumes_;
};

// A script VM for jobs to resume: only its address is used.
inline std::shared_ptr<script::ScriptVM> vmToken(int n = 1) {
  // a live owner: jobs hold their VM weakly, and a token without one would count as a VM already gone
  static char tokens[8];
  static const auto owner = std::make_shared<char>();
  return std::shared_ptr<script::ScriptVM>(owner, reinterpret_cast<script::ScriptVM*>(&tokens[n]));
}

// Installs a fresh recorder on a reset network manager.
inline std::shared_ptr<FakePrograms> installFakePrograms() {
  net::NetManager::resetForTests();
  auto p = std::make_shared<FakePrograms>();
  net::NetManager::setPrograms(p);
  return p;
}

}  // namespace qxn::test
