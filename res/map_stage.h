#pragma once
// One stage of a map area, read from the package's "<n>.m" entry: key and name, size, exits, the cell grid (tile
// or terrain) and three layers of map objects sorted by position. For a terrain grid it builds the terrain cells:
// up to three tile references per cell, chosen reproducibly from the stage's seed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxn::core {
class ByteArrayInput;
}

namespace qxn::res {

class MapPackage;
class TerrainTileSet;

class MapStageData {
 public:
  // Cell sizes (and the package itself, when it is shared-owned) come from the package.
  explicit MapStageData(const MapPackage& package);

  // FormatError for a wrong format byte, grid kind or layer tag, a negative count, a cell size below 1 or a grid
  // larger than the data; EofError when the data end early.
  void read(core::ByteArrayInput& in);
  // Rows x columns terrain cells from the tile sets in layer order; ArgumentError without rows, IndexError for a
  // base layer with no tile set. References whose frame does not fit their five bits are left out (logged once).
  std::vector<std::vector<int32_t>> buildTerrainGrid(const std::vector<std::shared_ptr<TerrainTileSet>>& sets) const;
  // Quarter masks of layer v, (rows + 2) x (columns + 2); cell (i, j) uses (i + 1, j + 1).
  std::vector<std::vector<uint8_t>> quarterMasks(int v) const;
  // Stacks reference r onto cell value a: first, second, then the third slot is replaced.
  static int32_t stack(int32_t a, int32_t r);
  static int32_t reference(int layer, int frame, int transform) {
    return (frame + 1) | transform << 5 | layer << 7;
  }

  std::shared_ptr<const MapPackage> package;
  int32_t stageKey = 0;
  std::u16string stageName;
  int32_t mapWidth = 0, mapHeight = 0;
  std::vector<int16_t> exitUid, exitParam1, exitParam2, exitParam3, exitParam4;
  std::vector<int32_t> exitValue;
  std::vector<std::u16string> exitName;
  int32_t terrainMode = 0;
  std::vector<std::vector<int8_t>> cellGrid;
  int32_t terrainSeed = 0;
  int32_t baseTerrain = 0;
  // Rows: kind, x, y, animation position (0 after reading).
  using Layer = std::array<std::vector<int16_t>, 4>;
  Layer layer1, layer2, layer3;

 private:
  Layer readLayer(core::ByteArrayInput& in);
  int tileWidth_, tileHeight_, terrainCellWidth_, terrainCellHeight_;
};

}  // namespace qxn::res
