// The game loop on an injected clock: ticks per pass and the dropped backlog, the world-view budget, pacing, the
// tick's order, the keep-alive and its reply, and the routing of received messages.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ung_dung.h"
#include "core/countdown_timer.h"
#include "core/global_vars.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "gfx/draw_util.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "midp/midlet.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "platform/clock.h"
#include "res/animation_player.h"
#include "res/animation_registry.h"
#include "recording_resources.h"
#include "res/resource_manager.h"
#include "script/vm_game.h"
#include "support/memory_connection.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/capture_stream.h"
#include "support/script_assembler.h"
#include "ui/window.h"
#include "script/script_vm.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {

using core::CountdownTimer;
using core::GlobalVars;

namespace {

using net::NetManager;
using net::NetMessage;

constexpr int64_t kStart = 1'700'000'000'000;
// Every tick asks the resource manager to move its check timer on.
constexpr const char* kTickMarker = "ResourceManager::advanceCheckTimer";

// A received message: the command id, then big-endian ints.
std::shared_ptr<NetMessage> received(int16_t id, std::vector<int32_t> ints = {}) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8), static_cast<uint8_t>(id)};
  for (int32_t v : ints)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> s));
  return std::make_shared<NetMessage>(std::move(b));
}

// A script VM that reports its calls by name.
struct RecordingVm : script::ScriptVM {
  RecordingVm(test::CallRecorder& r, std::string tag) : recorder(r), tag(std::move(tag)) {}
  int32_t callByName(const std::u16string& name, std::span<const int32_t> args) override {
    std::string n(name.begin(), name.end());
    recorder.record(tag + ":" + n + "(" + std::to_string(args[0]) + "," + std::to_string(args[1]) + ")");
    return 0;
  }
  std::recursive_mutex& monitor() override { return mutex; }
  test::CallRecorder& recorder;
  std::string tag;
  std::recursive_mutex mutex;
};

// A screen whose paint hand-off is replaced: it reports the call and leaves a paint signature.
struct ProbeScreen : GameScreen {
  using GameScreen::GameScreen;
  int32_t signature = 0;
  int repaints = 0;
  void serviceRepaints() override {
    ++repaints;
    paintSignature = signature;
  }
};

class GameScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = std::make_shared<platform::ManualClock>(kStart);
    platform::Clock::install(clock);
    GameScreen::resetForTests();
        NetManager::resetForTests();
    script::VMGame::destroyAll();
    world::GameWorld::setInstance(nullptr);
    midp::Display::resetForTests();
    CountdownTimer::resetForTests();
    world::MapView::latencyLevel = 0;
    // Frame waits return at once while the hand-off is paused (no GL thread here).
    app::UngDung::paintHandoff().pause();
    GameScreen::setSleeper([this](int64_t ms) {
      sleeps.push_back(ms);
      clock->advanceMillis(ms);
    });
    screen = std::make_shared<ProbeScreen>(midp::Display::getDisplay());
    test::installRecordingResources(recorder);
    script::VMGame::resetForTests();
    auto& natives = script::NativeRegistry::instance();
    natives.add(0x2E00, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      const std::string name = vm.ownerName();
      recorder.record(name + (a[0] == 1 ? ":cycle" : ":message"));
      auto it = onInput.find(name);
      if (a[0] == 2 && it != onInput.end() && it->second && screen->currentMessage()) it->second(*screen->currentMessage());
      return 0;
    });
    natives.add(0x2E01, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      recorder.record(vm.ownerName() + ":ScreenSizeChanged(" + std::to_string(a[0]) + "," + std::to_string(a[1]) + ")");
      return 0;
    });
  }
  void TearDown() override {
    // A delivery a failing tick left queued must not reach an owner of this test.
    res::AnimationRegistry::clear();
    app::UngDung::paintHandoff().resume();
    midp::Display::resetForTests();
    GameScreen::resetForTests();
    NetManager::resetForTests();
    script::VMGame::resetForTests();
    script::NativeRegistry::reset();
    world::GameWorld::setInstance(nullptr);
    CountdownTimer::resetForTests();
    game::TalvorMIDlet::running = false;
    platform::Clock::reset();
  }

  // Puts both clocks at `ms` after the first pass's tick clock start (the monotonic one starts at 0).
  void at(int64_t ms) {
    ASSERT_GE(kStart + ms, clock->wallMillis());
    clock->advanceMillis(kStart + ms - clock->wallMillis());
  }

  // A plain program on top that records its cycle ("<name>:cycle"), each message offered to it ("<name>:message",
  // then onInput[name] with the message) and its ScreenSizeChanged calls.
  std::shared_ptr<script::VMGame> program(const std::u16string& name) {
    static const std::vector<uint8_t> bytes = test::assembleScript(
        ".stack 64\n.func init\nRET\n.func cycle\nLOAD8 1\nSYSCALL 0x2E00 1 0\nRET\n"
        ".func message\nLOAD8 2\nSYSCALL 0x2E00 1 0\nRET\n.func ui\nRET\n.func draw\nRET\n.func destroy\nRET\n"
        ".func ScreenSizeChanged args=2 export\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2E01 2 0\nRET\n");
    return script::VMGame::findById(script::VMGame::addProgram(name, bytes, script::VMGame::kPlain));
  }
  std::map<std::string, std::function<void(NetMessage&)>> onInput;

  std::shared_ptr<platform::ManualClock> clock;
  std::vector<int64_t> sleeps;
  std::shared_ptr<ProbeScreen> screen;
  test::CallRecorder recorder;
};

