// The client's start and reset on stand-ins: the start-up globals, the shutdown order per reset type, a failing
// shutdown step, and the hold that lets a login screen's message box be read, on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ung_dung.h"
#include "core/global_vars.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "midp/display.h"
#include "midp/input_state.h"
#include "net/net_manager.h"
#include "platform/clock.h"
#include "platform/properties.h"
#include "recording_resources.h"
#include "res/animation_registry.h"
#include "script/vm_game.h"
#include "support/call_recorder.h"
#include "support/recording_world.h"
#include "support/capture_stream.h"
#include "support/memory_connection.h"
#include "support/particle_fixture.h"
#include "support/script_programs.h"
#include "world/game_world.h"

namespace qxn::game {
namespace {

using core::GlobalVars;
using net::NetManager;

// A fixed wall time lets tests compare stamps exactly, and it is large enough that subtracting a
// few seconds never gives 0, which means that no box was opened.
constexpr int64_t kStart = 1'700'000'000'000;

// The client keeps most of its state in statics, so SetUp and TearDown both reset it and a test
// can neither inherit nor leave a session, world, program or global.
class GameScreenClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed ahead of the resets and the screen, so that whatever reads the time from here on
    // gets the manual clock.
    clock = std::make_shared<platform::ManualClock>(kStart);
    platform::Clock::install(clock);
    GameScreen::resetForTests();
    NetManager::resetForTests();
    script::VMGame::destroyAll();
    world::GameWorld::setInstance(nullptr);
    midp::Display::resetForTests();
    GlobalVars::clear();
    app::UngDung::paintHandoff().pause();  // no GL thread: frame waits return at once
    screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
    test::installRecordingResources(recorder);
    // Drops calls recorded during the set-up, so each test's list begins with its own.
    recorder.clear();
  }
  void TearDown() override {
    // Undoes the pause from SetUp; the handoff is shared by the process and would otherwise stay
    // paused for later tests.
    app::UngDung::paintHandoff().resume();
    midp::Display::resetForTests();
    GameScreen::resetForTests();
    NetManager::resetForTests();
    script::VMGame::destroyAll();
    world::GameWorld::setInstance(nullptr);
    // The start test sets this property, and the start reads it for varJVMCode, so it must not
    // carry over.
    platform::ProcessProperties::clear("microedition.platform");
    platform::Clock::reset();
  }

  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<GameScreen> screen;
  // Resources and recording worlds write into this one list, which is what makes the order between
  // them checkable.
  test::CallRecorder recorder;
};

TEST_F(GameScreenClientTest, StartPublishesTheGlobalsAndAResetPutsThemBack) {
  // Both counters begin away from zero, so the zeros below can only come from startClient().
  GameScreen::logicTicks = 9;
  GameScreen::tickCount = 4;
  screen->startClient();
  EXPECT_TRUE(GameScreen::initialising);
  EXPECT_EQ(GameScreen::logicTicks, 0);
  EXPECT_EQ(GameScreen::tickCount, 0);
  EXPECT_EQ(GlobalVars::getString(u"varModel"), u"NewUI_AndroidLarge");
  EXPECT_EQ(GlobalVars::getString(u"varVersion"), u"6.4.2");
  EXPECT_EQ(GlobalVars::getString(u"varUIModel"), u"NewUI_AndroidLarge");
  // With no platform property set, varJVMCode falls back to the model name; the second half of the
  // test shows the other case.
  EXPECT_EQ(GlobalVars::getString(u"varJVMCode"), u"NewUI_AndroidLarge");
  EXPECT_EQ(GlobalVars::getString(u"varChannelCode"), u"CCCCCZiB");
  EXPECT_EQ(GlobalVars::getInt(u"varOpenGL"), 0);
  EXPECT_EQ(GlobalVars::getString(u"varMenuConfig"), u"");
  EXPECT_EQ(GlobalVars::getString(u"varRevision"), u"ZiB");
  EXPECT_EQ(GlobalVars::getInt(u"varRestrictIP"), 0);
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"ResourceManager::loadResourceInfo"}));

  // Changing the property and spoiling varVersion between the two starts shows that the reset runs
  // the start again: one global is restored and the other picks up a new value.
  platform::ProcessProperties::set("microedition.platform", "qxn-linux");
  GlobalVars::set(u"varVersion", u"9.9.9");
  GameScreen::requestReset(0);
  screen->resetClient();
  EXPECT_EQ(GlobalVars::getString(u"varVersion"), u"6.4.2");
  EXPECT_EQ(GlobalVars::getString(u"varJVMCode"), u"qxn-linux");
}

