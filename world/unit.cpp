#include "world/unit.h"

#include "res/animation_player.h"
#include "world/unit_view.h"

namespace qxn::world {

Unit::Unit(int8_t type, int32_t id, int32_t uid)
    : type_(type), id_(id), uid_(uid), name_(UNKNOWN_NAME), view_(std::make_shared<UnitView>()) {
  view_->setSpeed(90);
  view_->setDirection(0);
  view_->setFacing(0);
  view_->setMotionEnabled(true);
  view_->setCollisionCheck(false);
}

Unit::~Unit() = default;

void Unit::bindView() { view_->bind(shared_from_this()); }

std::string Unit::describe() const { return "Unit"; }

void Unit::setName(const std::u16string& name) {
  name_ = name;
  nameKnown_ = true;
}
std::u16string Unit::displayName() const { return name(); }
void Unit::setDisplayName(const std::u16string& name) { setName(name); }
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
}
script::Ref Unit::query(int32_t, const script::Ref&) { return nullptr; }
std::array<int32_t, 13> Unit::statusSnapshot() { return {}; }

void Unit::gameCommand(int32_t, const script::Ref&) {}
int32_t Unit::resolveValue(int32_t, int32_t value) { return value; }

void Unit::setMinimapColors(std::vector<int32_t> colors) { minimapColors_ = std::move(colors); }
void Unit::setMinimapIcon(const std::u16string&, int32_t) {}
void Unit::setShownOnMinimap(bool v) {
  if (!minimapFlagLocked_) shownOnMinimap_ = v;
}
void Unit::setMinimapFlagLocked(int32_t v) { minimapFlagLocked_ = v == 1; }
void Unit::rememberPosition() {}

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
void Unit::addViewItem(const std::u16string&, int32_t, const script::Ref&, std::vector<int32_t>) {}
void Unit::clearViewItems() { view_->clearPlateRows(); }
void Unit::showPopup(int32_t, const std::u16string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void Unit::showPhasedPopup(int32_t, const std::u16string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           int32_t, int32_t, int32_t, int32_t) {}
void Unit::shake(int32_t, int32_t) {}
void Unit::playAnimation(const std::string&, int32_t, int32_t, int32_t) {}
void Unit::setAnimationPlaying(const std::string&, bool) {}
void Unit::replaceAnimationImages(const std::string&, const std::vector<std::string>&) {}
bool Unit::hasAnimation(const std::string& name) const { return view_->hasAnimation(name); }
bool Unit::hasAnimations(const std::vector<std::string>&) const { return true; }
std::shared_ptr<res::AnimationPlayer> Unit::animationByName(const std::string& name) const {
  return view_->animation(name);
}
void Unit::setAnimationAuxiliary(const std::string&) {}
void Unit::setAnimationDrawOrder(const std::string&, int32_t) {}
void Unit::sortAnimations() {}

void Unit::requestAnimations(const std::vector<std::string>&) {}
void Unit::onAnimationSetReady(const std::string&, std::shared_ptr<res::AnimationSet>) {}
void Unit::attachDataAnimation(const std::string&) {}
void Unit::removeAnimation(const std::string&) {}
void Unit::replaceAnimationData(const std::string&, int32_t, const std::vector<int32_t>&, int32_t,
                                const std::vector<int32_t>&) {}
int32_t Unit::addEffectAnimation(std::shared_ptr<res::AnimationPlayer>, int32_t, int32_t) { return 0; }
void Unit::removeEffectAnimation(int32_t) {}
void Unit::drawEffects(gfx::Graphics&, int32_t, int32_t, bool) {}
void Unit::onAnimationEvent(int32_t, int32_t) {}
std::shared_ptr<res::AnimationListener> Unit::listener() { return listener_; }

script::Ref Unit::getData(const std::u16string& name) { return dataTable_.get(name); }
void Unit::putData(const std::u16string& name, script::Ref value) { dataTable_.put(name, std::move(value)); }
void Unit::removeData(const std::u16string& name) { dataTable_.remove(name); }

bool Unit::hasLock(int32_t key) const { return locks_.count(key) != 0; }
void Unit::addLock(int32_t key) { locks_.insert(key); }
void Unit::removeLock(int32_t key) { locks_.erase(key); }
void Unit::clearLocks() { locks_.clear(); }

bool Unit::attachChild(const std::shared_ptr<Unit>&) { return false; }
void Unit::removeChild(const std::shared_ptr<Unit>&) {}
void Unit::detachChildren() {}
void Unit::layoutFollowers() {}

void Unit::moveTo(int32_t, int32_t, int32_t, int32_t, bool, int32_t, int32_t, int32_t, int32_t) {}
bool Unit::planPath(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, std::shared_ptr<script::IntArray>,
                    bool) {
  return false;
}
bool Unit::walkTo(int32_t, int32_t, int32_t, int32_t, std::shared_ptr<script::IntArray>, bool) { return false; }
bool Unit::chaseUnit(int32_t, int32_t, const std::shared_ptr<Unit>&, std::shared_ptr<script::IntArray>, bool) {
  return false;
}
void Unit::followPath() {}
void Unit::stopPath() {
  pathActive_ = chasing_ = false;
  waypoints_.clear();
}
void Unit::setScriptPath(bool, int32_t, int32_t, int32_t, const std::vector<int32_t>&) {}
void Unit::followScriptPath() {}
void Unit::clearScriptPath() {}
void Unit::jumpToPathEnd() {}
void Unit::setMoveState(int32_t, bool, bool, bool) {}
void Unit::setReportedFlag(bool v) { reportedFlag_ = v; }
void Unit::turnTo(int32_t direction) {
  view_->setDirection(direction);
  view_->setFacing(direction);
}
void Unit::setFacing(int32_t facing) { view_->setFacing(facing < 0 ? view_->direction() : facing); }
void Unit::faceUnit(int32_t, bool) {}
void Unit::setMoveParams(int32_t walk, int32_t idle, int32_t pathWalk, int32_t pathIdle, int32_t rest,
                         int32_t pathRest) {
  walkAction_ = walk;
  idleAction_ = idle;
  pathWalkAction_ = pathWalk;
  pathIdleAction_ = pathIdle;
  restAction_ = rest;
  pathRestAction_ = pathRest;
}

void Unit::onRemoved() { gameCommand(CMD_REMOVED, nullptr); }
bool Unit::canBeRemoved() { return !view_->isBusy(); }
void Unit::update() {}

int32_t Unit::x() const { return view_->x(); }
int32_t Unit::y() const { return view_->y(); }
MapRect Unit::pickRect() const { return view_->pickRect(false); }
bool Unit::ownedByOwnRole() const {
  auto o = owner();
  return o && o->type() == OWN_ROLE;
}
std::u16string Unit::minimapIconName() const { return minimapIcon_ ? minimapIcon_->first : std::u16string(); }
int32_t Unit::minimapIconFrame() const { return minimapIcon_ ? minimapIcon_->second : 0; }

}  // namespace qxn::world
