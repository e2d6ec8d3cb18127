// The unit view: its start values, the drawn position between ticks, the draw's steps (shake, name plate, speech,
// bars), icon values, the animation table, bounds and the small geometry queries.
#include "world/unit_view.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/countdown_timer.h"
#include "core/global_vars.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/manual_world_clock.h"
#include "support/unit_view_fixture.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

using test::RecordingGraphics;

// Draws and ticks one unit's view against recorders and checks the exact calls. Positions follow a
// cycle: setPosition moves the view, update() makes that position the previous one and also ticks
// players and speech, and drawing blends the two by the interpolation percent. Direct drawing is
// recorded by g in call order, while parts left to the map land in the installed map view's
// overlays. Screen size, bar size, global variables and timers are statics, so SetUp gives them
// known values before a test.
class UnitViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::WorldFrame::interpolationPercent = 100;
    core::WorldFrame::paintChanged = false;
    core::ScreenSize::width = 1520;
    UnitView::barWidth = 20;
    UnitView::barHeight = 3;
    // -1 means that the global has not been read yet; the first bar draw replaces it with what it
    // finds.
    UnitView::needDrawBarsGlobal = -1;
    core::GlobalVars::clear();
    core::CountdownTimer::resetForTests();
    // The callback reads a member of this fixture, so TearDown must reset the timers before the
    // fixture is destroyed.
    core::CountdownTimer::setServerClock([this] { return server.load(); });
    WorldSettings::reset();
  }
  void TearDown() override {
    core::CountdownTimer::resetForTests();
    core::GlobalVars::clear();
    UnitView::needDrawBarsGlobal = -1;
    WorldSettings::reset();
  }
  // Expected heights are built from the real font's line, so the tests do not depend on its size.
  static int32_t lineHeight() { return gfx::TextSettings::defaultFont()->getHeight(); }

  // The animation files log their parse.
  test::StdioCapture stdio;
  // Server time in milliseconds. Timers move when a test changes this value, not with real time.
  std::atomic<int32_t> server{1000};
  test::ManualWorldClock::Installed clock;
  test::InstalledProbeWorld installed;
  // Declared after the clock and the installed world, so it is built after them and destroyed
  // before them. The reference view points into this unit and is valid as long as it lives.
  std::shared_ptr<test::ViewTestUnit> unit = test::makeViewUnit(1);
  UnitView& view = unit->view();
  RecordingGraphics g;
};

TEST_F(UnitViewTest, ANewViewAndItsDrawnPositionBeforeTheFirstUpdate) {
  UnitView fresh;
  EXPECT_EQ(fresh.x(), -1000);
  // INT32_MIN marks that there is no previous position. That is why the first draw further down
  // ignores the 50 percent and uses (300, 400) as it is.
  EXPECT_EQ(fresh.prevX(), INT32_MIN);
  EXPECT_EQ(fresh.mapId(), -1);
  EXPECT_EQ(fresh.layer(), -1);
  EXPECT_EQ(fresh.secondaryDirection(), -1);
  EXPECT_EQ(fresh.speechTimer(), -1);
  EXPECT_EQ(fresh.attendantState(), -1);
  EXPECT_FALSE(fresh.isOverlayVisible() || fresh.isVisible() || fresh.isMoving() || fresh.collisionCheck());
  EXPECT_FALSE(fresh.mover().isActive());
  EXPECT_EQ(fresh.frameBoundsArray()->size(), 4u);
  // The unit's constructor links the view back and switches motion on.
  EXPECT_EQ(view.unit(), unit);
  EXPECT_EQ(view.mover().unit(), unit);
  EXPECT_TRUE(view.motionEnabled());

  core::WorldFrame::interpolationPercent = 50;
  view.setPosition(300, 400);
  EXPECT_EQ(view.drawX(), 300);
  EXPECT_EQ(view.drawY(), 400);
  EXPECT_FALSE(core::WorldFrame::paintChanged.load());
}

