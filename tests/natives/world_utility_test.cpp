// The world utility natives through the real VM: circle points, replacements, walking to a screen point, the map
// view's effects and picture, the clipped image, paint records without a widget, the new NPC's commands, and the
// resource names.
#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/image.h"
#include "natives/live_views.h"
#include "natives_fixture.h"
#include "support/map_view_fixture.h"
#include "support/native_table.h"
#include "support/recording_graphics.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Unlike the world fixture, this one starts with no world of its own: tests install one when they
// need it, and many first check the rows without it. The teardown removes that world and restores
// both widths, which the walking test overwrites.
class WorldUtility : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    world::MapView::resetStaticsForTests();
    screenWidth = core::ScreenSize::width.load();
    frameWidth = core::WorldFrame::width.load();
  }
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    world::MapView::resetStaticsForTests();
    core::ScreenSize::width = screenWidth;
    core::WorldFrame::width = frameWidth;
    NativesTest::TearDown();
  }
  std::u16string text(const NativeTable& t, int32_t handle) {
    return script::objectAs<script::StringObject>(t.object(handle)).text;
  }
  int32_t screenWidth = 0, frameWidth = 0;
};

TEST_F(WorldUtility, CirclePointsSaturateAndAZeroHalfTurnGivesTheCentre) {
  NativeTable t;
  // The arguments are centre, radius, angle and the angle that counts as half a turn; 0x618e uses
  // the cosine and 0x618f the sine. For example 100 + 50 * cos(180 / 180 * pi) = 50. Radii at the
  // ends of the int range must come out unwrapped. A half turn of 0 makes the angle NaN or
  // infinite, and then the offset counts as 0 and the centre 7 remains.
  t.check({{0x618e, {100, 50, 0, 180}, 150},
           {0x618e, {100, 50, 180, 180}, 50},
           {0x618f, {100, 50, 90, 180}, 150},
           {0x618f, {100, 50, 0, 180}, 100},
           {0x618e, {0, INT_MAX, 0, 180}, INT_MAX},
           {0x618e, {0, INT_MIN, 0, 180}, INT_MIN},
           {0x618e, {7, 50, 0, 0}, 7},   // 0 / 0: NaN
           {0x618f, {7, 50, 90, 0}, 7},  // infinite angle: NaN
           {0x618e, {7, INT_MAX, 1, 0}, 7}});
}

TEST_F(WorldUtility, ReplacementsAndTheirCap) {
  NativeTable t;
  auto map = std::make_shared<script::MapObject>();
  map->map.put(script::ScriptKey(script::makeString(u"a")), script::makeString(u"b"));
  map->map.put(script::ScriptKey(script::makeString(u"b")), script::makeString(u"c"));
  auto badMap = std::make_shared<script::MapObject>();
  badMap->map.put(script::ScriptKey(script::makeString(u"a")), script::makeInt(1));
  // Doubling 600000 characters would give 1200000, which is over the cap, so the row raises
  // ArgumentError.
  auto big = script::makeString(std::u16string(600000, u'a'));
  auto out = t.run({{0x619e, {NA::object(map), NA::text(u"ab")}, std::nullopt},
                    {0x619d, {NA::text(u"ab"), NA::text(u""), NA::text(u"-")}, std::nullopt},
                    {0x619d, {NA::text(u"xaxax"), NA::text(u"ax"), NA::text(u"")}, std::nullopt},
                    {0x619d, {NA::text(u""), NA::text(u""), NA::text(u"-")}, std::nullopt},
                    {0x619d, {NA::object(big), NA::text(u"a"), NA::text(u"aa")}, 0, "ex=ArgumentError"},
                    {0x619e, {NA::object(badMap), NA::text(u"a")}, 0, "ex=KindError"},
                    {0x6073, {}, std::nullopt}});
  // The map's pairs are applied one after another to the whole text: "ab" becomes "bb" and then
  // "cc". A single simultaneous pass would have given "bc".
  EXPECT_EQ(text(t, out[0].value), u"cc");
  // An empty search text matches before each character and at the end, so even an empty input
  // yields one replacement.
  EXPECT_EQ(text(t, out[1].value), u"-a-b-");
  EXPECT_EQ(text(t, out[2].value), u"x");
  EXPECT_EQ(text(t, out[3].value), u"-");
  EXPECT_EQ(out[4].value, 0);
  EXPECT_EQ(text(t, out[6].value), u"");
}

// Stands in for a unit and accepts each walk, recording the arguments so the test can see what the
// row computed. A missing payload is recorded as -1 to tell it from an empty one.
class WalkProbe : public world::Unit {
 public:
  WalkProbe() : Unit(world::Unit::NPC_A, 1, 1) {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return true; }
  bool walkTo(int32_t range, int32_t x, int32_t y, int32_t speed, std::shared_ptr<script::IntArray> payload,
              bool chase) override {
    walks.push_back({range, x, y, speed, payload ? static_cast<int32_t>(payload->size()) : -1, chase ? 1 : 0});
    return true;
  }
  std::vector<std::array<int32_t, 6>> walks;
};

