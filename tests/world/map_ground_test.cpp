// The ground ring buffer: its layout, the bands painted as the camera moves, the blit pieces, dirty-rectangle
// merges, cell drawing and the objects painted into it (recording Graphics in place of the buffer's).
#include <gtest/gtest.h>

#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/image.h"
#include "gfx/text_settings.h"
#include "res/map_stage.h"
#include "support/capture_stream.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

using test::MapLayout;
using test::ObjectKind;

class MapGroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapView::resetStaticsForTests();
    core::WorldFrame::width = 1520;
    core::WorldFrame::height = 720;
    gfx::TextSettings::tickCount = 0;
  }
  void TearDown() override {
    MapView::resetStaticsForTests();
    gfx::GpuRenderer::resetForTests();
  }
  // A view whose buffer draws into `buffer`.
  std::shared_ptr<MapView> make(const MapLayout& m) {
    auto v = std::make_shared<MapView>(test::stageOf(m));
    buffer = std::make_shared<test::RecordingGraphics>(v->bufferWidth(), v->bufferHeight());
    v->setBufferGraphicsForTests(buffer);
    return v;
  }
  static MapLayout stage(int rows, int columns, int cell = 48) {
    MapLayout m;
    m.cellWidth = m.cellHeight = cell;
    m.grid = test::gridOf(rows, columns, 0);
    return m;
  }
  std::shared_ptr<test::RecordingGraphics> buffer;
};

TEST_F(MapGroundTest, TheBufferIsOneOrTwoCellsLargerThanTheFrame) {
  auto v = make(stage(20, 40, 48));
  EXPECT_EQ(v->bufferColumns(), 33);
  EXPECT_EQ(v->bufferWidth(), 1584);
  EXPECT_EQ(v->bufferRows(), 16);
  EXPECT_EQ(v->bufferHeight(), 768);
  auto w = make(stage(20, 40, 40));
  EXPECT_EQ(w->bufferColumns(), 39);
  EXPECT_EQ(w->bufferWidth(), 1560);
  EXPECT_EQ(w->bufferRows(), 19);
  ASSERT_NE(w->bufferImage(), nullptr);
  EXPECT_EQ(w->bufferImage()->getWidth(), 1560);
}

TEST_F(MapGroundTest, OnlyTheBandsThatScrollInArePainted) {
  auto v = make(stage(40, 100));
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  EXPECT_EQ(v->takePaintedCellCount(), 33 * 16);
  EXPECT_FALSE(v->bufferStale());
  v->draw(g, 0, 0);
  EXPECT_EQ(v->takePaintedCellCount(), 0);
  buffer->clear();
  v->draw(g, 48, 0);  // one cell right: column 33 only, into buffer column 0
  EXPECT_EQ(v->takePaintedCellCount(), 16);
  EXPECT_EQ(v->bufferRange(), (std::array<int32_t, 4>{1, 0, 33, 15}));
  for (const auto& c : buffer->callsOf("drawRegion")) EXPECT_EQ(c.args[5], 0);
  v->draw(g, 48 + 20, 48 * 2 + 5);  // two rows down, within the same column
  EXPECT_EQ(v->takePaintedCellCount(), 2 * 33);
  v->draw(g, 48 * 60, 48 * 2);  // a jump right past the buffer: the whole new range
  EXPECT_EQ(v->takePaintedCellCount(), 33 * 16);
  v->draw(g, 0, 48 * 2);  // and back left past it
  EXPECT_EQ(v->takePaintedCellCount(), 33 * 16);
  EXPECT_EQ(v->bufferRange(), (std::array<int32_t, 4>{0, 2, 32, 17}));
  v->layoutViewport();
  EXPECT_TRUE(v->bufferStale());
}

TEST_F(MapGroundTest, TheBlitWrapsInUpToFourPiecesShiftedByTheShake) {
  auto v = make(stage(40, 100));
  v->shakeX = 3;
  v->shakeY = 4;
  test::RecordingGraphics g;
  v->draw(g, 100, 50);  // ox 100 >= ox2 36, oy 50 >= oy2 2
  auto blits = g.callsOf("drawImage");
  ASSERT_EQ(blits.size(), 4u);
  std::vector<std::vector<int64_t>> at, clips;
  for (const auto& b : blits) {
    at.push_back({b.args[0], b.args[1]});
    clips.push_back({b.clipX, b.clipY, b.clipW, b.clipH});
  }
  EXPECT_EQ(at, (std::vector<std::vector<int64_t>>{{-97, -46}, {1487, -46}, {-97, 722}, {1487, 722}}));
  // Each piece's clip meets the frame's.
  EXPECT_EQ(clips, (std::vector<std::vector<int64_t>>{{3, 4, 1484, 716}, {1487, 4, 33, 716}, {3, 722, 1484, 0}, {1487, 722, 33, 0}}));
  test::RecordingGraphics one;
  v->shakeX = v->shakeY = 0;
  v->draw(one, 48, 0);
  ASSERT_EQ(one.callsOf("drawImage").size(), 1u);
  EXPECT_EQ(one.callsOf("drawImage")[0].args[0], -48);
}

