#pragma once
// A map area's package (".pkg"): an archive with fixed entry names holding the stage header, the tile grid's
// tiles and attributes, the terrain tile sets and their attributes, the NPC boxes and the data of up to 16 stages.
// Every call reads its entry again and builds new objects; nothing is cached.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "res/image_set.h"
#include "res/package_archive.h"

namespace qxn::core {
class Random48;
}

namespace qxn::res {

class AnimationSet;
class MapStageData;

// An image set whose frames carry a category (the neighbourhood shape they fill, 0..5) and a weight; terrain
// cells choose among a category's frames at random, weighted.
class TerrainTileSet : public ImageSet {
 public:
  struct Pick {
    int frame;
    int transform;
  };
  // The image set's bytes, then a trailer of frameCount x (int16 category, uint16 weight) in the last bytes.
  explicit TerrainTileSet(std::span<const uint8_t> bytes);

  virtual void prepareCategories();
  // The frame (or -1) chosen for a quarter mask 0..15 and the mask's transform; StateError before
  // prepareCategories.
  virtual Pick pickForMask(core::Random48& g, int mask);
  // A frame of the category (-1 for none), chosen by weight; an empty category falls back to category 0.
  int pickVariant(core::Random48& g, int category);
  void dropCategories() { prepared_ = false; }

  const std::vector<int16_t>& tileCategory() const { return tileCategory_; }
  const std::vector<uint16_t>& tileWeight() const { return tileWeight_; }
  const std::array<std::vector<int>, 6>& categoryTiles() const { return categoryTiles_; }

  // Per quarter mask (bits: 1 lower-right, 2 lower-left, 4 upper-right, 8 upper-left): category and transform.
  static constexpr std::array<std::array<int, 2>, 16> kMaskTable = {{{-1, 0}, {5, 0}, {5, 2}, {2, 0},
                                                                      {5, 1}, {3, 0}, {4, 2}, {1, 0},
                                                                      {5, 3}, {4, 0}, {3, 2}, {1, 2},
                                                                      {2, 1}, {1, 1}, {1, 3}, {0, 0}}};

 private:
  std::vector<int16_t> tileCategory_;
  std::vector<uint16_t> tileWeight_;
  std::array<std::vector<int>, 6> categoryTiles_;
  bool prepared_ = false;
};

class MapPackage : public PackageArchive, public std::enable_shared_from_this<MapPackage> {
 public:
  struct PairTable {
    std::vector<int8_t> first, second;
  };
  // Largest inflated stage data read.
  static constexpr size_t kMaxStageBytes = size_t{8} << 20;

  // The archive, then the stage header "/0.stg"; NullError without it, EofError when it is short.
  explicit MapPackage(std::span<const uint8_t> bytes);

  virtual std::shared_ptr<ImageSet> tileImageSet() const;
  virtual PairTable tileAttributes() const;
  virtual std::vector<std::shared_ptr<TerrainTileSet>> terrainTileSets() const;
  virtual std::vector<std::vector<int8_t>> allLayerAttributes() const;
  virtual std::shared_ptr<TerrainTileSet> terrainTileSet(int n) const;
  virtual std::vector<int8_t> layerAttributes(int n) const;
  virtual std::shared_ptr<AnimationSet> npcAnimations() const;
  // A nested archive: entry 0 the animation file, every further entry one image set named like its entry.
  // NullError for an archive without entries.
  virtual std::shared_ptr<AnimationSet> npcAnimationSet(std::span<const uint8_t> bytes) const;
  // Per object kind: 2 ints per box, x << 16 | y then width << 16 | height (the raw 16-bit values).
  virtual std::vector<std::vector<int32_t>> npcBoxes() const;
  // Stage n's data; the stage holds this package when it is owned by a shared_ptr.
  virtual std::shared_ptr<MapStageData> areaData(int n) const;

  static PairTable readPairTable(std::span<const uint8_t> bytes);

  int16_t tileWidth = 0, tileHeight = 0, terrainCellWidth = 0, terrainCellHeight = 0;
  uint16_t areaId = 0;
  std::u16string areaName;
  int terrainSetCount = 0;

 protected:
  // The entry's bytes; NullError when it is missing.
  const std::vector<uint8_t>& required(const std::string& key) const;
};

}  // namespace qxn::res
