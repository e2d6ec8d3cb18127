// The game screen's paint on a recording Graphics: draw order covered and uncovered, the map release, the border
// flash record (and hostile ones), the debug overlay, the caught paint failure and the send-suppression marker.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/global_vars.h"
#include "core/utf.h"
#include "core/draw_counters.h"
#include "game/game_screen.h"
#include "gfx/frame_stats.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "net/net_manager.h"
#include "net/net_session.h"
#include "platform/clock.h"
#include "script/vm_game.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/capture_stream.h"
#include "support/particle_fixture.h"
#include "support/script_programs.h"
#include "script/script_vm.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

// One recorded draw call. The op is "text", "fill" or "rect"; a text entry leaves w and h at 0,
// because a string has no size of its own here.
struct Drawn {
  std::string op;
  std::string text;
  int x, y, w, h, colour;
};

// Records text, fills and outlines instead of drawing them, each with the colour set at the moment
// of the call. The surface is 1520 x 720, the size that the expected fills, borders and line
// positions below are worked out from.
class RecordingGraphics : public gfx::Graphics {
 public:
  RecordingGraphics() : gfx::Graphics(gfx::ImageSurface::createMutable(1520, 720)) {}
  std::vector<Drawn> calls;
  // The text is kept as UTF-8 so that expectations can be written as plain strings; the anchor is
  // dropped.
  void drawString(std::u16string_view t, int x, int y, int) override {
    calls.push_back({"text", core::toUtf8(t), x, y, 0, 0, getColor()});
  }
  void fillRect(int x, int y, int w, int h) override { calls.push_back({"fill", "", x, y, w, h, getColor()}); }
  void drawRect(int x, int y, int w, int h) override { calls.push_back({"rect", "", x, y, w, h, getColor()}); }
  // Keeps the order of the calls, so index i in the result is the i-th call of that kind in the
  // frame.
  std::vector<Drawn> of(const std::string& op) const {
    std::vector<Drawn> out;
    for (const Drawn& d : calls)
      if (d.op == op) out.push_back(d);
    return out;
  }
  // The line y of a white text starting with `prefix` drawn at x 10 (its outline drawn round it), or -1.
  int lineY(const std::string& prefix) const {
    for (const Drawn& d : calls)
      if (d.op == "text" && d.x == 10 && d.colour == 0xFFFFFF && d.text.rfind(prefix, 0) == 0)
        return d.y + gfx::TextSettings::textOffsetY();
    return -1;
  }
};

// Much of the state under test is static, so it is reset both before and after each test.
// InputState and the clock are not reset here: a test that changes them puts them back itself.
class GameScreenPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameScreen::resetForTests();
    net::NetManager::resetForTests();
    net::NetSession::resetForTests();
    midp::Display::resetForTests();
    script::VMGame::resetForTests();
    // Built after the display reset, because it takes its display from getDisplay().
    screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
    w = std::make_shared<test::RecordingWorld>(recorder);
    w->setMapView(std::make_shared<test::RecordingMapView>(recorder));
    w->setSceneLayer(std::make_shared<test::RecordingSceneLayer>(recorder));
    // The world is registered twice, with the screen and as the global instance; TearDown clears
    // the instance before it destroys the programs.
    GameScreen::setWorld(w);
    world::GameWorld::setInstance(w);
  }
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    script::VMGame::destroyAll();
    midp::Display::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::resetForTests();
    GameScreen::resetForTests();
  }
  // Puts a UI program on top, which makes later paints count the scene as covered until
  // destroyAll().
  std::shared_ptr<script::VMGame> cover() {
    return testing_programs::addProgram(u"ui_bag", script::VMGame::kUi);
  }
  // Each frame gets a fresh RecordingGraphics, so its calls belong to that frame alone. The
  // recorder is shared and keeps adding up across paints until a test clears it.
  RecordingGraphics paint() {
    RecordingGraphics g;
    screen->paint(g);
    return g;
  }

  std::shared_ptr<GameScreen> screen;
  test::CallRecorder recorder;
  std::shared_ptr<world::GameWorld> w;
};

