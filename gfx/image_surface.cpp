// Stand-in: sizes only; the GPU storage comes with the surfaces proper.
#include "gfx/image_surface.h"

#include <atomic>
#include <stdexcept>

namespace qxn::gfx {
namespace {
std::atomic<bool> gForce{false};
}

std::shared_ptr<ImageSurface> ImageSurface::createMutable(int width, int height) {
  if (width < 1 || height < 1 || width > 8192 || height > 8192)
    throw std::invalid_argument("ImageSurface: bad size");
  struct Made : ImageSurface {
    Made(int w, int h) : ImageSurface(w, h, true) {}
  };
  return std::make_shared<Made>(width, height);
}

void ImageSurface::heapWatch() { gForce = false; }

void ImageSurface::reclaimDead() {}

void ImageSurface::forceCollect() { gForce = true; }

}  // namespace qxn::gfx
