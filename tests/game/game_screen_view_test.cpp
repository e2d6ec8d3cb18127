// The world frame per zoom level, the zoom's logging and map resize, and the shake table stepped onto the map view.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/world_frame.h"
#include "game/game_screen.h"
#include "midp/display.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/capture_stream.h"
#include "script/script_vm.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

// Each test gets a fresh screen and a world installed as the global instance, with a
// RecordingMapView as its map. The frame, zoom and shake state are statics, so tests set and read
// them directly and depend on the resets before and after each test.
class GameScreenViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameScreen::resetForTests();
    midp::Display::resetForTests();
    screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
    w = std::make_shared<world::GameWorld>();
    map = std::make_shared<test::RecordingMapView>(recorder);
    w->setMapView(map);
    world::GameWorld::setInstance(w);
    // No shake table here holds 99, so an offset that still reads 99 has not been written.
    map->shakeX = map->shakeY = 99;
  }
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    midp::Display::resetForTests();
    GameScreen::resetForTests();
  }
  // Declared before the map that is built with it, so it is destroyed after the map.
  test::CallRecorder recorder;
  std::shared_ptr<GameScreen> screen;
  std::shared_ptr<world::GameWorld> w;
  std::shared_ptr<test::RecordingMapView> map;
};

TEST_F(GameScreenViewTest, ZoomLevelsSetTheFrameAndResizeTheMapOnce) {
  // The resize count below rests on this start: with the level 2 frame already in place, the first
  // three cases each change it and the fourth does not.
  EXPECT_EQ(core::WorldFrame::width, 1196);
  EXPECT_EQ(core::WorldFrame::height, 567);
  test::StdioCapture log;
  struct Case {
    int32_t level, width, height;
  };
  // Heights are width * 720 / 1520 rounded up: 1058 gives 501.2 and must yield 502, where rounding
  // to nearest would yield 501.
  for (const Case& c : {Case{0, 920, 436}, Case{1, 1058, 502}, Case{2, 1196, 567}, Case{7, 1196, 567}}) {
    GameScreen::setWorldZoom(c.level);
    EXPECT_EQ(core::WorldFrame::width, c.width);
    EXPECT_EQ(core::WorldFrame::height, c.height);
    EXPECT_EQ(GameScreen::frameHeightForWidth(c.width), c.height);
  }
  // Level 7 acts as 2, which the frame already was: logged, no resize.
  EXPECT_EQ(recorder.count("MapView::onScreenResize"), 3);
  EXPECT_EQ(log.out(),
            "[THEGIOI] muc=0 khung=920x436\n[THEGIOI] muc=1 khung=1058x502\n[THEGIOI] muc=2 khung=1196x567\n"
            "[THEGIOI] muc=2 khung=1196x567\n");
  GameScreen::setWorldZoom(-1);  // nothing at all
  EXPECT_EQ(core::WorldFrame::width, 1196);
  // Three of the four lines carry a four-digit width and are one character longer than the first,
  // hence the 3.
  EXPECT_EQ(log.out().size(), 4 * std::string("[THEGIOI] muc=0 khung=920x436\n").size() + 3);

  GameScreen::worldScaling = false;
  GameScreen::setWorldZoom(0);
  EXPECT_NE(log.out().find("[THEGIOI] muc=0 bo qua (nen tang khong phong)\n"), std::string::npos);
  EXPECT_EQ(core::WorldFrame::width, 1196);
  // Unlike setWorldZoom, which ignored -1 above, this lookup clamps: -5 counts as level 0 and 9 as
  // level 2.
  EXPECT_EQ(GameScreen::zoomFrameWidth(-5), 920);
  EXPECT_EQ(GameScreen::zoomFrameWidth(9), 1196);
  // Extreme widths neither divide by zero nor loop for long.
  EXPECT_GT(GameScreen::frameHeightForWidth(0), 0);
  EXPECT_NEAR(GameScreen::frameHeightForWidth(INT32_MAX), 720.0 * INT32_MAX / 1520, 2.0);
}

TEST_F(GameScreenViewTest, AShakeStepsOnEvenTicksAndEndsOnTheLastPair) {
  for (bool withMap : {true, false}) {
    SCOPED_TRACE(withMap);
    // The fixture's own pointer keeps the detached map alive, so its offsets can still be read at
    // the end.
    if (!withMap) w->setMapView(nullptr);
    map->shakeX = map->shakeY = 99;
    // Three pairs played twice at period 2 make six steps, on ticks 2 to 12. The loop's limit of
    // 20 just stops a shake that would not end.
    GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{3, 0, -3, 0, 0, 0}), 2, 2);
    std::vector<std::pair<int32_t, int32_t>> applied;
    int steps = 0;
    for (int32_t t = 1; t <= 20 && GameScreen::shakeActive; ++t) {
      GameScreen::logicTicks = t;
      // Joins step and finished passes into one number, with 3 pairs per pass, so a wrap still
      // shows as a change: step 2 of pass 0 gives 2, step 0 of pass 1 gives 3.
      const int32_t before = GameScreen::shakeStep + 3 * GameScreen::shakeRepeatsDone;
      screen->updateShake();
      const int32_t after = GameScreen::shakeStep + 3 * GameScreen::shakeRepeatsDone;
      if (after != before) {
        EXPECT_EQ(t % 2, 0);
        ++steps;
        applied.emplace_back(map->shakeX, map->shakeY);
      }
    }
    EXPECT_EQ(steps, 6);
    EXPECT_FALSE(GameScreen::shakeActive);
    EXPECT_EQ(GameScreen::shakeOffsets, nullptr);
    if (withMap) {
      EXPECT_EQ(applied, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {-3, 0}, {0, 0}, {3, 0}, {-3, 0}, {0, 0}}));
    } else {
      EXPECT_EQ(map->shakeX, 99);
    }
  }
}

TEST_F(GameScreenViewTest, PeriodZeroStepsEveryTickAndATableWithoutAPairEnds) {
  GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{4, 5, 6}), 0, 1);
  // An odd tick, on which the period 2 shake of the previous test would not step.
  GameScreen::logicTicks = 3;
  screen->updateShake();  // odd length: the last element is ignored
  EXPECT_EQ(map->shakeX, 4);
  EXPECT_EQ(map->shakeY, 5);
  EXPECT_FALSE(GameScreen::shakeActive);

  // A lone element forms no pair, so the first update ends the shake although three repeats were
  // asked for; a null table ends the same way.
  GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{5}), -1, 3);
  screen->updateShake();
  EXPECT_FALSE(GameScreen::shakeActive);
  GameScreen::startShake(nullptr, -1, 3);
  screen->updateShake();
  EXPECT_FALSE(GameScreen::shakeActive);

  // Stopping leaves the map's offsets at the last pair.
  GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{1, 2, 3, 4}), -1, 1);
  // Plays the first of two pairs, so stopShake cuts off a shake that still has (3, 4) to come.
  screen->updateShake();
  GameScreen::stopShake();
  EXPECT_FALSE(GameScreen::shakeActive);
  EXPECT_EQ(map->shakeX, 1);

  // Only the flag is raised, with no fade started, and a single update must clear it.
  GameScreen::fadeActive = true;
  screen->updateFade();
  EXPECT_FALSE(GameScreen::fadeActive);
}

}  // namespace
}  // namespace qxn::game