TEST_F(MapGroundTest, ASmallStageBlitsWithoutWrappingAndRedrawsItsBorderObjects) {
  MapLayout m = stage(5, 10);  // 480 x 240
  m.kinds = {ObjectKind{20, 20, -10, -10, {1}, {}}};
  m.layers[1] = {{0, 5, 100}, {0, 200, 100}};  // one across the left border, one inside
  auto v = make(m);
  test::RecordingGraphics g;
  v->draw(g, -520, -240);
  auto blits = g.callsOf("drawImage");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].args[0], 520);
  EXPECT_EQ(blits[0].args[1], 240);
  std::vector<test::DrawCall> edge;
  for (const auto& c : g.callsOf("drawRegion")) edge.push_back(c);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0].args[5], 5 - 10 + 520);
  EXPECT_EQ(edge[0].clipX, 0);
  EXPECT_EQ(edge[0].clipW, 1520);
  // Both objects went into the buffer with the cells.
  EXPECT_EQ(buffer->callsOf("drawRegion").size(), 50u + 2);
}

TEST_F(MapGroundTest, CellsPaintedSideBySideMergeIntoRectangles) {
  auto v = make(stage(4, 4));
  std::vector<std::array<int32_t, 8>> list;
  v->mergeDirtyRect(list, 0, 0, 3, 2);
  v->mergeDirtyRect(list, 48, 0, 4, 2);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (std::array<int32_t, 8>{0, 0, 96, 48, 144, 96, 96, 48}));
  v->mergeDirtyRect(list, 0, 48, 3, 3);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (std::array<int32_t, 8>{0, 0, 96, 96, 144, 96, 96, 96}));
  v->mergeDirtyRect(list, 48, 48, 4, 3);  // inside: nothing
  v->mergeDirtyRect(list, 480, 480, 13, 13);
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(MapGroundTest, CellsDrawTheirFramesAndTransforms) {
  MapLayout m = stage(2, 2);
  m.tileTable = {{0, 0}, {2, 0xC1}};
  m.grid[1][1] = 1;
  auto v = make(m);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  auto cells = buffer->callsOf("drawRegion");
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[3].args[4], 3);
  EXPECT_EQ(cells[3].args[0], 96);  // frame 2 of the strip
  EXPECT_EQ(cells[3].args[5], 48);
  EXPECT_EQ(cells[3].args[6], 48);

  MapLayout t;
  t.terrain = true;
  t.cellWidth = t.cellHeight = 32;
  t.grid = test::gridOf(2, 2, -1);
  t.base = 0;
  t.terrainLayers = {{{0, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, {{0, 1}, {0, 1}, {0, 1}}};
  auto terrain = make(t);
  // First slot empty: nothing, whatever the others hold; then all three slots in order.
  terrain->setTerrainCellForTests(0, 0, res::MapStageData::reference(1, 2, 0) << 11 | res::MapStageData::reference(1, 1, 0));
  terrain->setTerrainCellForTests(1, 0,
                                  res::MapStageData::reference(0, 1, 1) << 22 |
                                      res::MapStageData::reference(1, 2, 2) << 11 | res::MapStageData::reference(1, 0, 3));
  test::RecordingGraphics tg;
  terrain->drawCell(tg, 0, 0, 0, 0);
  EXPECT_EQ(tg.count("drawRegion"), 0u);
  terrain->drawCell(tg, 5, 6, 1, 0);
  auto slots = tg.callsOf("drawRegion");
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0].args[4], 1);
  EXPECT_EQ(slots[1].args[4], 2);
  EXPECT_EQ(slots[2].args[4], 3);
  EXPECT_EQ(slots[1].args[0], 64);
  // Layer 4 in the first slot is still ground (bit 31 set).
  terrain->setTerrainCellForTests(0, 1, static_cast<int32_t>(static_cast<uint32_t>(res::MapStageData::reference(4, 0, 0)) << 22));
  test::CapturedLog out(platform::Log::out());
  terrain->drawCell(tg, 0, 0, 0, 1);  // no such layer: nothing, logged once
  terrain->drawCell(tg, 0, 0, 0, 1);
  EXPECT_EQ(tg.count("drawRegion"), 3u);
  EXPECT_EQ(out.lines().size(), 1u);
}

TEST_F(MapGroundTest, AnimatedObjectsStayOutOfTheBuffer) {
  MapLayout m = stage(5, 40);
  m.kinds = {ObjectKind{20, 20, -10, -10, {1}, {}}, ObjectKind{20, 20, -10, -10, {1, 1}, {}}};
  m.layers[0] = {{0, 100, 100}, {1, 200, 100}};
  auto v = make(m);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  EXPECT_EQ(buffer->callsOf("drawRegion").size(), 33u * 5 + 1);
  MapView::animateObjects = false;
  v->markBufferStale();
  buffer->clear();
  v->draw(g, 0, 0);
  EXPECT_EQ(buffer->callsOf("drawRegion").size(), 33u * 5 + 2);
  // The objects are clipped to their rectangles.
  auto objects = buffer->callsOf("drawRegion");
  EXPECT_EQ(objects.back().clipW, 33 * 48);
}

}  // namespace
}  // namespace qxn::world
