#pragma once
// Extra drawing on the map view: overlays live for one paint (texts, image-set frames, floating popups, animation
// players, speech bubbles that unit views place above everything), effects last until scripts remove them
// (animations or image-set frames at a map position, drawn under the units).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "world/map_units.h"

namespace qxn::gfx {
class Graphics;
class ImageFrameSource;
}  // namespace qxn::gfx
namespace qxn::res {
class AnimationPlayer;
class AnimationSet;
class ImageSet;
}  // namespace qxn::res

namespace qxn::world {

class MapOverlay {
 public:
  static constexpr int32_t TEXT = 0, POPUP = 1, ANIMATION = 2, IMAGE = 3, STRING_LIST = 4;

  int32_t kind = TEXT;
  int32_t x = 0, y = 0;
  int32_t colour = 0;  // text colour, or the frame of an image overlay
  int32_t outlineColour = 0;
  int32_t anchor = 0;
  bool outlined = false;
  std::u16string text;
  std::shared_ptr<res::ImageSet> images;
  std::shared_ptr<MapPopup> popup;
  std::shared_ptr<res::AnimationPlayer> player;
  // String lists: the lines and the speech-bubble image set.
  std::vector<std::optional<std::u16string>> lines;
  std::shared_ptr<gfx::ImageFrameSource> bubbleSet;

  void draw(gfx::Graphics& g);
};

class MapEffect {
 public:
  std::shared_ptr<res::AnimationSet> animations;
  std::shared_ptr<res::ImageSet> images;
  int32_t index = 0, x = 0, y = 0, transform = 0, anchor = 0;

  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
};

}  // namespace qxn::world
