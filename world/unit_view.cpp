#include "world/unit_view.h"

#include "res/animation_player.h"
#include "res/image_set.h"
#include "world/unit.h"

namespace qxn::world {

UnitView::UnitView() : boundsOut_(script::makeIntArray(4)), mover_(*this) {}
UnitView::~UnitView() = default;

void UnitView::bind(const std::shared_ptr<Unit>& unit) {
  unit_ = unit;
  mover_.bind(unit);
}

void UnitView::update() {
  prevX_ = x_;
  prevY_ = y_;
}
void UnitView::draw(gfx::Graphics&, int32_t, int32_t) {}
int32_t UnitView::drawX() const { return x_; }
int32_t UnitView::drawY() const { return y_; }
bool UnitView::isBusy() const { return eventPending_ || !popups_.activeEmpty(); }

void UnitView::setPosition(int32_t x, int32_t y) {
  x_ = x;
  y_ = y;
}
void UnitView::setWalkVector(bool on, double vx, double vy) {
  vectorMode_ = on;
  vectorX_ = vx;
  vectorY_ = vy;
}

void UnitView::addAnimation(std::shared_ptr<res::AnimationPlayer> player) {
  if (!player || animationByName_.count(player->name())) return;
  animationByName_[player->name()] = player;
  animations_.push_back(std::move(player));
}
void UnitView::removeAnimation(const std::string&) {}
std::shared_ptr<res::AnimationPlayer> UnitView::animation(const std::string& name) const {
  auto it = animationByName_.find(name);
  return it == animationByName_.end() ? nullptr : it->second;
}
bool UnitView::hasAnimation(const std::string& name) const { return animationByName_.count(name) != 0; }
bool UnitView::animationMeetsCount(const std::string&) const { return false; }
std::vector<std::string> UnitView::animationNames() const {
  std::vector<std::string> names;
  for (const auto& [name, player] : animationByName_) names.push_back(name);
  return names;
}
std::shared_ptr<res::AnimationPlayer> UnitView::mainAnimation() const { return nullptr; }
void UnitView::startAnimation(const std::string&) {}
void UnitView::stopAnimation(const std::string&) {}
void UnitView::setAnimationAuxiliary(const std::string&) {}
void UnitView::setAnimationDrawOrder(const std::string&, int32_t) {}
void UnitView::sortAnimations() {}
void UnitView::setAnimationPartOffset(const std::string&, int32_t, int32_t, int32_t, int32_t) {}
void UnitView::replaceAnimationImage(const std::string&, const std::string&) {}
void UnitView::playAnimation(const std::string&, int32_t, int32_t, int32_t, std::shared_ptr<res::AnimationListener>,
                             bool) {}
void UnitView::playAction(int32_t) {}

void UnitView::addPlateRow(std::u16string text, int32_t colour, std::shared_ptr<res::ImageSet> imageSet,
                           std::vector<int32_t> icons) {
  plateRows_.push_back({std::move(text), colour, std::move(imageSet), std::move(icons)});
}
void UnitView::clearPlateRows() { plateRows_.clear(); }
void UnitView::setSpeech(const std::u16string&, int32_t) {}
void UnitView::addShake(int32_t direction, int32_t count, int32_t amplitude) {
  shakes_.push_back({direction, count, amplitude, 0});
}
std::array<int32_t, 4> UnitView::frameBounds() { return {bounds_[0] + x_, bounds_[1] + y_, bounds_[2], bounds_[3]}; }
const std::shared_ptr<script::IntArray>& UnitView::frameBoundsArray() { return boundsOut_; }
std::array<int32_t, 4> UnitView::pickRect(bool) { return {x_ - 8, y_ - 4, 16, 8}; }
std::array<int32_t, 3> UnitView::pointBehind(int32_t) { return {direction_, x_, y_}; }
int32_t UnitView::resolveIconFrames(int32_t packed) { return packed; }
void UnitView::measureBounds() {}
void UnitView::drawNamePlate(gfx::Graphics&, int32_t, int32_t, bool, bool) {}
void UnitView::drawBars(gfx::Graphics&, int32_t, int32_t) {}

void UnitView::showPopup(int8_t, const std::u16string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void UnitView::showPhasedPopup(int8_t, const std::u16string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                               int32_t, int32_t, int32_t, int32_t) {}
void UnitView::addPopup(std::shared_ptr<FloatingText> popup) { popups_.add(std::move(popup)); }

void UnitView::moveTo(int32_t x, int32_t y, int32_t, int32_t, bool, int32_t, int32_t, int32_t,
                      const std::shared_ptr<Unit>&, bool, int32_t) {
  setPosition(x, y);
}
void UnitView::walkTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, int32_t speed,
                      const std::shared_ptr<Unit>& animationUnit) {
  moveTo(x, y, walkCode, idleCode, false, 0, 0, speed, animationUnit, false, -1);
}
void UnitView::moveBy(int32_t, int32_t) {}
void UnitView::computeStep() {}
void UnitView::freeWalkStep() {}

}  // namespace qxn::world
