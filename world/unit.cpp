/*
 * Holds the behaviour that the unit kinds share, between the script program on one side and the
 * view that carries picture and position on the other. Events leave through gameCommand, which
 * calls the program under locks, and the program's answers come back as setters, most of them
 * passed straight to the view. Animation sets make a round trip: they are requested from the
 * registry, parked as players in the named data on delivery, announced to the program, then
 * attached to the view, and released on removal. Each tick advances the state effect, the effect
 * players and one path, then the idle timer. bindView has to run once the unit is owned by a
 * shared pointer, before animations are played.
 */
#include "world/unit.h"

#include <algorithm>
#include <any>
#include <cassert>

#include "core/game_util.h"
#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "core/utf.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/unit_state_effect.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::world {

namespace {

// Players hold their listener strongly; the unit owns its players through its view, so the listener it hands out
// holds the unit weakly.
class UnitListener final : public res::AnimationListener {
 public:
  explicit UnitListener(std::weak_ptr<Unit> unit) : unit_(std::move(unit)) {}
  void onAnimationEvent(int32_t code, int32_t playerId) override {
    // The locked pointer keeps the unit alive until its handler returns; an event that arrives
    // after the unit is gone is dropped.
    if (auto u = unit_.lock()) u->onAnimationEvent(code, playerId);
  }

 private:
  std::weak_ptr<Unit> unit_;
};

const std::u16string kDataAnimatePrefix = u"vmDataAnimate";

// Delivery and attachment both build the key here, so they meet at the same entry: the set "walk"
// is parked under "vmDataAnimatewalk".
std::u16string dataAnimateKey(const std::string& name) { return kDataAnimatePrefix + core::fromUtf8(name); }

// The image set a global variable holds, in either of its forms; none for anything else.
std::shared_ptr<res::ImageSet> imageSetOfGlobal(const std::u16string& name) {
  std::any v = core::GlobalVars::get(name);
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the two
  // forms can be tried in turn.
  if (auto* set = std::any_cast<std::shared_ptr<res::ImageSet>>(&v)) return *set;
  if (auto* ref = std::any_cast<script::Ref>(&v))
    if (auto* hosted = script::objectIf<script::Hosted<res::ImageSet>>(*ref)) return hosted->get();
  return nullptr;
}

}  // namespace

// The view can't be linked back yet: shared_from_this has no owner to share while the constructor
// runs, so that step is left to bindView.
Unit::Unit(int8_t type, int32_t id, int32_t uid)
    : type_(type), id_(id), uid_(uid), name_(UNKNOWN_NAME), view_(std::make_shared<UnitView>()) {
  view_->setSpeed(90);
  view_->setDirection(0);
  view_->setFacing(0);
  view_->setMotionEnabled(true);
  view_->setCollisionCheck(false);
}

Unit::~Unit() = default;

// Needs a unit already held by a shared_ptr; otherwise shared_from_this throws. Until this has
// run, listener_ is null and played animations would report to nobody.
void Unit::bindView() {
  view_->bind(shared_from_this());
  listener_ = std::make_shared<UnitListener>(weak_from_this());
}

std::string Unit::describe() const { return "Unit"; }

// ---- identity and script values ----

void Unit::setName(const std::u16string& name) {
  // Text after the first bar isn't part of the name. "Lan|a|b" leaves "Lan" as the name and passes
  // "a|b" to the split; a name with no bar also clears the parts left by an earlier one.
  name_ = name;
  nameKnown_ = true;
  const size_t bar = name.find(u'|');
  if (bar == std::u16string::npos) {
    nameParts_.reset();
    return;
  }
  name_ = name.substr(0, bar);
  nameParts_ = core::GameUtil::split(std::u16string_view(name).substr(bar + 1), u'|');
}
// Asks the virtual name(), so a kind that overrides name() changes the displayed name as well.
std::u16string Unit::displayName() const { return name(); }
void Unit::setDisplayName(const std::u16string& name) { setName(name); }
// Kept in 8 bits, so values outside -128..127 wrap: 200 reads back as -56.
void Unit::setCamp(int32_t camp) { camp_ = static_cast<int8_t>(camp); }
void Unit::setBars(int32_t hp, int32_t hpMax, int32_t mp, int32_t mpMax) {
  hp_ = hp;
  hpMax_ = hpMax;
  mp_ = mp;
  mpMax_ = mpMax;
}

