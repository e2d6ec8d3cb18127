#pragma once
// Stand-in for the screen's particle effect until it is built.
#include "core/stand_in_trace.h"

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class ParticleEffect {
 public:
  virtual ~ParticleEffect() = default;
  virtual void update() { core::StandInTrace::note("ParticleEffect::update"); }
  virtual void draw(gfx::Graphics&) { core::StandInTrace::note("ParticleEffect::draw"); }
};

}  // namespace qxn::world