// An animation file the registry awaits: known to it until the registry is cleared.
struct AwaitingOwner : res::AnimationOwner {
  int8_t ownerKind() const override { return 0; }
  int32_t ownerId() const override { return 1; }
  void onAnimationSetLoaded(const std::string&, std::shared_ptr<res::AnimationSet>) override {}
};

// Each pass fills every piece of state with something a reset could clear, runs one reset type,
// and checks both the order of the steps and what is left.
TEST_F(GameScreenClientTest, ResetShutsDownInOrderPerType) {
  struct Case {
    int32_t type;
    bool clearsEmitter, closesSession, bringsUiUpdate;
  };
  // Type 0 clears the emitter and closes the session, type 3 clears the emitter but keeps the
  // session, and type 99 closes the session but leaves the emitter alone.
  for (const Case& c : {Case{0, true, true, true}, Case{3, true, false, false}, Case{99, false, true, true}}) {
    SCOPED_TRACE(c.type);
    // Made anew in each pass, so the log line checked at the end belongs to this type and not to
    // an earlier one.
    test::StdioCapture log;
    recorder.clear();
    auto w = std::make_shared<test::RecordingWorld>(recorder);
    GameScreen::setWorld(w);
    test::startEmitter();
    NetManager::setSession(test::idleSession());
    testing_programs::addProgram(u"ui_update", script::VMGame::kPlain);
    testing_programs::addProgram(u"ui_old", script::VMGame::kPlain);
    // A key held down makes liveKeys non-zero, so the moment the reset clears it can be seen.
    midp::InputState::keyDown(49);
    GameScreen::resetRequester = u"ui_mainmenu";
    GameScreen::messageOpenedAt = 5;
    GameScreen::messageSeen = true;
    GameScreen::holdStartedAt = 6;
    ResetHoldGuard::loginScreenShown = ResetHoldGuard::messageOverLogin = true;
    auto owner = std::make_shared<AwaitingOwner>();
    res::AnimationRegistry::request(owner, "cho.ctn");
    recorder.clear();  // the request's own call to the resources
    // The animations are cleared after the resources' flush and before the world's reset; the programs are gone
    // by the world's reset, the keys by the session's close.
    bool animationsAtFlush = false, animationsAtWorld = true, programsAtWorld = true, keysAtWorld = false,
         sessionAtWorld = false;
    // The flags above start at the opposite of what is expected, so a hook that never ran would
    // fail the checks too. The hooks sample state in the middle of the reset, which the state
    // afterwards cannot show.
    recorder.on("ResourceManager::flush", [&] { animationsAtFlush = res::AnimationRegistry::isAnimationKnown("cho.ctn"); });
    recorder.on("GameWorld::reset", [&] {
      animationsAtWorld = res::AnimationRegistry::isAnimationKnown("cho.ctn");
      programsAtWorld = script::VMGame::find(u"ui_old") != nullptr;
      keysAtWorld = midp::InputState::liveKeys != 0;
      sessionAtWorld = NetManager::session() != nullptr;
    });

    GameScreen::requestReset(c.type);
    EXPECT_TRUE(GameScreen::resetRequested);
    screen->resetClient();

    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"ResourceAsynLoader::flushAndClear", "ResourceManager::flush",
                                                          "GameWorld::reset", "ResourceManager::loadResourceInfo"}));
    // The emitter is active before the reset, so being inactive now means the reset cleared it.
    EXPECT_EQ(!world::ParticleEmitter::isActive(), c.clearsEmitter);
    // Type 99 leaves the emitter running; it is cleared by hand so it does not reach the next
    // test.
    world::ParticleEmitter::clear();
    EXPECT_TRUE(animationsAtFlush);
    EXPECT_FALSE(animationsAtWorld);
    EXPECT_FALSE(programsAtWorld);
    // Keys and session are both still there when the world is reset, so clearing and closing them
    // comes later in the shutdown.
    EXPECT_TRUE(keysAtWorld);
    EXPECT_TRUE(sessionAtWorld);
    EXPECT_EQ(midp::InputState::liveKeys, 0u);
    EXPECT_EQ(NetManager::session() != nullptr, !c.closesSession);
    EXPECT_FALSE(GameScreen::resetRequested);
    // Only the request flag is dropped; the type stays readable after the reset.
    EXPECT_EQ(GameScreen::resetType, c.type);
    EXPECT_EQ(GameScreen::resetRequester, std::nullopt);
    EXPECT_EQ(GameScreen::messageOpenedAt, 0);
    EXPECT_FALSE(GameScreen::messageSeen);
    EXPECT_EQ(GameScreen::holdStartedAt, 0);
    EXPECT_FALSE(ResetHoldGuard::loginScreenShown || ResetHoldGuard::messageOverLogin);
    EXPECT_TRUE(GameScreen::initialising);
    EXPECT_NE(log.out().find("Log reset client type:" + std::to_string(c.type) + "\n"), std::string::npos);
    // Type 3 keeps its session, which would otherwise last into the next pass.
    NetManager::setSession(nullptr);
  }
}