TEST_F(GameScreenTest, PassRunsDueTicksOnTheGridAndDropsABacklogBeyondFive) {
  screen->runPass();  // starts the tick clock at kStart
  EXPECT_EQ(GameScreen::logicTicks, 0);

  at(250);
  screen->runPass();
  EXPECT_EQ(GameScreen::logicTicks, 3);
  EXPECT_EQ(GameScreen::tickCount, 2);  // advanced when logicTicks became 1 and 3
  EXPECT_EQ(GameScreen::interpolationPercent, 12);  // 10 ms of 80 left over

  // 1 s late: five ticks, then the tick clock jumps to now.
  at(240 + 1000);
  screen->runPass();
  EXPECT_EQ(GameScreen::logicTicks, 8);
  EXPECT_EQ(GameScreen::interpolationPercent, 0);
  screen->runPass();  // 16 ms later
  EXPECT_EQ(GameScreen::logicTicks, 8);
  EXPECT_EQ(recorder.count(kTickMarker), 8);

  // Each tick rolls the key state: a tap between passes is the tick's, and gone from the live word.
  midp::InputState::keyDown(49);
  midp::InputState::keyUp(49);
  screen->runPass();  // no tick due
  EXPECT_NE(midp::InputState::liveKeys.load(), 0u);
  EXPECT_EQ(midp::InputState::tickKeys.load(), 0u);

  // The grid holds: ticks fall due 80 ms after the jump, however the passes land.
  at(240 + 1000 + 64);
  screen->runPass();  // sleeps to 80 ms after the jump
  EXPECT_EQ(GameScreen::logicTicks, 8);
  at(240 + 1000 + 80);
  screen->runPass();
  EXPECT_EQ(GameScreen::logicTicks, 9);
  EXPECT_EQ(midp::InputState::liveKeys.load(), 0u);
  EXPECT_TRUE(midp::InputState::isPressed(midp::InputState::keySlot(49), false));
}

TEST_F(GameScreenTest, PacingSleepsOutTheRestOfTheFramePeriod) {
  screen->runPass();
  EXPECT_EQ(sleeps, (std::vector<int64_t>{16}));
  GameScreen::sceneUncovered = false;
  screen->runPass();
  EXPECT_EQ(sleeps, (std::vector<int64_t>{16, 33}));
  // A pass that used up its period sleeps 1 ms.
  sleeps.clear();
  GameScreen::sceneUncovered = true;
  recorder.on(kTickMarker, [&] { clock->advanceMillis(20); });
  at(clock->wallMillis() - kStart + 80);
  screen->runPass();
  EXPECT_EQ(sleeps, (std::vector<int64_t>{1}));
  EXPECT_FALSE(GameScreen::frameBusy);
}