// A filter, not an expected sequence: callsAmong returns the matching calls in the order they
// happened. The map steps are listed so that an unexpected release or restore breaks the
// comparison.
const std::vector<std::string> kDrawSteps = {"MapView::release", "MapView::restore", "GameWorld::draw",
                                             "ParticleEffect::draw", "SceneLayer::draw"};

TEST_F(GameScreenPaintTest, DrawOrderUncoveredAndCovered) {
  world::ParticleEffect::setCurrent(std::make_shared<test::RecordingParticleEffect>(recorder));
  test::startEmitter();
  RecordingGraphics g = paint();
  EXPECT_EQ(recorder.callsAmong(kDrawSteps),
            (std::vector<std::string>{"GameWorld::draw", "ParticleEffect::draw", "SceneLayer::draw"}));
  ASSERT_FALSE(g.calls.empty());
  // The background fill has to come first, or it would paint over what was drawn before it.
  const Drawn& first = g.calls.front();
  EXPECT_EQ(first.op, "fill");
  EXPECT_EQ(first.colour, 0x606060);
  EXPECT_EQ(first.w, 1520);
  EXPECT_EQ(first.h, 720);
  EXPECT_TRUE(GameScreen::sceneUncovered);
  EXPECT_TRUE(GameScreen::paintChanged);  // the emitter moved
  EXPECT_EQ(GameScreen::paintCount, 1);
  EXPECT_NE(net::NetManager::currentGraphics(), nullptr);

  // An opaque UI: no world, and the loop slows down.
  world::ParticleEmitter::clear();
  cover();
  recorder.clear();
  paint();
  EXPECT_EQ(recorder.callsAmong(kDrawSteps),
            (std::vector<std::string>{"ParticleEffect::draw", "SceneLayer::draw"}));
  EXPECT_FALSE(GameScreen::sceneUncovered);
  // Initialising counts as covered.
  script::VMGame::destroyAll();
  // No program is left at this point, so the flag alone has to keep the world from being drawn.
  GameScreen::initialising = true;
  recorder.clear();
  paint();
  EXPECT_EQ(recorder.count("GameWorld::draw"), 0);
  GameScreen::initialising = false;
}

// Five paints: one uncovered, two covered, two uncovered. The release belongs to the first covered
// paint and the restore to the first uncovered one after it; the repeats add nothing.
TEST_F(GameScreenPaintTest, TheMapIsReleasedOnceWhileCoveredAndRestoredOnce) {
  GameScreen::releaseMapWhenCovered = true;
  paint();  // uncovered, never released: nothing to restore
  auto ui = cover();
  paint();
  paint();
  script::VMGame::destroyAll();
  paint();
  paint();
  EXPECT_EQ(recorder.callsAmong({"MapView::release", "MapView::restore"}),
            (std::vector<std::string>{"MapView::release", "MapView::restore"}));
  // Without the setting the map keeps its data.
  GameScreen::releaseMapWhenCovered = false;
  recorder.clear();
  cover();
  paint();
  EXPECT_EQ(recorder.count("MapView::release"), 0);
}

