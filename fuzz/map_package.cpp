// Arbitrary bytes as a map package (.pkg): every entry reader, every stage read and the terrain build. Errors are
// fine; a crash, a hang or an allocation past the caps is not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/log.h"
#include "res/animation_set.h"
#include "res/map_package.h"
#include "res/map_stage.h"

namespace {

struct Discard : qxn::platform::OutputStream {
  void write(const uint8_t*, size_t) override {}
};

template <typename F>
void attempt(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxn::platform::Log::out().setStream(std::make_shared<Discard>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<qxn::res::MapPackage> pkg;
  try {
    pkg = std::make_shared<qxn::res::MapPackage>(std::span<const uint8_t>(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  attempt([&] { pkg->tileImageSet(); });
  attempt([&] { pkg->tileAttributes(); });
  attempt([&] { pkg->allLayerAttributes(); });
  attempt([&] { pkg->npcAnimations(); });
  attempt([&] { pkg->npcBoxes(); });
  std::vector<std::shared_ptr<qxn::res::TerrainTileSet>> sets;
  attempt([&] { sets = pkg->terrainTileSets(); });
  for (int n = 0; n < 16; ++n)
    attempt([&] {
      auto stage = pkg->areaData(n);
      // Large grids are valid but slow to fill; the fuzzer looks for faults, not for size.
      if (stage->terrainMode == 1 && stage->cellGrid.size() * (stage->cellGrid.empty() ? 0 : stage->cellGrid[0].size()) < 20000)
        stage->buildTerrainGrid(sets);
    });
  return 0;
}
