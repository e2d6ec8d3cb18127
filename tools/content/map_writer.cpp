/*
 * Builds map packages and animation files in memory from plain descriptions. mapPackage turns each
 * area into a stage description, serialises and compresses it, adds picture sets, attribute tables
 * and object boxes, and packs the named entries into one archive. Pixels come from functions of x
 * and y, so no art files are read. Fields are packed by shifts and narrowing writes without range
 * checks, so callers must keep values in range.
 */
#include "tools/content/map_writer.h"

#include <algorithm>

namespace qxn::content {

Bytes ctn(const CtnDesc& d) {
  ByteWriter w;
  // The version sits above a 14-bit frame count: version 1 with 3 frames gives 0x4003. The
  // override changes only this count; the loop below still writes the real frames.
  w.u16(d.version << 14 | d.frameCountOverride.value_or(static_cast<int>(d.frames.size())));
  for (const auto& f : d.frames) {
    w.u8(static_cast<int>(f.size()));
    for (auto [word, y] : f) {
      w.i32(static_cast<int32_t>(word));
      if (d.version == 2) w.u16(y & 0xFFFF);
    }
  }
  w.u8(static_cast<int>(d.anims.size()));
  for (const auto& a : d.anims) {
    w.u8(static_cast<int>(a.size()));
    for (uint32_t s : a) w.i32(static_cast<int32_t>(s));
  }
  w.u8(static_cast<int>(d.images.size()));
  for (const auto& n : d.images) w.utf(n);
  return w.bytes();
}

// From the top: image 5 bits, frame 8, transform 3, x 8, y 8. Only x and y are masked, so
// negatives fit, but frame 256 would spill into the image bits. v1Part(0, 2, 0, -8, -16) gives
// 0x0010F8F0.
uint32_t v1Part(int image, int frame, int transform, int x, int y) {
  return static_cast<uint32_t>(image) << 27 | static_cast<uint32_t>(frame) << 19 |
         static_cast<uint32_t>(transform) << 16 | (static_cast<uint32_t>(x) & 0xFF) << 8 |
         (static_cast<uint32_t>(y) & 0xFF);
}

// Frame takes the top 8 bits, dx and dy 10 each, ticks the low 4. Ticks above 15 would run into
// dy; stepWord(1, -1, 2, 3) gives 0x01FFC023.
uint32_t stepWord(int frame, int dx, int dy, int ticks) {
  return static_cast<uint32_t>(frame) << 24 | (static_cast<uint32_t>(dx) & 0x3FF) << 14 |
         (static_cast<uint32_t>(dy) & 0x3FF) << 4 | static_cast<uint32_t>(ticks);
}

// Odd multipliers keep red and green from repeating within 256 columns or rows. Pixel (8, 0) is
// 0xFF28003F.
uint32_t fixturePixel(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 37) & 0xFF) << 16 | static_cast<uint32_t>((y * 59) & 0xFF) << 8 |
         static_cast<uint32_t>(((x / 8 + y / 8) * 23 + 40) & 0xFF);
}

uint32_t fixtureSprite(int x, int y) {
  return 0xFF000000u | static_cast<uint32_t>((x * 11 + 128) & 0xFF) << 16 | static_cast<uint32_t>((y * 13) & 0xFF) << 8 |
         static_cast<uint32_t>((x * y) & 0xFF);
}

Bytes stripSet(int frames, int w, int h, uint32_t (*argb)(int, int)) {
  RebuildZibDesc d;
  for (int i = 0; i < frames; ++i) d.frames.push_back({i * w, 0, w, h});
  // The floor of 1 keeps the picture from being zero pixels wide when there are no frames.
  d.pngs = {pngOf(std::max(1, frames * w), h, argb)};
  return rebuildZib(d);
}

Bytes npcArchive(const std::vector<ObjectKind>& kinds, uint32_t (*argb)(int, int)) {
  ByteWriter c;
  c.u16(1 << 14 | static_cast<int>(kinds.size()));
  int x = 0;
  std::vector<std::array<int, 4>> frames;
  for (const auto& k : kinds) {
    c.u8(1);
    uint32_t part = 0u << 27 | static_cast<uint32_t>(frames.size()) << 19 | (static_cast<uint32_t>(k.dx) & 0xFF) << 8 |
                    (static_cast<uint32_t>(k.dy) & 0xFF);
    c.i32(static_cast<int32_t>(part));
    // The image number shares this field from bit 14 up, so the strip must stay under 16384
    // pixels; image 1 at x 16 gives 0x4010.
    frames.push_back({k.image << 14 | x, 0, k.w, k.h});
    x += k.w;
  }
  c.u8(static_cast<int>(kinds.size()));
  for (size_t i = 0; i < kinds.size(); ++i) {
    c.u8(static_cast<int>(kinds[i].ticks.size()));
    // Same layout as stepWord with dy 0, but ticks are masked here, so 16 becomes 0.
    for (size_t s = 0; s < kinds[i].ticks.size(); ++s)
      c.i32(static_cast<int32_t>(static_cast<uint32_t>(i) << 24 | (static_cast<uint32_t>(s) & 0x3FF) << 14 |
                                 static_cast<uint32_t>(kinds[i].ticks[s] & 15)));
  }
  c.u8(1).utf("npc.zib");
  int height = 1;
  for (const auto& k : kinds) height = std::max(height, k.h);
  RebuildZibDesc d;
  d.frames = frames;
  d.pngs = {pngOf(std::max(1, x), height, argb)};
  return archive("npc", 2, {{"anim", c.bytes()}, {"npc.zib", rebuildZib(d)}});
}

