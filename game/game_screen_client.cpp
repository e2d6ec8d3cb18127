// The client's start and reset, and the hold that lets a login screen's message box be read before a reset.
#include <exception>
#include <functional>

#include "core/game_util.h"
#include "core/global_vars.h"
#include "core/utf.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "midp/input_state.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "res/animation_registry.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "script/vm_game.h"
#include "world/game_world.h"

namespace qxn::game {

using core::GlobalVars;
using platform::Log;

// The process property wins when it is present, otherwise the device model stands in. startClient
// passes the result to the scripts as varJVMCode.
std::u16string GameScreen::platformName() {
  if (std::optional<std::string> p = platform::ProcessProperties::get("microedition.platform"))
    return core::fromUtf8(*p);
  return deviceModel;
}

void GameScreen::requestReset(int32_t type) {
  // The type is stored before the flag is raised, so code that acts on the flag finds the type of
  // this request already in place.
  resetType = type;
  resetRequested = true;
}

// The script globals are set before game_init is loaded, so that program can read them from its
// first instruction. One try covers the whole sequence: the first step that throws skips the ones
// after it.
void GameScreen::startClient() {
  try {
    initialising = true;
    GlobalVars::set(u"varModel", deviceModel);
    GlobalVars::set(u"varVersion", clientVersion);
    GlobalVars::set(u"varUIModel", uiModel);
    GlobalVars::set(u"varJVMCode", platformName());
    GlobalVars::set(u"varChannelCode", channelCode);
    GlobalVars::setInt(u"varOpenGL", 0);
    GlobalVars::set(u"varMenuConfig", u"");
    GlobalVars::set(u"varRevision", u"ZiB");
    GlobalVars::setInt(u"varRestrictIP", 0);
    logicTicks = 0;
    tickCount = 0;
    resourceManager()->loadResourceInfo();
    script::VMGame::load(u"game_init", 1, true);
    // Type 3 leaves ui_update where it is in the program order. It is also the type for which
    // shutdownSubsystems keeps the network session.
    if (resetType != 3) script::VMGame::bringToTop(u"ui_update");
  } catch (...) {
    // The client runs on with what was done.
    Log::err().println("[game] loi khoi dong: " + errorText(std::current_exception()));
  }
}

void GameScreen::shutdownSubsystems() {
  // Each step on its own: one failing subsystem must not leave the others running into the new client.
  auto step = [](const char* name, const std::function<void()>& f) {
    try {
      f();
    } catch (...) {
      Log::err().println(std::string("[game] loi dat lai ") + name + ": " + errorText(std::current_exception()));
    }
  };
  // Read once up front, so a request that arrives while the steps run cannot change whether the
  // session is closed.
  const int32_t type = resetType;
  step("tai ngam", [] {
    if (auto loader = resourceLoader()) loader->flushAndClear();
  });
  step("tai nguyen", [] { resourceManager()->flush(); });
  step("hoat hinh", [] { res::AnimationRegistry::clear(); });
  step("chuong trinh", [] { script::VMGame::destroyAll(); });
  step("the gioi", [] {
    if (auto w = world()) w->reset();
  });
  step("nhiem vu", [] { world::Quest::reset(); });
  step("phim", [] { midp::InputState::clear(); });
  // Closing comes last, after the programs and the world that could still use the session are
  // gone.
  if (type != 3) step("mang", [] { net::NetManager::closeSession(); });
}

void GameScreen::resetClient() {
  try {
    // Type 99 lets the running particle emitter survive the reset. A failure here is only logged,
    // and the rest of the reset goes on.
    if (resetType != 99) world::ParticleEmitter::clear();
  } catch (...) {
    Log::err().println("[game] loi dat lai hieu ung: " + errorText(std::current_exception()));
  }
  // The flag drops before the slow work starts: a request made during shutdown or start raises it
  // again and is not lost.
  resetRequested = false;
  resetRequester.reset();
  messageOpenedAt = 0;
  messageSeen = false;
  holdStartedAt = 0;
  ResetHoldGuard::clear();
  // Shutdown must precede the start, because destroyAll would otherwise remove the programs that
  // startClient has just loaded.
  shutdownSubsystems();
  startClient();
  Log::out().println("Log reset client type:" + std::to_string(resetType.load()));
}

bool GameScreen::shouldHoldReset() {
  std::shared_ptr<script::VMGame> box = script::VMGame::find(u"ui_message");
  const bool open = box && !box->isClosing();
  // This stays true after the box closes, until resetClient clears it, so the guard can tell a box
  // already dismissed from one that has not appeared yet.
  if (open) messageSeen = true;
  const int64_t now = core::GameUtil::currentTimeMillis();
  const bool hold = ResetHoldGuard::shouldHold(resetType, resetRequester, messageOpenedAt, open, messageSeen, now);
  // A zero holdStartedAt means no hold has begun, so the start is logged once however many times
  // the hold is asked about. resetClient puts it back to zero.
  if (hold && holdStartedAt == 0) {
    holdStartedAt = now;
    Log::out().println("[game] giu dat lai: " + Log::escape(core::toUtf8(resetRequester.value_or(u""))) +
                       " hop tin mo " + std::to_string(now - messageOpenedAt) + " ms");
  } else if (!hold && holdStartedAt != 0) {
    Log::out().println("[game] het giu dat lai sau " + std::to_string(now - holdStartedAt) + " ms");
  }
  return hold;
}

}  // namespace qxn::game
