// The map view's construction, draw list, sort, passes, sorted-pass redraws, release and restore, on recording
// Graphics (no GL context: drawing into the ground buffer only queues).
#include "world/map_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/text_settings.h"
#include "support/capture_stream.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"

namespace qxn::world {
namespace {

using test::FakeUnit;
using test::MapLayout;
using test::ObjectKind;

// Each test builds a layout, makes a view attached to the shared fake world, adds units, then
// calls update before draw. Update fills the draw list from the world's units, and the recorder
// shows what draw did with it.
class MapViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapView::resetStaticsForTests();
    core::WorldFrame::width = 1520;
    core::WorldFrame::height = 720;
    gfx::TextSettings::tickCount = 0;
    world = std::make_shared<test::FakeWorld>();
  }
  void TearDown() override {
    MapView::resetStaticsForTests();
    gfx::GpuRenderer::resetForTests();
  }
  // Construction and attaching are separate steps; no update happens here, so the draw list has to
  // be filled by the test itself.
  std::shared_ptr<MapView> make(const MapLayout& m, MapView::ByteSource bytes = {}) {
    auto v = std::make_shared<MapView>(test::stageOf(m), std::move(bytes));
    v->attach(world);
    return v;
  }
  // The own role is also an ordinary member of the unit list, so the order of calls decides the
  // indexes. Called before any add, it takes index 0 and the added units follow from 1.
  std::shared_ptr<FakeUnit> own(int32_t x, int32_t y) {
    world->own = std::make_shared<FakeUnit>(0, x, y, "own");
    world->unitList.push_back(world->own);
    return world->own;
  }
  // Reduces the draw list to what the tests compare: the kind of entry and the place in its source
  // list, in drawing order.
  static std::vector<std::pair<int32_t, int32_t>> kindsAndIndexes(const MapView& v) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& e : v.drawList()) out.emplace_back(e.kind, e.index);
    return out;
  }
  std::shared_ptr<test::FakeWorld> world;
};

MapLayout tileStage(int rows, int columns) {
  MapLayout m;
  m.grid = test::gridOf(rows, columns, 0);
  return m;
}

// The cells are 48 pixels and each holds two collision cells per direction, so 40 x 20 cells give
// 80 x 40. An exit's index is its place in the table, not the table's own number: the second row,
// numbered 2, arrives with index 1.
TEST_F(MapViewTest, BuildsFromTheStageAndHandsTheExitsOverOnAttach) {
  MapLayout m = tileStage(20, 40);
  m.exits = {{1, 100, 200, 0, "north"}, {2, 300, 400, 0, "south"}};
  auto v = std::make_shared<MapView>(test::stageOf(m));
  EXPECT_TRUE(world->exitList.empty());  // built without the world
  EXPECT_EQ(v->cellWidth(), 48);
  EXPECT_EQ(v->columns(), 40);
  EXPECT_EQ(v->rows(), 20);
  EXPECT_EQ(v->collisionColumns(), 80);
  EXPECT_EQ(v->collisionRows(), 40);
  EXPECT_FALSE(v->isReleased());
  v->attach(world);
  ASSERT_EQ(world->madeExits.size(), 2u);
  EXPECT_EQ(world->madeExits[1].name, u"south");
  EXPECT_EQ(world->madeExits[1].param1, 300);
  EXPECT_EQ(world->madeExits[1].param2, 400);
  EXPECT_EQ(world->madeExits[1].index, 1);
  EXPECT_EQ(MapView::viewFrameWidth, 1520);
  EXPECT_EQ(MapView::viewFrameHeight, 720);
}

