#include "app/program_services.h"

#include "game/game_screen.h"

namespace qxn::app {

// The registry calls these on the game thread, which owns the game screen's settings.
bool GameProgramServices::isCacheable(const std::u16string& name) {
  return game::GameScreen::cachedProgramNames.count(name) != 0;
}

int32_t GameProgramServices::screenWidth() {
  int32_t w = game::GameScreen::screenWidth;
  return w > 0 ? w : ProgramServices::screenWidth();
}

int32_t GameProgramServices::screenHeight() {
  int32_t h = game::GameScreen::screenHeight;
  return h > 0 ? h : ProgramServices::screenHeight();
}

}  // namespace qxn::app
