#pragma once
// The world's script side for tests: programs of the world's kinds ("game_world", "game_role", "game_netplayer",
// "game_npc", "game_icon", "game_exit", "game_panel") whose "GameCommand" and "GameNotify" report each call through
// a test native and answer a scripted int; a manual world clock; and a unit of a test kind. Header only: the suites
// that use it link the world library.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manual_world_clock.h"
#include "script/native_dispatch.h"
#include "script/object.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/script_assembler.h"
#include "ui/character_view.h"
#include "world/game_world.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::test {

// One call into a kind program.
struct WorldCall {
  std::u16string program;
  // "GameCommand" or "GameNotify".
  std::string function;
  // The command (GameCommand) or the event (GameNotify).
  int32_t number = 0;
  // The first handle (the unit or world, GameCommand only) and the argument, resolved.
  script::Ref self;
  script::Ref argument;
  std::thread::id thread;
};

class WorldFixture {
 public:
  static constexpr uint16_t kCommandNative = 0x2E40, kNotifyNative = 0x2E41;
  static inline const std::vector<std::u16string> kPrograms = {u"game_world", u"game_role",  u"game_netplayer",
                                                                u"game_npc",   u"game_icon",  u"game_exit",
                                                                u"game_panel"};

  // With `programs` the kind programs are registered; without, the world runs with none.
  explicit WorldFixture(bool programs = true) {
    script::VMGame::resetForTests();
    script::VMGame::setGameThread();
    world::GameWorld::setInstance(nullptr);
    world::WorldSettings::reset();
    auto& natives = script::NativeRegistry::instance();
    natives.add(kCommandNative, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      return record(vm, "GameCommand", a[1], vm.resolveHandle(a[0]), vm.resolveHandle(a[2]));
    });
    natives.add(kNotifyNative, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      return record(vm, "GameNotify", a[0], nullptr, vm.resolveHandle(a[1]));
    });
    if (programs)
      for (const auto& name : kPrograms) addProgram(name);
  }
  ~WorldFixture() {
    if (auto w = world::GameWorld::instance()) w->reset();
    world::GameWorld::setInstance(nullptr);
    ui::UnitTable::install(nullptr);
    script::NativeRegistry::instance().remove(kCommandNative);
    script::NativeRegistry::instance().remove(kNotifyNative);
    script::VMGame::resetForTests();
    world::WorldSettings::reset();
  }
  WorldFixture(const WorldFixture&) = delete;
  WorldFixture& operator=(const WorldFixture&) = delete;

  static std::shared_ptr<script::VMGame> addProgram(const std::u16string& name) {
    static const std::vector<uint8_t> bytes = assembleScript(
        ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
        ".func destroy\nRET\n"
        ".func GameCommand args=3 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nSYSCALL 0x2E40 3 1\nVRET\n"
        ".func GameNotify args=2 export\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2E41 2 1\nVRET\n");
    return script::VMGame::findById(script::VMGame::addProgram(name, bytes, script::VMGame::kPlain));
  }

  std::vector<WorldCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The numbers of one program's calls of one function, in order.
  std::vector<int32_t> numbers(const std::u16string& program, const std::string& function = "GameCommand") const {
    std::vector<int32_t> out;
    std::lock_guard lock(mutex_);
    for (const WorldCall& c : calls_)
      if (c.program == program && c.function == function) out.push_back(c.number);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // What "GameCommand" answers for a command (0 when not set).
  void answer(int32_t command, int32_t value) {
    std::lock_guard lock(mutex_);
    answers_[command] = value;
  }
  // Runs at each recorded call, after recording.
  std::function<void(const WorldCall&)> onCall;

  ManualWorldClock::Installed clock;

 private:
  int32_t record(script::ScriptVM& vm, const char* function, int32_t number, script::Ref self, script::Ref argument) {
    WorldCall call{std::u16string(), function, number, std::move(self), std::move(argument),
                   std::this_thread::get_id()};
    const std::string owner = vm.ownerName();
    call.program.assign(owner.begin(), owner.end());
    int32_t result = 0;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      auto it = answers_.find(number);
      if (function == std::string("GameCommand") && it != answers_.end()) result = it->second;
    }
    if (onCall) onCall(call);
    return result;
  }

  mutable std::mutex mutex_;
  std::vector<WorldCall> calls_;
  std::map<int32_t, int32_t> answers_;
};

// A unit of a test kind: draws nothing, answers isReady as told and counts its removal hooks; its removal test
// can be held.
class TestUnit : public world::Unit {
 public:
  TestUnit(int8_t type, int32_t id, int32_t uid) : Unit(type, id, uid) {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return ready; }
  void update() override {
    ++updates;
    if (onUpdate) onUpdate(*this);
  }
  void onRemoved() override {
    ++removals;
    Unit::onRemoved();
  }
  bool canBeRemoved() override { return removable && Unit::canBeRemoved(); }
  void setPathActive(bool v) { pathActive_ = v; }

  bool ready = true;
  bool removable = true;
  int updates = 0;
  int removals = 0;
  std::function<void(TestUnit&)> onUpdate;
};

}  // namespace qxn::test
