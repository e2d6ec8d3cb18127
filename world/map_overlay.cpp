/*
 * Queues and draws the map view's extra pictures and texts. The overlay methods of MapView fill a
 * MapOverlay and append it to a lower or upper list, which drawOverlays empties while painting, so
 * an overlay has to be added again for each paint. Effects instead go into the table behind
 * MapView::effects() under a fresh id and stay until they are removed or cleared. Overlays are
 * drawn at the coordinates they were given, while effects hold map positions and have the camera
 * subtracted.
 */
#include "world/map_overlay.h"

#include <any>

#include "core/global_vars.h"
#include "core/id_counter.h"
#include "gfx/draw_util.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

// One counter for the process: a new view's effects never take the ids of an older view's.
core::IdCounter gEffectIds;

std::mutex gUiMutex;
std::shared_ptr<gfx::ImageFrameSource> gUiResourceSet;

// Finds the set on first need and caches it for the process, so later changes of the variable go
// unnoticed. A null result is looked up again on the next call.
std::shared_ptr<gfx::ImageFrameSource> uiResourceSet() {
  std::lock_guard lock(gUiMutex);
  if (!gUiResourceSet) {
    std::any value = core::GlobalVars::get("VarUIRes");
    // any_cast matches the exact stored type and does not convert to a base pointer, so both
    // pointer types are tried.
    if (const auto* s = std::any_cast<std::shared_ptr<res::ImageSet>>(&value)) gUiResourceSet = *s;
    else if (const auto* f = std::any_cast<std::shared_ptr<gfx::ImageFrameSource>>(&value)) gUiResourceSet = *f;
  }
  return gUiResourceSet;
}

// Keeps the low 32 bits of a 64-bit result: 2147483648 becomes -2147483648.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

void MapOverlay::draw(gfx::Graphics& g) {
  switch (kind) {
    case TEXT:
      if (outlined) {
        gfx::TextRender::drawOutlinedString(g, text, x, y, colour, outlineColour, anchor);
      } else {
        g.setColor(colour);
        gfx::TextRender::drawPlainString(g, text, x, y, anchor);
      }
      break;
    case POPUP: {
      if (!popup) break;
      int64_t a = popup->age(), L = popup->riseLength(), s = popup->riseStep(), k = popup->driftFactor();
      int64_t H = popup->holdLength(), q = popup->lateStep(), T = popup->lifetime();
      // A moving popup rises for L, rests for H, then climbs q per unit of age. With L 10, s 2, H
      // 5 and q 1, age 18 is 20 + 3 = 23 pixels up. The sum replaces the overlay's own x and y, so
      // a second draw of the same overlay would add it twice.
      if (popup->moving()) {
        if (a <= L) {
          x = wrap(x + a * s * k);
          y = wrap(y - a * s);
        } else if (a < L + H) {
          x = wrap(x + L * s * k);
          y = wrap(y - L * s);
        } else {
          x = wrap(x + L * s * k);
          y = wrap(y - L * s - (a - L - H) * q);
        }
        popup->draw(g, x, y, popup->number(), popup->secondValue(), 0, 0, 0);
      } else {
        // A popup without a lifetime is drawn as finished rather than failing the paint.
        int32_t progress = T > 0 ? wrap(a * 100 / T) : 100;
        popup->draw(g, x, y, popup->number(), popup->secondValue(), popup->thirdValue(), progress, wrap(a - 1));
      }
      break;
    }
    case ANIMATION:
      if (player) player->draw(g, x, y);
      break;
    case IMAGE:
      if (images && colour >= 0 && colour < images->frameCount()) images->drawFrameAnchored(g, colour, x, y, 0, anchor);
      break;
    case STRING_LIST:
      gfx::DrawUtil::drawSpeechBubble(g, x, y, &lines, bubbleSet);
      break;
    default:
      break;
  }
}

void MapEffect::draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  // Animations win when both are set. The step comes from the global tick, so the effect keeps no
  // state and equal animations run in unison: tick 125 with duration 40 shows step 5.
  if (animations) {
    if (index < 0 || index >= animations->animationCount()) return;
    int32_t d = animations->durationOf(index);
    // An animation of no ticks has no step to show.
    if (d <= 0) return;
    animations->drawStep(g, index, gfx::TextSettings::tickCount.load() % d, x - cameraX, y - cameraY);
  } else if (images) {
    if (index < 0 || index >= images->frameCount()) return;
    images->drawFrameAnchored(g, index, x - cameraX, y - cameraY, transform, anchor);
  }
}

