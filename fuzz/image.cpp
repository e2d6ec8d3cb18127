// Arbitrary bytes into image decoding: never a crash, never an allocation past the size cap.
#include <cstddef>
#include <cstdint>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = qxn::platform::ImageCodec::decode(data, size);
  if (img && img->rgba.size() != static_cast<size_t>(img->width) * img->height * 4) __builtin_trap();
  return 0;
}
