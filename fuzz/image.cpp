// Arbitrary bytes into image decoding and into image creation from bytes: never a crash, never an allocation past
// the size cap, and a failure is always the 1 x 1 transparent image. CPU only (no GL context here): images that
// are never drawn free only their pixels at the reclaim.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "platform/image_codec.h"
#include "platform/log.h"

namespace {

// Nothing should be logged here; should a line ever be, the fuzzer must not spend its time writing it.
struct Discard : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxn::platform::Log::out().setStream(std::make_shared<Discard>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = qxn::platform::ImageCodec::decode(data, size);
  if (img && img->rgba.size() != static_cast<size_t>(img->width) * img->height * 4) __builtin_trap();

  auto image = qxn::gfx::Image::createImage(std::span<const uint8_t>(data, size), 0, static_cast<int>(size));
  if (image->getWidth() < 1 || image->getHeight() < 1) __builtin_trap();
  if (!img && (image->getWidth() != 1 || image->getHeight() != 1)) __builtin_trap();
  if (img && (image->getWidth() != img->width || image->getHeight() != img->height)) __builtin_trap();
  // a view of it with a transform from the input, as scripts make them
  int t = size > 0 ? data[0] & 7 : 0;
  auto view = qxn::gfx::Image::createImage(image, 0, 0, image->getWidth(), image->getHeight(), t);
  if (view->getWidth() != (t >= 4 ? image->getHeight() : image->getWidth())) __builtin_trap();
  view.reset();
  image.reset();
  qxn::gfx::ImageSurface::reclaimDead();
  if (qxn::gfx::ImageSurface::pendingDead() != 0) __builtin_trap();
  return 0;
}
