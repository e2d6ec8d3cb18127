/*
 * Checks image sets built from a named source, from raw bytes and from packed tables, and compares
 * the draws they issue with recorded calls. Most tests share a fixture that serves files from a
 * map and resets the process-wide source, log counters and draw counters, because counted results
 * would otherwise depend on which test ran before. Frame entries are compared as packed 64-bit
 * words, and the draw tests read position, source rectangle and transform back from a recorder.
 * The last test stands outside the fixture and installs a global frame resolver, which it removes
 * again.
 */
#include "res/image_set.h"

#include <gtest/gtest.h>

#include <map>

#include "core/draw_counters.h"
#include "core/resource_source.h"
#include "platform/errors.h"
#include "res/animation_set.h"
#include "res/resource_manager.h"
#include "res/sprite_set.h"
#include "res_test_util.h"
#include "support/heap_use.h"
#include "support/res_fixtures.h"

namespace qxn::res {
namespace {

using test::Bytes;

class MapSource : public core::ResourceSource {
 public:
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    auto it = files.find(name);
    // An unknown name answers nullopt rather than empty bytes; the tests on missing files rely on
    // that to get NullError.
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, Bytes> files;
};

class ImageSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = std::make_shared<MapSource>();
    source->files["grid.png"] = test::pngGrid(90, 40);
    source->files["one.png"] = test::pngGrid(30, 20);
    // The source must be installed before a set is built by name. The test keeps its own pointer
    // to it, so it can add files later.
    core::ResourceSourceHolder::install(source);
    ImageSet::resetLogCounterForTests();
    SpriteSet::resetLogCountersForTests();
    core::DrawCounters::reset();
  }
  void TearDown() override { core::ResourceSourceHolder::resetForTests(); }
  std::shared_ptr<MapSource> source;
};

// Packs a frame entry with x in bits 48 to 63, y in 32 to 47, width in 16 to 31 and height in 0 to
// 15. Arguments must lie in 0 to 65535, since a negative int would sign-extend over the higher
// fields.
uint64_t frameOf(int x, int y, int w, int h) {
  return static_cast<uint64_t>(x) << 48 | static_cast<uint64_t>(y) << 32 | static_cast<uint64_t>(w) << 16 |
         static_cast<uint64_t>(h);
}

TEST_F(ImageSetTest, GridFrames) {
  ImageSet one("one.png", 1, 1);
  // The rows and columns constructor leaves the name empty; the one taking just a name keeps it
  // and makes a single frame.
  EXPECT_EQ(one.name(), "");
  ASSERT_EQ(one.frameCount(), 1);
  EXPECT_EQ(one.frames()[0], frameOf(0, 0, 30, 20));
  ImageSet grid("grid.png", 2, 3);
  ASSERT_EQ(grid.frameCount(), 6);
  // Frames run row by row: 90 x 40 in 2 rows and 3 columns gives cells of 30 x 20, and frame 4 is
  // row 1, column 1.
  EXPECT_EQ(grid.frames()[4], frameOf(30, 20, 30, 20));
  EXPECT_EQ(grid.frameWidth(4), 30);
  EXPECT_THROW(ImageSet("grid.png", 0, 3), ArgumentError);
  EXPECT_THROW(ImageSet("missing.png", 1, 1), NullError);
  EXPECT_THROW(ImageSet("missing.png"), NullError);
  ImageSet named("one.png");
  EXPECT_EQ(named.name(), "one.png");
  EXPECT_EQ(named.frameCount(), 1);
}

// A script's grid size is outside input: more frames than the image has pixels (or a product past int) is refused
// before any frame entry is made.
TEST_F(ImageSetTest, GridsLargerThanTheImageAreRefused) {
  source->files["small.png"] = test::pngGrid(4, 4);
  qxn::test::HeapUse heap;
  // 46341 squared is 2147488281, just past the int maximum, so a check on a wrapped product could
  // let it through. 4 x 5 and 17 x 1 are the near misses, at 20 and 17 frames for 16 pixels.
  for (auto [rows, columns] : {std::pair{10000, 10000}, {46341, 46341}, {2147483647, 2}, {4, 5}, {17, 1}})
    EXPECT_THROW(ImageSet("small.png", rows, columns), ArgumentError) << rows << " x " << columns;
  // At 8 bytes an entry, 10000 x 10000 frames would take 800 MB, so a peak below 1 MiB shows that
  // the refusal comes before the allocation.
  EXPECT_LT(heap.peakGrowth(), size_t{1} << 20);
  ImageSet all("small.png", 4, 4);
  EXPECT_EQ(all.frameCount(), 16);
  EXPECT_EQ(all.frames()[15], frameOf(3, 3, 1, 1));
  // The limit is on the product, not on each side: 16 columns pass on an image 4 pixels wide.
  EXPECT_EQ(ImageSet("small.png", 1, 16).frameCount(), 16);
}

