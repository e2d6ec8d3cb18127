/*
 * Turns one stage entry into exits, a cell grid and sorted object layers, and a terrain cell grid
 * into packed tile references. read comes first: quarterMasks and buildTerrainGrid work on the
 * grid, seed and base terrain it fills. For each tile set above the base, quarterMasks marks which
 * quarters of a cell the terrain reaches, the set picks a frame for that mask, and stack packs the
 * reference into the cell's 32 bits.
 */
#include "res/map_stage.h"

#include <utility>

#include "core/byte_codec.h"
#include "core/random48.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/map_package.h"

namespace qxn::res {

// The package pointer is null when no shared_ptr owns the package, so the sizes are copied instead
// of being read through it.
MapStageData::MapStageData(const MapPackage& p)
    : package(p.weak_from_this().lock()),
      tileWidth_(p.tileWidth),
      tileHeight_(p.tileHeight),
      terrainCellWidth_(p.terrainCellWidth),
      terrainCellHeight_(p.terrainCellHeight) {}

void MapStageData::read(core::ByteArrayInput& in) {
  stageKey = in.readByte();
  stageName = core::ByteCodec::readModifiedUtf8(in);
  mapWidth = in.readShort();
  mapHeight = in.readShort();
  int exits = in.readUnsignedByte();
  for (int i = 0; i < exits; ++i) {
    // Index i in the seven exit lists is one exit; two of its shorts follow the name in the
    // stream.
    exitUid.push_back(in.readShort());
    exitParam1.push_back(in.readShort());
    exitParam2.push_back(in.readShort());
    exitValue.push_back(in.readInt());
    exitName.push_back(core::ByteCodec::readModifiedUtf8(in));
    exitParam3.push_back(in.readShort());
    exitParam4.push_back(in.readShort());
  }
  if (in.readUnsignedByte() != 4) throw FormatError("stage format is not 4");
  int kind = in.readUnsignedByte();
  int cellWidth, cellHeight;
  if (kind == 1) {
    terrainMode = 1;
    terrainSeed = in.readInt();
    baseTerrain = in.readByte();
    cellWidth = terrainCellWidth_;
    cellHeight = terrainCellHeight_;
  } else if (kind == 0) {
    terrainMode = 0;
    cellWidth = tileWidth_;
    cellHeight = tileHeight_;
  } else {
    throw FormatError("stage grid kind " + std::to_string(kind));
  }
  if (cellWidth < 1 || cellHeight < 1) throw FormatError("stage cell size below 1");
  // A partial cell at the edge is dropped: width 100 with cells of 24 gives 4 columns.
  int columns = mapWidth / cellWidth, rows = mapHeight / cellHeight;
  if (columns < 0 || rows < 0) throw FormatError("negative stage size");
  // One byte per cell, checked before the grid is allocated.
  if (static_cast<size_t>(columns) * rows > in.remaining()) throw FormatError("stage grid past its data");
  cellGrid.assign(rows, std::vector<int8_t>(columns));
  for (auto& row : cellGrid) in.readFully(reinterpret_cast<uint8_t*>(row.data()), row.size());
  for (Layer* layer : {&layer1, &layer2, &layer3}) {
    int tag = in.readUnsignedByte();
    in.readUnsignedByte();
    if (tag != 2) throw FormatError("stage layer tag " + std::to_string(tag));
    *layer = readLayer(in);
  }
}

MapStageData::Layer MapStageData::readLayer(core::ByteArrayInput& in) {
  int c = in.readShort();
  if (c < 0) throw FormatError("negative layer object count");
  // Six bytes per object (three shorts), checked before the vector is sized.
  if (static_cast<size_t>(c) * 6 > in.remaining()) throw EofError();
  struct Object {
    int16_t kind, x, y;
  };
  std::vector<Object> objects(c);
  for (auto& o : objects) {
    o.kind = in.readShort();
    o.x = in.readShort();
    o.y = in.readShort();
  }
  // The exchange sort the stage files were written for: objects at one position may change places.
  for (int i = 0; i + 1 < c; ++i)
    for (int k = i + 1; k < c; ++k)
      if (objects[k].y < objects[i].y || (objects[k].y == objects[i].y && objects[k].x < objects[i].x))
        std::swap(objects[i], objects[k]);
  Layer layer;
  for (auto& row : layer) row.reserve(c);
  for (const auto& o : objects) {
    layer[0].push_back(o.kind);
    layer[1].push_back(o.x);
    layer[2].push_back(o.y);
    layer[3].push_back(0);
  }
  return layer;
}

std::vector<std::vector<uint8_t>> MapStageData::quarterMasks(int v) const {
  // Indexed by row and column offset, starting at the upper-left neighbour. An entry holds the
  // quarters of that neighbour that touch the cell: the upper-left one gets 1, its lower-right
  // quarter.
  static constexpr uint8_t kStamp[3][3] = {{1, 3, 2}, {5, 15, 10}, {4, 12, 8}};
  size_t rows = cellGrid.size(), columns = rows ? cellGrid[0].size() : 0;
  // The one-cell border takes the stamps of edge cells without bounds checks. Stamps are ORed:
  // with v at columns 0 and 2 of a row, the cell between them gets 10 | 5 = 15, a full mask.
  std::vector<std::vector<uint8_t>> masks(rows + 2, std::vector<uint8_t>(columns + 2, 0));
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns && j < cellGrid[i].size(); ++j)
      if (cellGrid[i][j] == v)
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) masks[i + a][j + b] |= kStamp[a][b];
  return masks;
}

