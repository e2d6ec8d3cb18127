#pragma once
// Quests for tests: the programs the quests talk to ("game_world", "game_role", "game_panel"), whose quest
// functions record each call through a test native and answer a scripted int, a recording world as the instance,
// and quest programs assembled from a cycle body. Header only.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/host_objects.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/script_assembler.h"
#include "support/world_fixture.h"
#include "world/quest.h"

namespace qxn::test {

// One call of a quest function in another program: its name and arguments, with the objects of the handle
// arguments resolved in the receiving VM.
struct QuestCall {
  std::string function;
  std::vector<int32_t> args;
  std::vector<script::Ref> objects;  // by argument position; null where the argument is no handle
};

class QuestFixture {
 public:
  static constexpr uint16_t kRecordNative = 0x2E50;
  struct Function {
    const char* name;
    int32_t args;
    std::vector<int32_t> handles;  // argument positions that are handles
  };
  static inline const std::vector<Function> kFunctions = {
      {"QuestTouchNpc", 2, {}},        {"QuestChat", 5, {0, 2}},         {"QuestMessage", 4, {0, 1}},
      {"QuestQuestion", 4, {0, 1, 2}}, {"QuestGetItemCount", 1, {}},     {"ProcessQuestEvent", 3, {}},
  };

  QuestFixture() : world(false) {
    world::Quest::resetForTests();
    script::NativeRegistry::instance().add(kRecordNative, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      const Function& f = kFunctions.at(static_cast<size_t>(a[static_cast<size_t>(a.argc - 1)]));
      QuestCall call{f.name, {}, {}};
      for (int32_t i = 0; i < f.args; ++i) {
        call.args.push_back(a[static_cast<size_t>(i)]);
        const bool handle = std::find(f.handles.begin(), f.handles.end(), i) != f.handles.end();
        call.objects.push_back(handle ? vm.resolveHandle(a[static_cast<size_t>(i)]) : nullptr);
      }
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      auto it = answers_.find(f.name);
      return it == answers_.end() ? 0 : it->second;
    });
    for (const char16_t* name : {u"game_world", u"game_role", u"game_panel"}) addProgram(name);
    recordingWorld = std::make_shared<RecordingWorld>(recorder);
    world::GameWorld::setInstance(recordingWorld);
    world::Quest::setWorldVm(script::VMGame::find(u"game_world")->vm());
  }
  ~QuestFixture() {
    world::GameWorld::setInstance(nullptr);  // the recording world's recorder goes before the world fixture
    world::Quest::resetForTests();
    script::NativeRegistry::instance().remove(kRecordNative);
  }
  QuestFixture(const QuestFixture&) = delete;
  QuestFixture& operator=(const QuestFixture&) = delete;

  // A program whose exported quest functions record their calls.
  static void addProgram(const std::u16string& name) {
    std::string source = ".stack 64\n.func init\nRET\n.func cycle\nRET\n";
    for (size_t i = 0; i < kFunctions.size(); ++i) {
      const Function& f = kFunctions[i];
      source += std::string(".func ") + f.name + " args=" + std::to_string(f.args) + " export\n";
      for (int32_t a = 0; a < f.args; ++a) source += "LOADVS " + std::to_string(a) + "\n";
      source += "LOAD8 " + std::to_string(i) + "\nSYSCALL 0x2E50 " + std::to_string(f.args + 1) + " 1\nVRET\n";
    }
    script::VMGame::addProgram(name, assembleScript(source), script::VMGame::kPlain);
  }

  // A quest program: slot 0 sets the mask, slot 1 runs `cycle` then counts its runs in global 0, and "target<i>"
  // answers global 1 + i.
  static std::vector<uint8_t> questProgram(int32_t mask, const std::string& cycle = "", int32_t targets = 3,
                                           const std::string& init = "") {
    std::string source = ".globals 12\n.stack 64\n.func init\n" + init + "LOAD8 " + std::to_string(mask) +
                         "\nSYSCALL 0x4016 1 0\nRET\n.func cycle locals=1\n" + cycle + "INCV 0\nRET\n";
    for (int32_t i = 0; i < targets; ++i)
      source += ".func target" + std::to_string(i) + " export\nLOADV " + std::to_string(1 + i) + "\nVRET\n";
    return assembleScript(source);
  }

  // A quest with a program, made active.
  static std::shared_ptr<world::Quest> quest(int32_t id, int32_t mask = 0, const std::string& cycle = "",
                                             int32_t kind = 0) {
    auto q = world::Quest::create(id, kind, 0, 0, questProgram(mask, cycle));
    q->setState(1);
    return q;
  }

  std::vector<QuestCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<QuestCall> calls(const std::string& function) const {
    std::vector<QuestCall> out;
    for (const auto& c : calls())
      if (c.function == function) out.push_back(c);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  void answer(const std::string& function, int32_t value) {
    std::lock_guard lock(mutex_);
    answers_[function] = value;
  }

  WorldFixture world;
  CallRecorder recorder;
  std::shared_ptr<RecordingWorld> recordingWorld;

 private:
  mutable std::mutex mutex_;
  std::vector<QuestCall> calls_;
  std::map<std::string, int32_t> answers_;
};

}  // namespace qxn::test
