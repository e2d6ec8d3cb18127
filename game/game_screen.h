#pragma once
// The game's one canvas and the owner of the game thread. Its loop waits for the GL thread's frames, runs the
// logical 80 ms ticks that have become due (at most five a pass), lets the world-view messages through in a time
// budget, paints through the host's hand-off and paces itself at 16 ms (33 ms while the world is covered).
// The screen's state lives in class fields: there is one screen, and scripts, the world and drawing code all read
// and write them.
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/input_settings.h"
#include "core/screen_size.h"
#include "gfx/text_settings.h"
#include "core/world_frame.h"
#include "game/platform_hooks.h"
#include "midp/canvas.h"
#include "net/net_session.h"
#include "world/world_settings.h"

namespace qxn::midp {
class Display;
}
namespace qxn::net {
class NetMessage;
}
namespace qxn::res {
class ResourceManager;
class ResourceAsynLoader;
class AnimationPlayer;
}  // namespace qxn::res
namespace qxn::world {
class GameWorld;
}  // namespace qxn::world

namespace qxn::game {

// Events parked by the dispatcher for the tick: one writer (the dispatcher), one reader (the game thread).
struct PointerRing {
  static constexpr int32_t SIZE = 16;
  static constexpr int32_t SLOTS = 10;
  std::array<std::atomic<int32_t>, SIZE> positions{};
  std::array<std::atomic<int32_t>, SIZE> pointers{};
  std::atomic<int32_t> read{0};
  std::atomic<int32_t> write{0};
  // False when full (15 waiting): the event is dropped.
  bool push(int32_t packed, int32_t id);
  // Dispatcher: whether an event of this pointer is waiting.
  bool holds(int32_t id) const;
  // Moves waiting entries into their pointers' free slots, in order, stopping at the first busy one.
  void refill(std::array<std::atomic<int32_t>, SLOTS>& slots);
  void clear();
};

class GameScreen : public midp::GameCanvas {
 public:
  static constexpr int64_t TICK_MS = 80;
  static constexpr int32_t MAX_TICKS_PER_PASS = 5;
  static constexpr int32_t WORLD_VIEW_BUDGET_DIVISOR = 10;
  static constexpr int64_t PERIOD_UNCOVERED_MS = 16;
  static constexpr int64_t PERIOD_COVERED_MS = 33;
  static constexpr int64_t KEEP_ALIVE_MS = 15000;
  static constexpr int16_t KEEP_ALIVE = 101;
  static constexpr int16_t KEEP_ALIVE_REPLY = 102;

  // Use create: the screen becomes the class instance.
  explicit GameScreen(std::shared_ptr<midp::Display> display);
  static std::shared_ptr<GameScreen> create(std::shared_ptr<midp::Display> display);

  // The game thread's body: returns when the game ends (after TalvorMIDlet::exitGame).
  void run();
  // One pass of the loop, final step (pacing) included.
  void runPass();
  // One logical step; failures are logged and end the tick.
  void tick();
  // Takes the whole received list and routes each message; a failing message does not stop the others.
  void drainNetworkMessages();
  void dispatchMessage(std::shared_ptr<net::NetMessage> m);

  // Client start and reset, run by the loop (game thread).
  static inline const std::u16string deviceModel = u"NewUI_AndroidLarge";
  static inline const std::u16string clientVersion = u"6.4.2";
  static inline const std::u16string uiModel = u"NewUI_AndroidLarge";
  static inline const std::u16string channelCode = u"CCCCCZiB";
  // "microedition.platform" when the process has it, else the device model.
  static std::u16string platformName();
  void startClient();
  void resetClient();
  void shutdownSubsystems();
  static void requestReset(int32_t type);
  static bool shouldHoldReset();
  static void setWorldUpdateSuspended(bool on) { worldUpdateSuspended = on; }
  // Set by script natives; game thread only.
  static inline std::optional<std::u16string> resetRequester;
  static inline int64_t messageOpenedAt = 0;
  static inline bool messageSeen = false;
  static inline int64_t holdStartedAt = 0;

