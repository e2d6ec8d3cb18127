// The widget block's natives that are not about widgets: loading and closing programs and their launch
// parameters, objects and events handed between programs, world objects and their named-object holders, the
// shared object table, drawing rich text and unit icons, rectangle tests and the input slots.
#include <array>
#include <mutex>

#include "core/game_util.h"
#include "game/reset_hold_guard.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "midp/input_state.h"
#include "natives/natives.h"
#include "natives/widget_args.h"
#include "net/net_message.h"
#include "script/shared_objects.h"
#include "script/vm_game.h"
#include "ui/widget_kinds.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit_icon.h"

namespace qxn::natives {
namespace {

using script::VMGame;
using world::GameWorld;

// ---- programs ----

int32_t loadProgram(Call& c) {
  VMGame::load(c.needStr(0), VMGame::kPlain, true);
  return 0;
}

int32_t destroyProgram(Call& c) {
  VMGame::destroyByName(c.needStr(0));
  return 0;
}

int32_t openWithParameter(Call& c) {
  // The name is read into a local first, so a bad name fails before argument 1 is looked at. The
  // parameter itself is passed on without a null check here, unlike the value in holderPut.
  auto name = c.needStr(0);
  return VMGame::openWithParameter(name, c.ref(1));
}

int32_t takeLaunchParameter(Call& c) {
  auto name = c.needStr(0);
  // a quest's VM is no program's: the guard hears an empty name
  auto caller = std::dynamic_pointer_cast<VMGame>(c.vm().owner());
  // The guard is told before the parameter is taken, and it hears the name of the calling program,
  // not the name asked for in argument 0. The local caller keeps the program alive while the view
  // of its name is in use.
  game::ResetHoldGuard::noteMessageOpened(caller ? std::u16string_view(caller->name()) : std::u16string_view());
  return c.ret(VMGame::takeLaunchParameter(name));
}

// Answers an owning pointer, so the VM outlives the call even if its program lets go of it
// meanwhile. A program without a VM is a StateError, kept apart from the errors for a bad
// argument.
std::shared_ptr<script::ScriptVM> vmOf(Call& c, size_t k) {
  auto vm = c.need<VMGame>(k)->vm();
  if (!vm) throw StateError("argument " + std::to_string(k) + ": the program has no VM");
  return vm;
}

// The target's monitor is taken inside the caller's: scripts run only on the game thread, so no two VMs wait on
// each other.
int32_t handOver(Call& c) {
  // A handle is a number that has meaning only in the VM that issued it: 7 in the target may name
  // something else, or nothing, in the caller. So it is resolved in the target, and c.ret then
  // gives the caller a handle of its own.
  auto target = vmOf(c, 0);
  const int32_t h = c.i(1);
  script::Ref object;
  {
    // The lock covers only the lookup; the inner block ends it before c.ret works on the calling
    // side.
    std::lock_guard lock(target->monitor());
    object = target->resolveHandle(h);
  }
  return c.ret(object);
}

int32_t isSuspended(Call& c) {
  // A program without a VM counts as not suspended, where vmOf would throw.
  auto vm = c.need<VMGame>(0)->vm();
  return Call::retBool(vm && vm->isSuspended());
}

int32_t deliverEvent(Call& c) {
  auto target = vmOf(c, 0);
  auto w = c.widget(1);
  if (!w) return 0;
  // All arguments are read before the target's monitor is taken. The objects are held as
  // references, since the caller's handles mean nothing in the target.
  const int32_t a2 = c.i(2), a3 = c.i(3);
  const std::array<script::Ref, 3> objects{c.ref(4), c.ref(5), c.ref(6)};
  std::lock_guard lock(target->monitor());
  // read again under the target's monitor: its script may have changed them
  const int32_t function = w->p(23);
  // A function number below 1 means the widget has no handler, and the event is dropped quietly.
  if (function < 1) return 0;
  // The handler gets the widget's handle, two ints and three object handles. With handle 40, ints
  // 1 and 2 and only the middle object given, args becomes {40, 1, 2, 0, h, 0}, where h is the
  // handle registerObject issued in the target.
  std::array<int32_t, 6> args{w->p(33), a2, a3, 0, 0, 0};
  for (size_t k = 0; k < objects.size(); ++k) args[3 + k] = objects[k] ? target->registerObject(objects[k]) : 0;
  target->execute(function, args);
  return 0;
}

// ---- world objects and holders ----

// A message kept in or taken from a holder reads from its start.
const script::Ref& rewound(const script::Ref& value) {
  // Values of other types pass through untouched. The result is the same reference that came in,
  // so when the argument is a temporary it must be used within the same expression, as the callers
  // do.
  if (auto* hosted = script::objectIf<script::Hosted<net::NetMessage>>(value)) {
    if (auto m = hosted->get()) {
      m->finish();
      m->rewind();
    }
  }
  return value;
}

int32_t worldInstance(Call& c) { return c.ret(GameWorld::instance()); }

// Nothing found is no failure: none.
script::Ref worldObject(const std::shared_ptr<GameWorld>& world, int32_t kind, int32_t n) {
  // The kind picks the lookup. For example, (100, 7) finds icon 7 and (-100, 7) finds unit 7,
  // while (3, 7) falls to the default and uses both numbers as the key. For -2, -1 and 0 the
  // second number is ignored.
  switch (kind) {
    case -100: return world->findUnit(n);
    case 100: {
      const auto& icons = world->icons();
      auto it = icons.find(n);
      return it == icons.end() ? nullptr : it->second;
    }
    case -2: return std::dynamic_pointer_cast<script::Object>(world->sceneLayer());
    case -1: return world;
    case 0: return world->ownRoleUnit();
    default: return world->findUnitByKey(kind, n);
  }
}

int32_t findWorldObject(Call& c) {
  const int32_t kind = c.i(0), n = c.i(1);
  auto world = GameWorld::instance();
  // Without a world this answers 0, whereas worldData throws NullError.
  return world ? c.ret(worldObject(world, kind, n)) : 0;
}

int32_t worldData(Call& c) {
  auto name = c.needStr(0);
  auto world = GameWorld::instance();
  if (!world) throw NullError("no world");
  return c.ret(rewound(world->getData(name)));
}

int32_t holderGet(Call& c) {
  auto holder = c.need<world::DataHolder>(0);
  auto name = c.needStr(1);
  return c.ret(rewound(holder->getData(name)));
}

int32_t holderPut(Call& c) {
  auto holder = c.need<world::DataHolder>(0);
  auto name = c.needStr(1);
  auto value = c.ref(2);
  // Checked before the holder is touched, so a null value leaves the entry under that name as it
  // was.
  if (!value) throw NullError("argument 2 is null");
  holder->putData(name, rewound(value));
  return 0;
}

int32_t holderRemove(Call& c) {
  auto holder = c.need<world::DataHolder>(0);
  holder->removeData(c.needStr(1));
  return 0;
}

// ---- the shared object table ----

int32_t sharedPut(Call& c) { return script::SharedObjects::put(c.ref(0)); }
int32_t sharedGet(Call& c) { return c.ret(script::SharedObjects::get(c.i(0))); }

int32_t sharedRemove(Call& c) {
  script::SharedObjects::remove(c.i(0));
  return 0;
}

// ---- drawing, geometry and input ----

int32_t drawIcon(Call& c) {
  // Counted before the arguments are checked, so a draw that then fails still counts.
  c.countDraw();
  auto icon = c.need<ui::UnitIcon>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  icon->draw(*g, 0, 0);
  return 0;
}

// A null text draws nothing, as the plain string drawing does.
void drawRich(Call& c, int32_t outlineColour, bool outlined) {
  // Argument 5 differs between the two callers, a flag in one and a colour in the other, so they
  // read it and pass the result in. The other arguments have the same places in both.
  c.countDraw();
  auto g = c.needHosted<gfx::Graphics>(0);
  auto text = c.str(1);
  if (text) gfx::TextRender::drawRichText(g.get(), *text, c.i(2), c.i(3), c.i(4), outlineColour, outlined, c.i(6));
}

int32_t drawRichText(Call& c) {
  drawRich(c, 0, c.flag(5));
  return 0;
}

int32_t drawOutlinedRichText(Call& c) {
  drawRich(c, c.i(5), true);
  return 0;
}

int32_t richTextWidth(Call& c) {
  auto text = c.str(0);
  // A null graphics makes this a measuring call, so the width comes from the same routine that
  // draws the text. A null text is 0 wide, and no draw is counted.
  return text ? gfx::TextRender::drawRichText(nullptr, *text, 0, 0, 0, 0, false, gfx::Graphics::LEFT | gfx::Graphics::TOP)
              : 0;
}

int32_t pointInRect(Call& c) {
  return Call::retBool(core::GameUtil::pointInRect(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5)));
}

int32_t rectsOverlap(Call& c) {
  return Call::retBool(
      core::GameUtil::rectsOverlap(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7)));
}

