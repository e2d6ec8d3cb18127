#pragma once
// Short-lived popups over a unit: a number in digit images or a line of text, rising from the foot point or moving
// in three phases (rise, hold, fall). A view's PopupQueue queues them, drops duplicate texts, releases them one at
// a time, ages them each tick and draws them in two passes around the unit, directly or as map overlays.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "world/map_units.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class MapView;

class FloatingText : public MapPopup {
 public:
  static constexpr int8_t NUMBER = 0, TEXT = 1, OUTLINED_TEXT = 2;

  // A single-phase popup of the view's arguments (the text for kinds other than 0, else the number).
  static std::shared_ptr<FloatingText> single(int8_t kind, const std::u16string& text, int32_t number, int32_t style,
                                              int32_t rise, int32_t duration, int32_t layer, int32_t delay);
  // A phased popup: rise, hold, fall; its duration the sum of the three.
  static std::shared_ptr<FloatingText> phasedPopup(int8_t kind, const std::u16string& text, int32_t number,
                                                   int32_t style, int32_t drift, int32_t riseTicks,
                                                   int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                                                   int32_t fallPerTick, int32_t layer, int32_t delay);

  // The other popup is a text popup of the same kind, text and style (numbers never equal anything).
  bool equals(const FloatingText& other) const;
  // At (x, y), raised by percent x rise / 100: kind 0 the number's digit images, 1 the text, 2 the text outlined;
  // any other kind nothing.
  void draw(gfx::Graphics& g, int32_t x, int32_t y, int32_t number, int32_t style, int32_t rise, int32_t percent,
            int32_t ticks) override;

  // MapPopup: what the map view's overlay pass reads.
  bool moving() const override { return phased; }
  int32_t age() const override { return elapsed; }
  int32_t riseLength() const override { return riseTicks; }
  int32_t riseStep() const override { return risePerTick; }
  int32_t driftFactor() const override { return drift; }
  int32_t holdLength() const override { return holdTicks; }
  int32_t lateStep() const override { return fallPerTick; }
  int32_t lifetime() const override { return duration; }
  int32_t number() const override { return numberValue; }
  int32_t secondValue() const override { return style; }
  int32_t thirdValue() const override { return rise; }

  int8_t kind = 0;
  std::u16string text;
  bool hasText = false;
  int32_t numberValue = 0;
  int32_t style = 0;
  int32_t rise = 0;
  int32_t duration = 0;
  int32_t layer = 0;
  int32_t elapsed = 0;
  int32_t delay = 0;
  bool phased = false;
  int32_t drift = 0;
  int32_t riseTicks = 0;
  int32_t risePerTick = 0;
  int32_t holdTicks = 0;
  int32_t fallTicks = 0;
  int32_t fallPerTick = 0;
  // Monotonic ms at which it left the queue.
  int64_t startMs = 0;
  int32_t cachedNumber = 0x7FFFFFFF;
  std::vector<int32_t> digits;
};

class PopupQueue {
 public:
  // Queues the popup with the current spacing, unless an active or queued one equals it.
  void add(std::shared_ptr<FloatingText> popup);
  // One tick: ages the active popups, drops those past the lifetime, releases the head of the queue when its
  // turn comes.
  void tick();
  // One pass at the unit's drawn foot point: the behind pass draws layer 2 only; layers 0 and 3 go to the map
  // view's overlays (without one they wait for a frame that has it).
  void draw(gfx::Graphics& g, int32_t sx, int32_t sy, bool behind, MapView* mapView);
  bool hasActive() const { return !activePopups_.empty(); }
  const std::vector<std::shared_ptr<FloatingText>>& activePopups() const { return activePopups_; }
  const std::vector<std::pair<std::shared_ptr<FloatingText>, int32_t>>& pendingPopups() const {
    return pendingPopups_;
  }

 private:
  std::vector<std::shared_ptr<FloatingText>> activePopups_;
  // {popup, countdown}: only the head counts down.
  std::vector<std::pair<std::shared_ptr<FloatingText>, int32_t>> pendingPopups_;
  // Reused by each pass: no allocation per frame.
  std::vector<std::shared_ptr<FloatingText>> kept_;
};

}  // namespace qxn::world
