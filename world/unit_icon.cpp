/*
 * Shows another unit's main animation through a separate unit with its own view. create copies the
 * source's player into that view and also keeps the original player, so draw paints the copy while
 * drawAnimation paints the source's own player. Both use the optional clip once setClip has stored
 * one, and both put the caller's clip back afterwards. Without a clip they leave the graphics'
 * clip alone.
 */
#include "world/unit_icon.h"

#include "core/int32_ops.h"
#include "gfx/graphics.h"
#include "res/animation_player.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/unit_view.h"

namespace qxn::world {

namespace {

// Puts the clip back when the drawing ends, also when it throws.
class ClipRestore {
 public:
  // Reads the clip at construction, so it has to be built before the setClip call it is meant to
  // undo.
  explicit ClipRestore(gfx::Graphics& g)
      : g_(g), x_(g.getClipX()), y_(g.getClipY()), w_(g.getClipWidth()), h_(g.getClipHeight()) {}
  ~ClipRestore() { g_.setClip(x_, y_, w_, h_); }
  ClipRestore(const ClipRestore&) = delete;
  ClipRestore& operator=(const ClipRestore&) = delete;

 private:
  gfx::Graphics& g_;
  int x_, y_, w_, h_;
};

}  // namespace

UnitIcon::UnitIcon(int32_t id, const std::shared_ptr<Unit>& source) : Unit(ICON, id, -2), source_(source) {}

std::shared_ptr<UnitIcon> UnitIcon::create(const std::shared_ptr<Unit>& source, int32_t animation) {
  if (!source) return nullptr;
  std::shared_ptr<res::AnimationPlayer> main = source->view().mainAnimation();
  if (!main) return nullptr;
  auto program = script::VMGame::find(u"game_icon");
  if (!program || !program->vm()) return nullptr;

  auto icon = Unit::make<UnitIcon>(iconIds.nextId(), source);
  icon->bindVm(program->vm());
  icon->setName(source->name());
  icon->sourceAnimation_ = main;
  icon->animating_ = true;
  UnitView& view = icon->view();
  view.addAnimation(main->copy());
  view.playAnimation(main->name(), animation, 0, -1, nullptr, true);
  view.startAnimation(main->name());
  view.setPosition(0, 0);
  return icon;
}

void UnitIcon::unregister() {
  if (auto world = GameWorld::instance()) world->removeIcon(iconId());
}

void UnitIcon::setPosition(int32_t x, int32_t y) { view().setPosition(x, y); }

void UnitIcon::setClip(int32_t x, int32_t y, int32_t width, int32_t height) {
  clip_ = std::array<int32_t, 4>{x, y, width, height};
}

void UnitIcon::setOverlayVisible(bool v) { view().setOverlayVisible(v); }

void UnitIcon::playSourceAnimation(int32_t animation) {
  // The copy is addressed by the source player's name, as in create; an icon built without create
  // has no player and ignores the call.
  if (sourceAnimation_) view().playAnimation(sourceAnimation_->name(), animation, 0, -1, nullptr, true);
}

void UnitIcon::update() {
  if (animating_) view().update();
}

void UnitIcon::draw(gfx::Graphics& g, int32_t x, int32_t y) {
  if (!clip_) {
    view().draw(g, x, y);
    return;
  }
  ClipRestore restore(g);
  const std::array<int32_t, 4> b = view().frameBounds();
  const auto& c = *clip_;
  // With a clip of {0, 0, 40, 40} and a frame corner at (-20, -50), the area is 40 by 40 from
  // (-20, -50); x and y take no part in it.
  g.setClip(core::wrapAdd(c[0], b[0]), core::wrapAdd(c[1], b[1]), c[2], c[3]);
  view().draw(g, x, y);
}

void UnitIcon::drawAnimation(gfx::Graphics& g, int32_t x, int32_t y) {
  if (!sourceAnimation_) return;
  if (!clip_) {
    sourceAnimation_->drawFrame(g, 0, x, y);
    return;
  }
  ClipRestore restore(g);
  const auto& c = *clip_;
  g.setClip(c[0], c[1], c[2], c[3]);
  sourceAnimation_->drawFrame(g, 0, x, y);
}

bool UnitIcon::isReady() {
  // The local pointer keeps the source alive between the check and the call.
  auto s = source();
  return s && s->isReady();
}

}  // namespace qxn::world
