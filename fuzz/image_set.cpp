// Arbitrary bytes as an image set (PNG or either packed layout): construction either fails with an error or
// gives a set whose every frame can be asked for and drawn (plain and stretched) without a crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/random48.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "res/map_package.h"
#include "support/recording_graphics.h"

namespace {

struct Discard : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

void exercise(qxn::res::ImageSet& set, qxn::gfx::Graphics& g) {
  int frames = set.frameCount();
  for (int f = -1; f <= frames && f < 300; ++f) {
    try {
      set.frameWidth(f);
      set.frameHeight(f);
      set.drawFrameAnchored(g, f, 10, 10, f & 7, 3);
      set.drawFrame(g, f, 0, 0, f & 7, 20, 1 + f % 40, 1 + f % 30);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxn::platform::Log::out().setStream(std::make_shared<Discard>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qxn::test::RecordingGraphics g;
  g.clear();
  std::span<const uint8_t> bytes(data, size);
  try {
    qxn::res::ImageSet set(bytes);
    exercise(set, g);
  } catch (const std::exception&) {
  }
  try {
    qxn::res::TerrainTileSet terrain(bytes);
    terrain.prepareCategories();
    qxn::core::Random48 r(size);
    for (int m = 0; m < 16; ++m) terrain.pickForMask(r, m);
  } catch (const std::exception&) {
  }
  return 0;
}