TEST_F(GameScreenTest, WorldViewBudgetShrinksWithSlowFramesButTakesOneMessagePerTick) {
  auto w = std::make_shared<test::RecordingWorld>(recorder);
  GameScreen::setWorld(w);
  auto fill = [&] {
    for (int16_t id : {192, 193, 194, 195, 193, 194}) w->queueWorldView(received(id));
  };
  const std::vector<std::string> handlers = {"WorldSync::onUnitView", "WorldSync::onUnitViewList",
                                             "WorldSync::onUnitUpdate", kTickMarker};
  screen->runPass();
  fill();
  GameScreen::paintMillis = 50;
  GameScreen::updateMillis = 30;
  at(250);  // three ticks, one message before each; 192 is taken off and dropped
  screen->runPass();
  EXPECT_EQ(recorder.callsAmong(handlers),
            (std::vector<std::string>{kTickMarker, "WorldSync::onUnitView", kTickMarker,
                                      "WorldSync::onUnitViewList", kTickMarker}));

  // A fast frame lets (80 - 0 - 0) / 10 = 8 through before the first tick.
  while (w->takeWorldView()) {
  }
  recorder.clear();
  fill();
  GameScreen::paintMillis = 0;
  GameScreen::updateMillis = 0;
  at(330);
  screen->runPass();
  EXPECT_EQ(recorder.callsAmong(handlers),
            (std::vector<std::string>{"WorldSync::onUnitView", "WorldSync::onUnitViewList",
                                      "WorldSync::onUnitUpdate", "WorldSync::onUnitView",
                                      "WorldSync::onUnitViewList", kTickMarker}));
}

TEST_F(GameScreenTest, TheRealWorldQueuesReceivedRecordsAndDrainsFourInATickOf20And20Ms) {
  auto w = std::make_shared<world::GameWorld>();
  GameScreen::setWorld(w);
  screen->runPass();
  // A 195 of kind 0: read through, handled, no unit.
  for (int i = 0; i < 100; ++i)
    NetManager::onMessageReceived(
        std::make_shared<NetMessage>(std::vector<uint8_t>{0, 195, 0x80, 0, 0, 0, 1, 0, 5, 0, 1, 0, 1}));
  at(80);  // one tick: its network drain queues them all
  screen->runPass();
  ASSERT_EQ(w->worldViewCount(), 100u);
  GameScreen::paintMillis = 20;
  GameScreen::updateMillis = 20;
  at(160);
  screen->runPass();
  EXPECT_EQ(w->worldViewCount(), 96u);
}

TEST_F(GameScreenTest, RepaintOnlyWhenCurrentAndTracksPaintChanges) {
  screen->runPass();
  at(80);
  screen->runPass();
  EXPECT_EQ(screen->repaints, 0);  // not the current displayable: ticks but no paint
  EXPECT_EQ(GameScreen::logicTicks, 1);
  EXPECT_EQ(GameScreen::paintMillis, 0);

  midp::Display::getDisplay()->setCurrent(screen);
  screen->signature = 7;
  screen->runPass();
  EXPECT_EQ(screen->repaints, 1);
  EXPECT_TRUE(GameScreen::paintChanged);
  EXPECT_TRUE(GameScreen::repaintChanged);
  EXPECT_EQ(GameScreen::lastPaintSignature, 7);
  screen->runPass();  // same signature: nothing changed on screen
  EXPECT_EQ(screen->repaints, 2);
  EXPECT_FALSE(GameScreen::paintChanged);
  EXPECT_FALSE(GameScreen::repaintChanged);
}

