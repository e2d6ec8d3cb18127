#pragma once
// The game's one canvas and the owner of the game thread. Its loop waits for the GL thread's frames, runs the
// logical 80 ms ticks that have become due (at most five a pass), lets the world-view messages through in a time
// budget, paints through the host's hand-off and paces itself at 16 ms (33 ms while the world is covered).
// The screen's state lives in class fields: there is one screen, and scripts, the world and drawing code all read
// and write them.
#include <atomic>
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
#include "midp/canvas.h"
#include "net/net_session.h"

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
class ParticleEffect;
}  // namespace qxn::world

namespace qxn::game {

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

  // Client start and reset, run by the loop.
  void startClient();
  void resetClient();
  static bool shouldHoldReset();

  void paint(gfx::Graphics& g) override;
  void showNotify() override {}
  void hideNotify() override {}

  // When the last keep-alive went, in monotonic ms.
  int64_t keepAliveSentAt() const { return keepAliveSentAt_; }
  std::shared_ptr<net::NetMessage> currentMessage() const { return currentMessage_; }

  // ---- class state of the loop ----
  static std::shared_ptr<GameScreen> instance();
  static std::shared_ptr<midp::Display> display();
  // (the shared screen size)
  static inline std::atomic<int32_t>& screenWidth = core::ScreenSize::width;
  static inline std::atomic<int32_t>& screenHeight = core::ScreenSize::height;
  static inline std::atomic<int32_t> logicTicks{0};
  static inline std::atomic<int32_t>& tickCount = gfx::TextSettings::tickCount;
  static inline std::atomic<int64_t> updateMillis{0};
  static inline std::atomic<int64_t> paintMillis{0};
  static inline std::atomic<int32_t> interpolationPercent{100};
  static inline std::atomic<bool> sceneUncovered{true};
  static std::optional<std::string> systemError();
  static void setSystemError(std::optional<std::string> text);
  static inline std::atomic<int32_t> frameBusyMode{0};
  // The game connection's receiver reads it, so it lives with the connection.
  static inline std::atomic<bool>& frameBusy = net::NetSession::frameBusy;
  static inline std::atomic<bool> repaintChanged{true};
  static inline std::atomic<bool> paintChanged{false};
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
  static inline std::atomic<bool> worldUpdateSuspended{false};
  static inline std::atomic<bool> initialising{false};
  // Written by script natives on the game thread.
  static inline std::shared_ptr<std::vector<std::shared_ptr<res::AnimationPlayer>>> animations;
  static inline std::shared_ptr<world::ParticleEffect> screenEffect;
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
  static inline std::shared_ptr<std::vector<std::shared_ptr<res::AnimationPlayer>>> effectTemplates;
  static inline int32_t animationCountThreshold = 0;
  static inline int32_t targetPriorityLimit = 0;
  static inline int32_t targetDistanceLimit = 0;
  static inline int32_t autoTargetDistance = 0;
  static inline int32_t reportDistance = 0;
  static inline int32_t reportIntervalMs = 0;
  static inline int32_t reportIntervalFlaggedMs = 0;
  static inline int32_t ownRoleInitValue = 0;
  static inline int32_t otherPlayerTimeoutMs = 0;
  static inline int32_t unitViewTimeoutMs = 0;
  static inline int32_t unitViewEventValue = 0;
  static inline int32_t moveScale = 0;
  static inline int32_t unitUpdateLimit = 0;
  static inline int32_t mapTargetLimit = 0;
  static inline int32_t mapViewValue = 20;
  static inline int32_t unitStepCount = 10;
  static inline int32_t unitStepMin = 1;
  static inline int32_t loadMode = 0;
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

  // Steps owned by the input state, the pointer handling, the zoom/shake/fade and the text drawing.
  void rollKeyState();
  void updateFade();
  void updateShake();
  void updateStarLongPress();
  void dispatchPointers();

  int64_t keepAliveSentAt_ = 0;  // monotonic ms
  bool keepAliveSent_ = false;
  std::shared_ptr<net::NetMessage> currentMessage_;
  // The tick clock: advances in whole ticks; prevTickStart is when the last tick began.
  int64_t lastTick_ = 0;
  int64_t prevTickStart_ = 0;
  bool clockStarted_ = false;
};

}  // namespace qxn::game
