#pragma once
// The storage behind every Image, the screen image and the overlay layers.
#include <memory>

namespace qxn::gfx {

class ImageSurface {
 public:
  // A drawing target of w x h pixels (checked: 1..8192 each).
  static std::shared_ptr<ImageSurface> createMutable(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  bool isMutable() const { return mutable_; }

  // GL thread, once per frame: the heap watch, then the reclaim of surfaces whose images died.
  static void heapWatch();
  static void reclaimDead();
  // Makes the next heap watch force a collection.
  static void forceCollect();

 protected:
  ImageSurface(int width, int height, bool isMutable) : width_(width), height_(height), mutable_(isMutable) {}

 private:
  int width_, height_;
  bool mutable_;
};

}  // namespace qxn::gfx