TEST_F(GameScreenPaintTest, TheBorderFlashAlternatesEveryFourHalfTicksForSixStepsWhileCovered) {
  auto ui = cover();
  // As the checks below show, the entries are two alternating colours, the thickness in pixels,
  // the half-ticks per step, the last step, the active flag and the current step.
  GameScreen::borderFlash = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{0xFF0000, 0, 3, 4, 5, 1, 0});
  GameScreen::borderFlashTime = 0;  // activated at tick 0
  std::vector<int> colours;          // per half-tick, -1: no border
  for (int32_t t = 0; t <= 24; ++t) {
    GameScreen::logicTicks = t / 2;
    // 60 percent stands for the second half of a tick and 10 for the first: t = 5 is tick 2 at 60
    // percent, half-tick 5.
    GameScreen::interpolationPercent = t % 2 ? 60 : 10;
    RecordingGraphics g = paint();
    std::vector<Drawn> rects = g.of("rect");
    if (rects.empty()) {
      colours.push_back(-1);
      continue;
    }
    ASSERT_EQ(rects.size(), 3u);
    // Each outline lies one pixel inside the one before. drawRect takes a width one less than the
    // pixels covered, so the widths are 1519, 1517 and 1515.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rects[i].x, i);
      EXPECT_EQ(rects[i].w, 1520 - 2 * i - 1);
      EXPECT_EQ(rects[i].h, 720 - 2 * i - 1);
      EXPECT_EQ(rects[i].colour, rects[0].colour);
    }
    colours.push_back(rects[0].colour);
  }
  // Step 0 lasts just for t = 0, because the first boundary is at half-tick 1. Steps 1 to 5 take
  // four half-ticks each, t = 1 to 20, odd ones in the second colour; from t = 21 there is no
  // border.
  std::vector<int> expected = {0xFF0000};
  for (int step = 1; step <= 5; ++step)
    for (int i = 0; i < 4; ++i) expected.push_back(step % 2 ? 0 : 0xFF0000);
  while (expected.size() < 25) expected.push_back(-1);
  EXPECT_EQ(colours, expected);
  EXPECT_EQ((*GameScreen::borderFlash)[5], 0);
  EXPECT_EQ((*GameScreen::borderFlash)[6], 0);

  // Closing the UI stops a running flash at once.
  *GameScreen::borderFlash = {0xFF0000, 0, 3, 4, 5, 1, 0};
  // While this flag is up, the next advance of the step counter clears the active entry, so it is
  // lowered before the flash is started again.
  GameScreen::borderFlashUncovered = false;
  EXPECT_EQ(paint().of("rect").size(), 3u);
  script::VMGame::destroyAll();
  EXPECT_TRUE(paint().of("rect").empty());
  EXPECT_EQ((*GameScreen::borderFlash)[5], 0);
}

TEST_F(GameScreenPaintTest, ShortAndHostileFlashRecords) {
  cover();
  // Too short to be a record: ignored and left alone.
  GameScreen::borderFlash = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{1, 2, 3});
  EXPECT_TRUE(paint().of("rect").empty());
  EXPECT_EQ(*GameScreen::borderFlash, (std::vector<int32_t>{1, 2, 3}));

  // A huge thickness stops when nothing is left to outline; a negative step count picks a colour all the same;
  // the lowest step length and the highest last step do not overflow.
  GameScreen::borderFlash = std::make_shared<std::vector<int32_t>>(
      std::vector<int32_t>{0x00FF00, 0x0000FF, INT_MAX, INT_MIN, INT_MAX, 1, -1});
  GameScreen::borderFlashTime = 2;
  // Tick 1 is half-tick 2, the same as borderFlashTime.
  GameScreen::logicTicks = 1;  // no later than the last step count: no step
  RecordingGraphics g = paint();
  std::vector<Drawn> rects = g.of("rect");
  ASSERT_EQ(rects.size(), 360u);  // 720 high: the last one is 0 high
  // Outline 359 is 720 - 718 - 1 = 1 high; outline 360 would come to -1, so 0 to 359 are drawn.
  EXPECT_EQ(rects.back().h, 720 - 2 * 359 - 1);
  // In C++ -1 % 2 is -1, not 1, yet the odd step -1 must still take the second colour.
  EXPECT_EQ(rects[0].colour, 0x0000FF);
  GameScreen::logicTicks = INT_MAX / 2;
  paint();
  EXPECT_EQ((*GameScreen::borderFlash)[6], -1);  // 2^31 half-ticks a step: no boundary crossed
  GameScreen::borderFlashTime = 0;
  GameScreen::logicTicks = 1;
  paint();
  EXPECT_EQ((*GameScreen::borderFlash)[6], 0);  // the boundary at 1
  // Step length 0 never steps.
  *GameScreen::borderFlash = {1, 2, 1, 0, 5, 1, 0};
  // Doubled, this tick is 2147483846, 199 above INT_MAX, so the half-tick count itself is past the
  // int range.
  GameScreen::logicTicks = INT_MAX / 2 + 100;
  paint();
  EXPECT_EQ((*GameScreen::borderFlash)[6], 0);
  EXPECT_EQ((*GameScreen::borderFlash)[5], 1);
}

