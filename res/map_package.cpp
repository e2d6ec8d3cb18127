/*
 * Reads the parts of a map package out of its archive: the header once in the constructor, the
 * rest on request, decoded anew at each call. A missing entry throws NullError through required(),
 * and counts read from an entry are checked against the remaining bytes before lists are sized by
 * them. Terrain tile sets add a category and a weight per frame; prepareCategories must run before
 * pickVariant or pickForMask can choose a frame.
 */
#include "res/map_package.h"

#include <limits>

#include "core/byte_codec.h"
#include "core/gzip_inflater.h"
#include "core/random48.h"
#include "platform/errors.h"
#include "core/utf.h"
#include "res/animation_set.h"
#include "res/map_stage.h"

namespace qxn::res {

TerrainTileSet::TerrainTileSet(std::span<const uint8_t> bytes) : ImageSet(bytes) {
  size_t t = static_cast<size_t>(frameCount());
  // Must pass before the subtraction below, which would wrap for a trailer longer than the entry.
  // Three frames in a 100-byte entry put the trailer at 88.
  if (t > bytes.size() / 4) throw FormatError("terrain trailer longer than its entry");
  size_t at = bytes.size() - 4 * t;
  tileCategory_.reserve(t);
  tileWeight_.reserve(t);
  for (size_t i = 0; i < t; ++i, at += 4) {
    // Both values are stored high byte first. The category is signed, so bytes FF FF mean -1 and
    // prepareCategories leaves that frame out; the weight runs to 65535.
    tileCategory_.push_back(static_cast<int16_t>(bytes[at] << 8 | bytes[at + 1]));
    tileWeight_.push_back(static_cast<uint16_t>(bytes[at + 2] << 8 | bytes[at + 3]));
  }
}

void TerrainTileSet::prepareCategories() {
  for (auto& list : categoryTiles_) list.clear();
  for (size_t f = 0; f < tileCategory_.size(); ++f) {
    int c = tileCategory_[f];
    // Frames of no known shape are never chosen.
    if (c >= 0 && c < 6) categoryTiles_[c].push_back(static_cast<int>(f));
  }
  prepared_ = true;
}

int TerrainTileSet::pickVariant(core::Random48& g, int category) {
  // No tile wanted: returns before the prepared test and draws no random number, so later picks
  // from the same generator are not shifted.
  if (category == -1) return -1;
  if (!prepared_) throw StateError("terrain categories not prepared");
  if (category < 0 || category >= 6) throw IndexError("terrain category " + std::to_string(category));
  const auto* list = &categoryTiles_[category];
  if (list->empty()) list = &categoryTiles_[0];
  int64_t sum = 0;
  for (int f : *list) sum += tileWeight_[f];
  // Covers an empty fallback list as well as weights that are all 0, and keeps a bound of 0 from
  // the generator.
  if (sum == 0) return -1;
  if (sum > std::numeric_limits<int32_t>::max()) throw FormatError("terrain weights too large");
  int64_t r = g.nextIntBelow(static_cast<int32_t>(sum));
  // Below 1, not below 0: the first frame wins one value more than its weight, the last one value fewer.
  for (int f : *list) {
    // With weights 3 and 2 the draw is 0 to 4: 0 to 3 pick the first frame, only 4 picks the
    // second.
    r -= tileWeight_[f];
    if (r < 1) return f;
  }
  return -1;
}

TerrainTileSet::Pick TerrainTileSet::pickForMask(core::Random48& g, int mask) {
  if (!prepared_) throw StateError("terrain categories not prepared");
  if (mask < 0 || mask >= 16) throw IndexError("terrain mask " + std::to_string(mask));
  return {pickVariant(g, kMaskTable[mask][0]), kMaskTable[mask][1]};
}

MapPackage::MapPackage(std::span<const uint8_t> bytes) : PackageArchive(bytes) {
  const auto& header = required("/0.stg");
  core::ByteArrayInput in(header);
  tileWidth = in.readShort();
  tileHeight = in.readShort();
  terrainCellWidth = in.readShort();
  terrainCellHeight = in.readShort();
  areaId = in.readUnsignedShort();
  areaName = core::ByteCodec::readModifiedUtf8(in);
  // Only the suffix is counted, while terrainTileSets asks for /l0.ldf upward, so the numbers must
  // run from 0 without a gap or required() throws.
  for (const auto& [key, index] : entryIndex())
    if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".ldf") == 0) ++terrainSetCount;
}

const std::vector<uint8_t>& MapPackage::required(const std::string& key) const {
  const auto* bytes = entry(key);
  if (!bytes) throw NullError("no package entry " + key);
  return *bytes;
}