TEST_F(GameScreenTest, ResetIsNotCaughtUpAndAFailingPassSkipsItsPaint) {
  midp::Display::getDisplay()->setCurrent(screen);
  screen->runPass();
  EXPECT_EQ(screen->repaints, 1);
  GameScreen::resetRequested = true;
  recorder.on("ResourceAsynLoader::flushAndClear", [&] { clock->advanceMillis(3000); });
  screen->runPass();
  EXPECT_EQ(recorder.count("ResourceAsynLoader::flushAndClear"), 1);
  EXPECT_EQ(screen->repaints, 1);
  EXPECT_EQ(sleeps.back(), 1);
  screen->runPass();
  EXPECT_EQ(GameScreen::logicTicks, 0);  // 3 s of reset are not run as ticks

  // A failure in the pass (outside the tick's own guard) ends it: error kept, no paint, pacing still runs.
  test::StdioCapture log;
  auto w = std::make_shared<test::RecordingWorld>(recorder);
  GameScreen::setWorld(w);
  w->queueWorldView(received(193));
  recorder.on("WorldSync::onUnitView", [] { throw std::runtime_error("hong roi"); });
  const int repaints = screen->repaints;
  const size_t slept = sleeps.size();
  clock->advanceMillis(80);
  screen->runPass();
  EXPECT_EQ(GameScreen::systemError(), std::optional<std::string>("hong roi"));
  EXPECT_EQ(screen->repaints, repaints);
  EXPECT_EQ(sleeps.size(), slept + 1);
  EXPECT_NE(log.err().find("hong roi"), std::string::npos);
}