TEST_F(GameScreenPaintTest, StepCounterFollowsHalfTicksAndARestartedClock) {
  // With two half-ticks a step the boundaries fall on odd half-ticks, and a last step of 100 keeps
  // the flash from ending during the test.
  GameScreen::borderFlash = std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{1, 2, 1, 2, 100, 1, 0});
  GameScreen::borderFlashTime = 10;
  GameScreen::advanceStepCounter(9);  // a small step back is ignored
  EXPECT_EQ(GameScreen::borderFlashTime, 10);
  GameScreen::advanceStepCounter(15);  // boundaries 11, 13, 15
  EXPECT_EQ((*GameScreen::borderFlash)[6], 3);
  // Going from 15 back to 2 is taken as a restart, unlike 10 to 9: the time follows the new clock
  // and the steps already counted stay.
  GameScreen::advanceStepCounter(2);  // the tick counter restarted
  EXPECT_EQ(GameScreen::borderFlashTime, 2);
  EXPECT_EQ((*GameScreen::borderFlash)[6], 3);
  GameScreen::borderFlashUncovered = true;
  GameScreen::advanceStepCounter(4);
  EXPECT_EQ((*GameScreen::borderFlash)[5], 0);
}

TEST_F(GameScreenPaintTest, TheOverlayShowsTheFiguresAndZeroesTheCounters) {
  GameScreen::debugMode = true;
  core::DrawCounters::paletteDecodeCount = 4;
  core::DrawCounters::imageDrawCount = 9;
  GameScreen::paintMillis = 12;
  GameScreen::updateMillis = 7;
  // The M line shows the second figure less the first in whole K: 2 MiB + 1500 bytes is 2049.46K,
  // shown as 2049K.
  gfx::FrameStats::setHeapSource([] { return gfx::FrameStats::HeapFigures{1024 * 1024, 3 * 1024 * 1024 + 1500}; });
  RecordingGraphics g = paint();
  const int h = net::NetManager::defaultFontHeight();
  // With a height of 0 all the expected positions below would collapse to 720 and the stacking
  // would go unchecked.
  ASSERT_GT(h, 0);
  EXPECT_EQ(g.lineY(" K: 4"), 720 - 9 * h);
  EXPECT_EQ(g.lineY(" D: 9"), 720 - 8 * h);
  EXPECT_EQ(g.lineY(" E: "), 720 - 7 * h);
  EXPECT_EQ(g.lineY(" V: "), 720 - 6 * h);
  EXPECT_EQ(g.lineY(" N: 0"), 720 - 5 * h);
  EXPECT_EQ(g.lineY(" P: 12"), 720 - 4 * h);
  EXPECT_EQ(g.lineY(" C: 7"), 720 - 3 * h);
  EXPECT_EQ(g.lineY(" M: 2049K"), 720 - 2 * h);
  EXPECT_EQ(core::DrawCounters::paletteDecodeCount, 0);
  EXPECT_EQ(core::DrawCounters::imageDrawCount, 0);
  // The second frame shows that the counters were zeroed after being drawn, so each frame reports
  // its own work.
  RecordingGraphics again = paint();
  EXPECT_EQ(again.lineY(" K: 0"), 720 - 9 * h);
  EXPECT_EQ(again.lineY(" D: 0"), 720 - 8 * h);
  gfx::FrameStats::setHeapSource(nullptr);

  // Outside debug mode: no overlay.
  GameScreen::debugMode = false;
  EXPECT_TRUE(paint().of("text").empty());
}

TEST_F(GameScreenPaintTest, AFailingWorldDrawIsShownInDebugModeAndForgottenOutsideIt) {
  test::StdioCapture log;
  recorder.on("GameWorld::draw", [] { throw std::runtime_error("ve the gioi hong"); });
  GameScreen::debugMode = true;
  RecordingGraphics g = paint();
  EXPECT_EQ(GameScreen::systemError(), std::optional<std::string>("ve the gioi hong"));
  // One line above the K line, which sits nine font heights from the bottom.
  EXPECT_EQ(g.lineY("ve the gioi hong"), 720 - 10 * net::NetManager::defaultFontHeight());
  EXPECT_EQ(recorder.count("SceneLayer::draw"), 0);  // the rest of the frame was skipped
  EXPECT_NE(log.err().find("ve the gioi hong"), std::string::npos);

  GameScreen::debugMode = false;
  // The hook still throws, so the message is dropped even by a frame that fails again.
  paint();
  EXPECT_EQ(GameScreen::systemError(), std::nullopt);
  GameScreen::setSystemError("tu vong lap");
  paint();
  EXPECT_EQ(GameScreen::systemError(), std::nullopt);
}