// A step of 64 is still blended and one of 65 is not, so a teleport does not slide across the map.
TEST_F(UnitViewTest, JumpsOver64PixelsAreDrawnAtOnceShorterMovesInterpolate) {
  core::WorldFrame::interpolationPercent = 50;
  view.setPosition(0, 0);
  view.update();
  view.setPosition(65, -65);
  EXPECT_EQ(view.drawX(), 65);
  EXPECT_EQ(view.drawY(), -65);
  EXPECT_FALSE(core::WorldFrame::paintChanged.load());
  // Makes (65, -65) the previous position. At 50 percent the next 64 pixels are drawn as 32: 65 +
  // 32 = 97.
  view.update();
  view.setPosition(65 + 64, -65 - 64);
  EXPECT_EQ(view.drawX(), 65 + 32);
  EXPECT_EQ(view.drawY(), -65 - 32);
  EXPECT_TRUE(core::WorldFrame::paintChanged.load());
  core::WorldFrame::paintChanged = false;
  // Both positions are 129 after this update, so nothing is blended and the flag, cleared by hand
  // above, stays clear.
  view.update();
  EXPECT_EQ(view.drawX(), 129);
  EXPECT_FALSE(core::WorldFrame::paintChanged.load());
}

// Text is drawn plain (style 1) so that each row is one drawString at its left and baseline.
TEST_F(UnitViewTest, PlateAnchorModes) {
  view.addAnimation(test::playingPlayer("body", 4, {-10, -40, 20, 40}));
  view.playAction(0);
  view.setVisible(true);
  // An empty text is still drawn, and with no width its left equals the anchor, so x can be read
  // off directly.
  view.addPlateRow(u"", 0xFFFFFF, nullptr, {});
  struct Case {
    int32_t mode, x, y;
  };
  // Foot at (100, 200), offsets (3, -5); the frame box is (-10, -40, 20, 40).
  for (Case c : {Case{0, 100 - 10 + 10 + 3, 200 - 40 - 5}, Case{1, 103, 195}, Case{2, 103, 155}, Case{5, 100, 200},
                 Case{-1, 100, 200}}) {
    SCOPED_TRACE(c.mode);
    // Mode 0 takes the box centre, 100 - 10 + 10, and the box top 160; mode 1 the foot; mode 2 the
    // foot's x with the box top. These add the offsets, so mode 0 gives (103, 155). Other modes
    // such as 5 and -1 use the bare foot.
    view.setPlateOptions({c.mode, 0, 1, 3, -5, 1});
    g.clear();
    view.drawNamePlate(g, 100, 200, false, false);
    auto s = g.callsOf("drawString");
    ASSERT_EQ(s.size(), 1u) << g.log();
    EXPECT_EQ(s[0].args[0], c.x);
    EXPECT_EQ(s[0].args[1], c.y);
    EXPECT_EQ(s[0].args[2], 0x24);
    // The height is counted from the box top, 160, up to the top of the text. In mode 0 that is
    // the line height + 5; in mode 1 the text sits lower and it is the line height - 35.
    EXPECT_EQ(view.plateHeight(), (200 - 40) - (c.y - lineHeight()));
  }
  // A hidden plate must report 0, or effects anchored above the plate would float over an empty
  // gap.
  view.setVisible(false);
  view.drawNamePlate(g, 100, 200, false, false);
  EXPECT_EQ(view.plateHeight(), 0);
}

