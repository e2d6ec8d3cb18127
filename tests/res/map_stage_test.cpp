/*
 * Checks how stage files are parsed and how terrain grids are built from them. A stage description
 * is serialized, compressed and packed together with its terrain layers, then read back through
 * the package as the program would do it. The smaller tests fix the quarter masks, the packing of
 * three layer references into one cell and the failure cases. The last test compares whole grids
 * with the output of a Python script, which depends on the random draws happening in the same
 * order on both sides.
 */
#include "res/map_stage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/byte_codec.h"
#include "platform/errors.h"
#include "res/map_package.h"
#include "res_test_util.h"
#include "support/res_fixtures.h"
#include "support/temp_dir.h"

namespace qxn::res {
namespace {

using test::Bytes;
using test::StageDesc;

// A package with tile cells 32 x 16, terrain cells 10 x 10, area 5, the stage files given as "<n>.m" and the
// terrain layers given as (category, weight) per frame.
std::shared_ptr<MapPackage> packageWith(const std::vector<Bytes>& stages,
                                        const std::vector<std::vector<std::pair<int, int>>>& layers = {},
                                        int cellSize = 10) {
  // The header goes in first because the package cannot be built without it. The cell size is a
  // parameter so that a test can set it to 0.
  std::vector<std::pair<std::string, Bytes>> entries = {
      {"0.stg", test::stageHeader(32, 16, cellSize, cellSize, 5, "Area")}};
  for (size_t i = 0; i < stages.size(); ++i) entries.push_back({std::to_string(i) + ".m", test::gzip(stages[i])});
  for (size_t i = 0; i < layers.size(); ++i)
    entries.push_back({"l" + std::to_string(i) + ".ldf",
                       test::terrainSet(test::tinyPaletteSet(static_cast<int>(layers[i].size())), layers[i])});
  return std::make_shared<MapPackage>(test::archive("pkg", 1, entries));
}

StageDesc terrainStage(int rows, int columns, int base, int32_t seed = 1234) {
  StageDesc d;
  // The size is in pixels and must agree with the default cell size of 10 in packageWith, or the
  // rows and columns read would not match the grid.
  d.width = columns * 10;
  d.height = rows * 10;
  d.gridKind = 1;
  d.base = base;
  d.seed = seed;
  // Cells start at -1, which stands for no terrain, so a test sets just the cells it needs.
  d.grid.assign(rows, std::vector<int>(columns, -1));
  return d;
}

TEST(MapStageData, ReadsATileStage) {
  StageDesc d;
  d.key = 3;
  d.name = "Field";
  d.width = 640;
  d.height = 480;
  d.exits = {{7, 1, 2, 99, "gate", 3, 4}};
  // 640 / 32 gives 20 columns and 480 / 16 gives 30 rows; the grid is indexed by row first.
  d.grid.assign(30, std::vector<int>(20, 9));
  d.layers[0] = {{5, 10, 20}, {6, 30, 10}, {7, 20, 20}};
  d.layers[1] = {{1, 5, 7}, {2, 5, 7}, {3, 0, 0}};
  auto pkg = packageWith({test::stageFile(d)});
  auto s = pkg->areaData(0);
  EXPECT_EQ(s->package, pkg);
  // 83 is 5 * 16 + 3.
  EXPECT_EQ(s->stageKey, 83);  // key 3 in area 5
  EXPECT_EQ(s->stageName, u"Field");
  EXPECT_EQ(s->terrainMode, 0);
  EXPECT_EQ(s->terrainSeed, 0);
  EXPECT_EQ(s->baseTerrain, 0);
  ASSERT_EQ(s->cellGrid.size(), 30u);
  EXPECT_EQ(s->cellGrid[0].size(), 20u);
  ASSERT_EQ(s->exitUid.size(), 1u);
  EXPECT_EQ(s->exitName[0], u"gate");
  EXPECT_EQ(s->exitValue[0], 99);
  EXPECT_EQ(s->exitParam4[0], 4);
  // Objects come out ordered by y: id 6 at y 10 precedes 5 and 7, which share y 20. The layer is
  // held as parallel arrays, ids at index 0 and x at index 1, so they must be reordered together.
  EXPECT_EQ(s->layer1[0], (std::vector<int16_t>{6, 5, 7}));
  EXPECT_EQ(s->layer1[1], (std::vector<int16_t>{30, 10, 20}));
  EXPECT_EQ(s->layer1[3], (std::vector<int16_t>{0, 0, 0}));
  // Objects at one position change places.
  EXPECT_EQ(s->layer2[0], (std::vector<int16_t>{3, 2, 1}));
  EXPECT_TRUE(s->layer3[0].empty());
}

TEST(MapStageData, MalformedStagesFail) {
  // A valid 2 x 2 tile stage; each case below changes one field of it, so a failure points at that
  // field.
  auto base = [] {
    StageDesc d;
    d.width = 64;
    d.height = 32;
    d.grid.assign(2, std::vector<int>(2, 0));
    return d;
  };
  std::vector<std::pair<std::string, StageDesc>> cases;
  cases.push_back({"format 5", base()});
  cases.back().second.format = 5;
  cases.push_back({"grid kind 2", base()});
  cases.back().second.gridKind = 2;
  cases.push_back({"layer tag 3", base()});
  cases.back().second.layerTags[1] = 3;
  for (auto& [what, d] : cases) EXPECT_THROW(packageWith({test::stageFile(d)})->areaData(0), FormatError) << what;

  Bytes good = test::stageFile(base());
  EXPECT_NO_THROW(packageWith({good})->areaData(0));
  // Tries each proper prefix, the empty one included, so that no field can be read past the end
  // unnoticed.
  for (size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_ANY_THROW(packageWith({Bytes(good.begin(), good.begin() + cut)})->areaData(0)) << "cut " << cut;

  // A negative object count.
  Bytes negative = good;
  // The stage has no objects, so the file ends with the last layer's 16-bit count, and 0xFFFF
  // there reads as -1.
  negative[negative.size() - 2] = 0xFF;
  negative[negative.size() - 1] = 0xFF;
  EXPECT_THROW(packageWith({negative})->areaData(0), FormatError);

  // A grid larger than the data fails before it is allocated.
  StageDesc huge = base();
  // 32000 x 32000 pixels ask for 1000 columns and 2000 rows, two million cells, with no grid data
  // behind them.
  huge.width = 32000;
  huge.height = 32000;
  huge.grid.clear();
  EXPECT_THROW(packageWith({test::stageFile(huge)})->areaData(0), FormatError);

  // A terrain cell size of 0 is refused before dividing.
  StageDesc terrain = terrainStage(1, 1, -1);
  EXPECT_THROW(packageWith({test::stageFile(terrain)}, {}, 0)->areaData(0), FormatError);

  // Inflation is capped.
  Bytes bomb(MapPackage::kMaxStageBytes + 1, 0);
  EXPECT_ANY_THROW(packageWith({bomb})->areaData(0));
}

TEST(MapStageData, QuarterMasksOfALoneCell) {
  StageDesc d = terrainStage(5, 6, -1);
  d.grid[2][3] = 1;
  auto s = packageWith({test::stageFile(d)})->areaData(0);
  auto m = s->quarterMasks(1);
  // The mask array has a border of one cell on each side, so stage cell (i, j) sits at (i + 1, j +
  // 1).
  auto at = [&](int i, int j) { return m[i + 1][j + 1]; };
  EXPECT_EQ(at(2, 3), 15);
  // Bit 1 is a cell's lower-right quarter, 2 lower-left, 4 upper-right and 8 upper-left. The cell
  // up and left of the filled one touches it with its lower-right quarter, which gives 1; the cell
  // straight above touches it with both lower quarters, 1 + 2 = 3.
  EXPECT_EQ(at(1, 2), 1);
  EXPECT_EQ(at(1, 3), 3);
  EXPECT_EQ(at(1, 4), 2);
  EXPECT_EQ(at(2, 2), 5);
  EXPECT_EQ(at(2, 4), 10);
  EXPECT_EQ(at(3, 2), 4);
  EXPECT_EQ(at(3, 3), 12);
  EXPECT_EQ(at(3, 4), 8);
  EXPECT_EQ(at(0, 0), 0);
}

TEST(MapStageData, StackingFillsSlotsInLayerOrder) {
  int32_t a = MapStageData::reference(0, 1, 0), b = MapStageData::reference(1, 2, 1),
          c = MapStageData::reference(2, 3, 2), e = MapStageData::reference(3, 4, 3);
  int32_t cell = MapStageData::stack(0, a);
  // Slots start at bits 22, 11 and 0, and the lowest layer takes the highest slot.
  EXPECT_EQ(cell, a << 22);
  cell = MapStageData::stack(cell, b);
  EXPECT_EQ(cell, a << 22 | b << 11);
  cell = MapStageData::stack(cell, c);
  EXPECT_EQ(cell, a << 22 | b << 11 | c);
  // A later layer replaces the third slot.
  cell = MapStageData::stack(cell, e);
  EXPECT_EQ(cell, a << 22 | b << 11 | e);
  // The first slot keeps three layer bits.
  int32_t high = MapStageData::reference(9, 0, 0);
  // Above bit 22 a 32-bit cell has 10 bits left, one less than the other slots, so layer 9, binary
  // 1001, loses its top bit. The cast to unsigned keeps the shift from smearing the sign.
  EXPECT_EQ(static_cast<uint32_t>(MapStageData::stack(0, high)) >> 22, static_cast<uint32_t>(high & 0x3FF));
}

TEST(MapStageData, CoveringLayerReplacesTheBase) {
  StageDesc d = terrainStage(3, 3, 0);
  d.grid[1][1] = 1;
  auto pkg = packageWith({test::stageFile(d)}, {{{0, 1}}, {{0, 1}, {5, 1}}});
  auto s = pkg->areaData(0);
  auto grid = s->buildTerrainGrid(pkg->terrainTileSets());
  // The centre has mask 15, so layer 1 hides everything beneath it and the base reference is
  // dropped instead of stacked.
  EXPECT_EQ(grid[1][1], MapStageData::reference(1, 0, 0) << 22);
  // The corner touches layer 1 in its lower-right quarter only: base, then layer 1's category-5 frame.
  EXPECT_EQ(grid[0][0], MapStageData::reference(0, 0, 0) << 22 | MapStageData::reference(1, 1, 0) << 11);
  // The same seed gives the same grid.
  EXPECT_EQ(s->buildTerrainGrid(pkg->terrainTileSets()), grid);
}

TEST(MapStageData, TerrainBuildFailures) {
  // Base terrain 3 names a layer the package does not have; parsing accepts it and the build
  // fails.
  StageDesc d = terrainStage(2, 2, 3);
  auto pkg = packageWith({test::stageFile(d)}, {{{0, 1}}});
  auto s = pkg->areaData(0);
  EXPECT_THROW(s->buildTerrainGrid(pkg->terrainTileSets()), IndexError);
  StageDesc empty = terrainStage(0, 0, -1);
  auto pkg2 = packageWith({test::stageFile(empty)}, {{{0, 1}}});
  EXPECT_THROW(pkg2->areaData(0)->buildTerrainGrid(pkg2->terrainTileSets()), ArgumentError);
}

// The Python reference computes the same grid from the same description.
std::string runReference(const StageDesc& d, const std::vector<std::vector<std::pair<int, int>>>& layers) {
  std::ostringstream json;
  json << "{\"seed\": " << d.seed << ", \"base\": " << d.base << ", \"grid\": [";
  for (size_t i = 0; i < d.grid.size(); ++i) {
    json << (i ? "," : "") << "[";
    for (size_t j = 0; j < d.grid[i].size(); ++j) json << (j ? "," : "") << d.grid[i][j];
    json << "]";
  }
  json << "], \"layers\": [";
  for (size_t l = 0; l < layers.size(); ++l) {
    json << (l ? "," : "") << "{\"categories\": [";
    for (size_t f = 0; f < layers[l].size(); ++f) json << (f ? "," : "") << layers[l][f].first;
    json << "], \"weights\": [";
    for (size_t f = 0; f < layers[l].size(); ++f) json << (f ? "," : "") << layers[l][f].second;
    json << "]}";
  }
  json << "]}";
  test::TempDir dir;
  auto in = dir.path() / "stage.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream(in) << json.str();
  std::string cmd = "/usr/bin/python3 " QXN_SOURCE_DIR "/tests/support/terrain_reference.py < " + in.string();
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Closed after reading to the end of output, so the script is not cut off while writing. The
  // temporary directory stays in scope until then.
  pclose(p);
  return out;
}

// Must match the script's text exactly: single spaces between cells, a newline after each row and
// a closing count line.
std::string print(const std::vector<std::vector<int32_t>>& grid, int leftOut) {
  std::ostringstream out;
  for (const auto& row : grid) {
    for (size_t j = 0; j < row.size(); ++j) out << (j ? " " : "") << row[j];
    out << "\n";
  }
  out << "left-out " << leftOut << "\n";
  return out.str();
}

// Categories spread over all six shapes, with a few zero and large weights.
std::vector<std::pair<int, int>> layerFrames(int frames, int salt) {
  std::vector<std::pair<int, int>> out;
  // Weights are 0 or 1 to 400. With salt 0, frame 0 gets weight 0, and frame 1 gets category 1 and
  // weight 1 + 53 = 54.
  for (int f = 0; f < frames; ++f) out.push_back({(f + salt) % 6, (f * 37 + salt * 11) % 9 == 0 ? 0 : 1 + (f * 53 + salt) % 400});
  return out;
}

TEST(MapStageData, TerrainGridsMatchTheReference) {
  struct Case {
    std::string what;
    StageDesc stage;
    std::vector<std::vector<std::pair<int, int>>> layers;
  };
  std::vector<Case> cases;
  {
    StageDesc d = terrainStage(7, 9, -1, 99);
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 9; ++j) d.grid[i][j] = (i * 3 + j * 5) % 4 == 0 ? 0 : ((i + j) % 5 == 0 ? 1 : -1);
    cases.push_back({"base -1", d, {layerFrames(12, 1), layerFrames(7, 2)}});
  }
  {
    StageDesc d = terrainStage(6, 6, 0, -5);
    // Layer 1 fills a block inside the edge, so the grid has fully covered cells, partly covered
    // neighbours and plain base cells.
    for (int i = 1; i < 5; ++i)
      for (int j = 1; j < 4; ++j) d.grid[i][j] = 1;
    cases.push_back({"base 0 with a covering layer", d, {layerFrames(6, 0), layerFrames(9, 3)}});
  }
  {
    StageDesc d = terrainStage(10, 12, 2, 123456789);
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 12; ++j) d.grid[i][j] = (i * 7 + j * 3 + i * j) % 7 - 1;
    std::vector<std::vector<std::pair<int, int>>> layers;
    for (int l = 0; l < 6; ++l) layers.push_back(layerFrames(l == 4 ? 40 : 8 + l, l));
    // Layer 4 has frames above 30 carrying most of the weight.
    for (int f = 31; f < 40; ++f) layers[4][f].second = 5000;
    cases.push_back({"six overlapping layers, one frame above 30", d, layers});
  }
  for (auto& c : cases) {
    auto pkg = packageWith({test::stageFile(c.stage)}, c.layers);
    auto s = pkg->areaData(0);
    // Capturing must start before the build, which is where the log line is written.
    test::CaptureOut out;
    auto grid = s->buildTerrainGrid(pkg->terrainTileSets());
    std::string expected = runReference(c.stage, c.layers);
    auto lastLine = expected.substr(expected.rfind("left-out"));
    // Skips the nine characters of "left-out ". The count comes from the script and is printed
    // back so that whole texts compare; the build's own count shows only through its log line.
    int leftOut = std::stoi(lastLine.substr(9));
    EXPECT_EQ(print(grid, leftOut), expected) << c.what;
    // One log line per stage for frames that do not fit.
    EXPECT_EQ(out.lines().size(), leftOut > 0 ? 1u : 0u) << c.what;
    if (c.what.find("above 30") != std::string::npos) {
      // Guards the case itself: if no frame were left out, the comparison would pass without
      // testing the limit.
      EXPECT_GT(leftOut, 0);
    }
  }
}

}  // namespace
}  // namespace qxn::res