TEST_F(GameScreenPaintTest, APaintFailingEveryOtherFrameIsLoggedOnceThenCounted) {
  auto clock = std::make_shared<platform::ManualClock>(0);
  platform::Clock::install(clock);
  test::StdioCapture log;
  int frame = 0;
  // The hook reads the loop's own counter by reference, so even frames fail and odd ones succeed;
  // a good frame in between must not make the next failure count as new.
  recorder.on("GameWorld::draw", [&] {
    if (frame % 2 == 0) throw std::runtime_error("ve the gioi hong");
  });
  for (frame = 0; frame < 600; ++frame) {  // ten seconds
    paint();
    clock->advanceMillis(16);
  }
  EXPECT_EQ(test::countOf(log.err(), "[game] loi ve: ve the gioi hong\n"), 1);
  // 300 frames fail but two lines are written. The 156 repeats after frame 0 run from frame 2 to
  // frame 312, at 312 * 16 = 4992 ms.
  EXPECT_EQ(test::countOf(log.err(), "[game] loi ve: "), 2) << log.err();
  EXPECT_NE(log.err().find("[game] loi ve: them 156 lan: ve the gioi hong"), std::string::npos);
  platform::Clock::reset();
}

// Looks for a red fill starting 24 pixels from the right edge at the top; its size is not checked.
// Border flashes use drawRect, so they cannot be mistaken for it.
bool hasMarker(const RecordingGraphics& g) {
  for (const Drawn& d : g.of("fill"))
    if (d.colour == 0xFF0000 && d.x == 1520 - 24 && d.y == 0) return true;
  return false;
}

TEST_F(GameScreenPaintTest, TheAccessCodeFlipsTheSendSwitchOnceAndTheMarkerShowsWhileItIsOn) {
  test::StdioCapture log;
  midp::InputState::setSendSuppressionToggle([] { return net::NetSession::toggleDoNotSend(); });
  // Types the keys from `from` up to but not including `to`. Progress in the sequence carries over
  // between calls, which lets the test stop one key short and look at the state.
  auto type = [&](size_t from, size_t to) {
    const auto& code = core::InputSettings::debugKeySequence();
    for (size_t i = from; i < to; ++i) {
      screen->keyPressed(code[i]);
      screen->keyReleased(code[i]);
    }
  };
  // One key short: only the debug flag.
  type(0, 5);
  EXPECT_TRUE(GameScreen::debugMode);
  // Scripts see the debug flag through this variable, so it has to change together with debugMode.
  EXPECT_EQ(core::GlobalVars::getInt(u"varDebugModel"), 1);
  EXPECT_FALSE(net::NetSession::doNotSend);
  EXPECT_FALSE(hasMarker(paint()));
  type(5, 6);  // the last key: the switch, through the hook
  EXPECT_TRUE(net::NetSession::doNotSend);
  EXPECT_EQ(test::countOf(log.out(), "[qxn] chan gui tin: bat"), 1);
  EXPECT_TRUE(hasMarker(paint()));

  // The flags can drift apart: debug off, sends still suppressed; the marker stays.
  type(0, 5);
  EXPECT_FALSE(GameScreen::debugMode);
  EXPECT_TRUE(net::NetSession::doNotSend);
  EXPECT_TRUE(hasMarker(paint()));
  // Clearing the flag directly, without the keys, shows that the marker follows doNotSend itself.
  net::NetSession::doNotSend = false;
  EXPECT_FALSE(hasMarker(paint()));
  // The hook is static and the fixture does not remove it, so it would otherwise stay installed
  // for later tests.
  midp::InputState::setSendSuppressionToggle(nullptr);
}

}  // namespace
}  // namespace qxn::game