TEST_F(UnitViewTest, PlateRowsGoUpwardWithTheirIconsAndTextStyles) {
  auto icons = std::make_shared<test::PlateImageSet>(std::vector<int32_t>{10, 12, 14, 16},
                                                     std::vector<int32_t>{8, 40, 8, 8});
  view.setVisible(true);
  // Row 0: icons 1 (high 2) and 3 (high -1); row 1: text only. Style 2: no text at all.
  view.addPlateRow(u"", 0xFF0000, icons, {2 << 16 | 1, static_cast<int32_t>(0xFFFF0003u)});
  view.addPlateRow(u"", 0x00FF00, nullptr, {});
  view.setPlateOptions({1, 6, 2, 0, 0, 1});
  view.drawNamePlate(g, 500, 300, false, false);
  EXPECT_EQ(g.count("drawString"), 0u);
  auto frames = g.callsOf("frame");
  // Three frames come from two icon values. The first packs frame 2 in its high half, drawn first,
  // and frame 1 in its low half, drawn over it; the second has -1 as its high half and adds one
  // frame.
  ASSERT_EQ(frames.size(), 3u) << g.log();
  // Icon 1 (12 x 40) left of the text's left (500), centred on its row height of 40.
  EXPECT_EQ(frames[0].args, (std::vector<int64_t>{2, 488, 280, 0, 6}));
  // Both frames share one place: x is 500 - 12, the low frame's width, and y is the middle of the
  // row, 300 - 40 / 2.
  EXPECT_EQ(frames[1].args, (std::vector<int64_t>{1, 488, 280, 0, 6}));
  // A negative high half: the low frame only.
  EXPECT_EQ(frames[2].args, (std::vector<int64_t>{3, 488 - 16, 280, 0, 6}));
  // Two rows: 40 + gap 6, then the font's line + gap 6.
  EXPECT_EQ(view.plateHeight(), 300 - (300 - 46 - lineHeight() - 6));

  // Style 0 outlines the text in black (outline first, the row colour last).
  view.clearPlateRows();
  view.addPlateRow(u"Ab", 0x123456, nullptr, {});
  view.setPlateOptions({1, 0, 0, 0, 0, 1});
  g.clear();
  // If the row colour were not drawn last, the black copies that form the outline would cover it.
  view.drawNamePlate(g, 500, 300, false, false);
  auto s = g.callsOf("drawString");
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s.front().colour, 0x000000);
  EXPECT_EQ(s.back().colour, 0x123456);
  EXPECT_EQ(s.back().args[0], 500 - gfx::TextSettings::defaultFont()->stringWidth(u"Ab") / 2);
}

TEST_F(UnitViewTest, PlateOrderDrawsDirectlyOrAsFlaggedOverlays) {
  auto icons = std::make_shared<test::PlateImageSet>(std::vector<int32_t>{10, 10}, std::vector<int32_t>{8, 8});
  // This flag gates the whole draw(), while setVisible is for the plate; the end of this test
  // clears it and nothing is drawn.
  view.setOverlayVisible(true);
  view.setVisible(true);
  view.setPosition(100, 100);
  view.addAnimation(test::playingPlayer("body"));
  view.addPlateRow(u"Name", 0xFFFFFF, icons, {static_cast<int32_t>(0xFFFF0001u)});
  auto& overlays = installed.view->overlays;

  // Order 2: once directly before the animations, then as overlays of the second list.
  view.setPlateOptions({1, 0, 1, 0, 0, 2});
  // The recorder keeps call order, so icon and text ahead of the player's step show that the plate
  // lies behind the unit.
  view.draw(g, 0, 0);
  auto calls = g.calls();
  ASSERT_GE(calls.size(), 3u) << g.log();
  EXPECT_EQ(calls[0].op, "frame");
  EXPECT_EQ(calls[1].op, "drawString");
  EXPECT_EQ(calls[2].op, "step");
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_EQ(overlays[0].kind, "image");
  EXPECT_EQ(overlays[1].kind, "text");
  EXPECT_EQ(overlays[1].text, u"Name");
  EXPECT_EQ(overlays[1].args[4], 0x24);
  EXPECT_EQ(overlays[1].args[5], 0) << "style 1 is not outlined";
  EXPECT_TRUE(overlays[0].upper && overlays[1].upper);

  // Order 0: overlays of the first list, nothing direct; order 1: direct after the animations.
  overlays.clear();
  g.clear();
  // The last value is the draw order: 0 leaves the plate to the lower overlay list, 1 draws it
  // directly over the animations, and 2 draws it beneath them and adds it to the upper list as
  // well.
  view.setPlateOptions({1, 0, 0, 0, 0, 0});
  view.draw(g, 0, 0);
  EXPECT_EQ(g.count("drawString"), 0u);
  ASSERT_EQ(overlays.size(), 2u);
  EXPECT_FALSE(overlays[0].upper || overlays[1].upper);
  EXPECT_EQ(overlays[1].args[5], 1) << "style 0 is outlined";
  overlays.clear();
  g.clear();
  view.setPlateOptions({1, 0, 1, 0, 0, 1});
  view.draw(g, 0, 0);
  EXPECT_TRUE(overlays.empty());
  calls = g.calls();
  ASSERT_EQ(calls.size(), 3u) << g.log();
  EXPECT_EQ(calls[0].op, "step");
  EXPECT_EQ(calls[1].op, "frame");

  // Not drawn while the drawn flag is clear.
  g.clear();
  view.setOverlayVisible(false);
  view.draw(g, 0, 0);
  EXPECT_EQ(g.calls().size(), 0u);
}

