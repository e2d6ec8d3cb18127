// Natives of the unit kinds with operations of their own: the world's own role (0x5101-0x5118, no unit argument),
// NPCs (0x5201-0x5207), unit icons (0x5301-0x5308) and other players (0x5401-0x5403). A unit of another kind
// fails the type check before anything changes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "natives/call.h"
#include "natives/natives.h"
#include "natives/unit_args.h"
#include "platform/errors.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_icon.h"

namespace qxn::natives {
namespace {

using unit_args::needOwnRole;
using world::Npc;
using world::OtherPlayer;
using world::OwnRole;
using world::Unit;
using world::UnitIcon;

// ---- own role ----

template <void (OwnRole::*F)()>
int32_t roleDo(Call&) {
  // The local shared pointer keeps the role alive while the method runs, even if the method makes
  // the world drop it. With no world or no role, needOwnRole throws NullError and nothing is
  // called.
  auto role = needOwnRole();
  ((*role).*F)();
  return 0;
}
template <void (OwnRole::*F)(int32_t)>
int32_t roleSetInt(Call& c) {
  // The role is looked up before argument 0 is read, so a call without a role fails with NullError
  // whatever its argument.
  auto role = needOwnRole();
  ((*role).*F)(c.i(0));
  return 0;
}
template <void (OwnRole::*F)(bool)>
int32_t roleSetFlag(Call& c) {
  auto role = needOwnRole();
  ((*role).*F)(c.flag(0));
  return 0;
}
template <int32_t (OwnRole::*F)() const>
int32_t roleInt(Call&) {
  // The shared pointer is a temporary that lasts to the end of the full expression, so the role
  // outlives the member call without a local.
  return ((*needOwnRole()).*F)();
}
template <bool (OwnRole::*F)() const>
int32_t roleBool(Call&) {
  return Call::retBool(((*needOwnRole()).*F)());
}

int32_t targetName(Call& c) {
  // A missing name answers 0, while a name that is present but empty still goes through retString:
  // the test is on the optional, not on the text.
  const std::optional<std::u16string> name = needOwnRole()->targetName();
  return name ? c.retString(*name) : 0;
}
int32_t target(Call& c) { return c.ret(needOwnRole()->target()); }
// A missing target is an ordinary answer, -1, while a missing role is still a NullError from
// needOwnRole.
int32_t targetCamp(Call&) {
  auto t = needOwnRole()->target();
  return t ? t->camp() : -1;
}
int32_t ownDead(Call&) { return Call::retBool(needOwnRole()->isDead()); }
// There are three outcomes: -1 without a target, otherwise the target's dead state through
// retBool. As -1 is not zero, a caller has to compare the value rather than test it for truth.
int32_t targetDead(Call&) {
  auto t = needOwnRole()->target();
  return t ? Call::retBool(t->isDead()) : -1;
}
// Answers the fire-key flag, not the flag it set.
int32_t setMoveControl(Call& c) {
  auto role = needOwnRole();
  role->setMoveControlEnabled(c.flag(0));
  // Read after the setter has run, so any effect the setter has on this flag shows in the answer.
  return Call::retBool(role->isFireKeyEnabled());
}
// Class-wide: no role is needed.
int32_t setTuning(Call& c) {
  // Arguments 0 to 9 are all read into the array before the one static call, so a read that throws
  // leaves the tuning as it was.
  std::array<int32_t, 10> values{};
  for (size_t k = 0; k < values.size(); ++k) values[k] = c.i(k);
  OwnRole::setTuning(values);
  return 0;
}

// ---- NPCs ----

std::shared_ptr<Npc> npcOf(Call& c) { return c.need<Npc>(0); }

int32_t resourceName(Call& c) {
  const std::string& name = npcOf(c)->resourceName();
  // Each char becomes one UTF-16 unit, with no UTF-8 decoding: "npc" gives three units. An empty
  // name answers 0 and makes no string.
  return name.empty() ? 0 : c.retString(std::u16string(name.begin(), name.end()));
}
int32_t setResource(Call& c) {
  auto npc = npcOf(c);
  // Argument 0 is taken by the NPC, so the value is argument 1; the own-role natives have no unit
  // argument and start at 0.
  npc->setResourceNative(c.i(1));
  return 0;
}
int32_t setNpcValue(Call& c) {
  auto npc = npcOf(c);
  npc->setValue(c.i(1));
  return 0;
}
int32_t npcValue(Call& c) { return npcOf(c)->value(); }
int32_t npcReady(Call& c) { return Call::retBool(npcOf(c)->isReadyNative()); }
// Scripts poll this until the set loads: an absent animation is 0, not a failure.
int32_t animationCount(Call& c) { return npcOf(c)->animationCount(); }
int32_t setNpcAuxFlag(Call& c) {
  auto npc = npcOf(c);
  npc->setAuxFlag(c.flag(1));
  return 0;
}

// ---- unit icons ----

std::shared_ptr<UnitIcon> iconOf(Call& c) { return c.need<UnitIcon>(0); }

int32_t unregisterIcon(Call& c) {
  // The temporary reference lasts to the end of the statement, so the icon stays alive through
  // unregister even if its registration is dropped there.
  iconOf(c)->unregister();
  return 0;
}
int32_t setIconPosition(Call& c) {
  auto icon = iconOf(c);
  icon->setPosition(c.i(1), c.i(2));
  return 0;
}
int32_t setIconClip(Call& c) {
  auto icon = iconOf(c);
  icon->setClip(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}
int32_t setIconOverlay(Call& c) {
  auto icon = iconOf(c);
  icon->setOverlayVisible(c.flag(1));
  return 0;
}
int32_t playSourceAnimation(Call& c) {
  auto icon = iconOf(c);
  icon->playSourceAnimation(c.i(1));
  return 0;
}
int32_t setIconAnimating(Call& c) {
  auto icon = iconOf(c);
  icon->setAnimating(c.flag(1));
  return 0;
}
int32_t iconId(Call& c) { return iconOf(c)->iconId(); }
int32_t iconSource(Call& c) { return c.ret(iconOf(c)->source()); }

// ---- other players ----

std::shared_ptr<OtherPlayer> playerOf(Call& c) { return c.need<OtherPlayer>(0); }

// Clearing the pin may remove the player from the world: the handle's reference keeps it for the call.
int32_t setPinned(Call& c) {
  auto player = playerOf(c);
  player->setPinned(c.flag(1));
  return 0;
}
int32_t isPinned(Call& c) { return Call::retBool(playerOf(c)->isPinned()); }
int32_t playerAuxFlag(Call& c) { return Call::retBool(playerOf(c)->auxFlag()); }

}  // namespace

// Each function is a template argument of native<>, so it must have the form int32_t(Call&). The
// role templates turn an OwnRole method into that form at compile time, and a method whose
// signature does not match will not compile.
void registerUnitKinds(script::NativeRegistry& r) {
  r.add(0x5101, "selectAttackerOrNext", native<roleDo<&OwnRole::selectAttackerOrNext>>);
  r.add(0x5102, "setSelectMode", native<roleSetInt<&OwnRole::setSelectMode>>);
  r.add(0x5103, "targetType", native<roleInt<&OwnRole::targetType>>);
  r.add(0x5104, "targetId", native<roleInt<&OwnRole::targetId>>);
  r.add(0x5105, "targetName", native<targetName>);
  r.add(0x5106, "target", native<target>);
  r.add(0x5107, "targetUid", native<roleInt<&OwnRole::targetUid>>);
  r.add(0x5108, "setPadActive", native<roleSetFlag<&OwnRole::setPadActive>>);
  r.add(0x5109, "isMoveControlEnabled", native<roleBool<&OwnRole::isMoveControlEnabled>>);
  r.add(0x510A, "targetCamp", native<targetCamp>);
  r.add(0x510B, "ownDead", native<ownDead>);
  r.add(0x510C, "targetDead", native<targetDead>);
  // This one has a function of its own because roleSetFlag would answer 0, and scripts get a flag
  // back here.
  r.add(0x5110, "setMoveControl", native<setMoveControl>);
  r.add(0x5111, "isFireKeyEnabled", native<roleBool<&OwnRole::isFireKeyEnabled>>);
  r.add(0x5112, "setFireKeyEnabled", native<roleSetFlag<&OwnRole::setFireKeyEnabled>>);
  r.add(0x5113, "setAuxFlag", native<roleSetFlag<&OwnRole::setAuxFlag>>);
  r.add(0x5114, "clearTargetNative", native<roleDo<&OwnRole::clearTargetNative>>);
  // Through roleSetInt the answer is 0 whether or not a unit matched the uid. A script that needs
  // the outcome has to ask for the target afterwards.
  r.add(0x5115, "selectTargetByUid", native<roleSetInt<&OwnRole::selectTargetByUid>>);
  r.add(0x5116, "setTuning", native<setTuning>);
  r.add(0x5117, "targetUnitByUid", native<roleSetInt<&OwnRole::targetUnitByUid>>);
  r.add(0x5118, "setPadDirection", native<roleSetInt<&OwnRole::setPadDirection>>);

  r.add(0x5201, "resourceName", native<resourceName>);
  r.add(0x5202, "setResource", native<setResource>);
  r.add(0x5203, "setNpcValue", native<setNpcValue>);
  r.add(0x5204, "npcValue", native<npcValue>);
  r.add(0x5205, "npcReady", native<npcReady>);
  r.add(0x5206, "animationCount", native<animationCount>);
  r.add(0x5207, "setNpcAuxFlag", native<setNpcAuxFlag>);

  r.add(0x5301, "unregisterIcon", native<unregisterIcon>);
  r.add(0x5302, "setIconPosition", native<setIconPosition>);
  r.add(0x5303, "setIconClip", native<setIconClip>);
  r.add(0x5304, "setIconOverlay", native<setIconOverlay>);
  r.add(0x5305, "playSourceAnimation", native<playSourceAnimation>);
  r.add(0x5306, "setIconAnimating", native<setIconAnimating>);
  r.add(0x5307, "iconId", native<iconId>);
  r.add(0x5308, "iconSource", native<iconSource>);

  r.add(0x5401, "setPinned", native<setPinned>);
  r.add(0x5402, "playerIsPinned", native<isPinned>);
  r.add(0x5403, "playerAuxFlag", native<playerAuxFlag>);
}

}  // namespace qxn::natives
