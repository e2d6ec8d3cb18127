#include "world/unit_icon.h"

#include "world/unit_view.h"

namespace qxn::world {

UnitIcon::UnitIcon(int32_t id, const std::shared_ptr<Unit>& source) : Unit(ICON, id, -2), source_(source) {}

std::shared_ptr<UnitIcon> UnitIcon::create(const std::shared_ptr<Unit>&, int32_t) { return nullptr; }
void UnitIcon::unregister() {}
void UnitIcon::setPosition(int32_t x, int32_t y) { view().setPosition(x, y); }
void UnitIcon::setClip(int32_t x, int32_t y, int32_t width, int32_t height) {
  clip_ = std::array<int32_t, 4>{x, y, width, height};
}
void UnitIcon::setOverlayVisible(bool v) { view().setOverlayVisible(v); }
void UnitIcon::playSourceAnimation(int32_t) {}
void UnitIcon::update() {
  if (animating_) view().update();
}
void UnitIcon::draw(gfx::Graphics&, int32_t, int32_t) {}
void UnitIcon::drawAnimation(gfx::Graphics&, int32_t, int32_t) {}
bool UnitIcon::isReady() {
  auto s = source();
  return s && s->isReady();
}

}  // namespace qxn::world