TEST_F(MapViewTest, SmallStageClipsToTheStageAndCentresItsBackdrop) {
  MapLayout m = tileStage(5, 10);  // 480 x 240
  std::vector<std::string> asked;
  // The source notes each name it is asked for, so the comparison after it proves one request and
  // no more. The picture is deliberately larger than the stage, by 20 pixels each way.
  auto v = make(m, [&](const std::string& name) -> std::optional<std::vector<uint8_t>> {
    asked.push_back(name);
    return test::pngGrid(500, 260);
  });
  EXPECT_EQ(asked, std::vector<std::string>{"patch_7.png"});
  ASSERT_NE(v->patchImageSet(), nullptr);
  own(100, 100);
  // This camera centres the stage: (1520 - 480) / 2 = 520 and (720 - 240) / 2 = 240, negated
  // because the camera lies left of and above the stage.
  v->update(-520, -240);
  test::RecordingGraphics g;
  v->draw(g, -520, -240);
  auto calls = g.calls();
  ASSERT_FALSE(calls.empty());
  // The backdrop first, over the whole frame, centred on the stage.
  EXPECT_EQ(calls[0].op, "drawRegion");
  // The backdrop is 500 x 260 against a stage of 480 x 240, so it sticks out by 10 on each side
  // and starts at 510, 230.
  EXPECT_EQ(calls[0].args[5], 520 - 10);
  EXPECT_EQ(calls[0].args[6], 240 - 10);
  EXPECT_EQ(calls[0].clipW, 1520);
  // The ground: one blit at the stage's screen position, clipped to the stage.
  auto blits = g.callsOf("drawImage");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].object, v->bufferImage().get());
  EXPECT_EQ(blits[0].args[0], 520);
  EXPECT_EQ(blits[0].args[1], 240);
  EXPECT_EQ(std::vector<int32_t>({blits[0].clipX, blits[0].clipY, blits[0].clipW, blits[0].clipH}),
            std::vector<int32_t>({520, 240, 480, 240}));
  // The narrower clip of the ground must not leak: the caller gets the full frame back.
  EXPECT_EQ(g.getClipWidth(), 1520);
  // Without the backdrop's bytes, or with bytes that are no image set: no backdrop.
  auto none = make(m, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(none->patchImageSet(), nullptr);
  auto bad = make(m, [](const std::string&) { return std::vector<uint8_t>{1, 2, 3}; });
  EXPECT_EQ(bad->patchImageSet(), nullptr);
}

// Sorting goes by y, then x. The unit at y 200 leads; among the three at y 300 the x values 50,
// 100 and 150 put the own role in the middle. The second number is the place in the unit list,
// which is why the result reads 3, 2, 0, 1.
TEST_F(MapViewTest, SortOrdersByYThenXWithTheOwnRoleAmongTheUnits) {
  auto v = make(tileStage(20, 40));
  own(100, 300);
  world->add(5, 150, 300);
  world->add(5, 50, 300);
  world->add(3, 10, 200);
  v->update(0, 0);
  EXPECT_EQ(kindsAndIndexes(*v),
            (std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {5, 2}, {1, 0}, {5, 1}}));

  // Keys past 16 bits keep their order, and any size sorts.
  std::mt19937 random(5);
  // The sizes include the empty and the one-entry list. Keys run from -100000 to 99999, so
  // negative ones are covered too, and 3000 draws from that range bring some equal keys, where the
  // second key decides. The order of entries equal in both keys is left open.
  for (int n : {0, 1, 2, 9, 100, 3000}) {
    std::vector<MapView::Entry> entries;
    for (int i = 0; i < n; ++i)
      entries.push_back({5, i, static_cast<int32_t>(random() % 200000) - 100000, static_cast<int32_t>(random() % 5)});
    MapView::sortEntries(entries);
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.key < b.key || (a.key == b.key && a.key2 < b.key2);
    })) << n;
  }
}

// The limit counts other players and not the own role: with a limit of 2 the list holds three
// entries. Zero means no limit, and the next update also takes the flag back from the third
// player, so the flag is rewritten and does not stick.
TEST_F(MapViewTest, OtherPlayerLimitLeavesOutThePlayersPastIt) {
  auto v = make(tileStage(20, 40));
  own(10, 10);
  auto a = world->add(1, 100, 100), b = world->add(1, 200, 100), c = world->add(1, 300, 100);
  world->playerLimit = 2;
  v->update(0, 0);
  EXPECT_FALSE(a->overLimit);
  EXPECT_FALSE(b->overLimit);
  EXPECT_TRUE(c->overLimit);
  EXPECT_EQ(v->drawList().size(), 3u);
  world->playerLimit = 0;
  v->update(0, 0);
  EXPECT_FALSE(c->overLimit);
  EXPECT_EQ(v->drawList().size(), 4u);
}