namespace {
// One area's stage file; its size defaults to the grid's.
StageDesc stageOf(const MapLayout& m, int key, const std::string& name, int width, int height,
                  const std::vector<std::vector<int>>& grid, const std::array<std::vector<std::array<int, 3>>, 3>& layers,
                  const std::vector<ExitDesc>& exits) {
  StageDesc d;
  d.key = key;
  d.name = name;
  int rows = static_cast<int>(grid.size()), columns = rows ? static_cast<int>(grid[0].size()) : 0;
  // A negative size asks for the grid's: 3 rows of 5 cells at 48 pixels give 240 by 144. Columns
  // come from the first row alone.
  d.width = width >= 0 ? width : columns * m.cellWidth;
  d.height = height >= 0 ? height : rows * m.cellHeight;
  d.gridKind = m.terrain ? 1 : 0;
  d.seed = m.seed;
  d.base = m.base;
  d.grid = grid;
  d.layers = layers;
  d.exits = exits;
  return d;
}
}  // namespace

Bytes mapPackage(const MapLayout& m) {
  Bytes stage = stageFile(stageOf(m, m.key, m.stageName, m.width, m.height, m.grid, m.layers, m.exits));
  // The hook gets the first stage uncompressed, so the loop at the end skips "0.m" to avoid
  // changing it twice. Further areas reach the hook already gzipped.
  if (m.mutate) m.mutate("0.m", stage);
  std::vector<std::pair<std::string, Bytes>> entries = {
      {"0.stg", stageHeader(m.cellWidth, m.cellHeight, m.cellWidth, m.cellHeight, m.areaId, m.areaName)},
      {"0.m", gzip(stage)}};
  for (size_t i = 0; i < m.moreAreas.size(); ++i) {
    const AreaLayout& a = m.moreAreas[i];
    entries.push_back({std::to_string(i + 1) + ".m",
                       gzip(stageFile(stageOf(m, a.key, a.name, a.width, a.height, a.grid, a.layers, a.exits)))});
  }
  uint32_t (*tilePixel)(int, int) = m.tilePixel ? m.tilePixel : fixturePixel;
  if (!m.terrain) {
    entries.push_back({"tile.zib", stripSet(m.tileFrames, m.cellWidth, m.cellHeight, tilePixel)});
    entries.push_back({"tile.ts", pairTable(m.tileTable)});
  }
  for (size_t l = 0; l < m.terrainLayers.size(); ++l) {
    int frames = static_cast<int>(m.terrainLayers[l].size());
    entries.push_back({"l" + std::to_string(l) + ".ldf",
                       terrainSet(stripSet(frames, m.cellWidth, m.cellHeight, tilePixel), m.terrainLayers[l])});
    std::vector<std::pair<int, int>> attrs;
    // A frame without an attribute gets 0, so the table keeps one pair per frame.
    for (int f = 0; f < frames; ++f)
      attrs.push_back({0, l < m.terrainAttributes.size() && static_cast<size_t>(f) < m.terrainAttributes[l].size()
                              ? m.terrainAttributes[l][static_cast<size_t>(f)]
                              : 0});
    entries.push_back({"l" + std::to_string(l) + ".ts", pairTable(attrs)});
  }
  if (m.withNpcArchive && !m.kinds.empty())
    entries.push_back({"npc.anp", npcArchive(m.kinds, m.npcPixel ? m.npcPixel : fixtureSprite)});
  std::vector<std::vector<std::array<int, 4>>> boxes;
  for (const auto& k : m.kinds) boxes.push_back(k.boxes);
  entries.push_back({"npc.col", npcCol(boxes)});
  // This runs before archive, which takes each length from the final bytes, so an entry may grow
  // or shrink.
  if (m.mutate)
    for (auto& [name, bytes] : entries)
      if (name != "0.m") m.mutate(name, bytes);
  return archive("pkg", 1, entries);
}

std::vector<std::vector<int>> gridOf(int rows, int columns, int value) {
  return std::vector<std::vector<int>>(static_cast<size_t>(rows), std::vector<int>(static_cast<size_t>(columns), value));
}

}  // namespace qxn::content
