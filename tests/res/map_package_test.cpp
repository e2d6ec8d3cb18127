/*
 * Builds small archives in memory and checks what a map package and its terrain tile sets read
 * from them. The package tests go from the stage header to the numbered layers, the attribute
 * tables and the nested NPC archive. The terrain tests start from the category and weight trailer,
 * then check weighted picks, where prepareCategories must come before a pick. A scripted random
 * source makes those picks exact and shows how many draws were made and with which bound.
 */
#include "res/map_package.h"

#include <gtest/gtest.h>

#include "core/random48.h"
#include "platform/errors.h"
#include "res/animation_set.h"
#include "res/map_stage.h"
#include "support/res_fixtures.h"

namespace qxn::res {
namespace {

using test::Bytes;

// Answers the values given, in order, and counts the draws.
class ScriptedRandom : public core::Random48 {
 public:
  // The seed given to the base class plays no part in nextIntBelow, which is overridden to read
  // the script.
  explicit ScriptedRandom(std::vector<int32_t> values = {}) : Random48(1), values_(std::move(values)) {}
  int32_t nextIntBelow(int32_t n) override {
    lastBound = n;
    ++draws;
    // at() throws once the script runs out, so a draw the test did not expect fails it. The value
    // is not checked against the bound.
    return values_.at(next_++);
  }
  int draws = 0;
  int32_t lastBound = 0;