std::shared_ptr<ImageSet> MapPackage::tileImageSet() const {
  auto set = std::make_shared<ImageSet>(required("/tile.zib"));
  set->setName("tile.zib");
  return set;
}

// Pairs are interleaved: a count of 2 followed by 5, 6, 7, 8 gives first {5, 7} and second {6, 8}.
MapPackage::PairTable MapPackage::readPairTable(std::span<const uint8_t> bytes) {
  core::ByteArrayInput in(bytes);
  int c = in.readShort();
  if (c < 0) throw FormatError("negative pair count");
  if (static_cast<size_t>(c) * 2 > in.remaining()) throw EofError();
  PairTable t;
  t.first.resize(c);
  t.second.resize(c);
  for (int i = 0; i < c; ++i) {
    t.first[i] = in.readByte();
    t.second[i] = in.readByte();
  }
  return t;
}

MapPackage::PairTable MapPackage::tileAttributes() const { return readPairTable(required("/tile.ts")); }

std::shared_ptr<TerrainTileSet> MapPackage::terrainTileSet(int n) const {
  return std::make_shared<TerrainTileSet>(required("/l" + std::to_string(n) + ".ldf"));
}

std::vector<int8_t> MapPackage::layerAttributes(int n) const {
  return readPairTable(required("/l" + std::to_string(n) + ".ts")).second;
}

std::vector<std::shared_ptr<TerrainTileSet>> MapPackage::terrainTileSets() const {
  std::vector<std::shared_ptr<TerrainTileSet>> sets;
  for (int i = 0; i < terrainSetCount; ++i) sets.push_back(terrainTileSet(i));
  return sets;
}

std::vector<std::vector<int8_t>> MapPackage::allLayerAttributes() const {
  std::vector<std::vector<int8_t>> all;
  for (int i = 0; i < terrainSetCount; ++i) all.push_back(layerAttributes(i));
  return all;
}

std::shared_ptr<AnimationSet> MapPackage::npcAnimations() const { return npcAnimationSet(required("/npc.anp")); }

std::shared_ptr<AnimationSet> MapPackage::npcAnimationSet(std::span<const uint8_t> bytes) const {
  PackageArchive nested(bytes);
  const auto& entries = nested.entryBytes();
  if (entries.empty()) throw NullError("NPC archive without entries");
  AnimationSet::ImageSets sets;
  // Entry 0 is the animation data handed over below; the entries after it are image sets, kept in
  // archive order and named after their entries.
  for (size_t i = 1; i < entries.size(); ++i) {
    auto set = std::make_shared<ImageSet>(entries[i]);
    set->setName(core::toUtf8(nested.entryNames()[i]));
    sets.push_back(std::move(set));
  }
  auto animations = std::make_shared<AnimationSet>(std::move(sets), entries[0]);
  animations->setName("mapNpc.zib");
  return animations;
}

std::vector<std::vector<int32_t>> MapPackage::npcBoxes() const {
  core::ByteArrayInput in(required("/npc.col"));
  int k = in.readShort();
  if (k < 0) throw FormatError("negative NPC kind count");
  if (static_cast<size_t>(k) > in.remaining()) throw EofError();
  std::vector<std::vector<int32_t>> boxes(k);
  for (auto& kind : boxes) {
    int b = in.readUnsignedByte();
    if (static_cast<size_t>(b) * 6 > in.remaining()) throw EofError();
    kind.reserve(2 * static_cast<size_t>(b));
    for (int i = 0; i < b; ++i) {
      int32_t x = in.readUnsignedShort(), y = in.readUnsignedShort();
      int32_t w = in.readUnsignedByte(), h = in.readUnsignedByte();
      // A box at (10, 20) sized 8 x 16 becomes 655380 and 524304. An x of 32768 or more makes the
      // first int negative, so unpack it without sign extension.
      kind.push_back(x << 16 | y);
      kind.push_back(w << 16 | h);
    }
  }
  return boxes;
}

std::shared_ptr<MapStageData> MapPackage::areaData(int n) const {
  auto bytes = core::GzipInflater::gunzip(required("/" + std::to_string(n) + ".m"), kMaxStageBytes);
  auto stage = std::make_shared<MapStageData>(*this);
  core::ByteArrayInput in(bytes);
  stage->read(in);
  // The area id goes in above the low four bits, next to what stageKey already holds: area 5 with
  // key 3 gives 83.
  stage->stageKey |= areaId << 4;
  return stage;
}

}  // namespace qxn::res