void Unit::setDead(bool dead) {
  dead_ = dead;
  view_->setMotionEnabled(!dead);
  // Reviving a unit, or the death of one that isn't locked as a target, ends here with only the
  // flag and the motion changed.
  if (!dead || !targetLocked_) return;
  auto world = GameWorld::instance();
  auto role = world ? world->ownRoleUnit() : nullptr;
  // Compared by identity, so a role that has since picked another target keeps it.
  if (role && role->target().get() == this) role->clearTarget();
}

script::Ref Unit::query(int32_t, const script::Ref&) { return nullptr; }

std::array<int32_t, 13> Unit::statusSnapshot() {
  return {view_->direction(), view_->facing(),   view_->quadrant(), view_->isMoving() ? 1 : 0,
          reportedFlag_ ? 1 : 0, localFlag_ ? 1 : 0, busy_ ? 1 : 0,      dead_ ? 1 : 0,
          isReady() ? 1 : 0,     pathActive_ ? 1 : 0, scriptInt_,        reserved1_,
          reserved2_};
}

// ---- commands ----

void Unit::gameCommand(int32_t command, const script::Ref& argument) {
  // Both locks are recursive and every command runs on the game thread, so the unit-then-VM order cannot invert.
  assert(script::VMGame::onGameThread());
  std::lock_guard own(lock_);
  // The local copy keeps the program alive through the call even if the script leads to another
  // being bound. It is declared before the monitor guard, so the monitor is released before this
  // reference.
  std::shared_ptr<script::ScriptVM> vm = vm_;
  if (!vm) return;
  std::lock_guard monitor(vm->monitor());
  // Handles are registered under the same monitor as the call that uses them.
  const int32_t args[3] = {vm->registerObject(shared_from_this()), command, vm->registerObject(argument)};
  vm->callByName(u"GameCommand", args);
}

int32_t Unit::resolveValue(int32_t command, int32_t value) {
  std::shared_ptr<script::ScriptVM> vm = vm_;
  if (!vm) return value;
  std::lock_guard monitor(vm->monitor());
  const int32_t args[3] = {vm->registerObject(shared_from_this()), command, vm->registerObject(script::makeInt(value))};
  return vm->callByName(u"GameCommand", args);
}

// ---- minimap ----

void Unit::setMinimapColors(std::vector<int32_t> colors) {
  minimapColors_ = std::move(colors);
  hasMinimapColors_ = true;
}
void Unit::setMinimapIcon(const std::u16string& globalName, int32_t frame) {
  if (frame == -1) {
    minimapIcon_.reset();
  } else {
    minimapIcon_.emplace(globalName, frame);
  }
}
// While the flag is locked the call is ignored and the value from before the lock stays.
void Unit::setShownOnMinimap(bool v) {
  if (!minimapFlagLocked_) shownOnMinimap_ = v;
}
void Unit::setMinimapFlagLocked(int32_t v) { minimapFlagLocked_ = v == 1; }
// A position already remembered is kept: calling again after the unit has walked changes nothing.
void Unit::rememberPosition() {
  if (!rememberedPosition_) rememberedPosition_ = std::array<int32_t, 2>{view_->x(), view_->y()};
}

// ---- the view, forwarded ----