TEST_F(UnitViewTest, IconValuesResolveTheirLargeHalvesThroughTheUnit) {
  unit->resolve = [](int32_t v) { return v - 10000 + 7; };
  // 9999 is still a plain frame number and the unit is not asked, while 10001 below is sent to it
  // and comes back as 8.
  EXPECT_EQ(view.resolveIconFrames(9999 << 16 | 9999), 9999 << 16 | 9999);
  EXPECT_TRUE(unit->resolved.empty());
  EXPECT_EQ(view.resolveIconFrames(10001 << 16 | 5), 8 << 16 | 5);
  EXPECT_EQ(view.resolveIconFrames(3 << 16 | 10002), 3 << 16 | 9);
  ASSERT_EQ(unit->resolved.size(), 2u);
  EXPECT_EQ(unit->resolved[0], (std::array<int32_t, 2>{10221, 10001}));
  EXPECT_EQ(unit->resolved[1], (std::array<int32_t, 2>{10221, 10002}));
  // A negative high half is small; the low half counts unsigned.
  EXPECT_EQ(view.resolveIconFrames(static_cast<int32_t>(0xFFFF0005u)), static_cast<int32_t>(0xFFFF0005u));
  // The low half is 65535 when read unsigned, hence 65535 - 10000 + 7 = 55542. The high half of
  // the same bits is -1; it stays and must survive the repacking.
  EXPECT_EQ(view.resolveIconFrames(static_cast<int32_t>(0xFFFFFFFFu)), static_cast<int32_t>(0xFFFF0000u | 55542u));
  // Without its unit the value stays.
  UnitView loose;
  EXPECT_EQ(loose.resolveIconFrames(10001 << 16), 10001 << 16);
}

// Sets up a unit that meets the conditions for bars: type NPC_C and an entry 77 in the world's
// attendant bag. Its HP is half full and its MP maximum is 0.
class UnitBarsTest : public UnitViewTest {
 protected:
  void SetUp() override {
    UnitViewTest::SetUp();
    npc = test::makeViewUnit(Unit::NPC_C, 77);
    npc->setBarValues(50, 100, 0, 0);
    auto bag = std::make_shared<script::MapObject>();
    bag->map.put(script::ScriptKey(script::makeInt(77)), script::makeInt(1));
    installed.world->putData(u"vmDataAttendantBag", bag);
  }
  std::vector<test::DrawCall> bars(test::ViewTestUnit& u) {
    g.clear();
    u.view().drawBars(g, 200, 300);
    return g.calls();
  }
  std::shared_ptr<test::ViewTestUnit> npc;
};