// One failure is placed in the first shutdown step and one in the start that follows, so both
// halves have to contain their own exceptions.
TEST_F(GameScreenClientTest, AFailingShutdownStepIsLoggedAndTheRestStillRuns) {
  test::StdioCapture log;
  recorder.on("ResourceAsynLoader::flushAndClear", [] { throw std::runtime_error("bo tai hong"); });
  recorder.on("ResourceManager::loadResourceInfo", [] { throw std::runtime_error("game_init hong"); });
  GameScreen::requestReset(0);
  screen->resetClient();
  // No world is set in this test, so GameWorld::reset is absent from the list.
  EXPECT_EQ(recorder.calls(),
            (std::vector<std::string>{"ResourceAsynLoader::flushAndClear", "ResourceManager::flush",
                                      "ResourceManager::loadResourceInfo"}));
  EXPECT_NE(log.err().find("bo tai hong"), std::string::npos);
  EXPECT_NE(log.err().find("game_init hong"), std::string::npos);
  // The start got as far as it could; the globals before the failure are there.
  EXPECT_EQ(GlobalVars::getString(u"varVersion"), u"6.4.2");
  EXPECT_NE(log.out().find("Log reset client type:0"), std::string::npos);
}

TEST_F(GameScreenClientTest, ShouldHoldTable) {
  const std::optional<std::u16string> login = u"ui_role_list", other = u"ui_bag", none;
  struct Case {
    int32_t type;
    std::optional<std::u16string> requester;
    int64_t openedAt;
    bool openNow, seen;
    int64_t now;
    bool hold;
  };
  // The limit is 6000 ms after the opening and is exclusive: 6999 - 1000 = 5999 still holds, 7000
  // - 1000 = 6000 does not. In the last row the true difference does not fit in 64 bits and would
  // wrap to -2, yet the answer must still be not to hold.
  const Case cases[] = {
      {0, login, 1000, true, true, 3000, true},      // box up
      {0, login, 1000, false, false, 3000, true},    // not seen yet
      {0, login, 1000, false, true, 3000, false},    // seen and closed
      {0, login, 1000, true, true, 6999, true},
      {0, login, 1000, true, true, 7000, false},     // 6 s are up
      {0, login, 1000, true, true, 999, false},      // clock behind the opening
      {0, login, 0, true, true, 10, false},          // no box ever opened
      {3, login, 1000, true, true, 3000, false},     // keeps the session: never held
      {0, other, 1000, true, true, 3000, false},
      {0, none, 1000, true, true, 3000, false},
      {0, u"ui_mainmenu", 1000, true, true, 3000, true},
      {0, u"ui_create_role", 1000, true, true, 3000, true},
      {0, login, INT64_MIN + 1, true, true, INT64_MAX, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResetHoldGuard::shouldHold(c.type, c.requester, c.openedAt, c.openNow, c.seen, c.now), c.hold)
        << c.openedAt << " " << c.now;
}

TEST_F(GameScreenClientTest, ALoginScreenResetWaitsForItsMessageBox) {
  // Sets up a due reset whose box opened openedAgo ms before now. resetForTests() comes first
  // because it would wipe the fields set after it, and destroyAll() removes the box of the
  // previous block.
  auto requestAt = [&](int64_t openedAgo) {
    GameScreen::resetForTests();
    test::installRecordingResources(recorder);
    script::VMGame::destroyAll();
    GameScreen::messageOpenedAt = clock->wallMillis() - openedAgo;
    GameScreen::resetRequester = u"ui_role_list";
    GameScreen::requestReset(0);
  };
  std::shared_ptr<script::VMGame> box;
  // The box counts as open while a program of this name is there, and the shared pointer lets the
  // test close it.
  auto openBox = [&] { box = testing_programs::addProgram(u"ui_message", script::VMGame::kPlain); };
  {
    // Held while open, released in the first pass after it closes; one line at each end.
    test::StdioCapture log;
    requestAt(2000);
    openBox();
    EXPECT_TRUE(GameScreen::shouldHoldReset());
    clock->advanceMillis(500);
    EXPECT_TRUE(GameScreen::shouldHoldReset());
    // The second call, 500 ms later, leaves the start of the hold alone; the log's 800 ms is
    // counted from the first.
    EXPECT_EQ(GameScreen::holdStartedAt, kStart);
    box->close();
    clock->advanceMillis(300);
    // The calls above saw the box open, so its absence now means it was closed. A box not yet seen
    // would go on holding.
    EXPECT_FALSE(GameScreen::shouldHoldReset());
    EXPECT_EQ(test::countOf(log.out(), "giu dat lai: ui_role_list hop tin mo 2000 ms"), 1);
    EXPECT_EQ(test::countOf(log.out(), "het giu dat lai sau 800 ms"), 1);
    screen->resetClient();
    EXPECT_EQ(GameScreen::holdStartedAt, 0);
  }
  {
    // A box that stays open is waited for until 6 s after it opened.
    test::StdioCapture log;
    clock->advanceMillis(10000);
    requestAt(2000);
    openBox();
    EXPECT_TRUE(GameScreen::shouldHoldReset());
    // The box was already 2000 ms old, so this makes 5999 ms and the next millisecond reaches the
    // limit. The hold itself lasted 4000 ms, which is the figure logged.
    clock->advanceMillis(3999);
    EXPECT_TRUE(GameScreen::shouldHoldReset());
    clock->advanceMillis(1);
    EXPECT_FALSE(GameScreen::shouldHoldReset());
    EXPECT_EQ(test::countOf(log.out(), "giu dat lai:"), 1);
    EXPECT_EQ(test::countOf(log.out(), "het giu dat lai sau 4000 ms"), 1);
  }
  // Through the loop: the held request stays due and no reset runs.
  requestAt(1000);
  openBox();
  // The loop's waits move the manual clock instead of sleeping. The box is 1000 ms old, which
  // leaves 5 s of hold for the pass to run in.
  GameScreen::setSleeper([this](int64_t ms) { clock->advanceMillis(ms); });
  recorder.clear();
  screen->runPass();
  EXPECT_TRUE(GameScreen::resetRequested);
  EXPECT_EQ(recorder.count("ResourceManager::flush"), 0);
  box->close();
  // The request stayed due, so this pass carries it out without being asked again.
  screen->runPass();
  EXPECT_FALSE(GameScreen::resetRequested);
  EXPECT_EQ(recorder.count("ResourceManager::flush"), 1);
}

TEST_F(GameScreenClientTest, AMessageBoxOverALoginScreenDoublesItsThreeSecondTimerOnce) {
  ResetHoldGuard::noteScreen(u"ui_mainmenu");
  ResetHoldGuard::noteMessageOpened(u"ui_bag");  // not the box: nothing
  EXPECT_TRUE(ResetHoldGuard::loginScreenShown);
  ResetHoldGuard::noteMessageOpened(u"ui_message");
  // Asking on behalf of another program changes nothing and does not use up the doubling, as the
  // next line shows.
  EXPECT_EQ(ResetHoldGuard::messageDelay(u"ui_other", 3000), 3000);
  EXPECT_EQ(ResetHoldGuard::messageDelay(u"ui_message", 3000), 6000);
  // The first query for the box used up the doubling, so a second one gets its delay back
  // unchanged.
  EXPECT_EQ(ResetHoldGuard::messageDelay(u"ui_message", 3000), 3000);
  // Only exactly 3000 is doubled, and only over a login screen.
  ResetHoldGuard::noteScreen(u"ui_role_list");
  ResetHoldGuard::noteMessageOpened(u"ui_message");
  EXPECT_EQ(ResetHoldGuard::messageDelay(u"ui_message", 2999), 2999);
  // A screen that is not a login screen ends the state, so the box opened over it gets plain 3000
  // and nothing is left from the earlier screens.
  ResetHoldGuard::noteScreen(u"ui_bag");
  ResetHoldGuard::noteMessageOpened(u"ui_message");
  EXPECT_EQ(ResetHoldGuard::messageDelay(u"ui_message", 3000), 3000);
  EXPECT_FALSE(ResetHoldGuard::isLoginScreen(std::nullopt));
}

}  // namespace
}  // namespace qxn::game
