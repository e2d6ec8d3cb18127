/*
 * Drives the game: each pass of the loop waits for a frame, performs a due reset or runs the ticks
 * that have fallen due, paints, then sleeps out the rest of its period. A tick takes in loader
 * results and network messages before it updates the world and, last, hands over pointer events.
 * Messages go to the world, to script programs or to a few start-up handlers, depending on their
 * id and on whether a world exists. The shared objects sit in one mutex-guarded record, while
 * counters, timings and flags are class fields.
 */
#include "game/game_screen.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "core/countdown_timer.h"
#include "core/draw_counters.h"
#include "core/game_thread_tasks.h"
#include "core/game_util.h"
#include "core/global_vars.h"
#include "core/int32_ops.h"
#include "game/platform_hooks.h"
#include "game/reset_hold_guard.h"
#include "game/talvor_midlet.h"
#include "gfx/draw_util.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_registry.h"
#include "res/image_set.h"
#include "res/loader_world.h"
#include "res/resource_asyn_loader.h"
#include "world/map_view.h"
#include "res/resource_manager.h"
#include "script/vm_game.h"
#include "ui/window.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/world_loader.h"

namespace qxn::game {

using core::wrapSub;
using core::AlwaysTrue;
using core::CountdownTimer;
using core::GameUtil;
using core::GlobalVars;
using net::NetManager;
using net::NetMessage;
using platform::Log;

namespace {

// Everything after the mutex is read and written under it. The mutex is not recursive, so code
// that runs while it is held must not call an accessor that locks it again.
struct ClassState {
  std::mutex mutex;
  std::shared_ptr<GameScreen> instance;
  std::shared_ptr<midp::Display> display;
  std::shared_ptr<res::ResourceManager> resourceManager;
  std::shared_ptr<res::ResourceAsynLoader> resourceLoader;
  std::optional<std::string> systemError;
  std::function<void(int64_t)> sleeper;
};

// The function-local static is built on first use, so callers do not depend on the initialisation
// order of other static objects.
ClassState& cls() {
  static ClassState s;
  return s;
}

// The sleeper is copied under the lock and called after it is released. Holding the lock through
// the sleep would block every accessor for that time, and a sleeper that used one would deadlock.
void sleepMillis(int64_t ms) {
  std::function<void(int64_t)> sleeper;
  {
    std::lock_guard lock(cls().mutex);
    sleeper = cls().sleeper;
  }
  if (sleeper) {
    sleeper(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* flag(bool v) { return v ? "true" : "false"; }

// Ticks, pacing and the keep-alive run on the monotonic clock: a wall clock set back never stalls the game.
int64_t monoMillis() { return platform::Clock::get().monotonicMillis(); }

}  // namespace

// The display goes into the class state, not into a member. The reported size is then corrected
// for known small layouts before it is published to the screen fields and the windows: 320 by 180,
// for example, is stored as 320 by 240.
GameScreen::GameScreen(std::shared_ptr<midp::Display> d) : midp::GameCanvas(false) {
  setFullScreenMode(true);
  // Text and the drawing utilities draw the image and animation sets that global values hold.
  res::ImageSet::installFrameResolver();
  {
    std::lock_guard lock(cls().mutex);
    cls().display = std::move(d);
  }
  installLoader();
  int32_t w = getWidth();
  int32_t h = getHeight();
  // Heights of the old phone screens the game was laid out for.
  if (w == 240 && h <= 279) h = 320;
  if (w == 320 && h <= 199) h = 240;
  if (w == 176 && h <= 191) h = 208;
  screenWidth = w;
  screenHeight = h;
  ui::Window::screenHeight = h;
  ui::Window::widthLimit = w;
  GlobalVars::setInt(u"varDebugModel", 0);
}

// The constructor takes the class lock itself, so the lock here may only be taken once the screen
// is built.
std::shared_ptr<GameScreen> GameScreen::create(std::shared_ptr<midp::Display> display) {
  auto screen = std::make_shared<GameScreen>(std::move(display));
  std::lock_guard lock(cls().mutex);
  cls().instance = screen;
  return screen;
}

// ---- the loop ----

void GameScreen::run() {
  // Start-up comes before the first clock reading, so the time it takes does not count as a
  // backlog of ticks.
  startClient();
  lastTick_ = monoMillis();
  prevTickStart_ = lastTick_;
  clockStarted_ = true;
  while (game::TalvorMIDlet::running) runPass();
  game::TalvorMIDlet::exitGame();
}

void GameScreen::runPass() {
  // Lets a pass be called without run(). The clock then starts here, so the first pass begins with
  // practically no elapsed time.
  if (!clockStarted_) {
    lastTick_ = monoMillis();
    prevTickStart_ = lastTick_;
    clockStarted_ = true;
  }
  const int64_t frameStart = monoMillis();
  std::optional<int64_t> resetDoneAt;
  try {
    // Raised before the frame wait and lowered in finalStep, which also runs after a failure, so
    // an exception cannot leave the flag set.
    if (frameBusyMode == 1) frameBusy = true;
    // The exit request is sticky: a pass never sets running again after destroyApp cleared it.
    if (NetManager::quitRequested) game::TalvorMIDlet::running = false;
    game::PlatformHooks::frameWait(static_cast<int32_t>(updateMillis + paintMillis));
    const int64_t updateStart = monoMillis();

    // A pass that resets runs no tick and paints nothing. While the reset is held back, the
    // request stays set and ordinary ticks go on.
    if (resetRequested && !shouldHoldReset()) {
      resetClient();
      resetDoneAt = monoMillis();
    } else {
      const int64_t now = monoMillis();
      int64_t elapsed = now - lastTick_;
      int32_t n = 0;
      // With 250 ms elapsed, three ticks run and 10 ms remain, which makes the interpolation 10 *
      // 100 / 80 = 12 percent. The budget for world-view messages is spent anew before each tick,
      // not once per pass.
      while (elapsed >= TICK_MS && n < MAX_TICKS_PER_PASS) {
        runWorldViewBudget();
        const int64_t tickStart = monoMillis();
        rollKeyState();
        const int32_t t = logicTicks.fetch_add(1) + 1;  // atomics wrap
        // Only odd tick numbers advance this counter, so it moves at half the rate of logicTicks.
        if (t & 1) tickCount.fetch_add(1);
        tick();
        // The clock advances by one whole tick instead of jumping to the present, so the remainder
        // carries over to the next pass and the average rate stays at one tick per 80 ms.
        lastTick_ += TICK_MS;
        elapsed -= TICK_MS;
        ++n;
        prevTickStart_ = tickStart;
      }
      // A larger backlog is dropped, not caught up.
      if (n >= MAX_TICKS_PER_PASS) {
        // After a stall of 1000 ms, five ticks cover 400 ms and the other 600 ms are forgotten.
        // Without this, slow ticks could build up a debt that keeps every later pass at the limit.
        elapsed = 0;
        lastTick_ = now;
      }
      interpolationPercent = static_cast<int32_t>(std::clamp<int64_t>(elapsed * 100 / TICK_MS, 0, 100));
      // Covers all ticks and world-view messages of this pass. The next pass uses it for the frame
      // wait and the message budget, so both work from the previous pass's cost.
      updateMillis = monoMillis() - updateStart;
      const int64_t paintStart = monoMillis();

      if (isShown()) {
        // One bit for each reason to paint: 1 for an uncovered scene, 2 for at least one tick in
        // this pass, 4 for a change found by the previous paint.
        int32_t reasons = 0;
        if (sceneUncovered && script::VMGame::isSceneUncovered(true)) reasons |= 1;
        if (n >= 1) reasons |= 2;
        if (repaintChanged) reasons |= 4;
        if (AlwaysTrue::test(reasons)) {
          // Both fields must be cleared before the paint, which fills them again. If the signature
          // goes from 7 to 9, the paint counts as changed, and that result becomes reason 4 of the
          // next pass.
          paintChanged = false;
          paintSignature = 0;
          repaint();
          serviceRepaints();
          if (paintSignature != lastPaintSignature) paintChanged = true;
          lastPaintSignature = paintSignature.load();
          repaintChanged = paintChanged.load();
        }
      }
      paintMillis = monoMillis() - paintStart;
    }
  } catch (...) {
    // A failure is stored and logged, and the loop goes on. Pacing lies outside the try block, so
    // a pass that keeps failing still sleeps instead of spinning.
    const std::string text = errorText(std::current_exception());
    setSystemError(text);
    Log::err().println("[game] loi vong lap: " + text);
  }
  finalStep(frameStart);
  // The time the reset took is not caught up.
  if (resetDoneAt) lastTick_ = prevTickStart_ = *resetDoneAt;
}

// With 12 ms of painting and 18 ms of updating, the budget is (80 - 30) / 10 = 5 messages. An
// overloaded pass gives zero or less, which is raised to 1 so that the queue still moves.
void GameScreen::runWorldViewBudget() {
  int32_t budget = static_cast<int32_t>(TICK_MS - paintMillis - updateMillis) / WORLD_VIEW_BUDGET_DIVISOR;
  if (budget < 1) budget = 1;
  std::shared_ptr<world::GameWorld> w = world();
  if (!w) return;
  for (int32_t i = 0; i < budget; ++i) {
    std::shared_ptr<NetMessage> m = w->takeWorldView();
    if (!m) return;
    w->applyWorldView(*m);
  }
}

// Sleeps until the period counted from frameStart is over. A covered pass that took 10 ms sleeps
// 23 ms; an uncovered one that took 20 ms has overrun its 16 ms and sleeps just 1 ms, which still
// yields the processor.
void GameScreen::finalStep(int64_t frameStart) {
  frameBusy = false;
  const int64_t period = sceneUncovered ? PERIOD_UNCOVERED_MS : PERIOD_COVERED_MS;
  int64_t spent = monoMillis() - frameStart;
  if (spent < 0) {
    spent = 0;
    frameStart = monoMillis();
  }
  sleepMillis(spent < period ? period - spent : 1);
  for (;;) {
    // A sleep may end early, so the remainder is measured again until none is left. The cap keeps
    // a single sleep within one period.
    const int64_t remaining = std::min(period, period - (monoMillis() - frameStart));
    if (remaining <= 0) break;
    sleepMillis(remaining);
  }
}

// ---- the tick ----

void GameScreen::tick() {
  // The order of the steps matters, and an exception skips all steps after it. The loop still
  // counts the tick as done and does not repeat it.
  try {
    // What the loader thread handed over (map entry, the own role) changes the world before anything reads it.
    core::GameThreadTasks::runAll();
    const int32_t calls = tickCalls.fetch_add(1) + 1;
    // At 80 ms a tick, this logs about every 8 seconds.
    if (calls % 100 == 0) logState();
    keepAlive();
    checkScreenSize();
    resourceManager()->advanceCheckTimer();
    drainNetworkMessages();
    script::VMGame::cycleAll();
    CountdownTimer::purgeExpired();
    // While the world is suspended or initialising, queued animations are not delivered either.
    // Messages, scripts, effects and pointers carry on.
    if (!worldUpdateSuspended && !initialising) {
      // Without a world there is nothing to update; the steps after it still run.
      if (std::shared_ptr<world::GameWorld> w = world()) {
        w->update();
        w->updateCamera();
      }
      res::AnimationRegistry::deliverQueued();
    }
    // The local copy keeps the list alive should a player's tick replace the animations field.
    if (auto players = animations) {
      for (const auto& p : *players) {
        if (!p) throw NullError("animation player missing");
        p->tick();
      }
    }
    if (fadeActive) updateFade();
    if (shakeActive) updateShake();
    if (auto effect = world::ParticleEffect::current()) effect->update();
    updateStarLongPress();
    selectFirstTarget();
    dispatchPointers();
  } catch (...) {
    Log::err().println("[game] loi tick: " + errorText(std::current_exception()));
  }
}

void GameScreen::logState() {
  std::shared_ptr<world::GameWorld> inst = world::GameWorld::instance();
  Log::out().println(std::string("[WSTATE] world=") + flag(world() != nullptr) + " inst=" + flag(inst != nullptr) +
                     " player=" + flag(inst && inst->ownRoleUnit()) + " map=" + flag(inst && inst->stageData()) +
                     " pkg=" + flag(inst && inst->mapPackage()) + " view=" + flag(inst && inst->mapView()) +
                     " loading=" + flag(inst && inst->isLoading()) + " init=" + flag(initialising) +
                     " forceUpd=" + flag(worldUpdateSuspended));
}

// Sends nothing without a session. The comparison is strict: at exactly 15000 ms it still waits.
// The send time also serves as the start of the round trip measured in onKeepAliveReply.
void GameScreen::keepAlive() {
  const int64_t now = monoMillis();
  // The first keep-alive with a session goes at once, however long the monotonic clock has run.
  if (!NetManager::session() || (keepAliveSent_ && now <= keepAliveSentAt_ + KEEP_ALIVE_MS)) return;
  auto m = std::make_shared<NetMessage>(KEEP_ALIVE);
  m->writeInt(NetManager::serverTime());
  NetManager::sendMessage(std::move(m));
  keepAliveSentAt_ = now;
  keepAliveSent_ = true;
}

void GameScreen::checkScreenSize() {
  const int32_t w = getWidth();
  const int32_t h = getHeight();
  if (w == screenWidth && h == screenHeight) return;
  // The new size is stored before anyone is told, so the map view and the scripts called below
  // already find it in the screen fields.
  screenWidth = w;
  screenHeight = h;
  gfx::DrawUtil::clearTranslucentCache();
  std::shared_ptr<world::GameWorld> inst = world::GameWorld::instance();
  if (inst && inst->mapView()) inst->mapView()->layoutViewport();
  const int32_t args[2] = {w, h};
  // Each script machine is called under its own monitor, and a missing one is skipped. The world's
  // machine comes first, then the two named programs.
  auto notify = [&](const std::shared_ptr<script::ScriptVMCalls>& vm) {
    if (!vm) return;
    std::lock_guard lock(vm->monitor());
    vm->callByName(u"ScreenSizeChanged", args);
  };
  if (inst) notify(inst->vm());
  for (const char16_t* name : {u"game_init", u"ui_update"}) {
    if (std::shared_ptr<script::VMGame> p = script::VMGame::find(name)) notify(p->vm());
  }
}

// ---- received messages ----

void GameScreen::drainNetworkMessages() {
  // Takes the whole list at once, so a message that arrives during the loop waits for the next
  // drain.
  std::vector<std::shared_ptr<NetMessage>> batch = NetManager::takeReceived();
  for (auto& slot : batch) {
    std::shared_ptr<NetMessage> m = std::move(slot);
    // The id is read before the message is moved away, because the handler below still needs it
    // for the log. An empty slot is reported as -1.
    const int32_t id = m ? m->commandId() : -1;
    try {
      dispatchMessage(std::move(m));
    } catch (...) {
      Log::err().println("[game] loi tin " + std::to_string(id) + ": " + errorText(std::current_exception()));
    }
  }
}

void GameScreen::dispatchMessage(std::shared_ptr<NetMessage> m) {
  if (!m) throw NullError("no message");
  if (m->commandId() == KEEP_ALIVE_REPLY) {
    onKeepAliveReply(*m);
    return;
  }
  // The destructor empties the slot even when routing throws, so currentMessage() does not keep
  // returning a finished message. Keep-alive replies return earlier and do not appear there.
  struct ClearCurrent {
    std::shared_ptr<NetMessage>& slot;
    ~ClearCurrent() { slot.reset(); }
  } clear{currentMessage_};
  currentMessage_ = m;
  routeMessage(*m);
}

// The two integers must be read in this order, since the second is the server time sample. A round
// trip of 1500 ms gives latency level 1, and one of exactly 4000 ms gives level 3.
void GameScreen::onKeepAliveReply(NetMessage& m) {
  const int32_t a = m.readInt();
  const int32_t b = m.readInt();
  NetManager::sampleServerTime(b);
  const int64_t rtt = monoMillis() - keepAliveSentAt_;
  world::MapView::latencyLevel = rtt < 1000 ? 0 : rtt < 2000 ? 1 : rtt < 4000 ? 2 : 3;
  Log::out().println("Time gap : " + std::to_string(wrapSub(b, a)));
}

// Reserved ids go to the world alone. Others are offered to the programs first, then to the world,
// and reach the switch only when no world exists.
void GameScreen::routeMessage(NetMessage& m) {
  const int32_t id = m.commandId();
  std::shared_ptr<world::GameWorld> w = world();
  if (worldMessageIds.count(id)) {
    // Reserved for a world that does not exist yet: nowhere to go.
    if (w) w->dispatchMessage(m);
    return;
  }
  script::VMGame::dispatchMessage(m);
  if (m.handled()) return;
  // A program may have read part of the message without handling it, so the next reader has to
  // start from the beginning.
  m.rewind();
  w = world();  // a program may have built the world meanwhile
  if (w) {
    w->dispatchMessage(m);
    return;
  }
  switch (id) {
    case 134: world::WorldSync::onMapEnter(m); break;
    case 2382: world::WorldSync::onFileChunk(m); break;
    case 189: resourceManager()->onVersionList(m); break;
    default: break;
  }
}

// ---- class state ----

std::shared_ptr<GameScreen> GameScreen::instance() {
  // Returns a copy of the pointer, so the screen stays alive for the caller even if the class
  // state drops it after the lock is released.
  std::lock_guard lock(cls().mutex);
  return cls().instance;
}

std::shared_ptr<midp::Display> GameScreen::display() {
  std::lock_guard lock(cls().mutex);
  return cls().display;
}

std::optional<std::string> GameScreen::systemError() {
  std::lock_guard lock(cls().mutex);
  return cls().systemError;
}

void GameScreen::setSystemError(std::optional<std::string> text) {
  std::lock_guard lock(cls().mutex);
  cls().systemError = std::move(text);
}

// The screen's world is the world's instance: a reset that drops one drops both.
std::shared_ptr<world::GameWorld> GameScreen::world() { return world::GameWorld::instance(); }

void GameScreen::setWorld(std::shared_ptr<world::GameWorld> w) { world::GameWorld::setInstance(std::move(w)); }

// Created on first request. Creation and installation happen under one lock, so two threads cannot
// end up with different managers.
std::shared_ptr<res::ResourceManager> GameScreen::resourceManager() {
  std::lock_guard lock(cls().mutex);
  if (!cls().resourceManager) {
    cls().resourceManager = std::make_shared<res::ResourceManager>();
    res::ResourceManager::install(cls().resourceManager);
  }
  return cls().resourceManager;
}

// Keeps the installed manager and the class state the same. After a null is set, the next call of
// resourceManager() creates a new one.
void GameScreen::setResourceManager(std::shared_ptr<res::ResourceManager> manager) {
  std::lock_guard lock(cls().mutex);
  res::ResourceManager::install(manager);
  cls().resourceManager = std::move(manager);
}

void GameScreen::installLoader() {
  // One loader for the process; its thread runs while the MIDlet is started.
  {
    std::lock_guard lock(cls().mutex);
    if (cls().resourceLoader) return;
  }
  res::ResourceAsynLoader::Timing timing;
  // The loader gets a function, not a value, so it sees the running flag as it is at each call.
  timing.keepRunning = [] { return TalvorMIDlet::running.load(); };
  auto loader = std::make_shared<res::ResourceAsynLoader>(nullptr, std::move(timing));
  res::ResourceAsynLoader::install(loader);
  res::LoaderWorld::install(std::make_shared<world::WorldLoader>());
  std::lock_guard lock(cls().mutex);
  cls().resourceLoader = std::move(loader);
}

void GameScreen::setResourceLoader(std::shared_ptr<res::ResourceAsynLoader> loader) {
  // Declared outside the locked block so that the previous loader is released after the lock.
  // Ending it under the lock could deadlock with a job that needs the class state.
  std::shared_ptr<res::ResourceAsynLoader> old;
  {
    std::lock_guard lock(cls().mutex);
    old = std::exchange(cls().resourceLoader, std::move(loader));
  }
}

std::shared_ptr<res::ResourceAsynLoader> GameScreen::resourceLoader() {
  std::lock_guard lock(cls().mutex);
  return cls().resourceLoader;
}

// An empty function brings back the real thread sleep.
void GameScreen::setSleeper(std::function<void(int64_t)> sleeper) {
  std::lock_guard lock(cls().mutex);
  cls().sleeper = std::move(sleeper);
}

void GameScreen::resetForTests() {
  // The loader's thread ends outside the class lock (a job may be storing a world).
  std::shared_ptr<res::ResourceAsynLoader> loader;
  {
    std::lock_guard lock(cls().mutex);
    loader = std::move(cls().resourceLoader);
  }
  res::ResourceAsynLoader::install(nullptr);
  res::LoaderWorld::install(nullptr);
  loader.reset();
  core::GameThreadTasks::clear();
  {
    std::lock_guard lock(cls().mutex);
    ClassState& s = cls();
    s.instance.reset();
    s.display.reset();
    world::GameWorld::setInstance(nullptr);
    s.resourceManager.reset();
    res::ResourceManager::install(nullptr);
    s.systemError.reset();
    s.sleeper = nullptr;
  }
  // Several of these names are references to atomics owned by core, gfx, net and world, so the
  // assignments also reset what code below the game reads.
  screenWidth = 0;
  screenHeight = 0;
  logicTicks = 0;
  tickCount = 0;
  updateMillis = 0;
  paintMillis = 0;
  interpolationPercent = 100;
  sceneUncovered = true;
  frameBusyMode = 0;
  frameBusy = false;
  repaintChanged = true;
  paintChanged = false;
  paintSignature = 0;
  lastPaintSignature = 0;
  resetRequested = false;
  resetType = 0;
  tickCalls = 0;
  worldUpdateSuspended = false;
  initialising = false;
  animations.reset();
  world::ParticleEffect::setCurrent(nullptr);
  fadeActive = false;
  shakeActive = false;
  worldMessageIds.clear();
  setIconImageSet(nullptr);
  iconBaseFrame = digitBaseFrame = digitKindStride = textEffectMode = 0;
  cachedProgramNames.clear();
  world::WorldSettings::reset();
  unusedSettings[0] = 100;
  for (int i = 1; i < 5; ++i) unusedSettings[i] = 0;
  core::DrawCounters::reset();
  debugKeyPosition = 0;
  debugMode = false;
  resetRequester.reset();
  messageOpenedAt = 0;
  messageSeen = false;
  holdStartedAt = 0;
  ResetHoldGuard::clear();
  // The slots need NO_EVENT rather than zero, because positionX and positionY decode a zero as the
  // point (0, 0).
  for (auto* slots : {&pressSlots, &dragSlots, &releaseSlots})
    for (auto& slot : *slots) slot = NO_EVENT;
  pressRing.clear();
  releaseRing.clear();
  pointerX = -1;
  pointerY = -1;
  pendingPress = pendingDrag = pendingRelease = NO_EVENT;
  starHeld = false;
  starHoldTicks = 0;
  starHoldFired = false;
  resetDrawingForTests();
  worldScaling = PlatformHooks::worldScalingEnabled();
  // With scaling the frame starts at the widest zoom, 1196 by 567; without it, at 1520 by 720. The
  // scaling flag must therefore be refreshed first.
  worldFrameWidth = worldScaling ? ZOOM_WIDTHS[2] : 1520;
  worldFrameHeight = worldScaling ? 567 : 720;
  shakeOffsets.reset();
  shakePeriod = shakeRepeats = shakeStep = shakeRepeatsDone = 0;
  midp::InputState::resetForTests();
}

}  // namespace qxn::game
