// Stand-in: state only; the primitives come with the renderer proper.
#include "gfx/graphics.h"

#include <mutex>

#include "gfx/image_surface.h"

namespace qxn::gfx {
namespace {
std::mutex gScreenMutex;
std::shared_ptr<Graphics> gScreen;
}  // namespace

Graphics::Graphics(std::shared_ptr<ImageSurface> target) : target_(std::move(target)) { reset(); }

void Graphics::reset() {
  color_ = 0;
  stroke_ = SOLID;
  tx_ = ty_ = 0;
  clipX_ = clipY_ = 0;
  clipW_ = target_ ? target_->width() : 0;
  clipH_ = target_ ? target_->height() : 0;
}

std::shared_ptr<Graphics> Graphics::screenGraphics() {
  std::lock_guard lock(gScreenMutex);
  return gScreen;
}

void Graphics::setScreenGraphics(std::shared_ptr<Graphics> g) {
  std::lock_guard lock(gScreenMutex);
  gScreen = std::move(g);
}

}  // namespace qxn::gfx
