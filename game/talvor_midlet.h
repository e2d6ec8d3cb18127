#pragma once
// The game's MIDlet: its start makes the game screen current and starts the game thread on it.
#include <atomic>
#include <memory>

#include "midp/midlet.h"

namespace qxn::midp {
class Display;
}

namespace qxn::game {

class GameScreen;

class TalvorMIDlet : public midp::MIDlet {
 public:
  TalvorMIDlet() = default;
  // A new game MIDlet, at once the class instance (a MIDlet made otherwise becomes it at its start).
  static std::shared_ptr<TalvorMIDlet> create();
  // Read by the script natives and the network manager; none after exitGame.
  static std::shared_ptr<TalvorMIDlet> instance();

  // True from startApp until the game ends; the game loop refreshes it every pass.
  static inline std::atomic<bool> running{false};
  static std::shared_ptr<midp::Display> display();

  void startApp() override;
  void pauseApp() override {}
  void destroyApp(bool unconditional) override;
  // The end of the game, called by the game loop once running has become false.
  static void exitGame();

  std::shared_ptr<GameScreen> screen() const;

  // Tests: waits for the game thread (after running was cleared), then no instance, display or thread.
  static void resetForTests();

 private:
  std::shared_ptr<GameScreen> screen_;
};

}  // namespace qxn::game