// Type and bag entry are both needed. The player has the matching 77 but the wrong type; the
// stranger has the type but no entry.
TEST_F(UnitBarsTest, OnlyAttendantsOfType6ShowBars) {
  auto player = test::makeViewUnit(Unit::OTHER_PLAYER, 77);
  player->setBarValues(50, 100, 0, 0);
  EXPECT_TRUE(bars(*player).empty());
  auto stranger = test::makeViewUnit(Unit::NPC_C, 78);
  EXPECT_TRUE(bars(*stranger).empty());
  // The answer of the bag lookup is kept in the view: 0 for no, 1 for yes, and -1 while it is
  // undecided.
  EXPECT_EQ(stranger->view().attendantState(), 0);
  EXPECT_FALSE(bars(*npc).empty());
  EXPECT_EQ(npc->view().attendantState(), 1);

  // A bag of another kind counts as none yet, and the lookup is repeated.
  auto later = test::makeViewUnit(Unit::NPC_C, 79);
  installed.world->putData(u"vmDataAttendantBag", script::makeString(u"bag"));
  EXPECT_TRUE(bars(*later).empty());
  EXPECT_EQ(later->view().attendantState(), -1);
}

TEST_F(UnitBarsTest, FramesRowsAndSizes) {
  // Wide screen: 40 x 5 frames, four rows of HP in its colours, an MP frame with no line for a maximum of 0.
  auto calls = bars(*npc);
  const int32_t top = 300 - 0 - 0 - lineHeight() - 10 - 4;
  // Two frames of fill and outline make four calls, and the HP bar adds four coloured lines. An MP
  // maximum of 0 adds none, as there is no share to work out.
  ASSERT_EQ(calls.size(), 8u) << g.log();
  EXPECT_EQ(calls[0].op, "fillRect");
  EXPECT_EQ(calls[0].args, (std::vector<int64_t>{180, top, 40, 5}));
  EXPECT_EQ(calls[0].colour, 0xFFFFFF);
  EXPECT_EQ(calls[1].op, "drawRect");
  EXPECT_EQ(calls[1].colour, 0x222222);
  std::vector<int32_t> colours;
  for (int i = 2; i < 6; ++i) {
    // The inside is 40 - 2 = 38 wide, and 50 of 100 fills 19 of it, starting one pixel in from the
    // frame at 180.
    EXPECT_EQ(calls[static_cast<size_t>(i)].args, (std::vector<int64_t>{181, top + i - 1, 181 + 19, top + i - 1}));
    colours.push_back(calls[static_cast<size_t>(i)].colour);
  }
  EXPECT_EQ(colours, (std::vector<int32_t>{0xFF855B, 0xFF3919, 0xB10000, 0xCF0058}));
  EXPECT_EQ(calls[6].args, (std::vector<int64_t>{180, top + 7, 40, 5}));
  EXPECT_EQ(calls[7].colour, 0x000000);

  // The screen narrows: the size stays 40 x 5, the rows are the two narrow ones; MP lines now that it has a max.
  core::ScreenSize::width = 320;
  // Now the HP maximum is 0, so the HP bar is a bare frame, and 30 of 60 fills 19 pixels of the MP
  // bar.
  npc->setBarValues(0, 0, 30, 60);
  calls = bars(*npc);
  ASSERT_EQ(calls.size(), 6u) << g.log();
  EXPECT_EQ(calls[0].args[2], 40);
  EXPECT_EQ(calls[2].op, "fillRect");
  EXPECT_EQ(calls[3].op, "drawRect");
  EXPECT_EQ(calls[4].args, (std::vector<int64_t>{181, top + 8, 181 + 19, top + 8}));
  EXPECT_EQ(calls[4].colour, 0x00CCFF);
  EXPECT_EQ(calls[5].colour, 0x00A2FF);
}