int32_t rectContainsRect(Call& c) {
  return Call::retBool(
      core::GameUtil::rectContainsRect(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7)));
}

int32_t tapSlot(Call& c) {
  midp::InputState::tapSlot(c.i(0));
  return 0;
}

int32_t pressSlot(Call& c) {
  midp::InputState::pressSlot(c.i(0));
  return 0;
}

int32_t releaseSlot(Call& c) {
  midp::InputState::releaseSlot(c.i(0));
  return 0;
}

}  // namespace

// The ids are grouped by topic and not sorted, so look through the whole list before choosing a
// new one: 0x1212 stands before 0x1211, and 0x120c among the world natives before 0x1205.
void registerWidgetBlock(script::NativeRegistry& r) {
  r.add(0x1200, "loadProgram", native<loadProgram>);
  r.add(0x1201, "destroyProgram", native<destroyProgram>);
  r.add(0x1212, "openWithParameter", native<openWithParameter>);
  r.add(0x1211, "takeLaunchParameter", native<takeLaunchParameter>);
  r.add(0x1291, "handOver", native<handOver>);
  r.add(0x12d2, "isSuspended", native<isSuspended>);
  r.add(0x127d, "deliverEvent", native<deliverEvent>);

  r.add(0x1202, "worldInstance", native<worldInstance>);
  r.add(0x1203, "findWorldObject", native<findWorldObject>);
  r.add(0x120c, "worldData", native<worldData>);
  r.add(0x1205, "holderGet", native<holderGet>);
  r.add(0x1206, "holderPut", native<holderPut>);
  r.add(0x1207, "holderRemove", native<holderRemove>);

  r.add(0x1208, "sharedPut", native<sharedPut>);
  r.add(0x1209, "sharedGet", native<sharedGet>);
  r.add(0x120a, "sharedRemove", native<sharedRemove>);

  r.add(0x120b, "drawIcon", native<drawIcon>);
  r.add(0x120e, "drawRichText", native<drawRichText>);
  r.add(0x120f, "drawOutlinedRichText", native<drawOutlinedRichText>);
  r.add(0x1210, "richTextWidth", native<richTextWidth>);
  r.add(0x127f, "pointInRect", native<pointInRect>);
  r.add(0x1296, "rectsOverlap", native<rectsOverlap>);
  r.add(0x1297, "rectContainsRect", native<rectContainsRect>);
  r.add(0x12aa, "tapSlot", native<tapSlot>);
  r.add(0x12ab, "pressSlot", native<pressSlot>);
  r.add(0x12ac, "releaseSlot", native<releaseSlot>);
}

}  // namespace qxn::natives
