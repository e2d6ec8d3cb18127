#pragma once
// The game's MIDlet: its start makes the game screen current and starts the game thread on it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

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

  // Starts the game once. A start that throws leaves the MIDlet not started (running false, the game screen no
  // longer current), so that the next startApp starts it afresh.
  void startApp() override;
  void pauseApp() override {}
  void destroyApp(bool unconditional) override;
  // The end of the game, called by the game loop once running has become false.
  static void exitGame();

  std::shared_ptr<GameScreen> screen() const;

  // Tests: waits for the game thread (after running was cleared), then no instance, display or thread.
  static void resetForTests();
  // Tests: how the game thread is started (none: a plain thread), so that a start can fail as the system's would.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  static void setThreadStarterForTests(ThreadStarter starter);

 private:
  static std::thread startGameThread(std::function<void()> body);
  std::shared_ptr<GameScreen> screen_;
};

}  // namespace qxn::game
