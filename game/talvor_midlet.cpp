/*
 * Owns the start and end of the game: it ties the display, the game screen and the game thread
 * together and takes them apart again. The instance, the display, the thread and screen_ are
 * shared between threads under one mutex, which is not recursive, so it is held briefly and
 * released before outside code is called. running is a separate atomic that admits a single start
 * at a time and is set back by a failed start, destroyApp or resetForTests.
 */
#include "game/talvor_midlet.h"

#include <mutex>
#include <thread>

#include "game/game_screen.h"
#include "midp/display.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::game {

using midp::Display;
using platform::Log;

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<TalvorMIDlet> instance;
  std::shared_ptr<Display> display;
  std::thread gameThread;
  TalvorMIDlet::ThreadStarter threadStarter;
};

State& state() {
  // Never destroyed: the game thread and the script natives may still reach it while the process exits.
  static auto* s = new State();
  return *s;
}

}  // namespace

std::shared_ptr<TalvorMIDlet> TalvorMIDlet::create() {
  auto midlet = std::make_shared<TalvorMIDlet>();
  std::lock_guard lock(state().mutex);
  state().instance = midlet;
  return midlet;
}

std::shared_ptr<TalvorMIDlet> TalvorMIDlet::instance() {
  std::lock_guard lock(state().mutex);
  return state().instance;
}

std::shared_ptr<Display> TalvorMIDlet::display() {
  std::lock_guard lock(state().mutex);
  return state().display;
}

std::shared_ptr<GameScreen> TalvorMIDlet::screen() const {
  std::lock_guard lock(state().mutex);
  return screen_;
}

void TalvorMIDlet::startApp() {
  // The exchange tests and sets in one step, so of two simultaneous calls one goes on and the
  // other returns.
  if (running.exchange(true)) return;
  std::shared_ptr<Display> d;
  std::shared_ptr<GameScreen> s;
  try {
    // The lock gives null for a MIDlet that no shared_ptr owns; the instance then stays as it was.
    if (auto self = std::dynamic_pointer_cast<TalvorMIDlet>(weak_from_this().lock())) {
      std::lock_guard lock(state().mutex);
      state().instance = self;
    }
    d = Display::getDisplay(this);
    s = GameScreen::create(d);
    {
      std::lock_guard lock(state().mutex);
      state().display = d;
      screen_ = s;
    }
    net::NetManager::attachDisplay(d, s);
    d->setCurrent(s);
    // The captured s keeps the screen alive for as long as the loop runs.
    std::thread t = startGameThread([s] {
      // a failure that leaves the loop ends this thread, never the process
      try {
        s->run();
      } catch (...) {
        Log::err().println("[qxn] vong game nem loi: " + errorText(std::current_exception()));
      }
    });
    std::lock_guard lock(state().mutex);
    // Assigning over a joinable std::thread would terminate the process, so the handle of an
    // earlier run is let go first.
    if (state().gameThread.joinable()) state().gameThread.detach();
    state().gameThread = std::move(t);
  } catch (...) {
    // A start that failed leaves the MIDlet not started and the loading screen up, so that a retry starts afresh.
    if (d && s && d->getCurrent() == s) d->setCurrent(nullptr);
    {
      std::lock_guard lock(state().mutex);
      if (screen_ == s) screen_.reset();
    }
    // Cleared last, so that no new start can slip in while the screen is being taken back.
    running = false;
    throw;
  }
}

std::thread TalvorMIDlet::startGameThread(std::function<void()> body) {
  ThreadStarter starter;
  {
    std::lock_guard lock(state().mutex);
    starter = state().threadStarter;
  }
  // Called on a copy with the mutex released, so a starter may call back into this class without a
  // deadlock.
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

void TalvorMIDlet::setThreadStarterForTests(ThreadStarter starter) {
  std::lock_guard lock(state().mutex);
  state().threadStarter = std::move(starter);
}

void TalvorMIDlet::destroyApp(bool) {
  running = false;
  net::NetManager::closeSession();
}

void TalvorMIDlet::exitGame() {
  try {
    net::NetManager::quitRequested = false;
    std::shared_ptr<TalvorMIDlet> midlet = instance();
    if (midlet) {
      midlet->destroyApp(true);
      midlet->notifyDestroyed();
    }
    std::lock_guard lock(state().mutex);
    state().instance.reset();
  } catch (...) {
    Log::err().println("[qxn] exitGame: " + errorText(std::current_exception()));
  }
}

void TalvorMIDlet::resetForTests() {
  std::thread t;
  {
    std::lock_guard lock(state().mutex);
    // The handle is moved out and joined after the lock ends: the game thread may need the same
    // mutex to finish.
    t = std::move(state().gameThread);
    state().instance.reset();
    state().display.reset();
    state().threadStarter = nullptr;
  }
  if (t.joinable()) {
    // A thread cannot join itself, so a call from the game thread detaches it instead.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  running = false;
}

}  // namespace qxn::game