// Each of the first four added units fails one condition, and the foreign pet passes them all.
// Skipped units still use up their place in the list, so the pet appears with index 5; its entry
// kind is 11 although its unit type is 6.
TEST_F(MapViewTest, UnitsEnterByMapLayerAndVisibilityAndForeignPetsCanBeHidden) {
  auto v = make(tileStage(20, 40));
  own(10, 10);
  world->add(5, 100, 100)->map = 8;         // another stage of the area
  world->add(5, 100, 100)->layerValue = 1;  // another layer
  world->add(5, 1700, 100);                 // off the frame
  world->add(2, 100, 100);                  // a type the view does not draw
  auto pet = world->add(6, 120, 100);
  pet->ownPet = false;
  v->update(0, 0);
  EXPECT_EQ(kindsAndIndexes(*v), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {11, 5}}));
  MapView::hideForeignPets = true;
  v->update(0, 0);
  EXPECT_EQ(kindsAndIndexes(*v), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
}

// The transient units come from a list of their own and enter with kind 10. All 700 lie within the
// frame, x from 10 to 709 and y from 50 to 549, so none is lost to the visibility check.
TEST_F(MapViewTest, TheThirdUnitListGrowsTheListPastItsCapacity) {
  auto v = make(tileStage(20, 40));
  size_t capacity = v->drawListCapacity();
  own(10, 10);
  for (int i = 0; i < 700; ++i) world->transient.push_back(std::make_shared<FakeUnit>(4, 10 + i, 50 + i % 500));
  v->update(0, 0);
  // Guards the test itself: should the initial capacity reach 700, the list would no longer have
  // to grow and this line would fail.
  EXPECT_GT(700u, capacity);
  ASSERT_EQ(v->drawList().size(), 701u);
  EXPECT_EQ(std::count_if(v->drawList().begin(), v->drawList().end(), [](const auto& e) { return e.kind == 10; }), 700);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  // The units without a name and the named own role are counted apart, 700 and 1, which together
  // make up the 701 entries.
  EXPECT_EQ(g.count("unit:"), 700u);
  EXPECT_EQ(g.count("unit:own"), 1u);
}

// One kind of object, 40 x 40, with its anchor at the middle of the bottom edge: placed at 200,
// 310 it covers x 180..220 and y 270..310.
MapLayout objectStage() {
  MapLayout m = tileStage(20, 40);
  m.kinds = {ObjectKind{40, 40, -20, -40, {1}, {}}};
  return m;
}

// The animations are shared by the views through a static. A second view of the same package keeps
// the set; the reload flag or a different package brings a new one. Construction also clears the
// flag, so one request causes one reload.
TEST_F(MapViewTest, ObjectAnimationsAreTakenOncePerPackage) {
  MapLayout m = objectStage();
  auto pkg = std::make_shared<res::MapPackage>(test::mapPackage(m));
  MapView a(pkg->areaData(0));
  auto first = MapView::objectAnimations();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(MapView::reloadObjectAnimations);
  MapView b(pkg->areaData(0));
  EXPECT_EQ(MapView::objectAnimations(), first);
  MapView::reloadObjectAnimations = true;
  MapView c(pkg->areaData(0));
  auto second = MapView::objectAnimations();
  EXPECT_NE(second, first);
  MapView d(test::stageOf(m));  // another package
  EXPECT_NE(MapView::objectAnimations(), second);
}

// Objects are normally part of the ground, so one that belongs in front of a unit has to be drawn
// again over it. Layer 0 never qualifies, even at y 305 below the unit's 300; layer 1 qualifies by
// its greater y; layer 2 does so even at y 290.
TEST_F(MapViewTest, StaticObjectsInFrontOfAUnitAreRedrawnOnlyInsideItsGrownRectangle) {
  MapLayout m = objectStage();
  m.layers[0] = {{0, 200, 305}};  // under everything
  m.layers[1] = {{0, 200, 310}};  // in front of the unit by y
  m.layers[2] = {{0, 200, 290}};  // over everything
  auto v = make(m);
  // Far from the objects on purpose, so the own role adds a second rectangle but causes no redraw.
  own(1000, 600);
  world->add(5, 200, 300, "npc");
  v->update(0, 0);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  ASSERT_EQ(v->drawnUnitRects().size(), 2u);
  // The unit's frame (190, 260, 20, 40) grown by 8 on every side.
  EXPECT_EQ(v->drawnUnitRects()[0], (MapRect{182, 252, 36, 56}));
  // Copies out of the ground buffer can also be region draws, so they are filtered out by their
  // source image and the object draws remain.
  std::vector<test::DrawCall> objects;
  for (const auto& c : g.callsOf("drawRegion"))
    if (c.object != v->bufferImage().get()) objects.push_back(c);
  // Layers 1 and 2 once each, clipped to the unit's rectangle; layer 0 not at all.
  ASSERT_EQ(objects.size(), 2u);
  for (const auto& c : objects)
    EXPECT_EQ(std::vector<int32_t>({c.clipX, c.clipY, c.clipW, c.clipH}), std::vector<int32_t>({182, 252, 36, 56}));
  EXPECT_EQ(g.getClipX(), 0);
  EXPECT_EQ(g.getClipWidth(), 1520);
}