TEST_F(UnitBarsTest, SmallScreensKeepSmallBarsAndTheGlobalHidesThem) {
  // The width is set before the first draw, so the size stays 20 x 3. The inside is then 18 wide
  // and half of it is 9.
  core::ScreenSize::width = 320;
  auto calls = bars(*npc);
  ASSERT_EQ(calls.size(), 6u) << g.log();
  EXPECT_EQ(calls[0].args[2], 20);
  EXPECT_EQ(calls[0].args[3], 3);
  EXPECT_EQ(calls[2].args, (std::vector<int64_t>{191, calls[0].args[1] + 1, 191 + 9, calls[0].args[1] + 1}));
  EXPECT_EQ(calls[2].colour, 0xFF4200);
  EXPECT_EQ(calls[3].colour, 0xBC0017);

  // Read once: a later change of the global is not seen.
  UnitView::needDrawBarsGlobal = -1;
  core::GlobalVars::setInt("NEED_DRAW_HP_MP_2011", 1);
  EXPECT_TRUE(bars(*npc).empty());
  core::GlobalVars::setInt("NEED_DRAW_HP_MP_2011", 0);
  EXPECT_TRUE(bars(*npc).empty());
}

TEST_F(UnitViewTest, SpeechShowsAboveThePlateUntilTheFirstUpdateAfterItsTimer) {
  view.setOverlayVisible(true);
  view.addAnimation(test::playingPlayer("body", 4, {-10, -40, 20, 40}));
  view.playAction(0);
  view.addPlateRow(u"a", 0, nullptr, {});
  view.addPlateRow(u"b", 0, nullptr, {});
  view.setPosition(100, 200);
  // The text is split at line ends and the empty middle line is kept, which gives three lines.
  view.setSpeech(u"one\n\ntwo", 500);
  ASSERT_TRUE(view.speechLines());
  EXPECT_EQ(view.speechLines()->size(), 3u);
  view.draw(g, 0, 0);
  auto& overlays = installed.view->overlays;
  // The plate is not visible, so the speech is the single overlay. The two plate rows still count
  // and raise it by two line heights above the box top at 160.
  ASSERT_EQ(overlays.size(), 1u);
  EXPECT_EQ(overlays[0].kind, "lines");
  EXPECT_EQ(overlays[0].text, u"one||two|");
  EXPECT_EQ(overlays[0].args, (std::vector<int32_t>{100, 200 - 40 - 2 * lineHeight()}));
  EXPECT_TRUE(overlays[0].upper);

  // A second speech replaces the first and its timer.
  const int32_t first = view.speechTimer();
  // The old timer has to be ended here, or it would go on running for a text that is gone; -1 from
  // remainingMs shows that it no longer runs.
  view.setSpeech(u"again", 500);
  EXPECT_NE(view.speechTimer(), first);
  EXPECT_EQ(core::CountdownTimer::remainingMs(first), -1);
  // The timer runs 500 ms from server time 1000. The update at 1499 keeps the text; the one at
  // 1500 clears both the lines and the timer id.
  server += 499;
  view.update();
  EXPECT_TRUE(view.speechLines());
  server += 1;
  view.update();
  EXPECT_FALSE(view.speechLines());
  EXPECT_EQ(view.speechTimer(), -1);
}

TEST_F(UnitViewTest, ShakesMoveOnlyTheAnimationsAndStepWithTheTick) {
  view.setOverlayVisible(true);
  view.setPosition(100, 100);
  view.addAnimation(test::playingPlayer("body"));
  view.addShake(1, 2, 3);
  view.addShake(7, 1, 5);  // no direction: moves nothing
  auto stepAt = [&] {
    g.clear();
    view.draw(g, 0, 0);
    auto s = g.callsOf("step");
    return s.empty() ? std::vector<int64_t>{} : std::vector<int64_t>{s[0].args[2], s[0].args[3]};
  };
  clock->ticks = 5;
  // Progress starts at 0, an even number, and gives +3. The draw then advances it once for tick 5,
  // so the next two draws both see progress 1 and give -3.
  EXPECT_EQ(stepAt(), (std::vector<int64_t>{103, 100}));
  EXPECT_EQ(stepAt(), (std::vector<int64_t>{100 - 3, 100})) << "odd progress: the opposite way";
  EXPECT_EQ(stepAt(), (std::vector<int64_t>{97, 100})) << "the same tick: no step";
  clock->ticks = 6;
  EXPECT_EQ(view.shakes().size(), 2u);
  // This draw still shows progress 1 and then advances the shakes. The one-step shake is through
  // and is removed; the two-step one reaches 2 and goes at tick 7 without moving anything.
  EXPECT_EQ(stepAt(), (std::vector<int64_t>{97, 100}));
  EXPECT_EQ(view.shakes().size(), 1u);
  clock->ticks = 7;
  EXPECT_EQ(stepAt(), (std::vector<int64_t>{100, 100}));
  EXPECT_TRUE(view.shakes().empty());
}

