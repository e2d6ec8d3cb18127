#include "gfx/texture_atlas.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "platform/errors.h"
#include "platform/properties.h"

namespace qxn::gfx {
namespace {

// Records what the pages ask of the GPU.
struct GpuLog {
  std::vector<TextureAtlas*> created, disposed;
  struct Upload {
    TextureAtlas* page;
    int x, y;
    AtlasPixels pixels;
  };
  std::vector<Upload> uploads;
};

class AtlasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ProcessProperties::reset();
    TextureAtlas::resetForTests();
    TextureAtlas::setGpuHooks({
        [this](TextureAtlas& p) { gpu.created.push_back(&p); },
        [this](TextureAtlas& p, const AtlasPixels& px, int x, int y) { gpu.uploads.push_back({&p, x, y, px}); },
        [this](TextureAtlas& p) { gpu.disposed.push_back(&p); },
    });
  }
  void TearDown() override {
    TextureAtlas::setGpuHooks({});
    TextureAtlas::resetForTests();
    platform::ProcessProperties::reset();
  }
  static AtlasPlacement add(int w, int h) { return TextureAtlas::add(AtlasPixels(w, h)); }

  GpuLog gpu;
};

TEST_F(AtlasTest, FitsUpTo512AndNeverWhenSwitchedOff) {
  EXPECT_TRUE(TextureAtlas::fits(512, 512));
  EXPECT_TRUE(TextureAtlas::fits(1, 1));
  EXPECT_FALSE(TextureAtlas::fits(513, 10));
  EXPECT_FALSE(TextureAtlas::fits(10, 513));

  platform::ProcessProperties::set("qxn.khongatlas", "false");  // presence counts, not the value
  TextureAtlas::resetForTests();
  EXPECT_TRUE(TextureAtlas::atlasDisabled());
  EXPECT_FALSE(TextureAtlas::fits(1, 1));
}

// After an image of height 20 (shelf 22), a bordered height h joins that shelf when h <= 22 <= h + h/4 + 4.
TEST_F(AtlasTest, ShelfTakesImagesUpToAQuarterPlusFourShorter) {
  const std::vector<std::tuple<int, bool>> cases = {
      {17, true},   // 19: band 19..27
      {16, true},   // 18: band 18..26
      {13, true},   // 15: band 15..22, the lowest that still fits
      {12, false},  // 14: band 14..21
      {20, true},   // same height
      {21, false},  // 23 > 22: never a lower shelf
      {24, false},
  };
  for (auto [height, joins] : cases) {
    TextureAtlas::resetForTests();
    auto first = add(30, 20);
    auto next = add(30, height);
    EXPECT_EQ(next.page, first.page);
    const auto& shelves = next.page->shelves();
    if (joins) {
      ASSERT_EQ(shelves.size(), 1u) << height;
      EXPECT_EQ(next.x, 32 + 1) << height;
      EXPECT_EQ(next.y, 0 + 1) << height;
      EXPECT_EQ(shelves[0].usedWidth, 64) << height;
    } else {
      ASSERT_EQ(shelves.size(), 2u) << height;
      EXPECT_EQ(shelves[1].y, 22) << height;
      EXPECT_EQ(shelves[1].height, height + 2) << height;
      EXPECT_EQ(next.x, 1) << height;
      EXPECT_EQ(next.y, 23) << height;
    }
  }
}

TEST_F(AtlasTest, FirstFitOverShelvesAndNewShelfWhenRowIsFull) {
  // Ten 102-wide images fill 1020 of a shelf; the eleventh opens a shelf below.
  for (int i = 0; i < 10; ++i) {
    auto p = add(100, 20);
    EXPECT_EQ(p.x, i * 102 + 1);
    EXPECT_EQ(p.y, 1);
  }
  auto p = add(100, 20);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 23);
  // A 2-wide image (4 with border) still fits the first shelf's last 4 pixels: first fit, not the newest shelf.
  auto small = add(2, 20);
  EXPECT_EQ(small.x, 1020 + 1);
  EXPECT_EQ(small.y, 1);
  const auto& shelves = p.page->shelves();
  ASSERT_EQ(shelves.size(), 2u);
  EXPECT_EQ(shelves[0].usedWidth, 1024);
  EXPECT_EQ(p.page->usedHeight(), 44);
}

TEST_F(AtlasTest, AllocateReportsFullPageForThatHeight) {
  // Three shelves none of which takes the next: 402 + 500 + 100 = 1002 of the 1020 rows above the white block.
  add(10, 400);
  add(10, 498);
  auto page = add(10, 98).page;
  ASSERT_EQ(page->shelves().size(), 3u);
  EXPECT_FALSE(page->allocate(10, 19).has_value());
  auto pos = page->allocate(10, 18);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ((*pos)[0], 0);
  EXPECT_EQ((*pos)[1], 1002);
  EXPECT_EQ(page->usedHeight(), 1020);
}

TEST_F(AtlasTest, LargestImagesTakeAPageEach) {
  auto a = add(512, 512);
  auto b = add(512, 512);
  auto c = add(512, 512);
  EXPECT_NE(a.page, b.page);
  EXPECT_NE(b.page, c.page);
  for (const auto& p : {a, b, c}) {
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
  }
  EXPECT_EQ(TextureAtlas::pageCount(), 3);
  EXPECT_EQ(gpu.created.size(), 3u);
  EXPECT_TRUE(gpu.disposed.empty());  // the old pages still hold live images
  EXPECT_EQ(TextureAtlas::liveSlots(), 3);
  EXPECT_EQ(TextureAtlas::liveArea(), 3 * 514 * 514);
}

