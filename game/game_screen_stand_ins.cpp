// Stand-in for the screen's client start and reset, paint, pointers, zoom, shake and fade until they are built.
#include "core/stand_in_trace.h"
#include "game/game_screen.h"
#include "gfx/graphics.h"

namespace qxn::game {

using core::StandInTrace;

void GameScreen::startClient() { StandInTrace::note("GameScreen::startClient"); }

void GameScreen::resetClient() {
  StandInTrace::note("GameScreen::resetClient");
  resetRequested = false;
}

bool GameScreen::shouldHoldReset() { return false; }

void GameScreen::paint(gfx::Graphics& g) {
  StandInTrace::note("GameScreen::paint");
  (void)g;
}

void GameScreen::rollKeyState() { StandInTrace::note("KeyState::roll"); }
void GameScreen::updateFade() { StandInTrace::note("GameScreen::updateFade"); }
void GameScreen::updateShake() { StandInTrace::note("GameScreen::updateShake"); }
void GameScreen::updateStarLongPress() { StandInTrace::note("GameScreen::starLongPress"); }
void GameScreen::dispatchPointers() { StandInTrace::note("GameScreen::dispatchPointers"); }

}  // namespace qxn::game