  // ---- pointers and keys (input dispatcher thread) ----
  static constexpr int32_t NO_EVENT = INT32_MIN;
  static constexpr int32_t POINTER_SLOTS = PointerRing::SLOTS;
  static constexpr int32_t RING_SIZE = PointerRing::SIZE;
  static constexpr int32_t STAR = 42;
  static constexpr int32_t STAR_LONG_PRESS_TICKS = 6;
  static constexpr int32_t FIRST_TARGET_TICKS = 7;
  static constexpr int32_t CMD_PRESS = 14042, CMD_RELEASE = 14043, CMD_DRAG = 14044;
  static int32_t packPosition(int32_t x, int32_t y);
  static int32_t positionX(int32_t packed) { return packed & 0x7FFF; }
  static int32_t positionY(int32_t packed) { return (packed & 0x3FFFFFFF) >> 15; }
  static inline std::array<std::atomic<int32_t>, POINTER_SLOTS> pressSlots{};
  static inline std::array<std::atomic<int32_t>, POINTER_SLOTS> dragSlots{};
  static inline std::array<std::atomic<int32_t>, POINTER_SLOTS> releaseSlots{};
  static inline PointerRing pressRing;
  static inline PointerRing releaseRing;
  // The last position dispatched to the world; the touch joystick reads it below the game.
  static inline std::atomic<int32_t>& pointerX = core::InputSettings::pointerX;
  static inline std::atomic<int32_t>& pointerY = core::InputSettings::pointerY;
  static inline std::atomic<int32_t> pendingPress{NO_EVENT};
  static inline std::atomic<int32_t> pendingDrag{NO_EVENT};
  static inline std::atomic<int32_t> pendingRelease{NO_EVENT};
  static inline std::atomic<bool> starHeld{false};
  static inline std::atomic<int32_t> starHoldTicks{0};
  static inline std::atomic<bool> starHoldFired{false};
  // A press, a release and the long-press tick each move the three '*' fields together.
  static inline std::mutex starMutex;
  static void pointerPressedAt(int32_t x, int32_t y, int32_t id);
  static void pointerDraggedAt(int32_t x, int32_t y, int32_t id);
  static void pointerReleasedAt(int32_t x, int32_t y, int32_t id);
  void keyPressed(int code) override;
  void keyReleased(int code) override;
  void pointerPressed(int x, int y) override;
  void pointerDragged(int x, int y) override;
  void pointerReleased(int x, int y) override;
  void multiPointerPressed(int x, int y, int id) override { pointerPressedAt(x, y, id); }
  void multiPointerDragged(int x, int y, int id) override { pointerDraggedAt(x, y, id); }
  void multiPointerReleased(int x, int y, int id) override { pointerReleasedAt(x, y, id); }

  // ---- paint (GL thread, while the game thread waits in the hand-off) ----
  void paint(gfx::Graphics& g) override;
  static inline std::atomic<int32_t> paintCount{0};
  static inline std::atomic<bool> releaseMapWhenCovered{false};
  // A script's record: colours [0] and [1], thickness, step length in half-ticks, last step, active, steps made.
  static inline std::shared_ptr<std::vector<int32_t>> borderFlash;
  static inline int32_t borderFlashTime = -1;
  static inline bool borderFlashUncovered = false;
  static int32_t halfTickTime();
  static void advanceStepCounter(int32_t t);

  // ---- world frame, zoom, shake and fade (game thread) ----
  static constexpr int32_t ZOOM_WIDTHS[3] = {920, 1058, 1196};
  static inline bool worldScaling = PlatformHooks::worldScalingEnabled();
  static inline std::atomic<int32_t>& worldFrameWidth = core::WorldFrame::width;
  static inline std::atomic<int32_t>& worldFrameHeight = core::WorldFrame::height;
  static int32_t zoomFrameWidth(int32_t level);
  static int32_t frameHeightForWidth(int32_t w);
  static void setWorldZoom(int32_t level);
  static inline std::shared_ptr<std::vector<int32_t>> shakeOffsets;
  static inline int32_t shakePeriod = 0;
  static inline int32_t shakeRepeats = 0;
  static inline int32_t shakeStep = 0;
  static inline int32_t shakeRepeatsDone = 0;
  static void startShake(std::shared_ptr<std::vector<int32_t>> offsets, int32_t period, int32_t repeats);
  static void stopShake();
  static void stopFade() { fadeActive = false; }