TEST_F(AtlasTest, LargestImageAlwaysFitsTheNextPage) {
  auto small = add(100, 510);  // the page now has 512 rows used
  auto big = add(512, 512);
  EXPECT_EQ(TextureAtlas::pageCount(), 2);
  EXPECT_EQ(big.page, TextureAtlas::current());
  EXPECT_EQ(big.x, 1);
  EXPECT_EQ(big.y, 1);
}

TEST_F(AtlasTest, CountersFollowSlotsAndDoubleReleaseCountsOnce) {
  auto a = add(10, 20);
  auto b = add(30, 5);
  EXPECT_EQ(TextureAtlas::liveSlots(), 2);
  EXPECT_EQ(TextureAtlas::liveArea(), 12 * 22 + 32 * 7);
  EXPECT_EQ(a.slot->area(), 12 * 22);
  EXPECT_EQ(a.page->slotCount(), 2);
  a.slot->release();
  a.slot->release();
  EXPECT_EQ(TextureAtlas::liveSlots(), 1);
  EXPECT_EQ(TextureAtlas::liveArea(), 32 * 7);
  EXPECT_EQ(b.page->slotCount(), 1);
  b.slot->release();
  // The page being filled is never freed, even with nothing alive in it.
  EXPECT_EQ(TextureAtlas::liveSlots(), 0);
  EXPECT_EQ(TextureAtlas::pageCount(), 1);
  EXPECT_TRUE(gpu.disposed.empty());
  EXPECT_FALSE(b.page->disposed());
}

TEST_F(AtlasTest, FullPageWithNothingAliveIsFreedWhenTheNextOpens) {
  auto a = add(512, 512);
  a.slot->release();
  EXPECT_EQ(TextureAtlas::pageCount(), 1);
  auto b = add(512, 512);
  EXPECT_EQ(TextureAtlas::pageCount(), 1);
  ASSERT_EQ(gpu.disposed.size(), 1u);
  EXPECT_EQ(gpu.disposed[0], a.page.get());
  EXPECT_TRUE(a.page->disposed());
  EXPECT_FALSE(b.page->disposed());
}

TEST_F(AtlasTest, LastImageOfAnOldPageFreesIt) {
  auto a1 = add(512, 512);
  auto a2 = add(100, 100);  // a shelf below a1 in the first page
  EXPECT_EQ(a1.page, a2.page);
  auto b = add(512, 512);  // no room beside or below: a second page
  EXPECT_NE(b.page, a1.page);
  a1.slot->release();
  EXPECT_TRUE(gpu.disposed.empty());
  a2.slot->release();
  ASSERT_EQ(gpu.disposed.size(), 1u);
  EXPECT_EQ(gpu.disposed[0], a1.page.get());
  EXPECT_EQ(TextureAtlas::pageCount(), 1);
  EXPECT_EQ(TextureAtlas::liveSlots(), 1);
  EXPECT_EQ(TextureAtlas::liveArea(), 514 * 514);
}

TEST_F(AtlasTest, UploadsTheBorderedCopyAtTheRectangle) {
  add(40, 20);
  AtlasPixels px(3, 2);
  for (int i = 0; i < 6; ++i) px.pixels[i] = 0x11111111u * (i + 1);
  auto p = TextureAtlas::add(px);
  ASSERT_EQ(gpu.uploads.size(), 2u);
  const auto& up = gpu.uploads[1];
  EXPECT_EQ(up.page, p.page.get());
  EXPECT_EQ(up.x, p.x - 1);
  EXPECT_EQ(up.y, p.y - 1);
  EXPECT_EQ(up.pixels.pixels, TextureAtlas::withBorder(px).pixels);
}

TEST_F(AtlasTest, BorderRepeatsEdgesAndCorners) {
  // Source (3 x 2):   1 2 3
  //                   4 5 6
  AtlasPixels px(3, 2);
  px.pixels = {1, 2, 3, 4, 5, 6};
  AtlasPixels b = TextureAtlas::withBorder(px);
  ASSERT_EQ(b.width, 5);
  ASSERT_EQ(b.height, 4);
  const std::vector<uint32_t> expected = {
      1, 1, 2, 3, 3,  //
      1, 1, 2, 3, 3,  //
      4, 4, 5, 6, 6,  //
      4, 4, 5, 6, 6,  //
  };
  EXPECT_EQ(b.pixels, expected);

  AtlasPixels one(1, 1);
  one.pixels = {7};
  EXPECT_EQ(TextureAtlas::withBorder(one).pixels, std::vector<uint32_t>(9, 7));

  AtlasPixels wrong(4, 4);
  wrong.pixels.resize(3);
  EXPECT_THROW(TextureAtlas::withBorder(wrong), ArgumentError);
}

TEST_F(AtlasTest, RefusesImagesThatDoNotFit) {
  EXPECT_THROW(add(513, 1), ArgumentError);
  EXPECT_THROW(add(0, 5), ArgumentError);
  EXPECT_EQ(TextureAtlas::pageCount(), 0);
}

}  // namespace
}  // namespace qxn::gfx