// Grown by 8, the first unit covers x 182..218 and y 252..308, the second x 197..233 and y
// 262..318. Their union is 51 wide and 66 high and replaces the first rectangle, while the second
// keeps its own size.
TEST_F(MapViewTest, OverlappingUnitRectanglesGrowToTheirUnion) {
  auto v = make(tileStage(20, 40));
  own(1000, 600);
  world->add(5, 200, 300);
  world->add(5, 215, 310);
  v->update(0, 0);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  ASSERT_EQ(v->drawnUnitRects().size(), 3u);
  EXPECT_EQ(v->drawnUnitRects()[0], (MapRect{182, 252, 51, 66}));
  EXPECT_EQ(v->drawnUnitRects()[1], (MapRect{197, 262, 36, 56}));
}

// Three steps of one tick each give a duration of 3. The position moves in draw, not in update,
// which runs once here, and it is read after the draw: the first draw at tick 0 already yields 1,
// tick 2 yields 2 and tick 4 wraps to 0.
TEST_F(MapViewTest, AnimatedObjectsAreDrawnLiveAndAdvanceOnEvenTicks) {
  MapLayout m = objectStage();
  m.kinds[0].ticks = {1, 1, 1};
  m.layers[1] = {{0, 200, 310}};
  auto v = make(m);
  v->update(0, 0);
  std::vector<int32_t> positions;
  for (int32_t t : {0, 0, 1, 2, 3, 4, 5, 6}) {
    gfx::TextSettings::tickCount = t;
    test::RecordingGraphics g;
    v->draw(g, 0, 0);
    positions.push_back(v->objects()[1][0].position);
  }
  // The same tick twice does not advance; odd ticks hold; the duration of 3 wraps to 0.
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 1, 1, 2, 2, 0, 0, 1}));
  // Not animating: the object stays in the buffer and is not drawn in the sorted pass.
  MapView::animateObjects = false;
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  // The scene has no units, so a rectangle here could have come from the object alone.
  EXPECT_TRUE(v->drawnUnitRects().empty());
}

// Three parts of 0xC1 are checked: the lowest bit blocks the cell, the five bits above it are 0,
// and the top two bits are 3, the transform passed on. The grid is indexed row first, the view's
// queries column first: grid[1][2] is cell 2,1 and covers sub-cells 4..5 by 2..3.
TEST_F(MapViewTest, AttributeC1BlocksItsFourSubCellsAndDrawsWithTransform3) {
  MapLayout m = tileStage(4, 6);
  m.tileTable = {{0, 0}, {1, 0xC1}};
  m.grid[1][2] = 1;
  auto v = make(m);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 12; ++c)
      EXPECT_EQ(v->subCellBlocked(c, r), (c == 4 || c == 5) && (r == 2 || r == 3)) << c << "," << r;
  EXPECT_EQ((v->cellAttribute(2, 1) >> 1) & 31, 0);
  // Without the buffer the cells are drawn straight to the recorder, where their transform can be
  // read.
  v->buffered = false;
  v->update(0, 0);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  // The loop checks nothing if no call matches, so the flag makes sure that the cell at 2 * 48 =
  // 96, 1 * 48 = 48 was drawn at all.
  bool found = false;
  for (const auto& c : g.callsOf("drawRegion"))
    if (c.args[5] == 96 && c.args[6] == 48) {
      EXPECT_EQ(c.args[4], 3);
      found = true;
    }
  EXPECT_TRUE(found);
}

// A stage of 8 x 6 cells of 32 pixels, empty but for a strip of four cells in row 3. The attribute
// lists match the terrain lists in length, seven and six, and the fixed seed makes a rebuild
// comparable.
MapLayout terrainStage() {
  MapLayout m;
  m.terrain = true;
  m.cellWidth = m.cellHeight = 32;
  m.grid = test::gridOf(6, 8, -1);
  for (int c = 2; c < 6; ++c) m.grid[3][c] = 1;
  m.base = 0;
  m.terrainLayers = {{{0, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}},
                     {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}};
  m.terrainAttributes = {{0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}};
  m.seed = 77;
  return m;
}

