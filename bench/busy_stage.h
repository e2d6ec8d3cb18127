#pragma once
// The busy map of the frame benches: a three-layer terrain of 100 x 60 cells of 48 px under 600 map objects, the
// same for every bench so their frames compare.
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "res/map_stage.h"
#include "support/map_view_fixture.h"

namespace qxn::bench {

inline std::shared_ptr<res::MapStageData> busyStage(int32_t& width, int32_t& height) {
  std::mt19937 random(7);
  test::MapLayout m;
  m.terrain = true;
  m.cellWidth = m.cellHeight = 48;
  m.grid = test::gridOf(60, 100, -1);
  for (auto& row : m.grid)
    for (auto& c : row) c = static_cast<int>(random() % 4) - 1;
  m.base = 0;
  for (int l = 0; l < 3; ++l) {
    std::vector<std::pair<int, int>> frames;
    for (int f = 0; f < 12; ++f) frames.push_back({f % 6, 1 + f});
    m.terrainLayers.push_back(frames);
  }
  m.kinds = {test::ObjectKind{40, 60, -20, -60, {1}, {{-10, -8, 20, 8}}},
             test::ObjectKind{90, 40, -45, -20, {1}, {}}, test::ObjectKind{30, 30, -15, -15, {2, 2, 2}, {}}};
  width = 100 * 48;
  height = 60 * 48;
  for (int i = 0; i < 600; ++i)
    m.layers[static_cast<size_t>(i % 3)].push_back(
        {static_cast<int>(random() % 3), static_cast<int>(random() % static_cast<uint32_t>(width)),
         static_cast<int>(random() % static_cast<uint32_t>(height))});
  return test::stageOf(m);
}

}  // namespace qxn::bench