TEST_F(ImageSetTest, AnchoredDrawSwapsTheBoxForTurnedTransforms) {
  ImageSet grid("grid.png", 2, 3);
  test::RecordingDraws g;
  grid.drawFrameAnchored(g, 0, 100, 100, 5, 3);
  ASSERT_EQ(g.calls.size(), 1u);
  const auto& c = g.calls[0];
  EXPECT_EQ(c.op, "region");
  // Transform 5 turns the 30 x 20 frame into a 20 x 30 box. Anchor 3 centres it on (100, 100), so
  // the corner is 100 - 10 = 90 and 100 - 15 = 85, and the draw goes out from that corner with
  // anchor 20.
  EXPECT_EQ(c.x, 90);
  EXPECT_EQ(c.y, 85);
  EXPECT_EQ(c.transform, 5);
  EXPECT_EQ(c.anchor, 20);
  grid.drawFrameAt(g, 5, 1, 2);
  EXPECT_EQ(g.calls[1].sx, 60);
  EXPECT_EQ(g.calls[1].sy, 20);
  EXPECT_EQ(core::DrawCounters::imageDrawCount.load(), 2);
  EXPECT_THROW(grid.drawFrameAt(g, 6, 0, 0), IndexError);
  EXPECT_THROW(grid.drawFrameAt(g, -1, 0, 0), IndexError);
  EXPECT_THROW(grid.frameWidth(6), IndexError);
}

TEST_F(ImageSetTest, StretchedDraws) {
  ImageSet grid("grid.png", 2, 3);
  test::RecordingDraws g;
  test::CaptureOut out;
  // A destination width of 0 ends the call before it logs or draws.
  grid.drawFrame(g, 1, 0, 0, 0, 20, 0, 10);
  EXPECT_TRUE(g.calls.empty());
  EXPECT_TRUE(out.lines().empty());
  // A width of 3000 is still logged, but the frame is drawn at its own size and nothing enters the
  // cache.
  grid.drawFrame(g, 1, 0, 0, 0, 20, 3000, 10);
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.lines()[0], "[SCDF] fid=1 dest=3000x10 trans=0 anchor=20 zib=false");
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].op, "region");  // unstretched
  EXPECT_EQ(grid.scaledCacheSize(), 0u);

  grid.drawFrame(g, 2, 50, 50, 4, 3, 40, 10);
  ASSERT_EQ(g.calls.size(), 2u);
  EXPECT_EQ(g.calls[1].op, "image");
  EXPECT_EQ(g.calls[1].x, 45);  // box 10 x 40 for a turned transform
  EXPECT_EQ(g.calls[1].y, 30);
  ASSERT_NE(g.calls[1].image, nullptr);
  auto first = g.calls[1].image;
  grid.drawFrame(g, 2, 50, 50, 4, 3, 40, 10);
  // Pointer equality proves that the repeated request was answered from the cache and not scaled
  // again.
  EXPECT_EQ(g.calls[2].image, first);
  // 193 entries: the next distinct one empties the cache before it is stored.
  for (int w = 1; grid.scaledCacheSize() < ImageSet::kScaledCacheLimit; ++w) grid.drawFrame(g, 0, 0, 0, 0, 20, w, 7);
  grid.drawFrame(g, 0, 0, 0, 0, 20, 500, 500);
  EXPECT_EQ(grid.scaledCacheSize(), 1u);
}

TEST_F(ImageSetTest, StretchLogStopsAt300) {
  ImageSet grid("grid.png", 2, 3);
  test::RecordingDraws g;
  test::CaptureOut out;
  // The size repeats, so later draws can reuse the scaled image, yet they still log: the cap
  // counts calls, not images built.
  for (int i = 0; i < 310; ++i) grid.drawFrame(g, 0, 0, 0, 0, 20, 5, 5);
  EXPECT_EQ(out.lines().size(), 300u);
}

