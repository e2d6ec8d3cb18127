// SDL events through the platform's translation into the host's input adapter: the records the game receives.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/host_input_adapter.h"
#include "app/ung_dung.h"
#include "platform/input.h"

namespace qxn::app {
namespace {

// Takes the layout's key symbol and the physical scancode separately, so a case can pair them
// freely, as SDLK_HASH with SDL_SCANCODE_NONUSHASH.
SDL_Event keyEvent(uint32_t type, int32_t sym, SDL_Scancode scancode, uint16_t mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = mod;
  return e;
}

// The event starts zeroed and the copy stops one byte short of the buffer, so the text stays
// terminated even when cut.
SDL_Event text(const char* typed) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, typed, sizeof(e.text.text) - 1);
  return e;
}

// SDL_Event is a union, and motion and button events lay out their coordinates differently, so the
// type decides which member is filled. Button events are for the left button.
SDL_Event mouse(uint32_t type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
  }
  return e;
}

// Finger positions are fractions of the window from 0 to 1, as SDL reports them, not pixels.
SDL_Event finger(uint32_t type, int64_t id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

TEST(SdlInputTest, SdlEventsBecomeTheRecordsOfTheGame) {
  const uint16_t shift = KMOD_LSHIFT;
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    // A record starts with its kind: 0 press, 1 drag, 2 release, 3 key down, 4 key up. For
    // pointers x, y and the pointer id follow; for keys the code follows, then two zeros.
    std::vector<HostInputEvent> records;
  } cases[] = {
      {"W and the arrow up are both up",
       {keyEvent(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W), keyEvent(SDL_KEYUP, SDLK_w, SDL_SCANCODE_W),
        keyEvent(SDL_KEYDOWN, SDLK_UP, SDL_SCANCODE_UP)},
       {{3, -1, 0, 0}, {4, -1, 0, 0}, {3, -1, 0, 0}}},
      {"digits from the row and the keypad",
       {keyEvent(SDL_KEYDOWN, SDLK_5, SDL_SCANCODE_5), keyEvent(SDL_KEYDOWN, SDLK_KP_5, SDL_SCANCODE_KP_5),
        keyEvent(SDL_KEYDOWN, SDLK_KP_0, SDL_SCANCODE_KP_0)},
       {{3, '5', 0, 0}, {3, '5', 0, 0}, {3, '0', 0, 0}}},
      {"'#' typed with shift on a US keyboard is the pound key, held until its release",
       {keyEvent(SDL_KEYDOWN, SDLK_3, SDL_SCANCODE_3, shift), text("#"),
        keyEvent(SDL_KEYUP, SDLK_3, SDL_SCANCODE_3, shift)},
       {{3, '#', 0, 0}, {4, '#', 0, 0}}},
      {"'*' typed with shift is the star key, also when shift is let go first",
       {keyEvent(SDL_KEYDOWN, SDLK_8, SDL_SCANCODE_8, shift), text("*"),
        keyEvent(SDL_KEYUP, SDLK_8, SDL_SCANCODE_8)},
       {{3, '*', 0, 0}, {4, '*', 0, 0}}},
      {"a shifted digit that types something else stays the digit",
       {keyEvent(SDL_KEYDOWN, SDLK_1, SDL_SCANCODE_1, shift), text("!"),
        keyEvent(SDL_KEYUP, SDLK_1, SDL_SCANCODE_1, shift)},
       {{3, '1', 0, 0}, {4, '1', 0, 0}}},
      {"a shifted letter without text still arrives",
       {keyEvent(SDL_KEYDOWN, SDLK_w, SDL_SCANCODE_W, shift), keyEvent(SDL_KEYUP, SDLK_w, SDL_SCANCODE_W, shift)},
       {{3, -1, 0, 0}, {4, -1, 0, 0}}},
      {"the keypad's star and a layout's own '#' key",
       {keyEvent(SDL_KEYDOWN, SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY), text("*"),
        keyEvent(SDL_KEYUP, SDLK_KP_MULTIPLY, SDL_SCANCODE_KP_MULTIPLY),
        keyEvent(SDL_KEYDOWN, SDLK_HASH, SDL_SCANCODE_NONUSHASH), text("#")},
       {{3, '*', 0, 0}, {4, '*', 0, 0}, {3, '#', 0, 0}}},
      {"keys without a code give nothing",
       {keyEvent(SDL_KEYDOWN, SDLK_F1, SDL_SCANCODE_F1), keyEvent(SDL_KEYDOWN, SDLK_f, SDL_SCANCODE_F), text("f")},
       {}},
      {"the mouse is pointer 0 and drags only while held",
       {mouse(SDL_MOUSEMOTION, 1, 1), mouse(SDL_MOUSEBUTTONDOWN, 10, 20), mouse(SDL_MOUSEMOTION, 11, 21),
        mouse(SDL_MOUSEBUTTONUP, 12, 22)},
       {{0, 10, 20, 0}, {1, 11, 21, 0}, {2, 12, 22, 0}}},
      {"fingers take pointer ids in order",
       {finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f), finger(SDL_FINGERDOWN, 8, 0.25f, 0.0f),
        finger(SDL_FINGERUP, 7, 0.5f, 0.5f)},
       {{0, 760, 360, 0}, {0, 380, 0, 1}, {2, 760, 360, 0}}},
  };
  for (const Case& c : cases) {
    // The queue is static and shared by all cases, so leftovers would be counted against the next
    // one.
    UngDung::inputQueue().clear();
    // A new translator for each case, because held keys and finger ids carry over between events:
    // finger 7 becomes pointer 0 and finger 8 pointer 1.
    platform::InputTranslator t;
    // Mouse positions come out unchanged at this window size, while fingers are scaled: 0.25 of
    // 1520 gives x 380, and 0.5 of 720 gives y 360.
    t.setWindowSize(UngDung::RONG, UngDung::CAO);
    // No host stands behind the adapter; the records are read from the static queue.
    HostInputAdapter adapter{std::weak_ptr<UngDung>()};
    for (const SDL_Event& e : c.events) t.translate(e, &adapter);
    // Flushed before the queue is read, since a shifted key's code can depend on the text event
    // after it: shift and 3 become '#' only with the text "#".
    t.flush(&adapter);
    std::vector<HostInputEvent> got;
    while (auto e = UngDung::inputQueue().poll()) got.push_back(*e);
    // Whole lists are compared, so an extra, missing or reordered record fails too; for F1 and f
    // the list must be empty.
    EXPECT_EQ(got, c.records) << c.what;
  }
}

}  // namespace
}  // namespace qxn::app