TEST_F(UnitViewTest, AnimationTable) {
  auto a = test::playingPlayer("a"), b = test::playingPlayer("b"), a2 = test::playingPlayer("a");
  view.addAnimation(a);
  view.addAnimation(b);
  view.addAnimation(a2);
  EXPECT_EQ(view.animations().size(), 3u);
  EXPECT_EQ(view.animation("a"), a);
  EXPECT_EQ(view.animationNames(), (std::vector<std::string>{"a", "b"}));
  // A name held twice loses its first entry only.
  view.removeAnimation("a");
  ASSERT_EQ(view.animations().size(), 2u);
  EXPECT_EQ(view.animations()[0], b);
  EXPECT_EQ(view.animations()[1], a2);
  // The name lookup forgets "a" with this removal, though a2 stays in the list. Code that must
  // find a player should not rely on the name once it was added twice.
  EXPECT_FALSE(view.hasAnimation("a"));
  view.removeAnimation("missing");
  EXPECT_EQ(view.animations().size(), 2u);

  // The main animation is a playing one that is not auxiliary: b stands first but is skipped. With
  // a2 stopped nothing qualifies, and b is not used as a substitute.
  view.setAnimationAuxiliary("b");
  EXPECT_EQ(view.mainAnimation(), a2);
  a2->setPlaying(false);
  EXPECT_EQ(view.mainAnimation(), nullptr);
  view.startAnimation("b");
  view.stopAnimation("b");
  EXPECT_FALSE(b->isPlaying());

  // Tuning [3]: the set of 40 animations meets a count of 40, not 41; unbound players never do.
  WorldSettings::animationCountThreshold = 40;
  EXPECT_TRUE(view.animationMeetsCount("b"));
  WorldSettings::animationCountThreshold = 41;
  EXPECT_FALSE(view.animationMeetsCount("b"));
  view.addAnimation(std::make_shared<res::AnimationPlayer>("unbound"));
  EXPECT_FALSE(view.animationMeetsCount("unbound"));
  EXPECT_FALSE(view.animationMeetsCount("missing"));
}

// Equal orders may change places: B and C both have 1 and end up reversed, where a stable sort
// would give DBCA. Swapping each smaller later entry forward goes ABCD, BACD, DACB, DCAB, DCBA.
// Another algorithm could change which of two equal animations is drawn on top.
TEST_F(UnitViewTest, SortingIsTheSwapPass) {
  std::vector<std::shared_ptr<res::AnimationPlayer>> players;
  for (auto [name, order] : std::vector<std::pair<std::string, int>>{{"A", 2}, {"B", 1}, {"C", 1}, {"D", 0}}) {
    auto p = test::playingPlayer(name);
    view.addAnimation(p);
    view.setAnimationDrawOrder(name, order);
  }
  view.sortAnimations();
  std::string names;
  for (const auto& p : view.animations()) names += p->name();
  EXPECT_EQ(names, "DCBA");
}