TEST_F(GameScreenTest, AWallClockSetBackStallsNoTickAndNoKeepAlive) {
  NetManager::setSession(test::idleSession());
  screen->runPass();
  at(250);
  screen->runPass();
  ASSERT_EQ(GameScreen::logicTicks, 3);
  const size_t sent = net::NetSession::queued().size();
  ASSERT_GE(sent, 1u);
  clock->setWallMillis(clock->wallMillis() - 10'000);  // the user sets the clock 10 s back
  clock->advanceMillis(160);
  screen->runPass();
  EXPECT_EQ(GameScreen::logicTicks, 5);
  clock->advanceMillis(15'000);
  screen->runPass();
  EXPECT_EQ(net::NetSession::queued().size(), sent + 1);  // the keep-alive still comes 15 s later
  EXPECT_EQ(sleeps.back(), 16);  // and the pacing sleeps out one period, not the 10 s
}

TEST_F(GameScreenTest, FrameBusyIsUpDuringAPassOnlyInModeOne) {
  std::vector<bool> seen;
  recorder.on(kTickMarker, [&] { seen.push_back(GameScreen::frameBusy); });
  screen->runPass();
  at(80);
  screen->runPass();
  GameScreen::frameBusyMode = 1;
  at(160);
  screen->runPass();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(GameScreen::frameBusy);  // lowered at the end of every pass
}

TEST_F(GameScreenTest, APassNeverUndoesADestroyApp) {
  game::TalvorMIDlet::running = false;  // destroyApp on another thread, quitRequested never set
  screen->runPass();
  EXPECT_FALSE(game::TalvorMIDlet::running);
}

TEST_F(GameScreenTest, QuitRequestEndsRunningAfterThePassCompletes) {
  game::TalvorMIDlet::running = true;
  NetManager::quitRequested = true;
  screen->runPass();
  at(160);
  screen->runPass();
  EXPECT_FALSE(game::TalvorMIDlet::running);
  EXPECT_EQ(GameScreen::logicTicks, 2);
}

// Records the registry's delivery and the players' ticks as the calls they stand for.
struct RecordingOwner : res::AnimationOwner {
  explicit RecordingOwner(test::CallRecorder& r) : recorder(r) {}
  int8_t ownerKind() const override { return 1; }
  int32_t ownerId() const override { return 1; }
  void onAnimationSetLoaded(const std::string&, std::shared_ptr<res::AnimationSet>) override {
    recorder.record("AnimationRegistry::deliverQueued");
  }
  test::CallRecorder& recorder;
};
struct RecordingPlayer : res::AnimationPlayer {
  explicit RecordingPlayer(test::CallRecorder& r) : AnimationPlayer("p.ctn"), recorder(r) {}
  void tick() override { recorder.record("AnimationPlayer::tick"); }
  test::CallRecorder& recorder;
};
// A file that names no image set is complete at once: its owner's delivery waits for the next tick.
void queueDelivery(test::CallRecorder& recorder) {
  res::AnimationRegistry::clear();
  res::AnimationRegistry::request(std::make_shared<RecordingOwner>(recorder), "empty.ctn");
  res::AnimationRegistry::onAnimationBytes("empty.ctn", std::vector<uint8_t>{0x40, 0, 0, 0});
}

TEST_F(GameScreenTest, TickRunsItsStepsInOrder) {
  auto w = std::make_shared<test::RecordingWorld>(recorder);
  w->setMapView(std::make_shared<test::RecordingMapView>(recorder));
  w->setVm(std::make_shared<RecordingVm>(recorder, "world"));
  GameScreen::setWorld(w);
  world::GameWorld::setInstance(w);
  program(u"ui_update");
  program(u"game_init");
  program(u"game_panel");
  NetManager::setSession(test::idleSession());
  NetManager::onMessageReceived(received(300));
  // A delivery waiting in the registry and two players.
  queueDelivery(recorder);
  recorder.clear();
  GameScreen::animations = std::make_shared<std::vector<std::shared_ptr<res::AnimationPlayer>>>(
      std::vector<std::shared_ptr<res::AnimationPlayer>>{std::make_shared<RecordingPlayer>(recorder),
                                                         std::make_shared<RecordingPlayer>(recorder)});
  GameScreen::fadeActive = true;
  GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>{3, 4, 5, 6}), -1, 1);
  world::ParticleEffect::setCurrent(std::make_shared<test::RecordingParticleEffect>(recorder));
  // The '*' long press falls due in this tick and a touch waits for it.
  w->setSceneLayer(std::make_shared<test::RecordingSceneLayer>(recorder));
  w->sceneLayer()->state = world::SceneLayer::stateRunning;
  w->setOwnRole(world::Unit::make<test::RecordingOwnRole>(recorder, 1));
  GameScreen::starHeld = true;
  GameScreen::starHoldTicks = GameScreen::STAR_LONG_PRESS_TICKS;
  GameScreen::pendingPress = GameScreen::packPosition(7, 8);
  w->mapView()->shakeX = 0;
  // Fade and shake run after the animation players and before the screen effect.
  bool fadeAtPlayers = false, fadeAtEffect = true;
  int32_t shakeAtPlayers = -1, shakeAtEffect = -1;
  recorder.on("AnimationPlayer::tick", [&] {
    fadeAtPlayers = GameScreen::fadeActive;
    shakeAtPlayers = w->mapView()->shakeX;
  });
  recorder.on("ParticleEffect::update", [&] {
    fadeAtEffect = GameScreen::fadeActive;
    shakeAtEffect = w->mapView()->shakeX;
  });
  GameScreen::screenWidth = 1280;  // the canvas is 1520 x 720: a size change
  gfx::DrawUtil::rowImage(static_cast<int32_t>(0x80FF0000u));  // a translucent row at the old width

  // Expired timers are gone after the programs' cycle and before the world update.
  const int32_t timer = CountdownTimer::create(-1);
  clock->advanceMillis(5);
  bool timerAtCycle = false, timerAtUpdate = true;
  recorder.on("game_panel:cycle", [&] { timerAtCycle = CountdownTimer::elapsedMs(timer) >= 0; });
  recorder.on("GameWorld::update", [&] { timerAtUpdate = CountdownTimer::elapsedMs(timer) >= 0; });

  screen->tick();
  EXPECT_EQ(recorder.calls(),
            (std::vector<std::string>{
                "MapView::layoutViewport",
                "world:ScreenSizeChanged(1520,720)", "game_init:ScreenSizeChanged(1520,720)",
                "ui_update:ScreenSizeChanged(1520,720)", "ResourceManager::advanceCheckTimer",
                "game_panel:message", "game_init:message", "ui_update:message", "GameWorld::dispatchMessage",
                "game_panel:cycle", "game_init:cycle", "ui_update:cycle", "GameWorld::update",
                "GameWorld::updateCamera", "AnimationRegistry::deliverQueued", "AnimationPlayer::tick",
                "AnimationPlayer::tick", "ParticleEffect::update", "OwnRole::selectNearestTarget",
                "SceneLayer::pick", "GameWorld::gameCommand"}));
  EXPECT_TRUE(fadeAtPlayers);
  EXPECT_FALSE(fadeAtEffect);
  EXPECT_EQ(shakeAtPlayers, 0);
  EXPECT_EQ(shakeAtEffect, 3);
  EXPECT_TRUE(timerAtCycle);
  EXPECT_FALSE(timerAtUpdate);
  EXPECT_EQ(GameScreen::screenWidth, 1520);
  EXPECT_EQ(gfx::DrawUtil::rowImageCount(), 0u);  // the translucent fills' caches were dropped

  // Same size next time: no size steps.
  recorder.clear();
  gfx::DrawUtil::rowImage(static_cast<int32_t>(0x80FF0000u));
  screen->tick();
  EXPECT_EQ(gfx::DrawUtil::rowImageCount(), 1u);
  EXPECT_EQ(recorder.count("MapView::layoutViewport"), 0);
}

