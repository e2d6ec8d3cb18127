#pragma once
// A transient unit (type 100) showing a copy of another unit's current animation elsewhere: in a portrait, on a
// character view, or as a scene marker. Not on the map; the world keeps the icons its natives make by icon id.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/id_counter.h"
#include "ui/widget_kinds.h"
#include "world/unit.h"

namespace qxn::world {

// The icon holds its source weakly: once the source is gone the icon is not ready, has no source, and still draws
// its copy. Game thread only.
class UnitIcon : public Unit, public ui::UnitIcon {
 public:
  // Every icon's id, whoever makes it.
  static inline core::IdCounter iconIds{0};

  UnitIcon(int32_t id, const std::shared_ptr<Unit>& source);
  // A copy of the source's main animation playing `animation` (looping, every player of the copy), at (0, 0), bound
  // to "game_icon", named as the source; no command is sent. None when the source is none or plays nothing, or
  // without the program.
  static std::shared_ptr<UnitIcon> create(const std::shared_ptr<Unit>& source, int32_t animation);

  virtual void unregister();
  void setPosition(int32_t x, int32_t y) override;
  virtual void setClip(int32_t x, int32_t y, int32_t width, int32_t height);
  void setOverlayVisible(bool v) override;
  virtual void playSourceAnimation(int32_t animation);
  virtual void setAnimating(bool v) { animating_ = v; }
  int32_t iconId() const override { return id(); }
  virtual std::shared_ptr<Unit> source() const { return source_.lock(); }
  // Only the view, while animating: no effects, paths or idle timer.
  void update() override;
  // The view, clipped to the clip moved by the frame's top-left corner.
  void draw(gfx::Graphics& g, int32_t x, int32_t y) override;
  // Frame 0 of the source's own player (drawn only while it plays), clipped to the clip as it is.
  void drawAnimation(gfx::Graphics& g, int32_t x, int32_t y) override;
  bool isReady() override;
  std::array<int32_t, 4> frameBounds() override { return Unit::frameBounds(); }
  MapRect frameBounds() const override { return Unit::frameBounds(); }

 protected:
  std::optional<std::array<int32_t, 4>> clip_;
  std::shared_ptr<res::AnimationPlayer> sourceAnimation_;
  bool animating_ = true;
  std::weak_ptr<Unit> source_;
};

}  // namespace qxn::world