TEST_F(UnitViewTest, PlayingMarksTheBoundsAndActionsWaitForLife) {
  view.setPosition(50, 60);
  auto a = test::playingPlayer("a", 40, {-10, -40, 20, 40});
  auto b = test::playingPlayer("b", 40, {-5, -50, 30, 20});
  view.addAnimation(a);
  view.addAnimation(b);
  // Measured on every call, in map coordinates; the script's array is the same each time.
  EXPECT_EQ(view.frameBounds(), (std::array<int32_t, 4>{40, 10, 35, 50}));
  auto& array = view.frameBoundsArray();
  EXPECT_EQ(array->data, (std::vector<int32_t>{40, 10, 35, 50}));
  b->setPlaying(false);
  EXPECT_EQ(view.frameBounds(), (std::array<int32_t, 4>{40, 20, 20, 40}));
  EXPECT_EQ(view.frameBoundsArray().get(), array.get());

  view.playAnimation("a", 3, 1, 9, nullptr, false);
  EXPECT_TRUE(view.boundsDirty());
  EXPECT_EQ(a->currentAnimation(), 3);
  EXPECT_EQ(b->currentAnimation(), 0);
  // Passing true measures the marked bounds again and clears the mark. The rectangle is 20 wide
  // and centred on x = 50; it does not start at the box's left edge of -7, which would give 43.
  EXPECT_EQ(view.pickRect(true), (std::array<int32_t, 4>{50 - 10, 56, 20, 8}));
  EXPECT_FALSE(view.boundsDirty());
  EXPECT_EQ(view.bounds(), (std::array<int32_t, 4>{-7, -40, 20, 40}));
  EXPECT_EQ(view.pickRect(false), (std::array<int32_t, 4>{42, 56, 16, 8}));

  // An action plays on every player, looping and without event; not while the unit is dead.
  view.playAction(5);
  EXPECT_EQ(a->currentAnimation(), 5);
  EXPECT_EQ(b->currentAnimation(), 5);
  EXPECT_EQ(a->loopMode(), 0);
  EXPECT_TRUE(view.mover().walkStarted());
  // Cleared by hand, so that the check after the dead unit's playAction cannot pass or fail on the
  // earlier start.
  view.mover().setWalkStarted(false);
  unit->setDeadFlag(true);
  view.playAction(6);
  EXPECT_EQ(a->currentAnimation(), 5);
  EXPECT_FALSE(view.mover().walkStarted());
}

TEST_F(UnitViewTest, UpdateTicksThePlayersAndReportsPendingEvents) {
  auto a = test::playingPlayer("a");
  view.addAnimation(a);
  // Played once with event code 4. The event counts as pending although the listener is null, and
  // the view is busy until the second tick ends the run.
  view.playAnimation("a", 1, 1, 4, nullptr, false);
  view.update();
  EXPECT_TRUE(view.eventPending());
  EXPECT_TRUE(view.isBusy());
  view.update();  // two ticks: the event fires
  EXPECT_FALSE(view.eventPending());
  EXPECT_FALSE(view.isBusy());
}

TEST_F(UnitViewTest, PointBehindAndMoveByFollowTheDirection) {
  view.addAnimation(test::playingPlayer("a", 4, {-10, -40, 20, 40}));
  view.playAction(0);
  view.setPosition(100, 100);
  struct Case {
    int32_t d, x, y;
  };
  for (Case c : {Case{0, 100, 20}, Case{1, 60, 100}, Case{2, 140, 100}, Case{3, 100, 180}, Case{7, 100, 100},
                 Case{-1, 100, 100}}) {
    SCOPED_TRACE(c.d);
    view.setDirection(c.d);
    // The point lies opposite to the direction, two body sizes away: up and down use the box
    // height, 2 x 40 = 80, sideways the width, 2 x 20 = 40. Direction 0 gives (100, 20); 7 and -1
    // give the unit's own position.
    EXPECT_EQ(view.pointBehind(2), (std::array<int32_t, 3>{c.d, c.x, c.y}));
  }
  view.moveBy(7, 10);
  // Direction 3 moves up, from 100 to 90, away from the point behind at y 180. Direction 7 before
  // it moved nothing.
  view.moveBy(3, 10);
  EXPECT_EQ(view.y(), 90);
  // 100 + INT32_MAX does not fit in 32 bits. x stops at the maximum instead of wrapping to a
  // negative position, and the second move leaves it there.
  view.moveBy(1, INT32_MAX);
  view.moveBy(1, INT32_MAX);
  EXPECT_EQ(view.x(), INT32_MAX);
}

}  // namespace
}  // namespace qxn::world