int32_t MapStageData::stack(int32_t a, int32_t r) {
  uint32_t u = static_cast<uint32_t>(a), ref = static_cast<uint32_t>(r);
  // The slots are bits 22..31, 11..21 and 0..10. A reference to a frame is at least 1, so 0 marks
  // a free slot. Stacking 5, 7 and 9 on 0 gives 5 << 22, then | 7 << 11, then | 9; a fourth
  // reference replaces the 9.
  if ((u >> 22) == 0) return static_cast<int32_t>(ref << 22);
  if (u & 0x3FF800u) return static_cast<int32_t>((u & 0xFFFFF800u) | (ref & 0x7FF));
  return static_cast<int32_t>((u & 0xFFC00000u) | (ref & 0x7FF) << 11);
}

std::vector<std::vector<int32_t>> MapStageData::buildTerrainGrid(
    const std::vector<std::shared_ptr<TerrainTileSet>>& sets) const {
  if (cellGrid.empty()) throw ArgumentError("terrain grid without rows");
  size_t rows = cellGrid.size(), columns = cellGrid[0].size();
  std::vector<std::vector<int32_t>> grid(rows, std::vector<int32_t>(columns, 0));
  bool overflowLogged = false;
  // A frame above 30 would spill into the transform and layer bits.
  auto fits = [&](int frame) {
    // reference stores frame + 1 in five bits: 30 becomes 31, the largest that fits.
    if (frame <= 30) return true;
    if (!overflowLogged) {
      overflowLogged = true;
      platform::Log::out().println("[TERRAIN] stage=" + std::to_string(stageKey) + " frame=" + std::to_string(frame) +
                                   " above 30 left out");
    }
    return false;
  };
  auto setAt = [&](size_t n) -> TerrainTileSet& {
    if (n >= sets.size() || !sets[n]) throw IndexError("no terrain tile set " + std::to_string(n));
    return *sets[n];
  };
  if (baseTerrain != -1) {
    if (baseTerrain < 0) throw IndexError("no terrain tile set " + std::to_string(baseTerrain));
    auto& base = setAt(static_cast<size_t>(baseTerrain));
    core::Random48 g(terrainSeed);
    base.prepareCategories();
    for (auto& row : grid)
      for (auto& cell : row) {
        auto pick = base.pickForMask(g, 15);
        if (pick.frame != -1 && fits(pick.frame))
          cell = static_cast<int32_t>(static_cast<uint32_t>(reference(baseTerrain, pick.frame, pick.transform)) << 22);
      }
  }
  for (size_t v = 0; v < sets.size(); ++v) {
    if (static_cast<int>(v) == baseTerrain) continue;
    auto& set = setAt(v);
    // Restarting from the seed keeps a set's choices independent of the draws made for other sets.
    core::Random48 g(terrainSeed);
    auto masks = quarterMasks(static_cast<int>(v));
    set.prepareCategories();
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < columns; ++j) {
        int m = masks[i + 1][j + 1];
        auto pick = set.pickForMask(g, m);
        if (pick.frame == -1 || !fits(pick.frame)) continue;
        int32_t r = reference(static_cast<int>(v), pick.frame, pick.transform);
        // A full mask replaces the whole cell and so frees the other slots; a partial one goes on
        // top. Layer 1, frame 4, transform 2 gives r = 5 | 64 | 128 = 197.
        grid[i][j] = m == 15 ? static_cast<int32_t>(static_cast<uint32_t>(r) << 22) : stack(grid[i][j], r);
      }
    set.dropCategories();
  }
  return grid;
}

}  // namespace qxn::res
