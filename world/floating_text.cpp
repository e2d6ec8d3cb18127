#include "world/floating_text.h"

#include <algorithm>

#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {

bool FloatingText::equals(const FloatingText& other) const {
  return other.kind != NUMBER && kind == other.kind && hasText && text == other.text && style == other.style;
}
void FloatingText::draw(gfx::Graphics&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void PopupQueue::add(std::shared_ptr<FloatingText> popup) {
  if (!popup) return;
  for (const auto& shown : active_)
    if (shown->equals(*popup)) return;
  for (const auto& [queued, countdown] : pending_)
    if (queued->equals(*popup)) return;
  pending_.emplace_back(std::move(popup), WorldSettings::popupSpacingTicks.load());
}

void PopupQueue::tick() {
  if (active_.empty() && pending_.empty()) return;
  const int64_t now = WorldClock::current().wallMillis();
  const int64_t lifetime = WorldSettings::popupLifetimeMs.load();
  std::erase_if(active_, [&](const std::shared_ptr<FloatingText>& p) {
    if (p->delay > 0) {
      --p->delay;
      return false;
    }
    ++p->elapsed;
    return now - p->startMs >= lifetime;
  });
  if (pending_.empty()) return;
  auto& [head, countdown] = pending_.front();
  // Released at the countdown's own update (the first one for 0 and 1).
  if (int64_t{countdown} - 1 >= 1) {
    --countdown;
    return;
  }
  head->startMs = now;
  active_.push_back(std::move(head));
  pending_.erase(pending_.begin());
}

void PopupQueue::draw(gfx::Graphics&, int32_t, int32_t, bool, MapView*) {}

}  // namespace qxn::world
