#pragma once
// Shared helpers of the script VM tests: programs from assembly, a captured log, a recording host.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "script/handles.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "support/script_assembler.h"

namespace qxn::test {

// Collects everything written to Log::out() and Log::err() while it lives.
class LogCapture {
 public:
  LogCapture() {
    stream_ = std::make_shared<Stream>();
    platform::Log::out().setStream(stream_);
    platform::Log::err().setStream(stream_);
  }
  ~LogCapture() { platform::Log::reset(); }
  std::string text() const {
    std::lock_guard lock(stream_->mutex);
    return stream_->text;
  }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

 private:
  struct Stream : platform::OutputStream {
    void write(const uint8_t* data, size_t size) override {
      std::lock_guard lock(mutex);
      text.append(reinterpret_cast<const char*>(data), size);
    }
    using platform::OutputStream::write;
    mutable std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Stream> stream_;
};

class NamedOwner : public script::ScriptOwner {
 public:
  explicit NamedOwner(std::string name, Kind kind = kProgram, int32_t questId = 0)
      : name_(std::move(name)), kind_(kind), questId_(questId) {}
  Kind ownerKind() const override { return kind_; }
  std::string ownerName() const override { return name_; }
  int32_t questId() const override { return questId_; }

 private:
  std::string name_;
  Kind kind_;
  int32_t questId_;
};

// Programs by name, quest reports and display calls, recorded.
class RecordingHost : public script::VmHost {
 public:
  std::shared_ptr<script::ScriptVM> findProgram(const std::u16string& name) override {
    auto it = programs.find(name);
    return it == programs.end() ? nullptr : it->second;
  }
  void reportQuestGlobal(int32_t questId, int32_t index, int32_t value) override {
    std::lock_guard lock(mutex);
    reports.push_back({questId, index, value});
  }
  void showGameScreen() override { ++screenShown; }
  std::map<std::u16string, std::shared_ptr<script::ScriptVM>> programs;
  std::mutex mutex;
  std::vector<std::vector<int32_t>> reports;
  std::atomic<int> screenShown{0};
};

// Resets the process-wide host and natives around each test.
class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<RecordingHost>();
    script::VmHost::set(host);
    script::NativeRegistry::reset();
  }
  void TearDown() override {
    script::VmHost::reset();
    script::NativeRegistry::reset();
  }
  // A loaded program VM owned by an owner of the name (kept alive by the test).
  std::shared_ptr<script::ScriptVM> program(const std::string& source, const std::string& name = "test_prog",
                                            script::ScriptOwner::Kind kind = script::ScriptOwner::kProgram,
                                            int32_t questId = 0) {
    auto owner = std::make_shared<NamedOwner>(name, kind, questId);
    owners.push_back(owner);
    auto vm = std::make_shared<script::ScriptVM>(owner);
    vm->load(assembleScript(source));
    return vm;
  }
  std::shared_ptr<RecordingHost> host;
  std::vector<std::shared_ptr<NamedOwner>> owners;
};

}  // namespace qxn::test
