// Overlays (order, lifetime, popup motion), effects (ids, failures) and the minimap (size, bands, picture, blink,
// markers, latency bar, bad tables).
#include <gtest/gtest.h>

#include "core/global_vars.h"
#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "gfx/text_settings.h"
#include "net/net_message.h"
#include "res/animation_set.h"
#include "res/image_set.h"
#include "support/capture_stream.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

using test::FakeUnit;
using test::MapLayout;

// Drives what a MapView paints over the stage and reads the result back from recorded draw calls.
// Overlays are queued and used up by one drawing pass, while effects live in a list shared by the
// views until they are removed. The minimap is built from static palette and settings tables,
// which must be in place before the view is made or be followed by buildMinimap(). Its blink phase
// follows the tick count through update(), so tests set the tick, update and then draw. SetUp and
// TearDown reset the statics so that one test's tables and effects do not reach the next.
class MapOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MapView::resetStaticsForTests();
    core::WorldFrame::width = 1520;
    core::WorldFrame::height = 720;
    // Effects and the minimap's blink are timed by this counter, so each test starts it at 0.
    gfx::TextSettings::tickCount = 0;
    world = std::make_shared<test::FakeWorld>();
    // Four frames of 10 x 10; the tests use indices 4 and 9 as frames the set lacks.
    frames = std::make_shared<res::ImageSet>(test::stripSet(4, 10, 10));
  }
  void TearDown() override {
    MapView::resetStaticsForTests();
    gfx::GpuRenderer::resetForTests();
  }
  std::shared_ptr<MapView> make(const MapLayout& m) {
    auto v = std::make_shared<MapView>(test::stageOf(m));
    v->attach(world);
    return v;
  }
  // Cells default to 8 pixels here, so a stage of 200 columns is 1600 pixels wide.
  static MapLayout stage(int rows, int columns, int cell = 8) {
    MapLayout m;
    m.cellWidth = m.cellHeight = cell;
    m.grid = test::gridOf(rows, columns, 0);
    return m;
  }
  // The x a region is drawn at, in call order. Tests give each overlay or effect its own x, so
  // this list tells both what was drawn and in what order.
  std::vector<int64_t> regionXs(const test::RecordingGraphics& g) {
    std::vector<int64_t> xs;
    for (const auto& c : g.callsOf("drawRegion")) xs.push_back(c.args[5]);
    return xs;
  }
  std::shared_ptr<test::FakeWorld> world;
  std::shared_ptr<res::ImageSet> frames;
};

// A popup with fixed motion values that records what it is asked to draw. Tests change only its
// age, its lifetime and whether it moves.
class FakePopup : public MapPopup {
 public:
  bool moving() const override { return movingValue; }
  int32_t age() const override { return a; }
  int32_t riseLength() const override { return 5; }
  int32_t riseStep() const override { return 2; }
  int32_t driftFactor() const override { return 1; }
  int32_t holdLength() const override { return 2; }
  int32_t lateStep() const override { return 4; }
  int32_t lifetime() const override { return life; }
  int32_t number() const override { return 42; }
  int32_t secondValue() const override { return 7; }
  int32_t thirdValue() const override { return 9; }
  // The two unnamed numbers are not recorded; the rest is kept in the order x, y, third value,
  // progress, step.
  void draw(gfx::Graphics&, int32_t x, int32_t y, int32_t, int32_t, int32_t third, int32_t progress,
            int32_t step) override {
    drawn.push_back({x, y, third, progress, step});
  }
  bool movingValue = true;
  int32_t a = 0, life = 20;
  std::vector<std::array<int32_t, 5>> drawn;
};