 private:
  std::vector<int32_t> values_;
  size_t next_ = 0;
};

Bytes header() { return test::stageHeader(32, 16, 24, 24, 5, "Area"); }

TEST(MapPackage, ReadsHeaderAndCountsTerrainLayers) {
  Bytes ldf = test::terrainSet(test::tinyPaletteSet(1), {{0, 1}});
  MapPackage p(test::archive("pkg", 1, {{"0.stg", header()}, {"l0.ldf", ldf}, {"l1.ldf", ldf}}));
  EXPECT_EQ(p.tileWidth, 32);
  EXPECT_EQ(p.tileHeight, 16);
  EXPECT_EQ(p.terrainCellWidth, 24);
  EXPECT_EQ(p.areaId, 5);
  EXPECT_EQ(p.areaName, u"Area");
  EXPECT_EQ(p.terrainSetCount, 2);
  EXPECT_EQ(p.terrainTileSets().size(), 2u);

  // Any other name ending in ".ldf" counts too; the numbering then has a gap and reading the sets fails.
  MapPackage gap(test::archive("pkg", 1, {{"0.stg", header()}, {"l0.ldf", ldf}, {"l1.ldf", ldf}, {"odd.ldf", ldf}}));
  EXPECT_EQ(gap.terrainSetCount, 3);
  // Sets are read by number up to the count, so a count of 3 asks for "l2.ldf", which is not
  // there.
  EXPECT_THROW(gap.terrainTileSets(), NullError);
}

TEST(MapPackage, MissingOrShortHeaderFails) {
  EXPECT_THROW(MapPackage(test::archive("pkg", 1, {})), NullError);
  Bytes h = header();
  h.resize(9);
  EXPECT_ANY_THROW(MapPackage(test::archive("pkg", 1, {{"0.stg", h}})));
}

TEST(MapPackage, EntryReaders) {
  MapPackage p(test::archive(
      "pkg", 1,
      {{"0.stg", header()},
       {"tile.zib", test::pngGrid(8, 8)},
       {"tile.ts", test::pairTable({{1, 2}, {-1, 0x41}})},
       {"l0.ts", test::pairTable({{0, 7}, {0, 9}})},
       {"npc.col", test::npcCol({{{0xFFFF, 3, 4, 5}}, {}})},
       {"bad.ts", test::ByteWriter().u16(0x8000).bytes()}}));
  auto tiles = p.tileImageSet();
  EXPECT_EQ(tiles->name(), "tile.zib");
  EXPECT_EQ(tiles->frameCount(), 1);
  auto t = p.tileAttributes();
  EXPECT_EQ(t.first, (std::vector<int8_t>{1, -1}));
  EXPECT_EQ(t.second, (std::vector<int8_t>{2, 0x41}));
  // Layer tables have the same pair format as "tile.ts", but only the second value of each pair is
  // kept.
  EXPECT_EQ(p.layerAttributes(0), (std::vector<int8_t>{7, 9}));
  EXPECT_THROW(p.layerAttributes(1), NullError);
  auto boxes = p.npcBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The raw 16-bit values as packed.
  EXPECT_EQ(boxes[0], (std::vector<int32_t>{static_cast<int32_t>(0xFFFF0003u), 4 << 16 | 5}));
  EXPECT_TRUE(boxes[1].empty());
  // Entry keys start with "/", unlike the names given to the archive. The table's count of 0x8000
  // has the sign bit set and is refused as a format error, not as missing data.
  EXPECT_THROW(MapPackage::readPairTable(*p.entry("/bad.ts")), FormatError);
  // Three pairs need 6 bytes and one follows.
  EXPECT_THROW(MapPackage::readPairTable(test::ByteWriter().u16(3).u8(1).bytes()), EofError);
  EXPECT_THROW(p.areaData(0), NullError);
}

TEST(MapPackage, NpcAnimationsFromTheNestedArchive) {
  Bytes animation = {0x40, 0x00, 0x00, 0x00};  // version 1, no frames, animations or names
  Bytes nested = test::archive("npc", 2, {{"anim", animation}, {"a.png", test::pngGrid(2, 2)},
                                          {"b.zib", test::tinyPaletteSet(2)}});
  MapPackage p(test::archive("pkg", 1, {{"0.stg", header()}, {"npc.anp", nested}}));
  auto set = p.npcAnimations();
  // The set's name is fixed and matches no entry; the image sets inside take their entry names, in
  // archive order.
  EXPECT_EQ(set->name(), "mapNpc.zib");
  EXPECT_TRUE(set->isReady());
  ASSERT_EQ(set->imageCount(), 2);
  EXPECT_EQ(set->imageSetAt(0)->name(), "a.png");
  EXPECT_EQ(set->imageSetAt(1)->name(), "b.zib");
  EXPECT_EQ(set->imageFrameCount(1), 2);
  // The "anim" entry is required even when the nested archive itself is well formed.
  EXPECT_THROW(p.npcAnimationSet(test::archive("npc", 2, {})), NullError);
}

TEST(TerrainTileSet, TrailerFillsTheLastBytes) {
  TerrainTileSet s(test::terrainSet(test::tinyPaletteSet(3), {{2, 1}, {0, 0xFFFF}, {5, 300}}));
  EXPECT_EQ(s.tileCategory(), (std::vector<int16_t>{2, 0, 5}));
  // Weights are unsigned, so 0xFFFF stays 65535, while categories are read as signed.
  EXPECT_EQ(s.tileWeight(), (std::vector<uint16_t>{1, 0xFFFF, 300}));
  // A trailer longer than the entry fails construction.
  test::RebuildZibDesc many;
  many.frames.assign(255, {0, 0, 1, 1});
  Bytes shortOne = test::rebuildZib(many);
  // Confirms the premise: 255 frames at 4 trailer bytes each need 1020 bytes, more than the whole
  // entry has.
  ASSERT_LT(shortOne.size(), 255u * 4);
  EXPECT_THROW(TerrainTileSet{shortOne}, FormatError);
}

TEST(TerrainTileSet, WeightedChoiceKeepsTheBelowOneBias) {
  TerrainTileSet s(test::terrainSet(test::tinyPaletteSet(4), {{1, 3}, {1, 5}, {0, 2}, {3, 0}}));
  s.prepareCategories();
  EXPECT_EQ(s.categoryTiles()[1], (std::vector<int>{0, 1}));
  for (int r = 0; r < 8; ++r) {
    ScriptedRandom g({r});
    // Weights 3 and 5 give a bound of 8. Frame 0 takes draws 0 to 3, one more than its weight, and
    // frame 1 takes 4 to 7, so both come out at 4 in 8. Changing the comparison would change the
    // generated maps.
    EXPECT_EQ(s.pickVariant(g, 1), r <= 3 ? 0 : 1) << "r=" << r;
    EXPECT_EQ(g.lastBound, 8);
  }
  // An empty category falls back to category 0; a category whose weights are all 0 gives -1 without a draw.
  ScriptedRandom g0({1});
  // Category 4 has no frames here, so category 0 answers with its one member, frame 2.
  EXPECT_EQ(s.pickVariant(g0, 4), 2);
  ScriptedRandom none;
  EXPECT_EQ(s.pickVariant(none, 3), -1);
  EXPECT_EQ(none.draws, 0);
  // Mask 0 draws nothing; mask 15 is category 0 untransformed; mask 6 is category 4 mirrored.
  auto p0 = s.pickForMask(none, 0);
  EXPECT_EQ(p0.frame, -1);
  EXPECT_EQ(p0.transform, 0);
  EXPECT_EQ(none.draws, 0);
  ScriptedRandom g15({0});
  auto p15 = s.pickForMask(g15, 15);
  EXPECT_EQ(p15.frame, 2);
  EXPECT_EQ(p15.transform, 0);
  ScriptedRandom g6({0});
  // Category 4 is empty, so the frame comes from category 0, but the transform still follows from
  // the mask.
  EXPECT_EQ(s.pickForMask(g6, 6).transform, 2);
  EXPECT_THROW(s.pickForMask(none, 16), IndexError);
}

TEST(TerrainTileSet, PickBeforePrepareFails) {
  TerrainTileSet s(test::terrainSet(test::tinyPaletteSet(1), {{0, 1}}));
  // One scripted value serves all three picks, so a failing pick that drew a second value would
  // throw the wrong exception.
  ScriptedRandom g({0});
  EXPECT_THROW(s.pickForMask(g, 15), StateError);
  s.prepareCategories();
  EXPECT_EQ(s.pickForMask(g, 15).frame, 0);
  s.dropCategories();
  EXPECT_THROW(s.pickForMask(g, 15), StateError);
}

TEST(TerrainTileSet, SingleFrameListAlwaysAnswersIt) {
  TerrainTileSet s(test::terrainSet(test::tinyPaletteSet(1), {{0, 7}}));
  s.prepareCategories();
  core::Random48 g(42);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(s.pickVariant(g, 0), 0);
}

}  // namespace
}  // namespace qxn::res
