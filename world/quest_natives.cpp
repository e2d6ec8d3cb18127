// The natives 0x4000-0x4FFF of a quest's program: the quest itself, the player's surroundings and items, dialogue
// through the world's program and commands to the world.
#include <cstdlib>

#include "core/utf.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/map_stage.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/quest.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

// Half a side of the square around a quest position in which the own role counts as there.
constexpr int64_t kNearby = 80;

// A call with too few words throws IndexError here instead of reading past the script's arguments;
// the index itself is a constant from the switch below.
int32_t arg(const script::NativeArgs& args, int32_t i) {
  if (i >= args.argc) throw IndexError("quest native argument " + std::to_string(i) + " of " +
                                       std::to_string(args.argc));
  return args[static_cast<size_t>(i)];
}

std::shared_ptr<GameWorld> world() {
  auto w = GameWorld::instance();
  if (!w) throw NullError("no world");
  return w;
}

// Callers use the result without a null test: a program that is not found and one that has no VM
// both end in the StateError.
std::shared_ptr<script::ScriptVM> programVm(const char16_t* name) {
  auto program = script::VMGame::find(name);
  auto vm = program ? program->vm() : nullptr;
  if (!vm) throw StateError("program " + core::toUtf8(name) + " is not loaded");
  return vm;
}

int32_t itemCount(int32_t item) {
  auto vm = programVm(u"game_role");
  std::lock_guard lock(vm->monitor());
  const int32_t words[] = {item};
  return vm->callByName(u"QuestGetItemCount", words);
}

// The native's id goes first and its arguments follow, so 0x4008 sends four words and 0x4009 only
// its id.
void worldCommand(std::vector<int32_t> words) {
  world()->gameCommand(Quest::CMD_QUEST_NATIVE, std::make_shared<script::IntArray>(std::move(words)));
}

bool onMap(const GameWorld& w, int32_t map) { return w.stageData() && w.stageData()->stageKey == map; }

}  // namespace

int32_t Quest::callNative(int32_t id, script::NativeArgs args) {
  const auto a = [&](int32_t i) { return arg(args, i); };
  // The texts handed to the world's program, each a handle registered in the world's VM under its monitor.
  const auto talk = [&](const char16_t* function, std::initializer_list<int32_t> ints,
                        std::initializer_list<int32_t> texts, std::initializer_list<int32_t> tail) {
    // All texts are expanded before the world's monitor is taken: expansion can read the quest's
    // program and count items in game_role, whose monitors would otherwise be taken inside the
    // world's.
    std::vector<std::optional<std::u16string>> expanded;
    for (int32_t t : texts) expanded.push_back(scriptText(t));
    auto vm = worldVm();
    if (!vm) throw NullError("no world program");
    std::lock_guard lock(vm->monitor());
    // The word order is the quest's handle, the ints, the text handles, the tail. QuestChat thus
    // gets {quest, a(0), text of a(1), a(2), NPC uid}.
    std::vector<int32_t> words{vm->registerObject(shared_from_this())};
    words.insert(words.end(), ints);
    // An expansion without a result is passed as handle 0, so the later words keep their places.
    for (const auto& text : expanded) words.push_back(text ? vm->registerObject(script::makeString(*text)) : 0);
    words.insert(words.end(), tail);
    vm->callByName(function, words);
    return 0;
  };
  // Only the low 16 bits choose the native, so 0x14001 runs as 0x4001.
  switch (id & 0xFFFF) {
    case 0x4001: return find(a(0), false) ? 1 : 0;
    case 0x4002: return state() == 2 ? 1 : 0;
    case 0x4003: return talk(u"QuestChat", {a(0)}, {a(1)}, {a(2), touchedNpcUid()});
    case 0x4004: return talk(u"QuestMessage", {}, {a(0)}, {a(1), a(2)});
    case 0x4005: return talk(u"QuestQuestion", {}, {a(0), a(1)}, {a(2)});
    case 0x4007: worldCommand({0x4007, a(0)}); return 0;
    case 0x4008: worldCommand({0x4008, a(0), a(1), a(2)}); return 0;
    case 0x4009: worldCommand({0x4009}); return 0;
    case 0x400a: return itemCount(a(0));
    case 0x400b: return itemCount(a(0)) >= a(1) ? 1 : 0;
    case 0x400c: {
      const int32_t map = a(0), x = a(1), y = a(2);
      auto w = world();
      auto own = w->ownRoleUnit();
      if (!own || !onMap(*w, map)) return 0;
      // the quest's coordinates are the halved ones of the wire
      const int64_t dx = std::llabs(int64_t{own->view().x()} - 2 * int64_t{x});
      const int64_t dy = std::llabs(int64_t{own->view().y()} - 2 * int64_t{y});
      return dx <= kNearby && dy <= kNearby ? 1 : 0;
    }
    case 0x400d: return onMap(*world(), a(0)) ? 1 : 0;
    case 0x400e: return touchedNpcId() == a(0) ? 1 : 0;
    case 0x4012: {
      auto program = vm();
      if (!program) throw NullError("quest " + std::to_string(id_) + " has no program");
      // The handle belongs to the quest's own program and is resolved there; the name it yields is
      // then looked up among all programs.
      script::Ref name = program->resolveHandle(a(0));
      auto* s = script::objectIf<script::StringObject>(name);
      if (!s) throw KindError(std::string("program name is ") + (name ? name->describe() : "null"));
      return script::VMGame::find(s->text) ? 1 : 0;
    }
    case 0x4013: {
      const auto p = progress();
      return p[1] == a(0) && p[2] == a(1) ? 1 : 0;
    }
    case 0x4014:
    // Both ids give the same answer, whether progress word 1 equals the argument, and differ only
    // in the logged line.
    case 0x4015: {
      const int32_t v = a(0);
      platform::Log::out().println(std::string((id & 0xFFFF) == 0x4014 ? "Quest E_CloseChat : " : "Quest E_CloseMessage : ") +
                                   std::to_string(v));
      return progress()[1] == v ? 1 : 0;
    }
    case 0x4016: setEventMask(a(0)); return 0;
    case 0x4017: return pendingEvents();
    // An unknown id answers 0 without an error, so a program that calls one keeps running.
    default: return 0;
  }
}

}  // namespace qxn::world
