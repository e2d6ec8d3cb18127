// Touches and keys. The dispatcher thread parks each touch in its pointer's slot (or a ring behind it) and the tick
// turns them into world commands; keys go to the key state at once, except '*', whose long press picks a target.
#include <string>

#include "game/game_screen.h"
#include "midp/input_state.h"
#include "platform/log.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {

using midp::InputState;
using platform::Log;

namespace {

bool validPointer(int32_t id) { return id >= 0 && id < GameScreen::POINTER_SLOTS; }

void emptySlots(std::array<std::atomic<int32_t>, GameScreen::POINTER_SLOTS>& slots) {
  for (auto& s : slots) s = GameScreen::NO_EVENT;
}

// The slots start empty (not 0, which is a position).
const bool kSlotsEmpty = [] {
  emptySlots(GameScreen::pressSlots);
  emptySlots(GameScreen::dragSlots);
  emptySlots(GameScreen::releaseSlots);
  return true;
}();

// Into the pointer's slot when it is free, else behind it in the ring.
void park(std::array<std::atomic<int32_t>, GameScreen::POINTER_SLOTS>& slots, PointerRing& ring,
          int32_t x, int32_t y, int32_t id) {
  if (!validPointer(id)) return;
  const int32_t packed = GameScreen::packPosition(x, y);
  // Behind this finger's waiting events, so that its events keep their order.
  int32_t empty = GameScreen::NO_EVENT;
  if (!ring.holds(id) && slots[static_cast<size_t>(id)].compare_exchange_strong(empty, packed)) return;
  ring.push(packed, id);
}

}  // namespace

int32_t GameScreen::packPosition(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x & 0x7FFF) | (static_cast<uint32_t>(y) << 15));
}

bool PointerRing::push(int32_t packed, int32_t id) {
  const int32_t w = write.load(std::memory_order_relaxed);
  const int32_t next = (w + 1) % SIZE;
  if (next == read.load(std::memory_order_acquire)) return false;
  positions[static_cast<size_t>(w)].store(packed, std::memory_order_relaxed);
  pointers[static_cast<size_t>(w)].store(id, std::memory_order_relaxed);
  write.store(next, std::memory_order_release);
  return true;
}

bool PointerRing::holds(int32_t id) const {
  const int32_t w = write.load(std::memory_order_relaxed);
  for (int32_t r = read.load(std::memory_order_acquire); r != w; r = (r + 1) % SIZE)
    if (pointers[static_cast<size_t>(r)].load(std::memory_order_relaxed) == id) return true;
  return false;
}

void PointerRing::refill(std::array<std::atomic<int32_t>, SLOTS>& slots) {
  int32_t r = read.load(std::memory_order_relaxed);
  while (r != write.load(std::memory_order_acquire)) {
    const int32_t id = pointers[static_cast<size_t>(r)].load(std::memory_order_relaxed);
    if (!validPointer(id)) {
      r = (r + 1) % SIZE;
      read.store(r, std::memory_order_release);
      continue;
    }
    // The dispatcher may fill a free slot at any moment: only an exchange from empty moves the entry. Until the
    // read index passes it, the dispatcher sees the entry and queues behind it.
    int32_t empty = GameScreen::NO_EVENT;
    if (!slots[static_cast<size_t>(id)].compare_exchange_strong(
            empty, positions[static_cast<size_t>(r)].load(std::memory_order_relaxed)))
      return;
    r = (r + 1) % SIZE;
    read.store(r, std::memory_order_release);
  }
}

void PointerRing::clear() {
  for (auto& p : positions) p = 0;
  for (auto& p : pointers) p = 0;
  read = 0;
  write = 0;
}

// ---- input dispatcher thread ----

void GameScreen::pointerPressedAt(int32_t x, int32_t y, int32_t id) { park(pressSlots, pressRing, x, y, id); }

void GameScreen::pointerDraggedAt(int32_t x, int32_t y, int32_t id) {
  if (!validPointer(id)) return;
  dragSlots[static_cast<size_t>(id)] = packPosition(x, y);  // a newer drag replaces one not yet sent
}

void GameScreen::pointerReleasedAt(int32_t x, int32_t y, int32_t id) { park(releaseSlots, releaseRing, x, y, id); }

void GameScreen::pointerPressed(int x, int y) {
  pointerX = x;
  pointerY = y;
  Log::out().println("[PTR] pressRaw " + std::to_string(x) + "," + std::to_string(y));
  pendingPress = packPosition(x, y);
}

void GameScreen::pointerDragged(int x, int y) {
  pointerX = x;
  pointerY = y;
  pendingDrag = packPosition(x, y);
}