void Unit::setOverlayVisible(bool v) { view_->setOverlayVisible(v); }
MapRect Unit::frameBounds() const { return view_->frameBounds(); }
std::array<int32_t, 2> Unit::position() const { return {view_->x(), view_->y()}; }
void Unit::setPosition(int32_t x, int32_t y) { view_->setPosition(x, y); }
int32_t Unit::mapId() const { return view_->mapId(); }
int32_t Unit::layer() const { return view_->layer(); }
int32_t Unit::direction() const { return view_->direction(); }
int32_t Unit::speed() const { return view_->speed(); }
void Unit::setSpeed(int32_t v) { view_->setSpeed(v); }
int32_t Unit::speedPercent() const { return view_->speedPercent(); }
void Unit::setSpeedPercent(int32_t v) { view_->setSpeedPercent(v); }
int32_t Unit::quadrant() const { return view_->quadrant(); }
void Unit::setQuadrant(int32_t v) { view_->setQuadrant(v); }
int32_t Unit::facing() const { return view_->facing(); }
bool Unit::isMoving() const { return view_->isMoving(); }
void Unit::setViewVisible(bool v) { view_->setVisible(v); }
void Unit::setCollisionCheck(bool v) { view_->setCollisionCheck(v); }
void Unit::setPlateOptions(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  view_->setPlateOptions({a, b, c, d, e, f});
}
void Unit::setPlateOptionsNative(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  setPlateOptions(a, b, c, d, e, f);
}
void Unit::addViewItem(const std::u16string& text, int32_t colour, const script::Ref& imageSetName,
                       std::vector<int32_t> values) {
  // The row is added in any case; with no name, or a global that holds no image set, it goes in
  // with a null set.
  std::shared_ptr<res::ImageSet> set;
  if (auto* name = script::objectIf<script::StringObject>(imageSetName)) set = imageSetOfGlobal(name->text);
  view_->addPlateRow(text, colour, std::move(set), std::move(values));
}
void Unit::clearViewItems() { view_->clearPlateRows(); }
void Unit::showPopup(int32_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t rise,
                     int32_t duration, int32_t layer, int32_t delay) {
  view_->showPopup(static_cast<int8_t>(kind), text, number, style, rise, duration, layer, delay);
}
void Unit::showPhasedPopup(int32_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t drift,
                           int32_t riseTicks, int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                           int32_t fallPerTick, int32_t layer, int32_t delay) {
  view_->showPhasedPopup(static_cast<int8_t>(kind), text, number, style, drift, riseTicks, risePerTick, holdTicks,
                         fallTicks, fallPerTick, layer, delay);
}
void Unit::shake(int32_t count, int32_t amplitude) { view_->addShake(view_->direction(), count, amplitude); }
// Passing the unit's listener is what brings the animation's events back to onAnimationEvent and
// so to the program.
void Unit::playAnimation(const std::string& name, int32_t animation, int32_t loopMode, int32_t eventCode) {
  view_->playAnimation(name, animation, loopMode, eventCode, listener_, false);
}
void Unit::setAnimationPlaying(const std::string& name, bool on) {
  if (on) {
    view_->startAnimation(name);
  } else {
    view_->stopAnimation(name);
  }
}
void Unit::replaceAnimationImages(const std::string& name, const std::vector<std::string>& images) {
  for (const std::string& image : images) view_->replaceAnimationImage(name, image);
}
bool Unit::hasAnimation(const std::string& name) const { return view_->hasAnimation(name); }
// An empty list answers true.
bool Unit::hasAnimations(const std::vector<std::string>& names) const {
  return std::all_of(names.begin(), names.end(), [this](const std::string& n) { return view_->hasAnimation(n); });
}
std::shared_ptr<res::AnimationPlayer> Unit::animationByName(const std::string& name) const {
  return view_->animation(name);
}
void Unit::setAnimationAuxiliary(const std::string& name) { view_->setAnimationAuxiliary(name); }
void Unit::setAnimationDrawOrder(const std::string& name, int32_t order) { view_->setAnimationDrawOrder(name, order); }
void Unit::sortAnimations() { view_->sortAnimations(); }

// ---- animation sets and effects ----

void Unit::requestAnimations(const std::vector<std::string>& names) {
  // a removed unit asks for nothing: the registry would hold it for good
  if (removed_) return;
  for (const std::string& name : names) {
    // Noted here so that onRemoved can release the set even if it is never attached; asking twice
    // for a name leaves one entry.
    requestedAnimations_.insert(name);
    res::AnimationRegistry::request(shared_from_this(), name);
  }
}