TEST_F(MapOverlayTest, UpperOverlaysLieOverLowerOnesAndLiveOnePaint) {
  auto v = make(stage(4, 4));
  // Added first but as an upper overlay, so it must come out after the lower one at x 2.
  v->addImageOverlay(frames, 0, 1, 0, 20, true);
  v->addImageOverlay(frames, 1, 2, 0, 20, false);
  auto popup = std::make_shared<FakePopup>();
  v->addFloatingTextOverlay(popup, 3, 0, true);  // always with the lower ones
  v->addImageOverlay(frames, 9, 4, 0, 20, false);  // a frame the set lacks draws nothing
  test::RecordingGraphics g;
  v->drawOverlays(g);
  EXPECT_EQ(regionXs(g), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(popup->drawn.size(), 1u);
  // The pass empties the queue, even of the overlay whose frame did not exist.
  EXPECT_EQ(v->overlayCount(), 0u);
  // Added after the pass: drawn by the next one.
  v->addImageOverlay(frames, 0, 5, 0, 20, false);
  test::RecordingGraphics next;
  v->drawOverlays(next);
  EXPECT_EQ(regionXs(next), (std::vector<int64_t>{5}));
}

TEST_F(MapOverlayTest, PopupsRiseHoldAndFall) {
  auto v = make(stage(4, 4));
  test::RecordingGraphics g;
  struct Case {
    int32_t age;
    int32_t x, y;
  };
  // The rise lasts 5 ticks at 2 per tick, with x drifting along by factor 1: age 3 gives +6 and
  // -6. After 5 ticks both stand at 10, and a hold of 2 keeps age 6 there. From age 7 only y goes
  // on, by 4 per tick: age 9 gives 90 - 2 * 4 = 82.
  for (Case c : {Case{3, 106, 94}, Case{6, 110, 90}, Case{9, 110, 82}}) {
    auto popup = std::make_shared<FakePopup>();
    popup->a = c.age;
    v->addFloatingTextOverlay(popup, 100, 100, false);
    v->drawOverlays(g);
    ASSERT_EQ(popup->drawn.size(), 1u);
    EXPECT_EQ(popup->drawn[0][0], c.x) << c.age;
    EXPECT_EQ(popup->drawn[0][1], c.y) << c.age;
  }
  auto still = std::make_shared<FakePopup>();
  // A popup that does not move stays at its own position whatever its age.
  still->movingValue = false;
  still->a = 5;
  v->addFloatingTextOverlay(still, 100, 100, false);
  still->life = 0;  // no lifetime: drawn as done
  // Copied while the lifetime is 0, then the original gets its 20 back before drawing, so the two
  // differ in lifetime alone.
  auto done = std::make_shared<FakePopup>(*still);
  done->drawn.clear();
  v->addFloatingTextOverlay(done, 100, 100, false);
  still->life = 20;
  v->drawOverlays(g);
  // Progress is a percentage of the lifetime: 5 of 20 ticks is 25.
  EXPECT_EQ(still->drawn.at(0), (std::array<int32_t, 5>{100, 100, 9, 25, 4}));
  // A lifetime of 0 must give 100 instead of dividing by it.
  EXPECT_EQ(done->drawn.at(0)[3], 100);
}

MapLayout effectStage() {
  MapLayout m;
  m.cellWidth = m.cellHeight = 8;
  m.grid = test::gridOf(4, 4, 0);
  // The first kind's one step lasts 0 ticks, the second has two steps of 2 ticks, 4 in all.
  m.kinds = {test::ObjectKind{10, 10, 0, 0, {0}, {}}, test::ObjectKind{10, 10, 0, 0, {2, 2}, {}}};
  return m;
}

TEST_F(MapOverlayTest, EffectIdsAreUniqueAcrossViewsAndClearingKeepsCounting) {
  auto first = make(effectStage());
  int32_t a = first->addEffect(nullptr, frames, 0, 10, 10, 0, 20);
  int32_t b = first->addEffect(nullptr, frames, 1, 20, 10, 0, 20);
  auto second = make(effectStage());
  // The ids come from one counter shared by the views, so the second view's effect cannot take an
  // id of the first.
  int32_t c = second->addEffect(nullptr, frames, 2, 30, 10, 0, 20);
  EXPECT_NE(a, b);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(MapView::effects().size(), 3);
  // The list is shared too: the second view can remove an effect the first one added. An unknown
  // id changes nothing.
  second->removeEffect(a);
  second->removeEffect(12345);
  EXPECT_EQ(MapView::effects().size(), 2);
  second->clearEffects();
  EXPECT_EQ(MapView::effects().size(), 0);
  int32_t d = second->addEffect(nullptr, frames, 0, 0, 0, 0, 20);
  // Clearing does not restart the ids, so an id kept from before cannot hit a newer effect.
  EXPECT_GT(d, c);
}

TEST_F(MapOverlayTest, EffectsDrawAtTheCameraAndSkipWhatTheyCannotShow) {
  auto v = make(effectStage());
  // Read after make(), since SetUp has just reset the statics and the table comes from the stage's
  // object kinds.
  auto animations = MapView::objectAnimations();
  ASSERT_NE(animations, nullptr);
  ASSERT_EQ(animations->animationCount(), 2);
  v->addEffect(animations, nullptr, 0, 100, 100, 0, 0);   // lasts 0 ticks: nothing, the pass goes on
  v->addEffect(animations, nullptr, 2, 100, 100, 0, 0);   // index = the animation count: nothing
  v->addEffect(nullptr, frames, 4, 100, 100, 0, 20);      // frame past the set: nothing
  v->addEffect(animations, nullptr, 1, 300, 200, 0, 0);   // tick 3 of 4: the second step, one to the right
  v->addEffect(nullptr, frames, 1, 150, 120, 0, 20);
  v->addEffect(nullptr, nullptr, 0, 0, 0, 0, 0);
  // Set after the effects were added at tick 0, so they are 3 ticks old when drawn.
  gfx::TextSettings::tickCount = 3;
  test::RecordingGraphics g;
  v->drawEffects(g, 50, 20);
  // Only two of the six draw, each at its position less the camera's 50. The entries that cannot
  // be shown come before, between and after them, so none may end the pass early.
  EXPECT_EQ(regionXs(g), (std::vector<int64_t>{300 - 50 + 1, 150 - 50}));
}

// The entries the tests lean on: 0 holds the picture's alpha, 7 the default scale in percent, 8 to
// 11 two width bands with their scales, 12 and 13 the right edge and the top, 15 the bar's height,
// and 16 to 19 its colour for each latency level.
std::vector<int32_t> settings20() {
  return {static_cast<int32_t>(0xFF000000u), 5, 2, 4, 0x111111, 0x222222, 0, 50, 0, 0, 0, 0, 1500, 10, 0, 3,
          0xA0, 0xA1, 0xA2, 0xA3};
}
// Entry i is the grey with i in each channel, so a pixel's colour shows which entry it came from.
std::vector<int32_t> palette32() {
  std::vector<int32_t> p;
  for (int i = 0; i < 32; ++i) p.push_back(0x010101 * i);
  return p;
}

TEST_F(MapOverlayTest, MinimapSizeFromTheScaleAndItsPlaceFromTheSettings) {
  MapView::setMinimapTables(palette32(), settings20());
  auto v = make(stage(120, 200));
  // The scale applies to cells, not pixels: 50 percent of 200 x 120 cells is 100 x 60, plus a
  // border of 2 on each side.
  EXPECT_EQ(v->minimapSize(), (std::array<int32_t, 2>{104, 64}));
  EXPECT_EQ(v->minimapPixels().size(), 100u * 60u);
  MapView::minimapShown = true;
  v->update(0, 0);
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  auto rects = g.callsOf("drawRect");
  ASSERT_EQ(rects.size(), 2u);
  // The right edge at 1500 less the width 104 gives x 1396. drawRect covers one pixel more than
  // the size it is given, hence 103 x 63, and the inner frame sits one pixel in.
  EXPECT_EQ(rects[0].args, (std::vector<int64_t>{1396, 10, 103, 63}));
  EXPECT_EQ(rects[0].colour, 0x111111);
  EXPECT_EQ(rects[1].args, (std::vector<int64_t>{1397, 11, 101, 61}));
  auto rgb = g.callsOf("drawRGB");
  ASSERT_EQ(rgb.size(), 1u);
  EXPECT_EQ(rgb[0].args, (std::vector<int64_t>{0, 100, 1398, 12, 100, 60, 0}));
  auto bar = g.callsOf("fillRect");
  ASSERT_EQ(bar.size(), 1u);
  // The bar starts right under the minimap, at 10 + 64 = 74, and is as high as settings entry 15
  // says.
  EXPECT_EQ(bar[0].args, (std::vector<int64_t>{1397, 74, 102, 3}));
  EXPECT_EQ(bar[0].colour, 0xA1);  // latency level 1 at start
  MapView::latencyLevel = 2;
  test::RecordingGraphics level2;
  v->draw(level2, 0, 0);
  EXPECT_EQ(level2.callsOf("fillRect").at(0).colour, 0xA2);
}

TEST_F(MapOverlayTest, TheSecondMatchingBandWins) {
  auto s = settings20();
  s[7] = 100;
  // A band packs its lowest width into the upper 16 bits and its highest into the lower 16; the
  // next entry is its scale.
  s[8] = 2000 << 16 | 4000;
  s[9] = 25;
  s[10] = 2500 << 16 | 3500;
  s[11] = 10;
  MapView::setMinimapTables(palette32(), s);
  EXPECT_EQ(make(stage(10, 375))->minimapScalePercent(), 10);  // 3000 pixels wide
  // 3600 pixels fall into the first band only, 1000 into neither, which leaves the default of 100.
  // At 3000 both match and the later one counts.
  EXPECT_EQ(make(stage(10, 450))->minimapScalePercent(), 25);
  EXPECT_EQ(make(stage(10, 125))->minimapScalePercent(), 100);
}

TEST_F(MapOverlayTest, PicturesFromThePaletteTranslucentOrNone) {
  MapLayout m = stage(4, 4);
  // Bits 1 to 5 of the flags hold the colour index, above the blocking bit. In 0xC1 only bits 0, 6
  // and 7 are set, so its index is 0.
  m.tileTable = {{0, 0}, {0, 3 << 1}, {0, 0xC1}};
  m.grid[0][1] = 1;
  m.grid[0][2] = 2;
  auto s = settings20();
  s[7] = 100;
  // Half alpha goes into each pixel, and the picture is then drawn as an image instead of through
  // drawRGB.
  s[0] = static_cast<int32_t>(0x80000000u);
  MapView::setMinimapTables(palette32(), s);
  auto v = make(m);
  ASSERT_EQ(v->minimapPixels().size(), 16u);
  EXPECT_EQ(v->minimapPixels()[1], static_cast<int32_t>(0x80030303u));
  EXPECT_EQ(v->minimapPixels()[2], static_cast<int32_t>(0x80000000u));  // 0xC1: colour index 0
  MapView::minimapShown = true;
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  EXPECT_EQ(g.count("drawRGB"), 0u);
  EXPECT_EQ(g.count("drawImage") - 1, 1u);  // the ground blit, then the cached picture

  // With a base of 0 no picture is drawn, but the frame, the bar and the markers stay.
  s[0] = 0;
  MapView::setMinimapTables(palette32(), s);
  // Changed tables do not reach an existing view by themselves; it has to build its minimap again.
  v->buildMinimap();
  EXPECT_EQ(v->minimapSize(), (std::array<int32_t, 2>{8, 8}));
  world->own = std::make_shared<FakeUnit>(0, 10, 10);
  world->unitList.push_back(world->own);
  world->own->marker = true;
  world->own->colours = {0x00FF00};
  test::RecordingGraphics none;
  v->draw(none, 0, 0);
  EXPECT_EQ(none.count("drawRGB"), 0u);
  EXPECT_EQ(none.count("drawImage"), 1u);
  EXPECT_EQ(none.count("drawRect"), 2u);
  EXPECT_EQ(none.count("fillRect"), 2u);  // the bar and the marker
}

TEST_F(MapOverlayTest, MarkersBlinkThroughTheirColoursOnTheirMapOnly) {
  MapView::setMinimapTables(palette32(), settings20());
  MapLayout m = stage(120, 200);
  m.exits = {{1, 800, 480, 0, "gate"}};
  auto v = make(m);
  auto unit = std::make_shared<FakeUnit>(5, 400, 240);
  unit->marker = true;
  unit->colours = {0xFF0000, 0x0000FF};
  world->unitList.push_back(unit);
  auto elsewhere = std::make_shared<FakeUnit>(5, 400, 240);
  elsewhere->marker = true;
  // Two colours would show it in both phases, so its absence below can only come from its map.
  elsewhere->colours = {0x00FF00, 0x00FF00};
  elsewhere->map = 8;
  world->unitList.push_back(elsewhere);
  auto gate = std::dynamic_pointer_cast<FakeUnit>(world->exitList.at(0));
  gate->marker = true;
  gate->map = 99;  // exits are marked whatever their map
  // With a single colour a marker shows in phase 0 and vanishes in phase 1, which makes it blink.
  gate->colours = {0x333333};
  MapView::minimapShown = true;
  std::vector<int32_t> phases;
  std::vector<std::vector<int32_t>> colours;
  for (int32_t t = 0; t < 12; ++t) {
    gfx::TextSettings::tickCount = t;
    // update() moves the blink on and draw() only reads it, so the order within a tick matters.
    v->update(0, 0);
    phases.push_back(v->minimapBlink()[1]);
    test::RecordingGraphics g;
    v->draw(g, 0, 0);
    std::vector<int32_t> c;
    for (const auto& f : g.callsOf("fillRect")) c.push_back(f.colour);
    colours.push_back(c);
  }
  // The first update already switches to phase 1; after that the phase changes every 5 ticks.
  EXPECT_EQ(phases, (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1}));
  // The bar, the unit's marker (its position scaled onto the picture), and the exit's only in its phase.
  EXPECT_EQ(colours[0], (std::vector<int32_t>{0xA1, 0x0000FF}));
  // Phase 0 picks the unit's first colour, phase 1 its second, as seen at tick 0.
  EXPECT_EQ(colours[5], (std::vector<int32_t>{0xA1, 0xFF0000, 0x333333}));
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  auto marker = g.callsOf("fillRect").at(1);
  // 400 of 1600 pixels across gives 25 of 100, and 240 of 960 down gives 15 of 60. The square of 4
  // is centred there, hence the -2.
  EXPECT_EQ(marker.args, (std::vector<int64_t>{1398 + 100 * 400 / 1600 - 2, 12 + 60 * 240 / 960 - 2, 4, 4}));

  // An icon from a global variable instead of a square.
  unit->icon = u"MapIcon";
  // The colours are still set, but the icon takes their place.
  unit->iconFrame = 1;
  core::GlobalVars::set("MapIcon", std::any(frames));
  test::RecordingGraphics icon;
  v->draw(icon, 0, 0);
  EXPECT_EQ(icon.count("drawRegion"), 1u);
  // The fixture does not clear global variables, so the test has to remove its own.
  core::GlobalVars::remove("MapIcon");
}

