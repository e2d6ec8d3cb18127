#include "world/floating_text.h"

namespace qxn::world {

bool FloatingText::equals(const FloatingText& other) const {
  return other.kind != NUMBER && kind == other.kind && hasText && text == other.text && style == other.style;
}
void FloatingText::draw(gfx::Graphics&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void PopupQueue::add(std::shared_ptr<FloatingText> popup) {
  if (popup) pending_.emplace_back(std::move(popup), 0);
}
void PopupQueue::tick() {}
void PopupQueue::draw(gfx::Graphics&, int32_t, int32_t, bool, MapView*) {}

}  // namespace qxn::world