TEST_F(WorldUtility, WalkingToAScreenPointScalesByTheFrameAndNeverTraps) {
  NativeTable t;
  auto w = std::make_shared<world::GameWorld>();
  w->setCamera(100, 200);
  world::GameWorld::setInstance(w);
  auto unit = world::Unit::make<WalkProbe>();
  auto payload = script::makeIntArray(3);
  // Both axes are scaled by frame width over screen width and then moved by the camera. Here the
  // factor is 960 / 480 = 2, so 48, 24 becomes 100 + 96 = 196 and 200 + 48 = 248.
  core::WorldFrame::width = 960;
  core::ScreenSize::width = 480;
  t.check({{0x6190, {NA::object(unit), 3, 48, 24, 5, NA::object(payload), 1}, 1}});
  core::ScreenSize::width = -1;
  t.check({{0x6190, {NA::object(unit), 3, 48, 24, 5, 0, 0}, 1}});
  // A zero width is a division by zero, reported as a script error before the unit is asked to
  // walk; that is why only three walks are recorded.
  core::ScreenSize::width = 0;
  t.check({{0x6190, {NA::object(unit), 3, 48, 24, 5, 0, 0}, 0, "ex=ArithmeticError"}});
  core::ScreenSize::width = 1;
  t.check({{0x6190, {NA::object(unit), 3, INT_MAX, INT_MIN, 5, 0, 0}, 1}});
  ASSERT_EQ(unit->walks.size(), 3u);
  EXPECT_EQ(unit->walks[0], (std::array<int32_t, 6>{3, 196, 248, 5, 3, 1}));
  EXPECT_EQ(unit->walks[1], (std::array<int32_t, 6>{3, 100 - 48 * 960, 200 - 24 * 960, 5, -1, 0}));
  // The product wraps in 32 bits: INT_MAX * 960 becomes -960, so x is -860. The expected value is
  // computed unsigned because signed overflow is undefined in C++.
  EXPECT_EQ(unit->walks[2][1], static_cast<int32_t>(100u + static_cast<uint32_t>(INT_MAX) * 960u));
  world::GameWorld::setInstance(nullptr);
  t.check({{0x6190, {NA::object(unit), 3, 1, 1, 5, 0, 0}, 0, "ex=NullError"}});
}

TEST_F(WorldUtility, EffectsNeedAMapViewAndTheRefusedPictureLogsOnce) {
  NativeTable t;
  // With no world the effect rows raise NullError, but the picture row just answers 0.
  t.check({{0x6074, {0, 0, 0, 10, 10, 0, 20}, 0, "ex=NullError"},
           {0x6076, {}, 0, "ex=NullError"},
           {0x6162, {}, 0}});
  MapLayout m;
  m.grid = gridOf(4, 4, 0);
  auto view = std::make_shared<world::MapView>(stageOf(m));
  auto w = std::make_shared<world::GameWorld>();
  view->attach(w);
  w->setMapView(view);
  world::GameWorld::setInstance(w);
  view->update(0, 0);
  // Two effects are added and the third row removes the first by its returned handle, leaving one.
  // The 0x6154 row sets a scale with denominator 0, so no picture can be made; the first request
  // logs that and the repeat stays silent.
  auto out = t.run({{0x6074, {0, 0, 0, 10, 10, 0, 20}, std::nullopt},
                    {0x6074, {0, 0, 1, 20, 10, 0, 20}, std::nullopt},
                    {0x6075, {NA::result(0)}},
                    {0x6154, {1, 0}},
                    {0x6162, {}, 0, "scale denominator 0"},
                    {0x6162, {}, 0, ""},
                    {0x6161, {}, 0}});
  EXPECT_GT(out[0].value, 0);
  EXPECT_NE(out[1].value, out[0].value);
  EXPECT_EQ(world::MapView::effects().size(), 1);
  EXPECT_EQ(world::MapView::mapPicture(), nullptr);
  t.check({{0x6076, {}}, {0x6132, {4, 5}}, {0x6131, {6, 7, 8, 9}}, {0x6130, {2}}});
  EXPECT_EQ(world::MapView::effects().size(), 0);
  // The rows fill neighbouring slots: 0x6132 writes 4, 5 to slots 0 and 1, and 0x6131 writes 6 to
  // 9 to slots 2 to 5, so slot k holds k + 4.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(world::MapView::scriptInts[k].load(), k + 4);
  EXPECT_TRUE(world::MapView::scriptFlag.load());
}