TEST_F(GameScreenTest, WorldStepsAreSkippedWhenSuspendedInitialisingOrWithoutAWorld) {
  const std::vector<std::string> watched = {"GameWorld::update", "GameWorld::updateCamera",
                                            "AnimationRegistry::deliverQueued", "AnimationPlayer::tick",
                                            "SceneLayer::pick"};
  GameScreen::animations = std::make_shared<std::vector<std::shared_ptr<res::AnimationPlayer>>>(
      std::vector<std::shared_ptr<res::AnimationPlayer>>{std::make_shared<RecordingPlayer>(recorder)});
  // The steps after the world's: the shake (one pair a tick) and the pointer dispatch (a touch each tick, picked
  // by the world's scene).
  GameScreen::startShake(std::make_shared<std::vector<int32_t>>(std::vector<int32_t>(20, 1)), -1, 1);
  auto touch = [] { GameScreen::pendingPress = GameScreen::packPosition(1, 2); };

  // No world yet: the tick goes on past the world's steps.
  queueDelivery(recorder);
  touch();
  screen->tick();
  EXPECT_EQ(recorder.callsAmong(watched),
            (std::vector<std::string>{"AnimationRegistry::deliverQueued", "AnimationPlayer::tick"}));
  EXPECT_EQ(GameScreen::shakeStep, 1);

  auto scene = std::make_shared<test::RecordingWorld>(recorder);
  scene->setSceneLayer(std::make_shared<test::RecordingSceneLayer>(recorder));
  GameScreen::setWorld(scene);
  for (int which = 0; which < 2; ++which) {
    recorder.clear();
    GameScreen::worldUpdateSuspended = which == 0;
    GameScreen::initialising = which == 1;
    queueDelivery(recorder);
    touch();
    screen->tick();
    EXPECT_EQ(recorder.callsAmong(watched), (std::vector<std::string>{"AnimationPlayer::tick", "SceneLayer::pick"}));
    EXPECT_EQ(GameScreen::shakeStep, 2 + which);
  }

  // A failing step ends that tick; the next tick starts again at its beginning.
  GameScreen::worldUpdateSuspended = false;
  GameScreen::initialising = false;
  test::StdioCapture log;
  recorder.clear();
  recorder.on("GameWorld::update", [] { throw std::runtime_error("the world broke"); });
  touch();
  screen->tick();
  EXPECT_EQ(recorder.count("SceneLayer::pick"), 0);
  EXPECT_EQ(GameScreen::shakeStep, 3);
  EXPECT_NE(log.err().find("the world broke"), std::string::npos);
}

