#pragma once
// Map packages built from a readable description (the stage header, one stage file per area, the tile or terrain
// sets, the NPC archive and boxes), and the animation file (".ctn") writer the NPC archive and unit files use.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tools/content/res_writers.h"

namespace qxn::content {

// An animation file: version, frames of part words (with the y int16 for version 2), animations of step words,
// the image set names its parts use.
struct CtnDesc {
  int version = 1;
  std::vector<std::vector<std::pair<uint32_t, int>>> frames;  // (word, y for version 2)
  std::vector<std::vector<uint32_t>> anims;
  std::vector<std::string> images;
  std::optional<int> frameCountOverride;
};
Bytes ctn(const CtnDesc& d);
uint32_t v1Part(int image, int frame, int transform, int x, int y);
uint32_t stepWord(int frame, int dx, int dy, int ticks);

// A map object kind: one frame of w x h at (dx, dy) from the object's position, shown for each tick count of
// `ticks` (one step each, moved right by the step number), and its blocking boxes (x, y, w, h).
struct ObjectKind {
  int w = 16, h = 16, dx = -8, dy = -16;
  std::vector<int> ticks = {1};
  std::vector<std::array<int, 4>> boxes;
  int image = 0;  // the source image its frame names (the NPC set has one: others are bad references)
};

// A further area of the same package ("<n>.m"): its own grid, objects and exits on the first area's sets.
struct AreaLayout {
  int key = 8;
  std::string name = "stage";
  int width = -1, height = -1;
  std::vector<std::vector<int>> grid;
  std::array<std::vector<std::array<int, 3>>, 3> layers;
  std::vector<ExitDesc> exits;
};

struct MapLayout {
  int key = 7;
  int cellWidth = 48, cellHeight = 48;
  bool terrain = false;
  int width = -1, height = -1;  // pixels; -1: the grid's size
  std::vector<std::vector<int>> grid;  // tile index bytes, or terrain layer per cell (-1 none)
  // Tile grid: (frame, attribute) per tile index; the tile image set has `tileFrames` frames.
  std::vector<std::pair<int, int>> tileTable = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  int tileFrames = 4;
  // Terrain grid: per layer, the frames' (category, weight) and their attribute bytes.
  std::vector<std::vector<std::pair<int, int>>> terrainLayers;
  std::vector<std::vector<int>> terrainAttributes;
  int32_t seed = 1;
  int base = -1;
  std::vector<ObjectKind> kinds;
  std::array<std::vector<std::array<int, 3>>, 3> layers;  // (kind, x, y)
  std::vector<ExitDesc> exits;
  bool withNpcArchive = true;
  int areaId = 0;
  std::string areaName = "Area";
  std::string stageName = "stage";  // the first area's own name ("0.m"), which the scene's status line shows
  std::vector<AreaLayout> moreAreas;  // "1.m", "2.m", ...
  // The pictures of the tile and NPC sets; the defaults are patterns that show each pixel's place.
  uint32_t (*tilePixel)(int x, int y) = nullptr;
  uint32_t (*npcPixel)(int x, int y) = nullptr;
  // Fuzzing: changes an entry's bytes (the stage before it is compressed) before it goes into the archive.
  std::function<void(const std::string& entry, Bytes& bytes)> mutate;
};

uint32_t fixturePixel(int x, int y);
uint32_t fixtureSprite(int x, int y);

// A packed image set of `frames` frames of w x h side by side on one picture.
Bytes stripSet(int frames, int w, int h, uint32_t (*argb)(int, int) = fixturePixel);
Bytes npcArchive(const std::vector<ObjectKind>& kinds, uint32_t (*argb)(int, int) = fixtureSprite);
Bytes mapPackage(const MapLayout& m);
std::vector<std::vector<int>> gridOf(int rows, int columns, int value = 0);

}  // namespace qxn::content