// ---- the view's overlays and effects ----

void MapView::addTextOverlay(std::u16string text, int32_t x, int32_t y, int32_t colour, int32_t outlineColour,
                             int32_t anchor, bool outlined, bool upper) {
  MapOverlay o;
  o.kind = MapOverlay::TEXT;
  o.text = std::move(text);
  o.x = x;
  o.y = y;
  o.colour = colour;
  o.outlineColour = outlineColour;
  o.anchor = anchor;
  o.outlined = outlined;
  (upper ? upperOverlays_ : lowerOverlays_).push_back(std::move(o));
}

void MapView::addImageOverlay(std::shared_ptr<res::ImageSet> set, int32_t frame, int32_t x, int32_t y,
                              int32_t anchor, bool upper) {
  MapOverlay o;
  o.kind = MapOverlay::IMAGE;
  o.images = std::move(set);
  o.colour = frame;
  o.x = x;
  o.y = y;
  o.anchor = anchor;
  (upper ? upperOverlays_ : lowerOverlays_).push_back(std::move(o));
}

void MapView::addFloatingTextOverlay(std::shared_ptr<MapPopup> popup, int32_t x, int32_t y, bool) {
  MapOverlay o;
  o.kind = MapOverlay::POPUP;
  o.popup = std::move(popup);
  o.x = x;
  o.y = y;
  // Popups go to the lower list, so upper overlays cover them.
  lowerOverlays_.push_back(std::move(o));
}

void MapView::addAnimationOverlay(std::shared_ptr<res::AnimationPlayer> player, int32_t x, int32_t y, bool upper) {
  MapOverlay o;
  o.kind = MapOverlay::ANIMATION;
  o.player = std::move(player);
  o.x = x;
  o.y = y;
  (upper ? upperOverlays_ : lowerOverlays_).push_back(std::move(o));
}

void MapView::addStringListOverlay(std::vector<std::optional<std::u16string>> lines, int32_t x, int32_t y,
                                   bool upper) {
  MapOverlay o;
  o.kind = MapOverlay::STRING_LIST;
  o.lines = std::move(lines);
  o.x = x;
  o.y = y;
  o.bubbleSet = uiResourceSet();
  (upper ? upperOverlays_ : lowerOverlays_).push_back(std::move(o));
}

void MapView::drawOverlays(gfx::Graphics& g) {
  for (auto* list : {&lowerOverlays_, &upperOverlays_}) {
    // Overlays added while drawing wait for the next paint.
    std::vector<MapOverlay> drawing;
    // Swapping first keeps the loop valid when a draw adds to the same list. An overlay added to
    // the upper list while the lower one is drawn still appears in this paint.
    drawing.swap(*list);
    for (auto& o : drawing) o.draw(g);
  }
}

int32_t MapView::addEffect(std::shared_ptr<res::AnimationSet> animations, std::shared_ptr<res::ImageSet> images,
                           int32_t index, int32_t x, int32_t y, int32_t transform, int32_t anchor) {
  auto e = std::make_shared<MapEffect>();
  e->animations = std::move(animations);
  e->images = std::move(images);
  e->index = index;
  e->x = x;
  e->y = y;
  e->transform = transform;
  e->anchor = anchor;
  // The id is the table key that removeEffect expects.
  int32_t id = gEffectIds.nextId();
  effects().put(id, std::move(e));
  return id;
}

void MapView::removeEffect(int32_t id) { effects().remove(id); }

void MapView::clearEffects() { effects().clear(); }

void MapView::drawEffects(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) {
  auto& table = effects();
  auto values = table.values();
  // An exception ends this pass, and the effects after it are missed for this paint, but
  // MapView::draw still goes on to units and overlays.
  try {
    for (const auto& e : *values)
      if (e) e->draw(g, cameraX, cameraY);
  } catch (const std::exception& ex) {
    logOnce(std::string("effect pass ended: ") + ex.what());
  }
}

}  // namespace qxn::world