  // Steps of the tick owned by the key state, the pointers, the '*' key and the shake and fade.
  void rollKeyState();
  void updateFade();
  void updateShake();
  void updateStarLongPress();
  // Once per world, when the start-up has run FIRST_TARGET_TICKS ticks and the scene plays: the first target.
  void selectFirstTarget();
  void dispatchPointers();
  void showNotify() override {}
  void hideNotify() override {}

  // When the last keep-alive went, in monotonic ms.
  int64_t keepAliveSentAt() const { return keepAliveSentAt_; }
  std::shared_ptr<net::NetMessage> currentMessage() const { return currentMessage_; }

  // ---- class state of the loop ----
  static std::shared_ptr<GameScreen> instance();
  static std::shared_ptr<midp::Display> display();
  // Drawing code below the game reads the size.
  static inline std::atomic<int32_t>& screenWidth = core::ScreenSize::width;
  static inline std::atomic<int32_t>& screenHeight = core::ScreenSize::height;
  static inline std::atomic<int32_t>& logicTicks = core::WorldFrame::logicTicks;
  static inline std::atomic<int32_t>& tickCount = gfx::TextSettings::tickCount;
  static inline std::atomic<int64_t> updateMillis{0};
  static inline std::atomic<int64_t> paintMillis{0};
  static inline std::atomic<int32_t>& interpolationPercent = core::WorldFrame::interpolationPercent;
  static inline std::atomic<bool> sceneUncovered{true};
  static std::optional<std::string> systemError();
  static void setSystemError(std::optional<std::string> text);
  static inline std::atomic<int32_t> frameBusyMode{0};
  // The game connection's receiver reads it, so it lives with the connection.
  static inline std::atomic<bool>& frameBusy = net::NetSession::frameBusy;
  static inline std::atomic<bool> repaintChanged{true};
  static inline std::atomic<bool>& paintChanged = core::WorldFrame::paintChanged;
  static inline std::atomic<int32_t> paintSignature{0};
  static inline std::atomic<int32_t> lastPaintSignature{0};
  static inline std::atomic<bool> resetRequested{false};
  static inline std::atomic<int32_t> resetType{0};

  // ---- class state of the tick ----
  static inline std::atomic<int32_t> tickCalls{0};
  // Set by the resource loader.
  static std::shared_ptr<world::GameWorld> world();
  static void setWorld(std::shared_ptr<world::GameWorld> world);
  static std::shared_ptr<res::ResourceManager> resourceManager();
  static void setResourceManager(std::shared_ptr<res::ResourceManager> manager);
  static std::shared_ptr<res::ResourceAsynLoader> resourceLoader();
  // Creates the process's loader (once) and installs the world's side of its jobs.
  static void installLoader();
  // Tests: the loader the game loop's reset reaches.
  static void setResourceLoader(std::shared_ptr<res::ResourceAsynLoader> loader);
  static inline std::atomic<bool> worldUpdateSuspended{false};
  static inline std::atomic<bool> initialising{false};
  // Written by script natives on the game thread.
  static inline std::shared_ptr<std::vector<std::shared_ptr<res::AnimationPlayer>>> animations;
  static inline std::atomic<bool> fadeActive{false};
  static inline std::atomic<bool> shakeActive{false};

  // ---- message routing ----
  // Ids that scripts reserved for the world: they bypass the programs.
  static inline std::set<int32_t> worldMessageIds;