void Unit::onAnimationSetReady(const std::string& name, std::shared_ptr<res::AnimationSet> set) {
  // a delivery queued before the removal
  if (removed_) return;
  auto player = std::make_shared<res::AnimationPlayer>(name);
  player->setAnimationSet(std::move(set));
  // Stored before the command is sent, so the program can already attach the player while handling
  // it.
  putData(dataAnimateKey(name), script::wrap(player, "AnimationPlayer"));
  gameCommand(CMD_ANIMATION_LOADED, script::makeString(core::fromUtf8(name)));
}

// Moves a parked player into the view. A missing entry, or one that isn't a player, is left as it
// is, and since the key is removed afterwards a second call finds nothing to attach.
void Unit::attachDataAnimation(const std::string& name) {
  const std::u16string key = dataAnimateKey(name);
  auto* hosted = script::objectIf<script::Hosted<res::AnimationPlayer>>(getData(key));
  std::shared_ptr<res::AnimationPlayer> player = hosted ? hosted->get() : nullptr;
  if (!player) return;
  view_->addAnimation(std::move(player));
  removeData(key);
}

// Dropping the name from the requested set as well keeps onRemoved from releasing it a second
// time.
void Unit::removeAnimation(const std::string& name) {
  view_->removeAnimation(name);
  requestedAnimations_.erase(name);
  res::AnimationRegistry::release(shared_from_this(), name, false);
}

// Pairs the two part lists by index and sets one offset per pair; entries of partsB beyond the
// length of partsA are ignored.
void Unit::replaceAnimationData(const std::string& animation, int32_t imageA, const std::vector<int32_t>& partsA,
                                int32_t imageB, const std::vector<int32_t>& partsB) {
  const size_t n = partsA.size();
  std::string line = "[RPLDATA] ai=" + platform::Log::escape(core::toUtf8(name_)) + "/" + std::to_string(uid_) +
                     " anim=" + platform::Log::escape(animation) + " srcImg=" + std::to_string(imageA) +
                     " dstImg=" + std::to_string(imageB) + " count=" + std::to_string(n) + " src0..";
  // The range shows just the first and last source part, or "-" for an empty list.
  line += n >= 1 ? std::to_string(partsA[0]) + "~" + std::to_string(partsA[n - 1]) : std::string("-");
  platform::Log::out().println(line);
  for (size_t i = 0; i < n; ++i) {
    // Checked pair by pair: with three parts in A and two in B, pairs 0 and 1 are already applied
    // when index 2 throws.
    if (i >= partsB.size()) script::throwIndex(static_cast<int64_t>(i), partsB.size());
    view_->setAnimationPartOffset(animation, imageA, partsA[i], imageB, partsB[i]);
  }
}

// Registers a player under its own id and starts it. A player with an id already in the table
// takes over that slot, so the drawing order stays; a new id goes to the end. The returned id is
// the one removeEffectAnimation takes.
int32_t Unit::addEffectAnimation(std::shared_ptr<res::AnimationPlayer> player, int32_t attachPoint,
                                 int32_t drawLayer) {
  if (!player) throw NullError("no effect player");
  player->setAttachPoint(attachPoint);
  player->setDrawLayer(drawLayer);
  player->setPlaying(true);
  const int32_t id = player->id();
  auto it = std::find_if(effects_.begin(), effects_.end(), [id](const auto& e) { return e.first == id; });
  if (it != effects_.end()) {
    it->second = std::move(player);
  } else {
    effects_.emplace_back(id, std::move(player));
  }
  return id;
}

void Unit::removeEffectAnimation(int32_t id) {
  auto it = std::find_if(effects_.begin(), effects_.end(), [id](const auto& e) { return e.first == id; });
  if (it != effects_.end()) effects_.erase(it);
}

