// Global variables, properties and the program set: scripts share values through the globals, read process and
// application properties, load, close and flag programs, and pass events to the world program.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "core/geometry.h"
#include "core/global_vars.h"
#include "core/utf.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "midp/midlet.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "script/host_objects.h"
#include "script/vm_game.h"

namespace qxn::natives {
namespace {

using platform::Log;
using script::VMGame;

// Reads argument k with needStr rather than str, so the handlers using it get a plain string and
// need no branch for a missing one.
std::u16string name(Call& c, size_t k) { return c.needStr(k); }

// A property that is absent becomes 0. The test is for presence, not for length, so a property set
// to an empty text still goes through retString.
int32_t retOptional(Call& c, const std::optional<std::string>& text) {
  return text ? c.retString(core::fromUtf8(*text)) : 0;
}

int32_t removeGlobal(Call& c) {
  core::GlobalVars::remove(name(c, 0));
  return 0;
}
int32_t setIntGlobal(Call& c) {
  core::GlobalVars::setInt(name(c, 0), c.i(1));
  return 0;
}
int32_t setStringGlobal(Call& c) {
  // The key is read in a statement of its own because C++ leaves the order of a call's arguments
  // open: this way argument 0 is converted before argument 1.
  const std::u16string key = name(c, 0);
  core::GlobalVars::set(key, c.needStr(1));
  return 0;
}
int32_t getIntGlobal(Call& c) { return core::GlobalVars::getInt(name(c, 0)); }
int32_t getStringGlobal(Call& c) { return c.retString(core::GlobalVars::getString(name(c, 0))); }
int32_t getGlobal(Call& c) { return c.ret(script::fromAny(core::GlobalVars::get(name(c, 0)))); }
int32_t setGlobal(Call& c) {
  const std::u16string key = name(c, 0);
  // toAny turns the script object into the form the globals hold, and getGlobal turns it back with
  // fromAny, so the two conversions must stay a pair.
  core::GlobalVars::set(key, script::toAny(c.ref(1)));
  return 0;
}

// The world program's VM, or null when there is none.
std::shared_ptr<script::ScriptVM> worldVm() {
  // The id is looked up again on each call, so a world program loaded or closed in the meantime is
  // noticed. The shared pointer handed back keeps the VM alive while the caller uses it.
  auto world = VMGame::findById(VMGame::gameWorldId());
  return world ? world->vm() : nullptr;
}

int32_t worldGetVmGame(Call& c) {
  const int32_t value = c.i(0);
  auto vm = worldVm();
  if (!vm) return 0;
  // Another VM is entered here, so its monitor is held for the whole call. vm is declared before
  // the lock: locals go in reverse order, so the monitor is released before the pointer that keeps
  // it alive.
  std::lock_guard lock(vm->monitor());
  const int32_t args[] = {value};
  return vm->callByName(u"GameWorldGetVMGame", args);
}

int32_t processProperty(Call& c) {
  return retOptional(c, platform::ProcessProperties::get(core::toUtf8(name(c, 0))));
}
int32_t appProperty(Call& c) {
  const std::string key = core::toUtf8(name(c, 0));
  auto properties = midp::MIDlet::properties();
  return properties ? retOptional(c, properties->get(key)) : 0;
}

int32_t setModal(Call& c) {
  // Acts on the calling program, as setTransparent, closeSelf and setActive do; programName and
  // isActive instead take the program as argument 0.
  c.program()->setModal(c.flag(0));
  return 0;
}
int32_t setTransparent(Call& c) {
  c.program()->setTransparent(c.flag(0));
  return 0;
}
int32_t closeSelf(Call& c) {
  c.program()->close();
  return 0;
}
int32_t programName(Call& c) { return c.retString(c.need<VMGame>(0)->name()); }
int32_t setActive(Call& c) {
  c.program()->setActive(c.flag(0));
  return 0;
}
int32_t findById(Call& c) { return c.ret(VMGame::findById(c.i(0))); }
int32_t findByName(Call& c) { return c.ret(VMGame::find(name(c, 0))); }

int32_t addGameEvent(Call& c) {
  const std::optional<std::u16string> event = c.str(0);
  const int32_t value = c.i(1);
  script::Ref object = c.ref(2);
  // A missing event compares unequal, so only this exact text enters the branch. The time and the
  // screen are noted before the world program is looked for, and so are kept even when there is
  // none and the result is 0.
  if (event == u"ui_message") {
    game::GameScreen::messageOpenedAt = platform::Clock::get().wallMillis();
    std::optional<std::u16string> screen;
    // For a quest's VM, or an owner that is not a program, screen stays empty, and noteScreen is
    // still called with that empty value.
    if (c.vm().ownerKind() != script::ScriptOwner::kQuest) {
      if (auto program = std::dynamic_pointer_cast<VMGame>(c.vm().owner())) screen = program->name();
    }
    game::ResetHoldGuard::noteScreen(screen);
  }
  auto vm = worldVm();
  if (!vm) return 0;
  std::lock_guard lock(vm->monitor());
  // handles of the world VM: the caller's own (its string constants above all) mean nothing there
  const int32_t eventHandle = event ? vm->registerObject(script::makeString(*event)) : 0;
  // A null object stays handle 0 and registers nothing. Both registrations happen under the
  // monitor taken above, together with the call that uses the handles.
  const int32_t objectHandle = object ? vm->registerObject(object) : 0;
  const int32_t args[] = {eventHandle, value, objectHandle};
  return vm->callByName(u"GameWorldAddGameEvent", args);
}

int32_t isActive(Call& c) { return Call::retBool(c.need<VMGame>(0)->isActive()); }
int32_t nextId(Call&) { return VMGame::nextId(); }

int32_t openUi(Call& c) {
  const std::u16string program = name(c, 0);
  const bool flag = c.flag(1);
  // Logged before the load, so the line is there even if loading throws.
  Log::out().println("[OPENUI] " + Log::escape(core::toUtf8(program)));
  return VMGame::load(program, VMGame::kUi, flag);
}
int32_t closeUiAbove(Call& c) {
  VMGame::closeUiAbove(c.program(), c.i(0));
  return 0;
}
int32_t distance(Call& c) {
  const int64_t d = core::Geometry::distance(c.i(0), c.i(1), c.i(2), c.i(3));
  // The distance is capped before it is narrowed: 3000000000 becomes 2147483647, where a bare cast
  // would wrap it to -1294967296.
  return static_cast<int32_t>(std::min<int64_t>(d, std::numeric_limits<int32_t>::max()));
}
// The quests are not built yet: no id names one.
int32_t findQuest(Call& c) {
  c.i(0);
  return 0;
}

}  // namespace

// The globals and properties use 0x1000 to 0x1009, the programs and the rest 0x1100 to 0x110D,
// counted in hex. Scripts depend on the ids, so a handler may be renamed but must keep its number.
void registerPrograms(script::NativeRegistry& r) {
  r.add(0x1000, "removeGlobal", native<removeGlobal>);
  r.add(0x1001, "setIntGlobal", native<setIntGlobal>);
  r.add(0x1002, "setStringGlobal", native<setStringGlobal>);
  r.add(0x1003, "getIntGlobal", native<getIntGlobal>);
  r.add(0x1004, "getStringGlobal", native<getStringGlobal>);
  r.add(0x1005, "getGlobal", native<getGlobal>);
  r.add(0x1006, "setGlobal", native<setGlobal>);
  r.add(0x1007, "worldGetVmGame", native<worldGetVmGame>);
  r.add(0x1008, "processProperty", native<processProperty>);
  r.add(0x1009, "appProperty", native<appProperty>);
  r.add(0x1100, "setProgramModal", native<setModal>);
  r.add(0x1101, "setTransparent", native<setTransparent>);
  r.add(0x1102, "closeSelf", native<closeSelf>);
  r.add(0x1103, "programName", native<programName>);
  r.add(0x1104, "setActive", native<setActive>);
  r.add(0x1105, "findById", native<findById>);
  r.add(0x1106, "findByName", native<findByName>);
  r.add(0x1107, "addGameEvent", native<addGameEvent>);
  r.add(0x1108, "isActive", native<isActive>);
  r.add(0x1109, "nextId", native<nextId>);
  r.add(0x110A, "openUi", native<openUi>);
  r.add(0x110B, "closeUiAbove", native<closeUiAbove>);
  r.add(0x110C, "distance", native<distance>);
  r.add(0x110D, "findQuest", native<findQuest>);
}

}  // namespace qxn::natives