TEST_F(ImageSetTest, PackedFrameTableSelectsImagesAndReadsSignedSizes) {
  test::RebuildZibDesc r;
  // The top two bits of the x field choose the image and the rest is the position: 0x4000 | 1 is
  // image 1 at x 1.
  r.frames = {{0x4000 | 1, 2, 3, 4}, {0, 0, 255, 255}};
  r.pngs = {test::pngGrid(8, 8), test::pngGrid(9, 9)};
  ImageSet s(test::rebuildZib(r));
  EXPECT_EQ(s.spriteSet(), nullptr);
  ASSERT_EQ(s.images().size(), 2u);
  test::RecordingDraws g;
  s.drawFrameAt(g, 0, 0, 0);
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].image, s.images()[1]);
  EXPECT_EQ(g.calls[0].sx, 1);
  EXPECT_EQ(g.calls[0].w, 3);

  // Width 0xFFFF is 65535 as a size and -1 when drawn; an image index past the images is an error.
  test::RebuildZibDesc wide;
  // 0xC000 has both top bits set, which is image 3 in a set that has one.
  wide.frames = {{0, 0, 1, 1}, {0xC000, 0, 1, 1}};
  wide.pngs = {test::pngGrid(2, 2)};
  ImageSet w(test::rebuildZib(wide));
  EXPECT_THROW(w.drawFrameAt(g, 1, 0, 0), IndexError);
}

// A set whose first frame has a width field of 0xFFFF.
struct WideFrame : ImageSet {
  // Writes the entry directly after construction, since a 4 x 4 image gives no such width by
  // itself.
  WideFrame() : ImageSet(test::pngGrid(4, 4)) { frameEntries()[0] = frameOf(1, 2, 0xFFFF, 3); }
};

TEST_F(ImageSetTest, WidthFieldIsUnsignedAsASizeAndSignedWhenDrawn) {
  WideFrame s;
  EXPECT_EQ(s.frameWidth(0), 65535);
  test::RecordingDraws g;
  s.drawFrameAnchored(g, 0, 0, 0, 0, 20);
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].w, -1);
}

TEST_F(ImageSetTest, PaletteFilesStayAttached) {
  test::PaletteZibDesc d;
  d.palettes = {{static_cast<uint32_t>(0xFF000000u)}, {static_cast<uint32_t>(0xFFFFFFFFu)}};
  test::PaletteImageDesc a;
  a.width = 3;
  a.height = 2;
  a.indices.assign(6, 0);
  d.images = {a, a};
  source->files["p.zib"] = test::paletteZib(d);
  ImageSet s("p.zib");
  ASSERT_NE(s.spriteSet(), nullptr);
  EXPECT_EQ(s.spriteSet()->name(), "p.zib");
  // Two images under two palettes make 4 frames, while the image count stays 2.
  EXPECT_EQ(s.frameCount(), 4);
  EXPECT_EQ(s.paletteImageCount(), 2);
  EXPECT_EQ(s.frameWidth(3), 3);
  test::RecordingDraws g;
  test::CaptureOut out;
  s.drawFrameAnchored(g, 3, 10, 10, 0, 20);
  // Past the end, a palette set logs a line and draws nothing, where a grid set throws IndexError.
  s.drawFrameAnchored(g, 4, 10, 10, 0, 20);
  EXPECT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(out.lines().size(), 1u);  // the out-of-range line
  s.drawFrame(g, 1, 0, 0, 0, 20, 6, 6);
  EXPECT_EQ(out.lines().back(), "[SCDF] fid=1 dest=6x6 trans=0 anchor=20 zib=true");
  EXPECT_EQ(g.calls.back().image->getWidth(), 6);
}

TEST_F(ImageSetTest, ByteEdgeCases) {
  EXPECT_THROW(ImageSet(Bytes{}), FormatError);
  // A signature cut after two bytes is a format error, unlike the four-byte one below, which is
  // taken as a PNG.
  EXPECT_THROW(ImageSet(Bytes{0x89, 'P'}), FormatError);
  // Undecodable PNG bytes give the 1 x 1 placeholder, one frame.
  ImageSet broken(Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
  EXPECT_EQ(broken.frameWidth(0), 1);
  // Anything else goes to the packed reader, whose failure ends construction.
  EXPECT_ANY_THROW(ImageSet(Bytes{1, 2}));
}

}  // namespace
}  // namespace qxn::res

namespace qxn::res {
namespace {

TEST(FrameResolverInstall, GlobalValuesOfImageAndAnimationSetsResolve) {
  ImageSet::installFrameResolver();
  auto set = std::make_shared<ImageSet>(test::pngGrid(4, 4));
  auto resolved = gfx::FrameResolver::resolve(std::any(set));
  EXPECT_EQ(resolved.images, set);
  auto anim = std::make_shared<AnimationSet>(std::nullopt, test::Bytes{0x40, 0, 0, 0});
  EXPECT_EQ(gfx::FrameResolver::resolve(std::any(anim)).animations, anim);
  EXPECT_FALSE(gfx::FrameResolver::resolve(std::any(3)));
  // The resolver is global, so it is taken out again to keep it from reaching later tests.
  gfx::FrameResolver::install(nullptr);
}

}  // namespace
}  // namespace qxn::res