void Unit::drawEffects(gfx::Graphics& g, int32_t cameraX, int32_t cameraY, bool firstPass) {
  if (effects_.empty()) return;
  const MapRect r = frameBounds();
  const int32_t footX = view_->x(), footY = view_->y();
  // How far the drawn picture stands from the logical position. Adding it to every anchor keeps
  // effects on the picture: with x at 100 and drawX at 104, each effect shifts by 4.
  const int32_t dx = core::wrapSub(view_->drawX(), footX), dy = core::wrapSub(view_->drawY(), footY);
  std::shared_ptr<MapView> mapView;
  if (!firstPass)
    if (auto world = GameWorld::instance()) mapView = world->mapView();
  // by index: a player's draw may not change the table, but nothing breaks if it does
  for (size_t i = 0; i < effects_.size(); ++i) {
    std::shared_ptr<res::AnimationPlayer> p = effects_[i].second;
    const int32_t layer = p->drawLayer();
    // The first pass takes layer 2 alone and the second takes the rest, so an effect is handled
    // once per frame. Layers 0 and 3 therefore belong to the second pass, the one that looks up
    // the map view.
    if (firstPass != (layer == 2)) continue;
    const int32_t c = p->attachPoint();
    // Bits of the attach point choose the anchor, the earlier test winning if several are set;
    // with no horizontal bit it is the left edge. For a frame at x 100 and 30 wide, bit 8 gives
    // 130 and bit 16 gives 115.
    int32_t ax = r[0];
    if (c & 8) {
      ax = core::wrapAdd(r[0], r[2]);
    } else if (c & 16) {
      ax = core::wrapAdd(r[0], r[2] >> 1);
    } else if (c & 64) {
      ax = footX;
    }
    // The same scheme vertically, with the top edge as default. Bit 256 goes above the frame by
    // the plate's height, so 272 (16 + 256) centres an effect over the plate.
    int32_t ay = r[1];
    if (c & 2) {
      ay = core::wrapAdd(r[1], r[3]);
    } else if (c & 32) {
      ay = core::wrapAdd(r[1], r[3] >> 1);
    } else if (c & 128) {
      ay = footY;
    } else if (c & 256) {
      ay = core::wrapSub(r[1], view_->plateHeight());
    }
    // From map to screen: an anchor of 115 with the camera at 80 and a shift of 4 lands at 39.
    const int32_t sx = core::wrapAdd(core::wrapSub(ax, cameraX), dx);
    const int32_t sy = core::wrapAdd(core::wrapSub(ay, cameraY), dy);
    if (layer == 0 || layer == 3) {
      // Layers 0 and 3 are handed to the map view instead of being drawn here, and are skipped
      // when there is none. The move gives away only the local reference; the table keeps its own.
      if (mapView) mapView->addAnimationOverlay(std::move(p), sx, sy, layer == 3);
    } else {
      p->draw(g, sx, sy);
    }
  }
}

void Unit::onAnimationEvent(int32_t code, int32_t playerId) {
  auto payload = script::makeIntArray(2);
  payload->data[0] = code;
  payload->data[1] = playerId;
  gameCommand(CMD_ANIMATION_EVENT, payload);
}

std::shared_ptr<res::AnimationListener> Unit::listener() { return listener_; }

// ---- named data ----

script::Ref Unit::getData(const std::u16string& name) { return dataTable_.get(name); }
void Unit::putData(const std::u16string& name, script::Ref value) { dataTable_.put(name, std::move(value)); }
void Unit::removeData(const std::u16string& name) { dataTable_.remove(name); }

// ---- locks ----

bool Unit::hasLock(int32_t key) const { return locks_.count(key) != 0; }
// Locks are a set, not a count: adding a key twice still takes one removal to free it.
void Unit::addLock(int32_t key) { locks_.insert(key); }
void Unit::removeLock(int32_t key) { locks_.erase(key); }
void Unit::clearLocks() { locks_.clear(); }

// ---- followers ----

bool Unit::isChild(const Unit* unit) const {
  return std::any_of(children_.begin(), children_.end(),
                     [unit](const std::weak_ptr<Unit>& c) { return c.lock().get() == unit; });
}