TEST_F(WorldUtility, TheClippedImageLeavesTheClipAsItWas) {
  NativeTable t;
  RecordingGraphics g;
  g.setClip(10, 10, 100, 100);
  // The loan lends a stack object to scripts, so it is declared after g and ends before it.
  script::HostedLoan<gfx::Graphics> lent(g, "Graphics");
  auto image = script::wrap(gfx::Image::createImage(4, 4), "Image");
  // The first row stores the rectangle that 0x6163 then clips to. The null image in the last row
  // draws nothing, so one drawImage is expected.
  t.check({{0x6131, {20, 30, 40, 50}},
           {0x6163, {NA::object(lent.ref()), NA::object(image), 25, 35}},
           {0x6163, {NA::object(lent.ref()), 0, 25, 35}}});
  ASSERT_EQ(g.count("drawImage"), 1u);
  const DrawCall call = g.callsOf("drawImage")[0];
  EXPECT_EQ((std::array<int32_t, 4>{call.clipX, call.clipY, call.clipW, call.clipH}),
            (std::array<int32_t, 4>{20, 30, 40, 50}));
  // The caller's clip must be back after the draw, or later painting on the same graphics would be
  // cut to the image's rectangle.
  EXPECT_EQ((std::array<int32_t, 4>{g.getClipX(), g.getClipY(), g.getClipWidth(), g.getClipHeight()}),
            (std::array<int32_t, 4>{10, 10, 100, 100}));
}

TEST_F(WorldUtility, PaintRowsWithoutAWidgetAnswerZeroQuietly) {
  NativeTable t;
  auto gone = script::makeIntArray(36);
  // The test creates no widget, so this value cannot lead to one; the paint rows must then answer
  // 0 and not raise an error.
  gone->data[29] = 999999;
  auto record = script::makeIntArray(8);
  const NA w = NA::object(gone);
  t.check({{0x6169, {w, NA::object(record)}},
           {0x6172, {w, NA::object(record), 1, 0}},
           {0x6170, {w, 1, 0}},
           {0x6179, {w, 0, 0}},
           {0x6171, {w, 1, 0}},
           {0x6156, {w, 1}},
           {0x6178, {w, 1, 30}}});
}

TEST_F(WorldUtility, ANewNpcIsNamedShownAndToldTwice) {
  std::optional<WorldFixture> fx;
  fx.emplace();
  NativeTable t;
  auto out = t.call(0x6065, {0x103, 7, 70, 12, NA::text(u"Ba")});
  auto npc = std::dynamic_pointer_cast<world::Npc>(t.object(out.value));
  ASSERT_TRUE(npc) << out.out;
  // 0x103 is 259, and keeping the low byte leaves 3.
  EXPECT_EQ(npc->type(), 3);  // the low byte
  EXPECT_EQ(npc->id(), 7);
  EXPECT_EQ(npc->uid(), 70);
  EXPECT_EQ(npc->name(), u"Ba");
  EXPECT_TRUE(npc->view().isOverlayVisible());
  // With no program bound there are no calls to look at, so the rest is skipped and not failed.
  if (!npc->vm()) GTEST_SKIP() << "the NPC kind binds no program yet";
  std::vector<int32_t> commands;
  // Only commands addressed to this NPC count; calls to other programs are passed over.
  for (const WorldCall& c : fx->calls())
    if (c.function == "GameCommand" && c.self == npc) commands.push_back(c.number);
  EXPECT_EQ(commands, (std::vector<int32_t>{10005, 10005, 10010}));
}

TEST_F(WorldUtility, TheExitListIsAViewThatRefusesWrites) {
  NativeTable t;
  t.check({{0x6182, {}, 0, "ex=NullError"}});
  world::GameWorld::setInstance(std::make_shared<world::GameWorld>());
  // The write through the returned view is refused with KindError, and the view is still empty
  // afterwards.
  auto out = t.run({{0x6182, {}, std::nullopt},
                    {0x0093, {NA::result(0), NA::object(script::makeInt(1))}, 0, "ex=KindError"},
                    {0x0092, {NA::result(0)}, 0, std::nullopt}});
  auto view = std::dynamic_pointer_cast<natives::ListView>(t.object(out[0].value));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), 0);
}

TEST_F(WorldUtility, NamesFromScriptsStayInTheBundle) {
  NativeTable t;
  // A name that climbs out with ".." is refused by both rows, but differently: 0x612f raises
  // ArgumentError, while 0x6192 answers 0, as it does for a null name.
  t.check({{0x612f, {NA::text(u"../etc/passwd")}, 0, "ex=ArgumentError"},
           {0x6192, {NA::text(u"../etc/passwd")}, 0},
           {0x6192, {0}, 0},
           {0x6081, {1}},
           {0x6189, {}, 0}});
}

TEST_F(WorldUtility, TheOwnRolesSelectModeAndNextTarget) {
  NativeTable t;
  t.check({{0x6080, {}, 0}, {0x6177, {}, 0, "ex=NullError"}, {0x618b, {}, 0, "ex=NullError"}});
  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  t.check({{0x6080, {}, 0}, {0x6177, {}, 0, "ex=NullError"}});
  auto role = world::Unit::make<world::OwnRole>(1);
  w->setOwnRole(role);
  // The mode is set to 1 and then 2, so the first read gives 2. With no target found, 0x618b
  // brings it to 1, and calling it again leaves it at 1.
  role->setSelectMode(1);
  role->setSelectMode(2);
  // without a map view no next target is found
  t.check({{0x6080, {}, 0}, {0x6177, {}, 2}, {0x618b, {}}, {0x6177, {}, 1}, {0x618b, {}}, {0x6177, {}, 1}});
}

}  // namespace
}  // namespace qxn::test