TEST_F(GameScreenTest, StateLineEveryHundredthTick) {
  test::StdioCapture log;
  for (int i = 0; i < 199; ++i) screen->tick();
  GameScreen::initialising = true;
  screen->tick();
  const std::string line =
      "[WSTATE] world=false inst=false player=false map=false pkg=false view=false loading=false init=";
  // the programs' cycle logs its own state line on every 100th cycle, right after
  const std::string programs = "[VMSTATE] state=-1 uis=\n";
  EXPECT_EQ(log.out(), line + "false forceUpd=false\n" + programs + line + "true forceUpd=false\n" + programs);
}

TEST_F(GameScreenTest, KeepAliveEveryFifteenSecondsWhileASessionExists) {
  screen->tick();  // no session: nothing sent
  auto session = test::idleSession();
  NetManager::setSession(session);
  NetManager::sampleServerTime(123456);  // the monotonic clock stands still: the estimate stays at the sample
  screen->tick();
  ASSERT_EQ(net::NetSession::queued().size(), 1u);
  auto first = net::NetSession::queued()[0];
  EXPECT_EQ(first->commandId(), 101);
  first->rewind();
  EXPECT_EQ(first->payload().size(), 6u);  // the command id and one int, no sequence number
  EXPECT_EQ(first->readInt(), 123456);
  EXPECT_EQ(screen->keepAliveSentAt(), 0);

  for (int64_t t : {80, 14960, 15000}) {
    at(t);
    screen->tick();
  }
  EXPECT_EQ(net::NetSession::queued().size(), 1u);
  at(15001);
  screen->tick();
  EXPECT_EQ(net::NetSession::queued().size(), 2u);
  EXPECT_EQ(screen->keepAliveSentAt(), 15001);
}

TEST_F(GameScreenTest, KeepAliveReplySetsLatencyLevelAndServerClock) {
  NetManager::setSession(test::idleSession());
  test::StdioCapture log;
  struct Case {
    int64_t rtt;
    int32_t level;
  };
  int64_t t = 0;
  for (Case c : {Case{999, 0}, Case{1000, 1}, Case{1999, 1}, Case{2000, 2}, Case{3999, 2}, Case{4000, 3}, Case{0, 0}}) {
    t += 20000;
    at(t);
    screen->tick();  // sends the keep-alive
    ASSERT_EQ(screen->keepAliveSentAt(), t);
    at(t + c.rtt);
    world::MapView::latencyLevel = -1;
    screen->dispatchMessage(received(102, {1000, 250000}));
    EXPECT_EQ(world::MapView::latencyLevel, c.level) << "rtt " << c.rtt;
  }
  EXPECT_EQ(NetManager::serverTime(), 250000);
  EXPECT_NE(log.out().find("Time gap : 249000\n"), std::string::npos);
  screen->dispatchMessage(received(102, {INT32_MIN, 1}));
  EXPECT_NE(log.out().find("Time gap : -2147483647\n"), std::string::npos);
  EXPECT_EQ(screen->currentMessage(), nullptr);
}

