#pragma once
// Interfaces the walks look for on widgets, and the world's unit icon as the paint records draw it (the world
// lives above this floor and implements it).
#include <array>
#include <cstdint>

#include "script/host_objects.h"
#include "script/object.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::ui {

// A widget that advances once a frame while its window runs the cycle walk.
class TickingWidget {
 public:
  virtual ~TickingWidget() = default;
  virtual bool isRunning() const = 0;
  virtual void setRunning(bool v) = 0;
  virtual void tick() = 0;
  virtual void setTickParam(int32_t v) = 0;
};

// A widget that draws its own content.
class ContentPainter {
 public:
  virtual ~ContentPainter() = default;
  virtual void paintContent() = 0;
};

// A unit's copy shown as an icon; the object behind a unit-icon record's handle implements it.
class UnitIcon {
 public:
  virtual ~UnitIcon() = default;
  // Only the current animation, with its drawing point at (x, y).
  virtual void drawAnimation(gfx::Graphics& g, int32_t x, int32_t y) = 0;
  // The whole view at its own position, shifted by (dx, dy).
  virtual void draw(gfx::Graphics& g, int32_t dx, int32_t dy) = 0;
  // Its key in the world's icon table.
  virtual int32_t iconId() const = 0;
  virtual void setPosition(int32_t x, int32_t y) = 0;
  // {x, y, width, height} of the view's current frame.
  virtual std::array<int32_t, 4> frameBounds() = 0;
  // The whole view's drawn flag.
  virtual void setOverlayVisible(bool v) = 0;
};

// The Graphics being painted on, as a script object: a script hook gets a handle of it for the hook's run, lent
// (script::HostedLoan) and cleared when the hook returns, so a script that kept it draws nothing afterwards.
using GraphicsObject = script::Hosted<gfx::Graphics>;
inline constexpr char kGraphicsKind[] = "Graphics";

}  // namespace qxn::ui
