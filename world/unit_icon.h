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

class UnitIcon : public Unit, public ui::UnitIcon {
 public:
  static inline core::IdCounter iconIds{0};

  UnitIcon(int32_t id, const std::shared_ptr<Unit>& source);
  // A copy of the source's main animation playing `animation`; none when the source plays nothing.
  static std::shared_ptr<UnitIcon> create(const std::shared_ptr<Unit>& source, int32_t animation);

  virtual void unregister();
  void setPosition(int32_t x, int32_t y) override;
  virtual void setClip(int32_t x, int32_t y, int32_t width, int32_t height);
  void setOverlayVisible(bool v) override;
  virtual void playSourceAnimation(int32_t animation);
  virtual void setAnimating(bool v) { animating_ = v; }
  int32_t iconId() const override { return id(); }
  virtual std::shared_ptr<Unit> source() const { return source_.lock(); }
  void update() override;
  void draw(gfx::Graphics& g, int32_t x, int32_t y) override;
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
