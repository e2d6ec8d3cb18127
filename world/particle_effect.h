#pragma once
// Stand-in for the screen's particle effect until it is built.
namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class ParticleEffect {
 public:
  virtual ~ParticleEffect() = default;
  virtual void update() {}
  virtual void draw(gfx::Graphics&) {}
};

}  // namespace qxn::world