TEST_F(GameScreenTest, MessagesBeforeAWorldGoToTheirFixedHandlersUnlessAProgramTakesThem) {
  const std::vector<std::string> handlers = {"ResourceManager::onFileChunk", "ResourceManager::onVersionList",
                                             "GameWorld::dispatchMessage"};
  program(u"game_panel");
  program(u"ui_top");
  std::vector<std::string> offers;
  onInput["game_panel"] = [&](NetMessage& m) {
    offers.push_back("lower:" + std::to_string(m.commandId()));
    m.readInt();  // reads before it passes: the next handler sees the fields from the start
  };
  onInput["ui_top"] = [&](NetMessage& m) {
    offers.push_back("top:" + std::to_string(m.commandId()));
    if (m.commandId() == 999) m.setHandled(true);
  };
  for (int16_t id : {134, 2382, 189, 777, 999}) NetManager::onMessageReceived(received(id, {5}));
  screen->drainNetworkMessages();
  EXPECT_EQ(recorder.callsAmong(handlers),
            (std::vector<std::string>{"ResourceManager::onFileChunk", "ResourceManager::onVersionList"}));
  EXPECT_EQ(offers, (std::vector<std::string>{"top:134", "lower:134", "top:2382", "lower:2382", "top:189",
                                              "lower:189", "top:777", "lower:777", "top:999"}));

  // A taken 134 reaches no handler; with a world, an untaken 134 goes to the world, rewound.
  recorder.clear();
  onInput["ui_top"] = [](NetMessage& m) { m.setHandled(m.commandId() == 134); };
  screen->dispatchMessage(received(134, {5}));
  EXPECT_TRUE(recorder.callsAmong(handlers).empty());
  onInput["ui_top"] = nullptr;
  auto w = std::make_shared<test::RecordingWorld>(recorder);
  GameScreen::setWorld(w);
  screen->dispatchMessage(received(134, {5, 6, 7, 8}));
  EXPECT_EQ(recorder.callsAmong(handlers), (std::vector<std::string>{"GameWorld::dispatchMessage"}));
  EXPECT_EQ(w->dispatched, (std::vector<std::pair<int32_t, int32_t>>{{134, 2}}));
}

TEST_F(GameScreenTest, WorldReservedIdsBypassThePrograms) {
  program(u"ui_all");
  onInput["ui_all"] = [](NetMessage& m) { m.setHandled(true); };
  GameScreen::worldMessageIds = {500};
  // No world yet: the reserved message has nowhere to go and is dropped quietly.
  screen->dispatchMessage(received(500));
  EXPECT_EQ(recorder.count("ui_all:message"), 0);

  auto w = std::make_shared<test::RecordingWorld>(recorder);
  GameScreen::setWorld(w);
  screen->dispatchMessage(received(500));
  screen->dispatchMessage(received(501));
  EXPECT_EQ(w->dispatched, (std::vector<std::pair<int32_t, int32_t>>{{500, 2}}));
  EXPECT_EQ(recorder.count("ui_all:message"), 1);
}

TEST_F(GameScreenTest, TenMessagesInOrderAndAFailingOneDoesNotStopTheOthers) {
  std::vector<int32_t> seen;
  program(u"game_panel");
  onInput["game_panel"] = [&](NetMessage& m) {
    seen.push_back(m.commandId());
    EXPECT_EQ(screen->currentMessage().get(), &m);
    if (m.commandId() == 4) throw std::runtime_error("script failed");
    m.setHandled(true);
  };
  for (int16_t id = 1; id <= 10; ++id) NetManager::onMessageReceived(received(id));
  NetManager::onMessageReceived(nullptr);
  NetManager::onMessageReceived(received(102, {1}));  // too short: fails and is skipped
  NetManager::onMessageReceived(received(11));
  test::StdioCapture log;
  screen->drainNetworkMessages();
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(screen->currentMessage(), nullptr);
  EXPECT_NE(log.err().find("script failed"), std::string::npos);
  EXPECT_NE(log.err().find("102"), std::string::npos);
  EXPECT_TRUE(NetManager::takeReceived().empty());
}

TEST_F(GameScreenTest, ConstructionPublishesTheScreenSize) {
  GlobalVars::setInt(u"varDebugModel", 5);
  auto s = GameScreen::create(midp::Display::getDisplay());
  EXPECT_EQ(GameScreen::instance(), s);
  EXPECT_EQ(GameScreen::display(), midp::Display::getDisplay());
  EXPECT_EQ(GameScreen::screenWidth, 1520);
  EXPECT_EQ(GameScreen::screenHeight, 720);
  EXPECT_EQ(ui::Window::widthLimit, 1520);
  EXPECT_EQ(ui::Window::screenHeight, 720);
  EXPECT_EQ(GlobalVars::getInt(u"varDebugModel"), 0);
  EXPECT_NE(GameScreen::resourceLoader(), nullptr);
}

}  // namespace
}  // namespace qxn::game
