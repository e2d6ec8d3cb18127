/*
 * Builds popups and passes them through a queue into the list shown over a unit. New popups wait
 * in a pending list, tick ages the active ones and then releases at most one from the head, and
 * draw shows the active ones and rebuilds their list from those with ticks left. A popup thus ends
 * either in tick, by the monotonic clock, or in draw, by its own count of ticks.
 */
#include "world/floating_text.h"

#include "core/int32_ops.h"
#include "gfx/draw_util.h"
#include "gfx/text_render.h"
#include "world/map_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {

namespace {
std::shared_ptr<FloatingText> popupOf(int8_t kind, const std::u16string& text, int32_t number, int32_t style,
                                      int32_t layer, int32_t delay) {
  auto popup = std::make_shared<FloatingText>();
  popup->kind = kind;
  if (kind != FloatingText::NUMBER) {
    popup->text = text;
    popup->hasText = true;
  } else {
    popup->numberValue = number;
  }
  popup->style = style;
  popup->layer = layer;
  popup->delay = delay;
  return popup;
}
}  // namespace

std::shared_ptr<FloatingText> FloatingText::single(int8_t kind, const std::u16string& text, int32_t number,
                                                   int32_t style, int32_t rise, int32_t duration, int32_t layer,
                                                   int32_t delay) {
  auto popup = popupOf(kind, text, number, style, layer, delay);
  popup->rise = rise;
  popup->duration = duration;
  return popup;
}

std::shared_ptr<FloatingText> FloatingText::phasedPopup(int8_t kind, const std::u16string& text, int32_t number,
                                                        int32_t style, int32_t drift, int32_t riseTicks,
                                                        int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                                                        int32_t fallPerTick, int32_t layer, int32_t delay) {
  auto popup = popupOf(kind, text, number, style, layer, delay);
  popup->phased = true;
  popup->drift = drift;
  popup->riseTicks = riseTicks;
  popup->risePerTick = risePerTick;
  popup->holdTicks = holdTicks;
  popup->fallTicks = fallTicks;
  popup->fallPerTick = fallPerTick;
  popup->duration = core::wrapAdd(core::wrapAdd(riseTicks, holdTicks), fallTicks);
  return popup;
}

bool FloatingText::equals(const FloatingText& other) const {
  // The kinds must match and the other one is no number, so neither side is; two popups with the
  // same number can therefore both be queued.
  return other.kind != NUMBER && kind == other.kind && hasText && text == other.text && style == other.style;
}

void FloatingText::draw(gfx::Graphics& g, int32_t x, int32_t y, int32_t number, int32_t style, int32_t rise,
                        int32_t percent, int32_t ticks) {
  switch (kind) {
    case NUMBER:
      // the start value is a real number too: an empty cache never stands for it
      if (number != cachedNumber || digits.empty()) {
        digits = gfx::DrawUtil::digitsOf(number);
        cachedNumber = number;
      }
      gfx::DrawUtil::drawDigitGlyphs(g, x, y, digits, style, rise, percent, ticks);
      break;
    case TEXT:
    case OUTLINED_TEXT:
      gfx::TextRender::drawRisingText(g, x, y, text, style, rise, percent, ticks, kind == OUTLINED_TEXT);
      break;
    default:
      break;
  }
}

void PopupQueue::add(std::shared_ptr<FloatingText> popup) {
  if (!popup) return;
  for (const auto& shown : activePopups_)
    if (shown->equals(*popup)) return;
  for (const auto& [queued, countdown] : pendingPopups_)
    if (queued->equals(*popup)) return;
  // The spacing is read at this moment; a later change of the setting leaves popups already queued
  // as they are.
  pendingPopups_.emplace_back(std::move(popup), WorldSettings::popupSpacingTicks.load());
}

void PopupQueue::tick() {
  if (activePopups_.empty() && pendingPopups_.empty()) return;
  const int64_t now = WorldClock::current().monoMillis();
  const int64_t lifetime = WorldSettings::popupLifetimeMs.load();
  std::erase_if(activePopups_, [&](const std::shared_ptr<FloatingText>& p) {
    // A delayed popup neither ages nor expires here. Its startMs was set at release, though, so
    // the delay uses up part of the lifetime.
    if (p->delay > 0) {
      --p->delay;
      return false;
    }
    p->elapsed = core::wrapAdd(p->elapsed, 1);
    return now - p->startMs >= lifetime;
  });
  if (pendingPopups_.empty()) return;
  auto& [head, countdown] = pendingPopups_.front();
  // Released at the countdown's own update (the first one for 0 and 1).
  if (int64_t{countdown} - 1 >= 1) {
    // With a spacing of 3, two updates lower the countdown to 1 and the third releases the popup.
    --countdown;
    return;
  }
  // Released after the ageing pass, so the popup still has elapsed 0 when it is first drawn.
  head->startMs = now;
  activePopups_.push_back(std::move(head));
  // head refers to this element, so the erase comes last.
  pendingPopups_.erase(pendingPopups_.begin());
}

void PopupQueue::draw(gfx::Graphics& g, int32_t sx, int32_t sy, bool behind, MapView* mapView) {
  if (activePopups_.empty()) return;
  kept_.clear();
  for (std::shared_ptr<FloatingText>& p : activePopups_) {
    if (p->delay >= 1 || (behind && p->layer != 2)) {
      kept_.push_back(std::move(p));
      continue;
    }
    if (p->layer == 0 || p->layer == 3) {
      if (!mapView) {
        kept_.push_back(std::move(p));
        continue;
      }
      mapView->addFloatingTextOverlay(p, sx, sy, p->layer == 3);
    } else if (p->phased) {
      // wrapped as the game's ints; the products are 64-bit
      const int64_t t = p->elapsed, rise = p->riseTicks, hold = p->holdTicks;
      // With riseTicks 10, risePerTick 2, holdTicks 5 and fallPerTick 3, tick 4 gives r 8; tick 12
      // gives r 20 and no fall; tick 17 gives r 20 and a fall of 6, so the popup stands 14 above
      // sy.
      int32_t r, fall = 0;
      if (t <= rise) {
        r = core::lowInt(t * p->risePerTick);
      } else {
        r = core::lowInt(rise * p->risePerTick);
        if (t - rise >= hold) fall = core::lowInt(int64_t{core::lowInt(t - rise - hold)} * p->fallPerTick);
      }
      // The sideways shift follows r, not the ticks, so it stops growing once the rise is over.
      const int32_t x = core::wrapAdd(sx, core::lowInt(int64_t{r} * p->drift));
      p->draw(g, x, core::wrapAdd(core::wrapSub(sy, r), fall), p->numberValue, p->style, 0, 0, 0);
    } else {
      // a popup of no duration is shown finished, once
      const int32_t percent = p->duration == 0 ? 100 : core::lowInt(int64_t{p->elapsed} * 100 / p->duration);
      p->draw(g, sx, sy, p->numberValue, p->style, p->rise, percent, p->elapsed);
    }
    // Tested after drawing: a popup with elapsed 20 of 20 is still shown at its end position, then
    // dropped.
    if (p->elapsed < p->duration) kept_.push_back(std::move(p));
  }
  activePopups_.swap(kept_);
  // Popups that ended were not moved out of the old list, so this clear is what lets go of them.
  kept_.clear();
}

}  // namespace qxn::world