// A released view can come back without being built anew. The full call log and the collision
// cells are compared before and after, so restoring must repeat the same choice of terrain pieces,
// not merely a valid one.
TEST_F(MapViewTest, ReleaseDropsTheTerrainAndRestoreRebuildsTheSame) {
  auto v = make(terrainStage());
  v->buffered = false;
  v->update(0, 0);
  test::RecordingGraphics before;
  v->draw(before, 0, 0);
  // Two empty logs would also be equal, so the first draw has to contain something; the check for
  // blocked cells below guards the second comparison likewise.
  ASSERT_GT(before.count("drawRegion"), 0u);
  std::vector<bool> bits;
  for (int r = 0; r < v->collisionRows(); ++r)
    for (int c = 0; c < v->collisionColumns(); ++c) bits.push_back(v->subCellBlocked(c, r));
  EXPECT_NE(std::count(bits.begin(), bits.end(), true), 0);

  v->release();
  EXPECT_TRUE(v->isReleased());
  test::RecordingGraphics released;
  v->draw(released, 0, 0);
  EXPECT_EQ(released.count("drawRegion"), 0u);
  v->release();  // a second release does nothing

  v->restore();
  EXPECT_FALSE(v->isReleased());
  EXPECT_TRUE(v->bufferStale());
  test::RecordingGraphics after;
  // No update runs between restore and this draw: the camera and the draw list from before the
  // release still serve.
  v->draw(after, 0, 0);
  EXPECT_EQ(after.log(), before.log());
  std::vector<bool> again;
  for (int r = 0; r < v->collisionRows(); ++r)
    for (int c = 0; c < v->collisionColumns(); ++c) again.push_back(v->subCellBlocked(c, r));
  EXPECT_EQ(again, bits);
}

// A view without a stage must stay callable, since its users do not check first. Nothing is
// walkable, there is no path, and the sweeps give back the 10 handed in, so a move is not
// shortened.
TEST_F(MapViewTest, PartialViewsAnswerNothingAndDrawNothing) {
  MapView empty;
  EXPECT_FALSE(empty.isWalkable(10, 10));
  EXPECT_EQ(empty.sweepAgainstGrid(0, 10, 4, 4, 0, 0, 0, 0, 10), 10);
  EXPECT_EQ(empty.sweepAgainstUnits(0, 10, 4, 4, 0, 0, 0, 0, 10), 10);
  EXPECT_EQ(empty.findPath(0, 0, 1, 1, 0), std::nullopt);
  test::RecordingGraphics g;
  empty.update(0, 0);
  empty.draw(g, 0, 0);
  empty.renderMapImage();
  EXPECT_EQ(MapView::mapPicture(), nullptr);

  MapView noStage(nullptr);
  EXPECT_EQ(noStage.columns(), 0);
  EXPECT_FALSE(noStage.isWalkable(0, 0));
  noStage.draw(g, 0, 0);

  // A package without its NPC animations: objects draw nothing, the tiles still block.
  MapLayout m = objectStage();
  m.withNpcArchive = false;
  // The grid is all zeros, so giving entry 0 the blocking attribute blocks the whole stage.
  m.tileTable = {{0, 1}};
  m.layers[1] = {{0, 100, 100}};
  // The capture has to exist before the view, because loading already happens in the constructor.
  test::CapturedLog out(platform::Log::out());
  auto v = make(m);
  EXPECT_FALSE(v->objects()[1][0].valid);
  EXPECT_FALSE(v->isWalkable(10, 10));
  EXPECT_TRUE(v->subCellBlocked(0, 0));
  v->update(0, 0);
  v->draw(g, 0, 0);
  EXPECT_FALSE(out.lines().empty());
}

// Covers three kinds of bad reference: an object kind that does not exist, a frame outside the
// tile set and a cell value outside the tile table. One bad object does not spoil its neighbour in
// the same layer.
TEST_F(MapViewTest, KindsAndFramesThePackageLacksDrawNothingAndAreLoggedOnce) {
  MapLayout m = objectStage();
  m.tileTable = {{0, 0}, {9, 0}};  // frame 9 of a 4-frame tile set
  m.grid[0][0] = 1;
  m.grid[0][1] = 5;  // past the tile table
  m.layers[1] = {{3, 100, 100}, {0, 100, 100}};
  test::CapturedLog out(platform::Log::out());
  auto v = make(m);
  EXPECT_FALSE(v->objects()[1][0].valid);
  EXPECT_TRUE(v->objects()[1][1].valid);
  v->buffered = false;
  v->update(0, 0);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  v->draw(g, 0, 0);
  // The two bad cells cover x 0..95 in the top row. The valid object at 100, 100 starts at y 60,
  // so it does not trip this check.
  for (const auto& c : g.callsOf("drawRegion")) EXPECT_FALSE(c.args[5] < 96 && c.args[6] == 0) << c.describe();
  auto lines = out.lines();
  // Two bad cells painted twice still give a single line about tiles.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.find("tile") != std::string::npos; }), 1);
}

