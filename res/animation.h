// Stand-in for the animation registry and players until they are built: the per-tick calls of the game loop.
#pragma once

namespace qxn::res {

class AnimationRegistry {
 public:
  // Hands queued animation sets to their owners (game thread, once per tick).
  static void deliverQueued();
  static void clear();
};

class AnimationPlayer {
 public:
  virtual ~AnimationPlayer() = default;
  // Advances the player by one tick.
  virtual void tick();
};

// Only named by the screen's settings until image sets are built.
class ImageSet;

}  // namespace qxn::res
