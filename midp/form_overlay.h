// Stand-in for the form overlay until it is built: it shows nothing yet.
#pragma once
#include <memory>

namespace qxn::midp {

class Displayable;

class FormOverlay {
 public:
  FormOverlay(int width, int height) : layerWidth_(width), layerHeight_(height) {}
  // GL thread, once per frame: whether the layer is to be drawn over the screen.
  bool update(const std::shared_ptr<Displayable>& current);
  int layerWidth() const { return layerWidth_; }
  int layerHeight() const { return layerHeight_; }

 private:
  int layerWidth_, layerHeight_;
};

}  // namespace qxn::midp
