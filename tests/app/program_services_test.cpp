// The registry's view of the game screen.
#include <gtest/gtest.h>

#include "app/program_services.h"
#include "game/game_screen.h"

namespace qxn::app {
namespace {

TEST(GameProgramServicesTest, AnswersFromTheGameScreen) {
  GameProgramServices services;
  game::GameScreen::cachedProgramNames = {u"ui_bag"};
  EXPECT_TRUE(services.isCacheable(u"ui_bag"));
  EXPECT_FALSE(services.isCacheable(u"ui_shop"));
  game::GameScreen::screenWidth = 0;
  game::GameScreen::screenHeight = 0;
  EXPECT_EQ(services.screenWidth(), 1520);  // before the screen knows its size
  game::GameScreen::screenWidth = 1280;
  game::GameScreen::screenHeight = 600;
  EXPECT_EQ(services.screenWidth(), 1280);
  EXPECT_EQ(services.screenHeight(), 600);
  game::GameScreen::cachedProgramNames.clear();
  game::GameScreen::screenWidth = 0;
  game::GameScreen::screenHeight = 0;
}

}  // namespace
}  // namespace qxn::app