TEST_F(MapOverlayTest, TablesThatDoNotFitLeaveNoMinimapButTheViewWhole) {
  MapLayout m = stage(6, 6);
  m.tileTable = {{0, 1}, {0, 0x3E}};  // blocking; colour index 31
  // Only the corner cell uses colour 31. The other cells keep tile 0, which blocks, so the
  // sub-cell at (2, 0) shows that the collision bitmap was still built.
  m.grid[0][0] = 1;
  // Makes a view under the tables in force and expects a minimap of size 0 that draws no frame
  // even when shown, with the bitmap and the ground buffer still there. It hides the minimap again
  // for the next case.
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    test::CapturedLog out(platform::Log::out());
    auto v = make(m);
    EXPECT_EQ(v->minimapSize(), (std::array<int32_t, 2>{0, 0}));
    EXPECT_TRUE(v->subCellBlocked(2, 0));
    EXPECT_GT(v->bufferColumns(), 0);
    MapView::minimapShown = true;
    v->update(0, 0);
    test::RecordingGraphics g;
    v->draw(g, 0, 0);
    EXPECT_EQ(g.count("drawRect"), 0u);
    MapView::minimapShown = false;
  };
  // SetUp has reset the tables, so this case runs with none.
  check("no settings");
  auto s = settings20();
  s[7] = 0;
  MapView::setMinimapTables(palette32(), s);
  check("scale 0");
  MapView::setMinimapTables(palette32(), std::vector<int32_t>(s.begin(), s.begin() + 11));
  check("short settings");
  s[7] = 100;
  // Eight entries cannot serve colour index 31.
  MapView::setMinimapTables(std::vector<int32_t>(8, 0), s);
  check("palette too short");

  // From a message: palette, then settings; a short list of settings paints without the bar.
  net::NetMessage msg(1);
  std::vector<int32_t> p = palette32(), few = settings20();
  // Fourteen entries reach as far as the position but not the bar's height and colours, so the
  // frame is painted and the bar is left out.
  few.resize(14);
  msg.writeIntArray(p);
  // The reader takes the two arrays in the order they were written, so the palette must come
  // first.
  msg.writeIntArray(few);
  msg.finish();
  msg.rewind();
  MapView::setMinimapTables(msg);
  EXPECT_EQ(*MapView::minimapSettings(), few);
  auto v = make(m);
  MapView::minimapShown = true;
  test::RecordingGraphics g;
  v->draw(g, 0, 0);
  EXPECT_EQ(g.count("drawRect"), 2u);
  EXPECT_EQ(g.count("fillRect"), 0u);
  // As with the tables, the new base shows only after building again; 0 leaves no pixels.
  MapView::setMinimapBase(0);
  v->buildMinimap();
  EXPECT_TRUE(v->minimapPixels().empty());
}

}  // namespace
}  // namespace qxn::world
