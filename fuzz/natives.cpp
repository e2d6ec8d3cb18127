// Sequences of native calls, as a server's script could make them: every registered id (and ids without a
// handler), each through the VM's SYSCALL with eight argument words drawn from small ints, any ints, string
// constants of the program, objects of the common kinds and the handles earlier calls returned. Nothing may crash,
// hang or touch memory it does not own; a failing native is the logged error and 0. The app's home is a fresh
// temporary folder and no link is ever opened.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "gfx/gpu_renderer.h"
#include "midp/midlet.h"
#include "natives/natives.h"
#include "platform/log.h"
#include "script/handles.h"
#include "script/host_objects.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/script_assembler.h"
#include "ui/widget.h"
#include "ui/widget_container.h"
#include "ui/window.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit_icon.h"
#include "world/other_player.h"
#include "world/quest.h"
#include "world/scene_layer.h"
#include "world/unit.h"

namespace {

using namespace qxn::script;

constexpr int kArgs = 8;
constexpr int kMaxCalls = 32;
constexpr int kConstants = 6;

// The toolkit behind the registry, as the game installs it, so that windows and children are made for real.
struct Toolkit : ProgramServices {
  static std::shared_ptr<qxn::ui::Widget> widget(const Ref& r) {
    auto w = std::dynamic_pointer_cast<qxn::ui::Widget>(r);
    if (!w) throw qxn::KindError("not a widget");
    return w;
  }
  static qxn::ui::WidgetContainer& container(const Ref& r) {
    auto* c = dynamic_cast<qxn::ui::WidgetContainer*>(r.get());
    if (!c) throw qxn::KindError("not a container");
    return *c;
  }
  std::shared_ptr<ScriptWindow> createWindow(VMGame& owner, int32_t kind, std::shared_ptr<IntArray> properties,
                                             bool flag, const std::u16string& name) override {
    return qxn::ui::Widget::create<qxn::ui::Window>(owner.shared_from_this(), kind, std::move(properties), flag, name);
  }
  void addChild(const Ref& c, const Ref& w) override { container(c).addChild(widget(w)); }
  void insertChild(const Ref& c, const Ref& w, int32_t i) override { container(c).insertChild(widget(w), i); }
  void removeChild(const Ref& c, const Ref& w) override { container(c).removeChild(widget(w)); }
};

const std::vector<uint8_t>& emptyProgram() {
  static const std::vector<uint8_t> empty = qxn::test::assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n");
  return empty;
}

struct State {
  std::vector<int32_t> ids;  // function i of the program calls ids[i]
  std::vector<uint8_t> program;
  std::shared_ptr<VMGame> owner;
  // A unit of every kind in a world of their own, live for the whole run (natives may take them out of the world).
  std::vector<std::shared_ptr<qxn::world::Unit>> units;
};

void makeUnits(State& st) {
  using qxn::world::Unit;
  auto world = std::make_shared<qxn::world::GameWorld>();
  qxn::world::GameWorld::setInstance(world);
  auto role = Unit::make<qxn::world::OwnRole>(1);
  world->setOwnRole(role);
  st.units = {role, Unit::make<qxn::world::OtherPlayer>(2, 20), Unit::make<qxn::world::Npc>(Unit::NPC_A, 3, 30),
              Unit::make<qxn::world::MapExit>(0, 40, u"gate", 1, 2)};
  st.units.push_back(Unit::make<qxn::world::UnitIcon>(5, st.units[2]));
  for (const auto& u : st.units) world->addUnit(u);
}

State& state() {
  static State* s = [] {
    auto* st = new State;
    // a home of its own: natives that write stores or files write them there
    char home[] = "/tmp/qxn-fuzz-natives-XXXXXX";
    if (mkdtemp(home)) setenv("QXN_HOME", home, 1);
    auto quiet = std::make_shared<qxn::fuzz::NullStream>();
    qxn::platform::Log::out().setStream(quiet);
    qxn::platform::Log::err().setStream(quiet);
    qxn::midp::MIDlet::setUriOpener([](const std::string&) { return false; });
    qxn::natives::install();
    for (const auto& [id, handler] : *NativeRegistry::instance().table()) {
      if (id == 0x2018) continue;  // the connect job opens the game connection
      st->ids.push_back(id);
    }
    // ids without a handler, in and above the low block
    for (int32_t id : {0x00F0, 0x1300, 0x1301, 0x1400, 0x4005, 0x7FFF, 0x8001, 0xFFFF}) st->ids.push_back(id);
    std::sort(st->ids.begin(), st->ids.end());
    st->ids.erase(std::unique(st->ids.begin(), st->ids.end()), st->ids.end());
    std::string source = ".stack 512\n.globals 16\n";
    const char* constants[kConstants] = {"", "a", "game_world", "ui_gamemenu", "1,2;3", "\\u1ea0\\u0000x"};
    for (const char* c : constants) source += std::string(".string \"") + c + "\"\n";
    for (size_t i = 0; i < st->ids.size(); ++i) {
      source += ".func f" + std::to_string(i) + " args=" + std::to_string(kArgs) + "\n";
      for (int k = 0; k < kArgs; ++k) source += "LOADVS " + std::to_string(k) + "\n";
      source += "SYSCALL " + std::to_string(st->ids[i]) + " " + std::to_string(kArgs) + " 1\nRET\n";
    }
    st->program = qxn::test::assembleScript(source);
    ProgramServices::set(std::make_shared<Toolkit>());
    st->owner = VMGame::findById(VMGame::addProgram(u"game_world", emptyProgram(), VMGame::kPlain));
    VMGame::setGameThread();
    makeUnits(*st);
    return st;
  }();
  return *s;
}

Ref object(uint8_t k) {
  // the top bytes are the units, the others the common kinds
  if (k >= 250) {
    const auto& units = state().units;
    return units[(k - 250u) % units.size()];
  }
  switch (k % 8) {
    case 0: return makeString(u"text");
    case 1: return makeInt(static_cast<int32_t>(k) - 100);
    case 2: return makeIntArray(k % 40);
    case 3: return makeByteArray(k % 17);
    case 4: return makeObjectArray(3);
    case 5: return std::make_shared<VectorObject>();
    case 6: return std::make_shared<MapObject>();
    default: return nullptr;
  }
}

// A world with a scene layer and two other players (uids 77 and 78), so that the world and scene natives meet real
// state; made again once a run filled it past a bound.
// The live units of every kind are put back into it when they are missing.
void ensureWorld(const State& st) {
  namespace world = qxn::world;
  auto w = world::GameWorld::instance();
  if (!w || !w->sceneLayer() || w->sceneLayer()->drawList().size() > 256 || world::Quest::quests().size() > 64) {
    world::Quest::reset();
    world::SceneLayer::setNoticePause([] {});
    w = std::make_shared<world::GameWorld>();
    w->setSceneLayer(std::make_shared<world::SceneLayer>());
    world::GameWorld::setInstance(w);
  }
  for (int32_t uid : {77, 78})
    if (!w->findUnit(uid)) w->addUnit(world::Unit::make<world::OtherPlayer>(uid - 70, uid));
  if (!st.units.empty() && !w->ownRoleUnit())
    w->setOwnRole(std::dynamic_pointer_cast<world::OwnRole>(st.units.front()));
  for (const auto& u : st.units)
    if (u && !w->findUnit(u->uid())) w->addUnit(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State& st = state();
  // widgets outlive a reload of the VM: a fresh program now and then keeps the run's memory bounded; a program
  // that destroyed itself is made again
  if (st.owner && (st.owner->widgetCount() > 512 || !st.owner->vm())) {
    VMGame::resetForTests();
    qxn::ui::Window::resetForTests();
    st.owner = VMGame::findById(VMGame::addProgram(u"game_world", emptyProgram(), VMGame::kPlain));
    VMGame::setGameThread();
  }
  if (!st.owner) return 0;
  auto vm = st.owner->vm();
  if (!vm) return 0;
  ensureWorld(st);
  qxn::fuzz::Reader in{data, size};
  std::lock_guard lock(vm->monitor());
  vm->load(st.program);
  vm->setStepBudget(20000);
  std::vector<int32_t> results;
  for (int call = 0; call < kMaxCalls && in.n > 0; ++call) {
    const size_t f = (static_cast<size_t>(in.byte()) << 8 | in.byte()) % st.ids.size();
    int32_t words[kArgs];
    for (int32_t& w : words) {
      const uint8_t how = in.byte();
      switch (how % 5) {
        case 0: w = in.value(); break;
        case 1: w = handle::makeStringHandle(0, in.byte() % kConstants); break;
        case 2: w = results.empty() ? 0 : results[in.byte() % results.size()]; break;
        case 3: w = vm->registerObject(object(in.byte())); break;
        default: w = in.int32(); break;
      }
    }
    const int32_t r = vm->callback(static_cast<int32_t>(f), words);
    if (r != 0) results.push_back(r);
    if (vm->isSuspended()) vm->resume(0);
  }
  vm->clearStepBudget();
  // no GL thread here: drawing queued for one is dropped
  qxn::gfx::GpuRenderer::resetForTests();
  return 0;
}