bool Unit::attachChild(const std::shared_ptr<Unit>& child) {
  if (!child) return false;
  // Followers that no longer exist are cleared out first, so they don't use up places under the
  // limit.
  std::erase_if(children_, [](const std::weak_ptr<Unit>& c) { return c.expired(); });
  // Refused before anything is changed, so the child stays with its present owner.
  if (children_.size() >= static_cast<size_t>(MAX_CHILDREN)) return false;
  // Refusing the unit's own owner keeps two units from owning each other.
  if (child == owner() || isChild(child.get())) return false;
  // Has to come before the new link is set: removeChild clears the child's owner and would wipe
  // it.
  if (auto previous = child->owner()) previous->removeChild(child);
  children_.push_back(child);
  child->owner_ = weak_from_this();
  // Runs once both sides of the link are in place.
  layoutFollowers();
  return true;
}

void Unit::removeChild(const std::shared_ptr<Unit>& child) {
  if (!child) return;
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&child](const std::weak_ptr<Unit>& c) { return c.lock() == child; });
  // A unit that isn't in the list keeps its owner link untouched.
  if (it == children_.end()) return;
  children_.erase(it);
  child->owner_.reset();
}

void Unit::detachChildren() {
  for (const std::weak_ptr<Unit>& c : children_)
    if (auto child = c.lock()) child->owner_.reset();
  children_.clear();
}

// ---- lifecycle ----

void Unit::onRemoved() {
  // Set before the last command goes out, so a program that asks for animations while handling it
  // gets none.
  removed_ = true;
  // the view's sets and the ones asked for but never attached: the registry holds its owners strongly
  std::set<std::string> names = std::move(requestedAnimations_);
  // A moved-from set has an unspecified content, so it is emptied explicitly.
  requestedAnimations_.clear();
  // Merging into a set means a name both requested and attached is released once.
  for (std::string& name : view_->animationNames()) names.insert(std::move(name));
  auto self = shared_from_this();
  for (const std::string& name : names) res::AnimationRegistry::release(self, name, false);
  gameCommand(CMD_REMOVED, nullptr);
}

bool Unit::canBeRemoved() {
  if (view_->isBusy()) return false;
  return std::none_of(effects_.begin(), effects_.end(), [](const auto& e) { return e.second->hasPendingEvent(); });
}

void Unit::update() {
  if (stateEffect_) stateEffect_->update();
  // by index, re-reading the size: an end event's script may remove effects
  for (size_t i = 0; i < effects_.size(); ++i) {
    // The copy keeps the player alive to the end of its tick if the script removes it meanwhile.
    std::shared_ptr<res::AnimationPlayer> p = effects_[i].second;
    p->tick();
  }
  // A script path takes precedence; an ordinary path doesn't advance while one is active.
  if (scriptPathActive_) {
    followScriptPath();
  } else if (pathActive_) {
    followPath();
  }
  // Comes last so that it sees the movement state this tick's path step has left.
  idleTick();
}

// Counts quiet ticks and sends the rest action when enough have passed. With an interval of 2 the
// counter goes 1, 2, 3 and the fourth tick sends the command and starts over; moving or being busy
// sets it back.
void Unit::idleTick() {
  const int32_t interval = WorldSettings::idleIntervalTicks.load();
  if (view_->isMoving() || view_->mover().isActive() || busy_) idleTicks_ = 0;
  if (idleTicks_ <= interval) {
    idleTicks_ = core::wrapAdd(idleTicks_, 1);
    return;
  }
  const int32_t idle = pathActive_ ? pathIdleAction_ : idleAction_;
  const int32_t rest = pathActive_ ? pathRestAction_ : restAction_;
  idleTicks_ = 0;
  // When both actions are the same there is nothing to switch to, so no command is sent, though
  // the count has restarted.
  if (idle != rest) gameCommand(CMD_REST, script::makeInt(rest));
}

// ---- what the map view asks ----

int32_t Unit::x() const { return view_->x(); }
int32_t Unit::y() const { return view_->y(); }
MapRect Unit::pickRect() const { return view_->pickRect(false); }
// The owner is held weakly, so a unit whose owner is gone answers false.
bool Unit::ownedByOwnRole() const {
  auto o = owner();
  return o && o->type() == OWN_ROLE;
}
std::u16string Unit::minimapIconName() const { return minimapIcon_ ? minimapIcon_->first : std::u16string(); }
int32_t Unit::minimapIconFrame() const { return minimapIcon_ ? minimapIcon_->second : 0; }

}  // namespace qxn::world
