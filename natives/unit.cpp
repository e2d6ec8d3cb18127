// Natives for one unit of any kind (0x5001-0x5089): animations, names and values, position, floating texts, the
// name plate, paths, direction and facing, flags, locks, the script path, part remapping and the minimap marker.
// They keep no state: each resolves its unit and calls the unit's (or its view's) operation.
#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/global_vars.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "natives/unit_args.h"
#include "platform/errors.h"
#include "res/animation_player.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::natives {
namespace {

using unit_args::ints;
using unit_args::names;
using unit_args::utf8;
using world::Unit;

// The common first step of the natives below; only addEffectAnimation reads its unit another way,
// because it accepts null. The shared pointer keeps the unit alive while an operation runs, even
// if that operation drops other references to it.
std::shared_ptr<Unit> unitOf(Call& c) { return c.need<Unit>(0); }

// Copies the values into a new array, so what a script writes there does not reach the unit.
std::shared_ptr<script::IntArray> intArrayOf(const std::vector<int32_t>& values) {
  return std::make_shared<script::IntArray>(values);
}

// Getters and setters that only pass one int or flag.
template <int32_t (Unit::*F)() const>
int32_t getInt(Call& c) {
  // The operation is a template argument, so each registered row is a function of its own with no
  // lookup at run time. The unit is dereferenced first because shared_ptr has no operator for
  // member pointers.
  return ((*unitOf(c)).*F)();
}
template <bool (Unit::*F)() const>
int32_t getBool(Call& c) {
  // Same shape as getInt, but the bool goes through retBool to become a script value.
  return Call::retBool(((*unitOf(c)).*F)());
}
template <void (Unit::*F)(int32_t)>
int32_t setInt(Call& c) {
  // The unit is resolved before word 1 is read, and the local keeps it alive through the call.
  auto u = unitOf(c);
  ((*u).*F)(c.i(1));
  return 0;
}
template <void (Unit::*F)(bool)>
int32_t setFlag(Call& c) {
  auto u = unitOf(c);
  ((*u).*F)(c.flag(1));
  return 0;
}
// A name-only animation operation.
template <void (Unit::*F)(const std::string&)>
int32_t withName(Call& c) {
  auto u = unitOf(c);
  ((*u).*F)(utf8(c.needStr(1)));
  return 0;
}

// ---- animations ----

int32_t requestAnimations(Call& c) {
  auto u = unitOf(c);
  u->requestAnimations(names(c, 1));
  return 0;
}
int32_t setDrawn(Call& c) {
  auto u = unitOf(c);
  // The script's name for this is setDrawn, but what it switches is the overlay's visibility.
  u->setOverlayVisible(c.flag(1));
  return 0;
}
// Nothing stored under the name is a null reference, and nothing changes.
int32_t attachDataAnimation(Call& c) {
  auto u = unitOf(c);
  const std::u16string name = c.needStr(1);
  // The prefix is added only for this lookup: for the name "walk" the stored key is
  // "vmDataAnimate" followed by "walk", while the unit is given the bare "walk" below.
  auto* stored = script::objectIf<script::Hosted<res::AnimationPlayer>>(u->getData(u"vmDataAnimate" + name));
  // Covers three cases: nothing under the key, an object that is not an animation player, and a
  // wrapper whose player is null. The test comes before the unit is touched.
  if (!stored || !stored->get()) throw NullError("no data animation " + utf8(name));
  u->attachDataAnimation(utf8(name));
  return 0;
}
int32_t setAnimationPlaying(Call& c) {
  auto u = unitOf(c);
  u->setAnimationPlaying(utf8(c.needStr(1)), c.flag(2));
  return 0;
}
int32_t replaceAnimationImages(Call& c) {
  auto u = unitOf(c);
  const std::string name = utf8(c.needStr(1));
  // Word 1 names the animation and word 2 holds the list of image names; the name is read first.
  u->replaceAnimationImages(name, names(c, 2));
  return 0;
}
int32_t hasAnimations(Call& c) {
  auto u = unitOf(c);
  return Call::retBool(u->hasAnimations(names(c, 1)));
}
int32_t hasAnimation(Call& c) {
  auto u = unitOf(c);
  return Call::retBool(u->hasAnimation(utf8(c.needStr(1))));
}
// The view's one array, refilled.
int32_t frameBounds(Call& c) { return c.ret(unitOf(c)->view().frameBoundsArray()); }
int32_t playAnimation(Call& c) {
  auto u = unitOf(c);
  u->playAnimation(utf8(c.needStr(1)), c.i(2), c.i(3), c.i(4));
  return 0;
}
int32_t animationByName(Call& c) {
  auto u = unitOf(c);
  auto player = u->animationByName(utf8(c.needStr(1)));
  // An unknown name gives 0 rather than an error, so a script can use this as a test, unlike
  // attachDataAnimation, which throws.
  return player ? c.ret(script::wrap(player, "AnimationPlayer")) : 0;
}
// A null unit or player is no error here.
int32_t addEffectAnimation(Call& c) {
  auto u = c.obj<Unit>(0);
  auto player = c.hosted<res::AnimationPlayer>(1);
  // Returns before words 2 and 3 are read. The 0 stands for nothing added; otherwise the unit's
  // own result is passed back.
  if (!u || !player) return 0;
  return u->addEffectAnimation(std::move(player), c.i(2), c.i(3));
}
int32_t removeAnimation(Call& c) {
  auto u = unitOf(c);
  u->removeAnimation(utf8(c.needStr(1)));
  return 0;
}
int32_t setAnimationDrawOrder(Call& c) {
  auto u = unitOf(c);
  u->setAnimationDrawOrder(utf8(c.needStr(1)), c.i(2));
  return 0;
}
int32_t sortAnimations(Call& c) {
  unitOf(c)->sortAnimations();
  return 0;
}
// The log line is written before the pairs; a short target array fails after the pairs before it.
int32_t replaceAnimationData(Call& c) {
  auto u = unitOf(c);
  const std::string name = utf8(c.needStr(1));
  // Held in a local because its data is passed by reference and must outlive the call; the target
  // is a separate vector made by ints.
  auto source = c.need<script::IntArray>(3);
  const std::vector<int32_t> target = ints(c, 5);
  u->replaceAnimationData(name, c.i(2), source->data, c.i(4), target);
  return 0;
}

// ---- names and values ----

int32_t displayName(Call& c) { return c.retString(unitOf(c)->displayName()); }
int32_t setDisplayName(Call& c) {
  auto u = unitOf(c);
  u->setDisplayName(c.needStr(1));
  return 0;
}
int32_t nameParts(Call& c) {
  const auto& parts = unitOf(c)->nameParts();
  // A unit without name parts gives 0, while an empty list gives an array of length 0, so a script
  // can tell the two apart.
  if (!parts) return 0;
  auto array = script::makeObjectArray(parts->size(), script::ObjKind::String);
  for (size_t k = 0; k < parts->size(); ++k) array->items[k] = script::makeString((*parts)[k]);
  return c.ret(array);
}
int32_t statusSnapshot(Call& c) {
  // The script reads these 13 values by position, so their order and number are part of what
  // scripts depend on.
  const std::array<int32_t, 13> s = unitOf(c)->statusSnapshot();
  return c.ret(intArrayOf({s.begin(), s.end()}));
}
int32_t setTargetLocked(Call& c) {
  auto u = unitOf(c);
  u->setTargetLocked(c.flag(1));
  // the kinds that notice the own role's target need the role, after the flag was set
  const bool noticing = dynamic_cast<world::OtherPlayer*>(u.get()) || dynamic_cast<world::Npc*>(u.get());
  if (noticing && !unit_args::ownRoleOrNull()) throw NullError("no own role");
  return 0;
}
int32_t owner(Call& c) { return c.ret(unitOf(c)->owner()); }
int32_t gameCommand(Call& c) {
  auto u = unitOf(c);
  // The reference is handed over as it is: this native does not check its kind, so any test of it
  // belongs to the unit.
  u->gameCommandNative(c.i(1), c.ref(2));
  return 0;
}

// ---- position and display ----

int32_t position(Call& c) {
  // Index 0 and 1 match words 1 and 2 of setPosition. The array is new on each call, so a script
  // can keep it, while the one from frameBounds is refilled.
  const std::array<int32_t, 2> p = unitOf(c)->position();
  return c.ret(intArrayOf({p[0], p[1]}));
}
int32_t setPosition(Call& c) {
  auto u = unitOf(c);
  u->setPosition(c.i(1), c.i(2));
  return 0;
}
int32_t mapId(Call& c) { return unitOf(c)->mapId(); }
int32_t layer(Call& c) { return unitOf(c)->layer(); }
int32_t showPopup(Call& c) {
  auto u = unitOf(c);
  // A null text is shown as an empty one instead of failing; showPhasedPopup does the same.
  u->showPopup(c.i(1), c.str(2).value_or(u""), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8));
  return 0;
}
int32_t showPhasedPopup(Call& c) {
  auto u = unitOf(c);
  u->showPhasedPopup(c.i(1), c.str(2).value_or(u""), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8), c.i(9),
                     c.i(10), c.i(11), c.i(12));
  return 0;
}
int32_t shake(Call& c) {
  auto u = unitOf(c);
  u->shake(c.i(1), c.i(2));
  return 0;
}
int32_t setMoveParams(Call& c) {
  auto u = unitOf(c);
  u->setMoveParams(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}
int32_t setPlateOptions(Call& c) {
  auto u = unitOf(c);
  u->setPlateOptionsNative(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}
// A global that is set holds an image set; a missing one leaves the row without.
void checkImageSetGlobal(const std::u16string& name) {
  // Accepts a global in either of two forms: the image set's shared pointer itself, or a script
  // reference to a hosted one. Anything else, such as a number or a text, ends in the KindError.
  const std::any v = core::GlobalVars::get(name);
  if (!v.has_value() || std::any_cast<std::shared_ptr<res::ImageSet>>(&v)) return;
  // The pointer form of any_cast gives null on another type instead of throwing, so the forms can
  // be tried in turn. A null reference passes, just as an unset global does.
  if (const auto* ref = std::any_cast<script::Ref>(&v))
    if (!*ref || script::objectIf<script::Hosted<res::ImageSet>>(*ref)) return;
  throw KindError("global " + utf8(name) + " holds no image set");
}

// Without a global name the row has neither an image set nor icon values.
int32_t addViewItem(Call& c) {
  auto u = unitOf(c);
  const std::u16string text = c.str(1).value_or(u"");
  // Kept optional because null and empty differ here: only a null name drops the icons, while an
  // empty one is still looked up as a global.
  const std::optional<std::u16string> global = c.str(3);
  if (global) checkImageSetGlobal(*global);
  // Read even when there is no global and emptied afterwards, so word 4 is handled alike in both
  // cases.
  std::vector<int32_t> icons = ints(c, 4);
  if (!global) icons.clear();
  // The row gets the global's name as a script string, not the image set that the check found. The
  // null pointer tells it that there is no set.
  u->addViewItem(text, c.i(2), global ? script::makeString(*global) : nullptr, std::move(icons));
  return 0;
}
int32_t clearViewItems(Call& c) {
  unitOf(c)->clearViewItems();
  return 0;
}

// ---- paths ----

int32_t walkTo(Call& c) {
  auto u = unitOf(c);
  // Optional: a missing payload is passed on as null. It is a pointer to the script's own array,
  // not a copy of its numbers.
  auto payload = c.obj<script::IntArray>(5);
  // The result tells the script what the unit answered, as a flag; the words are coordinates and
  // options that this native does not check.
  return Call::retBool(u->walkTo(c.i(1), c.i(2), c.i(3), c.i(4), std::move(payload), c.flag(6)));
}
// The target is read after the payload's check; a null target fails inside, after the stop.
int32_t chaseUnit(Call& c) {
  auto u = unitOf(c);
  auto target = c.obj<Unit>(3);
  // Fetched before chaseUnit runs, so a payload of the wrong kind fails while the unit's present
  // path is still untouched.
  auto payload = c.obj<script::IntArray>(4);
  return Call::retBool(u->chaseUnit(c.i(1), c.i(2), target, std::move(payload), c.flag(5)));
}
int32_t cancelPath(Call& c) {
  unitOf(c)->cancelPath();
  return 0;
}
int32_t faceUnit(Call& c) {
  auto u = unitOf(c);
  u->faceUnit(c.i(1), c.flag(2));
  return 0;
}
int32_t rememberPosition(Call& c) {
  unitOf(c)->rememberPosition();
  return 0;
}
int32_t hasLock(Call& c) {
  auto u = unitOf(c);
  return Call::retBool(u->hasLock(c.i(1)));
}
int32_t clearLocks(Call& c) {
  unitOf(c)->clearLocks();
  return 0;
}
// A null points array fails after the path was cleared.
int32_t setScriptPath(Call& c) {
  auto u = unitOf(c);
  // Read with obj instead of need so that a null array gets past this line and the old path can be
  // cleared before the error is thrown.
  auto points = c.obj<script::IntArray>(5);
  if (!points) {
    u->clearScriptPath();
    throw NullError("no script path points");
  }
  // The path is given the array's numbers, not the script object.
  u->setScriptPath(c.flag(1), c.i(2), c.i(3), c.i(4), points->data);
  return 0;
}
int32_t jumpToPathEnd(Call& c) {
  unitOf(c)->jumpToPathEnd();
  return 0;
}
// The copy is the unit's; a null array changes nothing.
int32_t setMinimapColors(Call& c) {
  auto u = unitOf(c);
  // Uses need, so the array is resolved before the unit's setter is entered.
  u->setMinimapColors(c.need<script::IntArray>(1)->data);
  return 0;
}

}  // namespace

// The ids are hexadecimal but counted as if decimal: 0x5009 is followed by 0x5010, and 0x500A to
// 0x500F are not bound here. A new row should keep to this pattern and must not reuse an id, since
// scripts call by number.
void registerUnits(script::NativeRegistry& r) {
  r.add(0x5001, "requestAnimations", native<requestAnimations>);
  r.add(0x5002, "setDrawn", native<setDrawn>);
  r.add(0x5003, "attachDataAnimation", native<attachDataAnimation>);
  r.add(0x5004, "setAnimationPlaying", native<setAnimationPlaying>);
  r.add(0x5005, "replaceAnimationImages", native<replaceAnimationImages>);
  r.add(0x5006, "hasAnimations", native<hasAnimations>);
  r.add(0x5007, "hasAnimation", native<hasAnimation>);
  r.add(0x5008, "frameBounds", native<frameBounds>);
  r.add(0x5009, "displayName", native<displayName>);
  r.add(0x5010, "setDisplayName", native<setDisplayName>);
  // Plain getters and setters need no function of their own: a row that names the template with
  // the unit's member is enough, as long as the member's signature fits exactly, const included.
  r.add(0x5011, "camp", native<getInt<&Unit::camp>>);
  r.add(0x5012, "setCamp", native<setInt<&Unit::setCamp>>);
  r.add(0x5013, "scriptValue", native<getInt<&Unit::scriptValue>>);
  r.add(0x5014, "setScriptValue", native<setInt<&Unit::setScriptValue>>);
  r.add(0x5015, "hp", native<getInt<&Unit::hp>>);
  r.add(0x5016, "hpMax", native<getInt<&Unit::hpMax>>);
  r.add(0x5017, "mp", native<getInt<&Unit::mp>>);
  r.add(0x5018, "mpMax", native<getInt<&Unit::mpMax>>);
  r.add(0x5019, "unitPosition", native<position>);
  r.add(0x5020, "unitSetPosition", native<setPosition>);
  r.add(0x5021, "unitMapId", native<mapId>);
  r.add(0x5022, "layer", native<layer>);
  r.add(0x5023, "playAnimation", native<playAnimation>);
  r.add(0x5024, "addEffectAnimation", native<addEffectAnimation>);
  r.add(0x5025, "setTargetLocked", native<setTargetLocked>);
  r.add(0x5026, "unitIsTargetLocked", native<getBool<&Unit::isTargetLocked>>);
  r.add(0x5027, "unitSetScriptFlag", native<setFlag<&Unit::setScriptFlag>>);
  r.add(0x5028, "unitScriptFlag", native<getBool<&Unit::scriptFlag>>);
  r.add(0x5029, "statusSnapshot", native<statusSnapshot>);
  // setInt fits any operation that takes one int and returns nothing, not just setters; turnTo,
  // addLock and removeLock are bound the same way.
  r.add(0x5030, "removeEffectAnimation", native<setInt<&Unit::removeEffectAnimation>>);
  r.add(0x5031, "showPopup", native<showPopup>);
  r.add(0x5032, "showPhasedPopup", native<showPhasedPopup>);
  r.add(0x5033, "shake", native<shake>);
  r.add(0x5034, "setDead", native<setFlag<&Unit::setDead>>);
  r.add(0x5035, "setMoveParams", native<setMoveParams>);
  r.add(0x5036, "setPlateOptions", native<setPlateOptions>);
  r.add(0x5037, "addViewItem", native<addViewItem>);
  r.add(0x5038, "clearViewItems", native<clearViewItems>);
  r.add(0x5039, "setViewVisible", native<setFlag<&Unit::setViewVisible>>);
  r.add(0x5040, "setCollisionCheck", native<setFlag<&Unit::setCollisionCheck>>);
  r.add(0x5041, "typeValue", native<getInt<&Unit::typeValue>>);
  r.add(0x5042, "idValue", native<getInt<&Unit::idValue>>);
  r.add(0x5043, "uidValue", native<getInt<&Unit::uidValue>>);
  r.add(0x5044, "direction", native<getInt<&Unit::direction>>);
  r.add(0x5045, "animationByName", native<animationByName>);
  r.add(0x5046, "gameCommand", native<gameCommand>);
  r.add(0x5047, "walkTo", native<walkTo>);
  r.add(0x5048, "chaseUnit", native<chaseUnit>);
  r.add(0x5049, "cancelPath", native<cancelPath>);

  r.add(0x5050, "turnTo", native<setInt<&Unit::turnTo>>);
  r.add(0x5051, "faceUnit", native<faceUnit>);
  r.add(0x5052, "nameParts", native<nameParts>);
  r.add(0x5053, "speed", native<getInt<&Unit::speed>>);
  r.add(0x5054, "setSpeed", native<setInt<&Unit::setSpeed>>);
  r.add(0x5055, "quadrant", native<getInt<&Unit::quadrant>>);
  r.add(0x5056, "setQuadrant", native<setInt<&Unit::setQuadrant>>);
  r.add(0x5057, "setBusy", native<setFlag<&Unit::setBusy>>);
  r.add(0x5058, "scriptInt", native<getInt<&Unit::scriptInt>>);
  r.add(0x5059, "setScriptInt", native<setInt<&Unit::setScriptInt>>);
  r.add(0x5060, "facing", native<getInt<&Unit::facing>>);
  r.add(0x5061, "setFacing", native<setInt<&Unit::setFacing>>);
  r.add(0x5062, "isMoving", native<getBool<&Unit::isMoving>>);
  r.add(0x5063, "setForcedReport", native<setFlag<&Unit::setForcedReport>>);
  r.add(0x5064, "isForcedReport", native<getBool<&Unit::isForcedReport>>);
  r.add(0x5065, "owner", native<owner>);
  r.add(0x5066, "rememberPosition", native<rememberPosition>);
  r.add(0x5067, "hasLock", native<hasLock>);
  r.add(0x5068, "addLock", native<setInt<&Unit::addLock>>);
  r.add(0x5069, "removeLock", native<setInt<&Unit::removeLock>>);
  r.add(0x5070, "clearLocks", native<clearLocks>);
  r.add(0x5071, "setScriptPath", native<setScriptPath>);
  r.add(0x5072, "jumpToPathEnd", native<jumpToPathEnd>);
  r.add(0x5073, "speedPercent", native<getInt<&Unit::speedPercent>>);
  r.add(0x5074, "setSpeedPercent", native<setInt<&Unit::setSpeedPercent>>);
  // The only row that uses withName; its word 1 is the animation's name.
  r.add(0x5075, "setAnimationAuxiliary", native<withName<&Unit::setAnimationAuxiliary>>);
  r.add(0x5076, "setAnimationDrawOrder", native<setAnimationDrawOrder>);
  r.add(0x5077, "sortAnimations", native<sortAnimations>);
  r.add(0x5078, "isOutOfView", native<getBool<&Unit::isOutOfView>>);
  r.add(0x5079, "setReportedFlag", native<setFlag<&Unit::setReportedFlag>>);
  r.add(0x5080, "setLocalFlag", native<setFlag<&Unit::setLocalFlag>>);
  r.add(0x5081, "isInTeamNative", native<getBool<&Unit::isInTeamNative>>);
  r.add(0x5082, "setInTeam", native<setFlag<&Unit::setInTeam>>);
  r.add(0x5083, "replaceAnimationData", native<replaceAnimationData>);
  r.add(0x5084, "removeAnimation", native<removeAnimation>);
  r.add(0x5085, "setMinimapColors", native<setMinimapColors>);
  r.add(0x5086, "setShownOnMinimap", native<setFlag<&Unit::setShownOnMinimap>>);
  // Bound with getInt despite the name, because the unit's member returns an int32_t: the script
  // gets that number as it is, not a value passed through retBool. The same holds for
  // isMinimapFlagLocked.
  r.add(0x5087, "isShownOnMinimap", native<getInt<&Unit::isShownOnMinimap>>);
  r.add(0x5088, "setMinimapFlagLocked", native<setInt<&Unit::setMinimapFlagLocked>>);
  r.add(0x5089, "isMinimapFlagLocked", native<getInt<&Unit::isMinimapFlagLocked>>);
}

}  // namespace qxn::natives
