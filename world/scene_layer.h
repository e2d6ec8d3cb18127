#pragma once
// Stand-in for the scene layer of script-made drawables until it is built: its state, hit test, update and draw.
#include <array>
#include <cstdint>

#include "script/object.h"
#include "world/data_holder.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class SceneLayer {
 public:
  virtual ~SceneLayer() = default;
  static constexpr int32_t STATE_WAITING = 1;
  static constexpr int32_t STATE_PLAYING = 3;
  int32_t state = 0;
  // What the stand-in's hit test answers.
  std::array<int32_t, 7> pickResult{-1, -1, 0, 0, 0, 0, 0};
  virtual void init() {}
  virtual void setState(int32_t s) { state = s; }
  virtual std::array<int32_t, 7> pick(int32_t, int32_t) { return pickResult; }
  virtual void update() {}
  virtual void draw(gfx::Graphics&, int32_t, int32_t) {}
  // "GameCommand" of "game_panel".
  virtual void gameCommand(int32_t, const script::Ref&) {}
  // Lines held by the text panels A and B.
  virtual int32_t panelLineCountA() const { return 0; }
  virtual int32_t panelLineCountB() const { return 0; }
};

}  // namespace qxn::world