void GameScreen::pointerReleased(int x, int y) {
  Log::out().println("[PTR] releaseRaw " + std::to_string(x) + "," + std::to_string(y));
  pendingRelease = packPosition(x, y);
}

void GameScreen::keyPressed(int code) {
  if (code == STAR) {
    std::lock_guard lock(starMutex);
    if (!starHeld.load()) {
      starHoldTicks = 0;
      starHoldFired = false;
      starHeld = true;
    }
    return;
  }
  InputState::keyDown(code);
}

void GameScreen::keyReleased(int code) {
  if (code == STAR) {
    bool fired;
    {
      // one step against the long-press tick: either the tick fired first, or the tap is the press's outcome
      std::lock_guard lock(starMutex);
      starHeld = false;
      fired = starHoldFired.exchange(false);
    }
    // A long press already acted; a short one reaches the key state now, as a tap.
    if (!fired) {
      InputState::keyDown(STAR);
      InputState::keyUp(STAR);
    }
  }
  InputState::keyUp(code);
}

// ---- game thread ----

void GameScreen::rollKeyState() { InputState::roll(); }

void GameScreen::updateStarLongPress() {
  {
    std::lock_guard lock(starMutex);
    if (!starHeld) return;
    const int32_t ticks = starHoldTicks.fetch_add(1) + 1;
    if (ticks <= STAR_LONG_PRESS_TICKS || starHoldFired.exchange(true)) return;
  }
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  if (w && w->sceneLayer() && w->sceneLayer()->state == world::SceneLayer::stateRunning && w->ownRoleUnit())
    w->ownRoleUnit()->selectNearestTarget();
}

void GameScreen::selectFirstTarget() {
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  if (!w || tickCalls.load() < FIRST_TARGET_TICKS || firstTargetWorld_.lock() == w) return;
  std::shared_ptr<world::OwnRole> own = w->ownRoleUnit();
  if (!own || !w->sceneLayer() || w->sceneLayer()->state != world::SceneLayer::stateRunning) return;
  firstTargetWorld_ = w;
  own->selectNearestTarget();
}

void GameScreen::sendPointerCommand(int32_t command, int32_t packed, int32_t id) {
  const int32_t x = positionX(packed), y = positionY(packed);
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  std::array<int32_t, 7> pick{};
  if (w && w->sceneLayer()) pick = w->sceneLayer()->pick(x, y);
  if (!w || !w->vm()) return;
  auto args = std::make_shared<script::IntArray>(std::vector<int32_t>{x, y, w->cameraX(), w->cameraY(), pick[0],
                                                                      pick[1], pick[2], pick[3], pick[4], pick[5],
                                                                      pick[6], id});
  w->gameCommand(command, args);
}

void GameScreen::dispatchPointers() {
  auto worldVm = [] {
    std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
    return w && w->vm() ? "true" : "false";
  };
  auto at = [](int32_t packed) { return std::to_string(positionX(packed)) + "," + std::to_string(positionY(packed)); };
  if (const int32_t p = pendingPress.exchange(NO_EVENT); p != NO_EVENT) {
    Log::out().println("[PTR] dispatchP " + at(p) + " vm=" + worldVm());
    sendPointerCommand(CMD_PRESS, p, 0);
  }
  if (const int32_t p = pendingDrag.exchange(NO_EVENT); p != NO_EVENT) sendPointerCommand(CMD_DRAG, p, 0);
  if (const int32_t p = pendingRelease.exchange(NO_EVENT); p != NO_EVENT) {
    Log::out().println("[PTR] dispatchR " + at(p) + " vm=" + worldVm());
    sendPointerCommand(CMD_RELEASE, p, 0);
  }
  for (int32_t id = 0; id < POINTER_SLOTS; ++id) {
    const auto i = static_cast<size_t>(id);
    if (const int32_t p = pressSlots[i].exchange(NO_EVENT); p != NO_EVENT) {
      pointerX = positionX(p);
      pointerY = positionY(p);
      InputState::currentPointer = id;
      sendPointerCommand(CMD_PRESS, p, id);
    }
    if (const int32_t p = dragSlots[i].exchange(NO_EVENT); p != NO_EVENT) {
      pointerX = positionX(p);
      pointerY = positionY(p);
      InputState::currentPointer = id;
      sendPointerCommand(CMD_DRAG, p, id);
    }
    if (const int32_t p = releaseSlots[i].exchange(NO_EVENT); p != NO_EVENT) {
      int32_t driving = id;
      if (InputState::joystickPointer.compare_exchange_strong(driving, -1)) {
        InputState::joystickEngaged = false;
        InputState::joystickActive = false;
      }
      sendPointerCommand(CMD_RELEASE, p, id);
    }
  }
  pressRing.refill(pressSlots);
  releaseRing.refill(releaseSlots);
}

}  // namespace qxn::game
