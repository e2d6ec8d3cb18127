// Natives of the world as a whole: unit lookup, lists and icons, removal and grouping of units, map facts, quests,
// notifications to programs, random points, the map view's and the game screen's settings, and the own role's
// position sent at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/game_util.h"
#include "game/game_screen.h"
#include "gfx/text_settings.h"
#include "natives/call.h"
#include "natives/live_views.h"
#include "natives/natives.h"
#include "net/net_message.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_icon.h"
#include "world/unit_view.h"
#include "world/world_settings.h"
#include "world/world_sync.h"

namespace qxn::natives {
namespace {

using script::Ref;
using world::GameWorld;
using world::Unit;

// Natives that cannot work without a world start here, so its absence reaches the script as a
// NullError and not as a null pointer. The shared pointer keeps the world alive while the caller
// holds it.
std::shared_ptr<GameWorld> world() {
  auto w = GameWorld::instance();
  if (!w) throw NullError("no game world");
  return w;
}

// A missing world and a missing role give different messages, because the world is looked up first
// and throws on its own. Some natives below call this only for the check and drop the result.
std::shared_ptr<world::OwnRole> ownRole() {
  auto role = world()->ownRoleUnit();
  if (!role) throw NullError("no own role");
  return role;
}

// Copies the script's signed bytes into unsigned ones, so a byte of -1 arrives as 255. The copy is
// independent of the script's array.
std::vector<uint8_t> bytesOf(Call& c, size_t k) {
  auto bytes = c.need<script::ByteArray>(k);
  return {bytes->data.begin(), bytes->data.end()};
}

// ---- units and icons ----

int32_t iconByKey(Call& c) { return c.ret(world()->createIconByKey(c.i(0), c.i(1), c.i(2))); }

int32_t iconOf(Call& c) {
  auto unit = c.obj<Unit>(0);
  // The world is fetched before the unit is tested, so a call without a world throws even for a
  // null unit; with a world, a null unit just gives 0.
  auto w = world();
  return unit ? c.ret(w->createIcon(unit, c.i(1))) : 0;
}

int32_t otherPlayers(Call& c) {
  // A new vector is filled on each call, so the script holds a snapshot: adding to it or removing
  // from it leaves the world's own list alone. unitList below hands out a live view instead.
  auto list = std::make_shared<script::VectorObject>();
  for (const auto& u : world()->otherPlayers()) list->add(u);
  return c.ret(list);
}

// Read-only, and one view per world (game thread): units join and leave only through the world.
struct UnitsView {
  // Weak, because this cache is a global: a strong pointer here would keep a finished world alive
  // until the next unitList call.
  std::weak_ptr<GameWorld> world;
  std::shared_ptr<ListView> list;
};
// Holds the view last handed out and the world it belongs to; unitList is the one place that
// replaces it.
UnitsView gUnitsView;

int32_t unitList(Call& c) {
  auto w = world();
  // The view is built on the first call and again once the current world is another one. An
  // expired pointer locks to null, which cannot equal w, as world() has thrown on null by then.
  // Within one world the script therefore gets the same list object each time.
  if (!gUnitsView.list || gUnitsView.world.lock() != w) {
    // The view's function captures this weak copy and not w. Capturing w would let the cached list
    // own the world and undo the weak pointer in UnitsView.
    std::weak_ptr<GameWorld> weak = w;
    gUnitsView = {weak, std::make_shared<ListView>([weak] {
                    std::vector<Ref> items;
                    // A script may keep the list longer than the world lives; the view then yields
                    // no items and touches nothing.
                    if (auto live = weak.lock())
                      for (const auto& u : live->unitList()) items.push_back(u);
                    return items;
                  })};
  }
  return c.ret(gUnitsView.list);
}

int32_t distanceToTarget(Call&) {
  // Called for its check alone: without an own role the native ends in a NullError before the
  // world is asked for a distance.
  ownRole();
  return world()->distanceToTarget();
}
int32_t attachUnit(Call& c) {
  world()->attachUnit(c.i(0), c.i(1));
  return 0;
}
int32_t detachOwnRole(Call&) {
  ownRole();
  world()->detachOwnRole();
  return 0;
}
int32_t isTargetLocked(Call&) {
  ownRole();
  return Call::retBool(world()->isTargetLocked());
}
int32_t touchNpc(Call& c) {
  auto unit = c.need<Unit>(0);
  world()->touchNpc(unit);
  return 0;
}
int32_t removeLater(Call& c) {
  auto unit = c.need<Unit>(0);
  world()->removeUnitLaterNative(unit);
  return 0;
}
int32_t unitDistance(Call& c) {
  // Read with obj and not need, so a null unit is passed on and the world decides what distance
  // that gives.
  auto a = c.obj<Unit>(0), b = c.obj<Unit>(1);
  return world()->unitDistance(a, b);
}
int32_t removeById(Call& c) {
  world()->removeUnitById(c.i(0), c.i(1), c.flag(2));
  return 0;
}
int32_t isPinned(Call& c) { return Call::retBool(world()->isPinnedPlayer(c.i(0))); }

// ---- map facts and flags ----

int32_t setEnterParams(Call& c) {
  world()->setMapEnterParamsNative(c.i(0), c.i(1), c.i(2), c.i(3));
  return 0;
}
int32_t mapId(Call&) { return world()->mapId(); }
int32_t mapName(Call& c) { return c.retString(world()->mapName()); }
int32_t panelLinesA(Call&) { return world()->panelLineCountA(); }
int32_t panelLinesB(Call&) { return world()->panelLineCountB(); }
int32_t setLoading(Call& c) {
  world()->setLoadingFlag(c.flag(0));
  return 0;
}
int32_t setSecondFlag(Call& c) {
  world()->setSecondWorldFlag(c.flag(0));
  return 0;
}
int32_t minimapSize(Call& c) {
  const auto size = world()->minimapSize();
  // Packs the two numbers into a new array, element 0 first, so a script that writes to it does
  // not change the world's size.
  return c.ret(std::make_shared<script::IntArray>(std::vector<int32_t>{size[0], size[1]}));
}
int32_t isPlayable(Call&) { return Call::retBool(world()->isPlayable()); }

// ---- quests ----

int32_t setQuestProgress(Call& c) {
  auto values = c.need<script::IntArray>(1);
  world()->setQuestProgress(c.i(0), values->data);
  return 0;
}
int32_t createQuestWithScript(Call& c) {
  // The world is looked up before the byte array is read, so with both missing the error is about
  // the world. The world's integer result goes back to the script unchanged, unlike in
  // createQuest, which returns 0.
  auto w = world();
  return w->createQuestWithScript(c.i(0), c.i(1), c.i(2), c.i(3), bytesOf(c, 4));
}
int32_t createQuest(Call& c) {
  world()->createQuest(c.i(0), c.i(1), c.i(2), c.i(3));
  return 0;
}
int32_t removeQuest(Call& c) {
  world()->removeQuest(c.i(0));
  return 0;
}
int32_t attachQuestScript(Call& c) {
  auto w = world();
  return w->attachQuestScript(c.i(0), bytesOf(c, 1));
}
int32_t setQuestVmValue(Call& c) {
  world()->setQuestVmValue(c.i(0), c.i(1), c.i(2));
  return 0;
}
int32_t expandQuestText(Call& c) {
  auto w = world();
  return c.retString(w->expandQuestText(c.i(0), c.needStr(1)));
}
int32_t setQuestState(Call& c) {
  world()->setQuestState(c.i(0), c.i(1));
  return 0;
}
int32_t questState(Call& c) { return world()->questState(c.i(0)); }
int32_t removeFirstKind1(Call&) {
  world()->removeFirstQuestOfKind1();
  return 0;
}

// ---- programs ----

int32_t notifyPrograms(Call& c) {
  // Both strings are read before the branch, so bad arguments fail alike with and without a world.
  const std::u16string names = c.needStr(2), function = c.needStr(3);
  // Uses instance() and not world(), because a missing world is no error here: the notification
  // then goes through the static function. That one takes a list, so the names are split at line
  // feeds, and "a\nb" names the two programs a and b. With a world the string is passed whole.
  if (auto w = GameWorld::instance()) {
    w->notifyPrograms(c.i(0), c.ref(1), names, function);
  } else {
    GameWorld::notifyNamedPrograms(c.i(0), c.ref(1), core::GameUtil::split(names, u'\n'), function);
  }
  return 0;
}

int32_t notifyProgramList(Call& c) {
  // The array form of notifyPrograms: each element is one name, so nothing is split.
  auto array = c.need<script::ObjectArray>(2);
  const std::u16string function = c.needStr(3);
  // The names are all collected before the first notification goes out, so an element that fails
  // to convert leaves no program notified halfway through the list.
  std::vector<std::u16string> names;
  for (const Ref& r : array->items) {
    if (!r) continue;  // names no program
    names.push_back(script::objectAs<script::StringObject>(r).text);
  }
  if (auto w = GameWorld::instance()) {
    w->notifyProgramList(c.i(0), c.ref(1), names, function);
  } else {
    GameWorld::notifyNamedPrograms(c.i(0), c.ref(1), names, function);
  }
  return 0;
}

int32_t randomPoints(Call& c) {
  auto w = world();
  return c.ret(std::make_shared<script::IntArray>(w->randomPoints(c.i(0), c.i(1), c.i(2), c.i(3), c.i(4))));
}

// ---- map view and game screen settings ----

int32_t sendToMapView(Call& c) {
  auto m = c.needHosted<net::NetMessage>(0);
  world()->sendToMapView(*m);
  return 0;
}
int32_t setMinimapShown(Call& c) {
  world()->setMinimapTimerFlag(c.flag(0));
  return 0;
}
int32_t setDrawOption(Call& c) {
  world()->setMapDrawOptionFlag(c.flag(0));
  return 0;
}
int32_t setTextEffectMode(Call& c) {
  world()->setTextEffectMode(c.i(0));
  return 0;
}
int32_t setMinimapBase(Call& c) {
  world()->setMinimapScale(c.i(0));
  return 0;
}
int32_t setTargetThreshold(Call& c) {
  // A static setting, written without asking for a world, so a script can set it before one
  // exists. The same holds for setProbe and setReleaseWhenCovered.
  world::WorldSettings::mapViewValue = c.i(0);
  return 0;
}
int32_t setProbe(Call& c) {
  // Limit and step are written together; a script that wants to change one has to pass the other
  // again.
  world::WorldSettings::sideProbeLimit = c.i(0);
  world::WorldSettings::sideProbeStep = c.i(1);
  return 0;
}
int32_t setReleaseWhenCovered(Call& c) {
  game::GameScreen::releaseMapWhenCovered = c.flag(0);
  return 0;
}

// Null stands for both a missing world and a world without a view. releaseView and restoreView
// then do nothing, whereas the natives that go through world() throw.
std::shared_ptr<world::MapView> currentView() {
  auto w = GameWorld::instance();
  return w ? w->mapView() : nullptr;
}
int32_t releaseView(Call&) {
  if (auto view = currentView()) view->release();
  return 0;
}
int32_t restoreView(Call&) {
  if (auto view = currentView()) view->restore();
  return 0;
}

int32_t sendPosition(Call&) {
  // The role is held in a local so that the four values below come from one and the same unit.
  // They are sent as they are at this moment, and the role itself is not changed here.
  auto role = ownRole();
  world::WorldSync::sendMove(role->view().direction(), role->x(), role->y(), role->stateWord());
  return 0;
}

}  // namespace

// Binds each id and name to a native wrapped by the native template. The ids count as if they were
// decimal, 0x5509 being followed by 0x5510, so the hexadecimal values between those two are not
// used in this table. A registered name can differ from its function's, as "worldMapId" does for
// mapId.
void registerWorld(script::NativeRegistry& r) {
  r.add(0x5501, "iconByKey", native<iconByKey>);
  r.add(0x5502, "setQuestProgress", native<setQuestProgress>);
  r.add(0x5503, "iconOf", native<iconOf>);
  r.add(0x5506, "sendToMapView", native<sendToMapView>);
  r.add(0x5507, "setMinimapShown", native<setMinimapShown>);
  r.add(0x5508, "otherPlayers", native<otherPlayers>);
  r.add(0x5509, "distanceToTarget", native<distanceToTarget>);
  r.add(0x5510, "setEnterParams", native<setEnterParams>);
  r.add(0x5511, "attachUnit", native<attachUnit>);
  r.add(0x5512, "detachOwnRole", native<detachOwnRole>);
  r.add(0x5513, "worldIsTargetLocked", native<isTargetLocked>);
  r.add(0x5514, "unitList", native<unitList>);
  r.add(0x5515, "worldMapId", native<mapId>);
  r.add(0x5516, "touchNpc", native<touchNpc>);
  r.add(0x5517, "removeLater", native<removeLater>);
  r.add(0x5518, "mapName", native<mapName>);
  r.add(0x5519, "panelLinesA", native<panelLinesA>);
  r.add(0x5520, "panelLinesB", native<panelLinesB>);
  r.add(0x5521, "unitDistance", native<unitDistance>);
  r.add(0x5522, "removeById", native<removeById>);
  r.add(0x5523, "setLoading", native<setLoading>);
  r.add(0x5524, "setSecondFlag", native<setSecondFlag>);
  r.add(0x5525, "minimapSize", native<minimapSize>);
  r.add(0x5526, "worldIsPinned", native<isPinned>);
  r.add(0x5527, "createQuestWithScript", native<createQuestWithScript>);
  r.add(0x5528, "createQuest", native<createQuest>);
  r.add(0x5529, "removeQuest", native<removeQuest>);
  r.add(0x5530, "attachQuestScript", native<attachQuestScript>);
  r.add(0x5531, "setQuestVmValue", native<setQuestVmValue>);
  r.add(0x5532, "expandQuestText", native<expandQuestText>);
  r.add(0x5533, "setQuestState", native<setQuestState>);
  r.add(0x5534, "questState", native<questState>);
  r.add(0x5535, "removeFirstKind1", native<removeFirstKind1>);
  r.add(0x5536, "notifyPrograms", native<notifyPrograms>);
  r.add(0x5537, "notifyProgramList", native<notifyProgramList>);
  r.add(0x5538, "randomPoints", native<randomPoints>);
  r.add(0x5539, "setTargetThreshold", native<setTargetThreshold>);
  r.add(0x5540, "isPlayable", native<isPlayable>);
  r.add(0x5541, "setDrawOption", native<setDrawOption>);
  r.add(0x5542, "setTextEffectMode", native<setTextEffectMode>);
  r.add(0x5543, "setMinimapBase", native<setMinimapBase>);
  r.add(0x5544, "sendPosition", native<sendPosition>);
  r.add(0x5545, "setProbe", native<setProbe>);
  r.add(0x5546, "releaseView", native<releaseView>);
  r.add(0x5547, "restoreView", native<restoreView>);
  r.add(0x5548, "setReleaseWhenCovered", native<setReleaseWhenCovered>);
}

}  // namespace qxn::natives