// Frames naming a source image their set lacks, in the NPC animation and the tile set: the kind and the tile draw
// nothing and are logged once, and the paint goes on in both modes.
TEST_F(MapViewTest, FramesNamingAMissingImageDrawNothingAndThePaintGoesOn) {
  MapLayout m = objectStage();
  m.kinds.push_back(ObjectKind{40, 40, -20, -40, {1}, {}, 1});
  m.layers[1] = {{1, 100, 100}, {0, 300, 100}};
  m.grid[0][0] = 2;
  m.mutate = [](const std::string& name, test::Bytes& bytes) {
    if (name != "tile.zib") return;
    test::RebuildZibDesc d;
    // The frame's x and the image it names share one number: 0x4000 selects the second image and
    // the rest is the position, so frame 2 holds 0x4000 | 96. The set is built with one image,
    // which leaves that reference without a target.
    for (int i = 0; i < 4; ++i) d.frames.push_back({(i == 2 ? 0x4000 : 0) | i * 48, 0, 48, 48});
    d.pngs = {test::pngOf(4 * 48, 48, test::fixturePixel)};
    bytes = test::rebuildZib(d);
  };
  own(600, 400);
  test::CapturedLog out(platform::Log::out());
  auto v = make(m);
  EXPECT_FALSE(v->objects()[1][0].valid);
  EXPECT_TRUE(v->objects()[1][1].valid);
  for (bool buffered : {false, true}) {
    SCOPED_TRACE(buffered);
    v->buffered = buffered;
    // A recorder takes the place of the ground buffer's graphics, so the buffered round can really
    // paint without a GL context.
    v->setBufferGraphicsForTests(std::make_shared<test::RecordingGraphics>());
    test::RecordingGraphics g;
    // The second paint would show a message repeated for each frame; the counts at the end cover
    // both rounds, four paints in all.
    for (int paint = 0; paint < 2; ++paint) {
      v->update(0, 0);
      EXPECT_NO_THROW(v->draw(g, 0, 0));
    }
    // The sorted pass ran: the own role was drawn.
    EXPECT_EQ(world->own->draws, 2);
    world->own->draws = 0;
  }
  auto lines = out.lines();
  auto count = [&](const char* what) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(what) != std::string::npos; });
  };
  // The fault is reported where the animation is loaded; the object that uses it is then marked
  // invalid without a second message about its kind.
  EXPECT_EQ(count("NPC animation"), 1) << out.text();
  EXPECT_EQ(count("object kind"), 0) << out.text();
  EXPECT_EQ(count("tile without a frame"), 1);

  // The same in a terrain set: its frames name a second image.
  MapLayout t = terrainStage();
  // The callback keeps a reference to the layout, which therefore has to outlive the building of
  // the stage. All seven frames are spoilt here, one for each entry of the first terrain list.
  t.mutate = [&t](const std::string& name, test::Bytes& bytes) {
    if (name != "l0.ldf") return;
    test::RebuildZibDesc d;
    for (int i = 0; i < 7; ++i) d.frames.push_back({0x4000 | i * 32, 0, 32, 32});
    d.pngs = {test::pngOf(7 * 32, 32, test::fixturePixel)};
    bytes = test::terrainSet(test::rebuildZib(d), t.terrainLayers[0]);
  };
  test::CapturedLog terrainOut(platform::Log::out());
  auto tv = make(t);
  for (bool buffered : {false, true}) {
    tv->buffered = buffered;
    tv->setBufferGraphicsForTests(std::make_shared<test::RecordingGraphics>());
    test::RecordingGraphics g;
    tv->update(0, 0);
    EXPECT_NO_THROW(tv->draw(g, 0, 0));
  }
  EXPECT_TRUE(terrainOut.hasLineContaining("terrain reference outside its tile set")) << terrainOut.text();
}

}  // namespace
}  // namespace qxn::world
