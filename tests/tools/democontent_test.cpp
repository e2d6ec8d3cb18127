// The demo's content generator: what it writes is what the client's own readers read (the map package with both
// areas and their exits, the image sets, the animation files bound to their sets).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "gfx/image.h"
#include "gfx/texture_atlas.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/democontent/demo_content.h"

namespace qxn::democontent {
namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = dir_.path() / "generated";
    server_ = dir_.path() / "server";
    ASSERT_EQ(test::runProcess({QXN_DEMOCONTENT, out_.string(), server_.string()}, dir_.path() / "log"), 0)
        << test::readText(dir_.path() / "log");
  }
  std::vector<uint8_t> file(const std::string& name) {
    auto bytes = readFile(out_ / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  }
  std::shared_ptr<res::ImageSet> imageSet(const std::string& name) {
    auto set = std::make_shared<res::ImageSet>(file(name));
    set->setName(name);
    return set;
  }

  test::TempDir dir_;
  std::filesystem::path out_, server_;
};

TEST_F(DemoContentTest, MapPackageHoldsBothAreasWithExitsToEachOther) {
  res::MapPackage pkg(file("demo.pkg"));
  EXPECT_EQ(pkg.tileWidth, kCell);
  EXPECT_EQ(pkg.areaId, 1);
  EXPECT_EQ(pkg.tileImageSet()->frameCount(), 4);
  EXPECT_EQ(pkg.tileAttributes().first.size(), 4u);
  // the minimap tells the four tiles apart by colour index (bits 1..5); water and stone block (bit 0)
  std::vector<int> colours, blocks;
  for (auto a : pkg.tileAttributes().second) {
    colours.push_back(a >> 1 & 31);
    blocks.push_back(a & 1);
  }
  EXPECT_EQ(colours, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(blocks, (std::vector<int>{0, 0, 1, 1}));
  auto npcs = pkg.npcAnimations();
  EXPECT_TRUE(npcs->isReady());
  for (int a = 0; a < npcs->animationCount(); ++a) EXPECT_TRUE(npcs->animationDrawable(a)) << a;
  EXPECT_EQ(pkg.npcBoxes().size(), 2u);

  std::shared_ptr<res::MapStageData> areas[2] = {pkg.areaData(0), pkg.areaData(1)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(areas[i]->mapWidth, kAreaColumns[i] * kCell);
    EXPECT_EQ(areas[i]->mapHeight, kAreaRows[i] * kCell);
    ASSERT_EQ(areas[i]->cellGrid.size(), static_cast<size_t>(kAreaRows[i]));
    ASSERT_EQ(areas[i]->exitValue.size(), 1u);
    // Each exit leads to the other area, inside its map.
    EXPECT_EQ(areas[i]->exitValue[0], 2 - i);
    EXPECT_LT(areas[i]->exitParam1[0], areas[i]->mapWidth);
    EXPECT_LT(areas[i]->exitParam2[0], areas[i]->mapHeight);
    EXPECT_LT(areas[i]->exitParam3[0], areas[1 - i]->mapWidth);
    EXPECT_LT(areas[i]->exitParam4[0], areas[1 - i]->mapHeight);
  }
  EXPECT_NE(areas[0]->stageKey, areas[1]->stageKey);
  EXPECT_EQ(areas[0]->stageName, u"Meadow");  // the scene's status line names the area by it
}

TEST_F(DemoContentTest, ImageSetsHaveTheirFrames) {
  const std::map<std::string, std::array<int, 3>> sets = {
      {"units.zib", {24, kUnitFrameW, kUnitFrameH}}, {"digits.zib", {10, 8, 12}}, {"icons.zib", {4, 16, 16}},
      {"panel.zib", {1, kPanelW, kPanelH}}, {"font.zib", {kFontGlyphs + 1, kFontW, kFontH}}};
  for (const auto& [name, shape] : sets) {
    SCOPED_TRACE(name);
    auto set = imageSet(name);
    // Within an atlas page's largest side, so a frame draws them in one batch with plates and texts.
    for (const auto& image : set->images()) {
      EXPECT_LE(image->getWidth(), gfx::TextureAtlas::MAX_SIDE);
      EXPECT_LE(image->getHeight(), gfx::TextureAtlas::MAX_SIDE);
    }
    ASSERT_EQ(set->frameCount(), shape[0]);
    for (int f = 0; f < shape[0]; ++f) {
      EXPECT_TRUE(set->frameDrawable(f));
      EXPECT_EQ(set->frameWidth(f), shape[1]);
      EXPECT_EQ(set->frameHeight(f), shape[2]);
    }
  }
}

// The UI set the speech bubbles take their tail (13) and corner (14) from.
TEST_F(DemoContentTest, UiSetHoldsTheBubblesTailAndCorner) {
  auto ui = imageSet("ui.zib");
  ASSERT_EQ(ui->frameCount(), kUiStarFrames + 2);
  for (int f = 0; f < kUiStarFrames + 2; ++f) EXPECT_TRUE(ui->frameDrawable(f)) << f;
  EXPECT_EQ(ui->frameWidth(0), 16);
  EXPECT_EQ(ui->frameWidth(13), kBubbleTailW);
  EXPECT_EQ(ui->frameHeight(13), kBubbleTailH);
  EXPECT_EQ(ui->frameWidth(14), kBubbleCorner);
  EXPECT_EQ(ui->frameHeight(14), kBubbleCorner);
}

// The badge is the server's alone: the mirror does not serve it, and the client reads it as a one-frame image set.
TEST_F(DemoContentTest, BadgeIsTheServersOwnPng) {
  EXPECT_FALSE(std::filesystem::exists(out_ / kBadgeFile));
  res::ImageSet badge(readFile(server_ / kBadgeFile));
  ASSERT_EQ(badge.frameCount(), 1);
  EXPECT_EQ(badge.frameWidth(0), kBadgeSize);
  EXPECT_EQ(badge.frameHeight(0), kBadgeSize);
}

TEST_F(DemoContentTest, AnimationFilesDrawFromTheirImageSets) {
  std::map<std::string, std::shared_ptr<res::ImageSet>> images;
  std::vector<std::string> files(std::begin(kUnitAnimations), std::end(kUnitAnimations));
  files.push_back("effect.ctn");
  files.push_back("aura.ctn");
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    res::AnimationSet set(std::nullopt, file(name));
    ASSERT_FALSE(set.imageNames().empty());
    for (const auto& image : set.imageNames()) {
      if (!images.count(image)) images[image] = imageSet(image);
      set.bindImageSet(image, images[image]);
    }
    ASSERT_TRUE(set.isReady());
    ASSERT_GT(set.animationCount(), 0);
    for (int a = 0; a < set.animationCount(); ++a) {
      EXPECT_TRUE(set.animationDrawable(a)) << a;
      EXPECT_GT(set.durationOf(a), 0);
    }
  }
  // A unit's four facing directions, drawn from its foot point upwards.
  res::AnimationSet role(std::nullopt, file("role.ctn"));
  EXPECT_EQ(role.animationCount(), 4);
  role.bindImageSet("units.zib", images["units.zib"]);
  EXPECT_EQ(role.animationBounds(0), (std::array<int32_t, 4>{-kUnitFrameW / 2, -kUnitFrameH, kUnitFrameW, kUnitFrameH}));
}

}  // namespace
}  // namespace qxn::democontent