  // ---- settings written by script natives, read by drawing, the world, units and the map view ----
  // (the text settings, where drawing reads them)
  static std::shared_ptr<gfx::ImageFrameSource> iconImageSet() { return gfx::TextSettings::iconImageSet(); }
  static void setIconImageSet(std::shared_ptr<gfx::ImageFrameSource> set) {
    gfx::TextSettings::setIconImageSet(std::move(set));
  }
  static inline std::atomic<int32_t>& iconBaseFrame = gfx::TextSettings::iconBaseFrame;
  static inline std::atomic<int32_t>& digitBaseFrame = gfx::TextSettings::digitBaseFrame;
  static inline std::atomic<int32_t>& digitKindStride = gfx::TextSettings::digitKindStride;
  static inline std::atomic<int32_t>& textEffectMode = gfx::TextSettings::textEffectMode;
  static inline std::set<std::u16string> cachedProgramNames;
  // Tuning values and map-view numbers live with the world, which reads them (world/world_settings.h).
  static inline std::atomic<int32_t>& animationCountThreshold = world::WorldSettings::animationCountThreshold;
  static inline std::atomic<int32_t>& targetPriorityLimit = world::WorldSettings::targetPriorityLimit;
  static inline std::atomic<int32_t>& targetDistanceLimit = world::WorldSettings::targetDistanceLimit;
  static inline std::atomic<int32_t>& autoTargetDistance = world::WorldSettings::targetDropDistance;
  static inline std::atomic<int32_t>& reportDistance = world::WorldSettings::reportDistance;
  static inline std::atomic<int32_t>& reportIntervalMs = world::WorldSettings::reportIntervalMs;
  static inline std::atomic<int32_t>& reportIntervalFlaggedMs = world::WorldSettings::forcedReportIntervalMs;
  static inline std::atomic<int32_t>& ownRoleInitValue = world::WorldSettings::minReportIntervalMs;
  static inline std::atomic<int32_t>& otherPlayerTimeoutMs = world::WorldSettings::otherPlayerTimeoutMs;
  static inline std::atomic<int32_t>& unitViewTimeoutMs = world::WorldSettings::popupLifetimeMs;
  static inline std::atomic<int32_t>& unitViewEventValue = world::WorldSettings::popupSpacingTicks;
  static inline std::atomic<int32_t>& moveScale = world::WorldSettings::lookAheadDistance;
  static inline std::atomic<int32_t>& unitUpdateLimit = world::WorldSettings::idleIntervalTicks;
  static inline std::atomic<int32_t>& mapTargetLimit = world::WorldSettings::mapTargetLimit;
  static inline std::atomic<int32_t>& mapViewValue = world::WorldSettings::mapViewValue;
  static inline std::atomic<int32_t>& unitStepCount = world::WorldSettings::sideProbeLimit;
  static inline std::atomic<int32_t>& unitStepMin = world::WorldSettings::sideProbeStep;
  static inline std::atomic<int32_t>& loadMode = world::WorldSettings::loadMode;
  // Written by natives, read by nothing.
  static inline int32_t unusedSettings[5] = {100, 0, 0, 0, 0};
  // The debug access code: a fixed key sequence, the position reached in it and the debug flag.
  // They live on core/, where the key state steps them.
  static const std::vector<int32_t>& debugKeySequence() { return core::InputSettings::debugKeySequence(); }
  static inline std::atomic<int32_t>& debugKeyPosition = core::InputSettings::debugKeyPosition;
  static inline std::atomic<bool>& debugMode = core::InputSettings::debugMode;

  // Tests: every class field back to its initial value; no instance, world or resource objects.
  static void resetForTests();
  // Tests: the final step's sleep (ms); by default the thread sleeps.
  static void setSleeper(std::function<void(int64_t)> sleeper);

 private:
  void runWorldViewBudget();
  void logState();
  void keepAlive();
  void checkScreenSize();
  void finalStep(int64_t frameStart);
  void onKeepAliveReply(net::NetMessage& m);
  void routeMessage(net::NetMessage& m);

  static void resetDrawingForTests();
  void paintSteps(gfx::Graphics& g);
  void paintBorderFlash(gfx::Graphics& g, bool uncovered);
  void paintOverlay(gfx::Graphics& g);
  static void drawOverlayLine(gfx::Graphics& g, std::u16string_view text, int32_t y);
  // One world pointer command with the scene's hit test; none without a world.
  static void sendPointerCommand(int32_t command, int32_t packed, int32_t id);

  int64_t keepAliveSentAt_ = 0;  // monotonic ms
  bool keepAliveSent_ = false;
  std::weak_ptr<world::GameWorld> firstTargetWorld_;
  std::shared_ptr<net::NetMessage> currentMessage_;
  // The tick clock: advances in whole ticks; prevTickStart is when the last tick began.
  int64_t lastTick_ = 0;
  int64_t prevTickStart_ = 0;
  bool clockStarted_ = false;
};

}  // namespace qxn::game
