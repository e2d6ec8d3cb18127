// Stand-in for the screen's client start and reset, paint, pointers, zoom, shake and fade until they are built.
#include "core/stand_in_trace.h"
#include "game/game_screen.h"
#include "gfx/graphics.h"
#include "net/net_manager.h"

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
  // Natives read the Graphics of the latest paint until the next one begins.
  std::shared_ptr<gfx::Graphics> screen = gfx::Graphics::screenGraphics();
  net::NetManager::setCurrentGraphics(screen.get() == &g ? screen : g.copyState());
}

void GameScreen::rollKeyState() { StandInTrace::note("KeyState::roll"); }
void GameScreen::updateFade() { StandInTrace::note("GameScreen::updateFade"); }
void GameScreen::updateShake() { StandInTrace::note("GameScreen::updateShake"); }
void GameScreen::updateStarLongPress() { StandInTrace::note("GameScreen::starLongPress"); }
void GameScreen::dispatchPointers() { StandInTrace::note("GameScreen::dispatchPointers"); }

}  // namespace qxn::game
