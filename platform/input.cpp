/*
 * Translates SDL events into calls on an input processor, with key codes, pointer ids and UTF-16
 * characters in place of SDL's own values. The translator remembers which mouse buttons and
 * fingers are down, so that drags and releases match an earlier press. A shifted key press is held
 * back until its text event, the next other event or a flush decides its code. Whoever feeds it
 * must therefore call flush after each batch of events, or such a press stays unsent until the
 * next event.
 */
#include "platform/input.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <string_view>

namespace qxn::platform {

// Digits, letters and keypad digits are runs in both numberings, so an offset maps them: SDLK_5
// gives 7 + 5 = 12, SDLK_c gives 29 + 2 = 31. SDL places keypad 0 after keypad 9, so it needs its
// own case.
int keyCodeOfSdl(int32_t sdlKey) {
  if (sdlKey >= SDLK_0 && sdlKey <= SDLK_9) return Keys::NUM_0 + (sdlKey - SDLK_0);
  if (sdlKey >= SDLK_a && sdlKey <= SDLK_z) return Keys::A + (sdlKey - SDLK_a);
  if (sdlKey >= SDLK_KP_1 && sdlKey <= SDLK_KP_9) return Keys::NUMPAD_0 + 1 + (sdlKey - SDLK_KP_1);
  switch (sdlKey) {
    case SDLK_KP_0: return Keys::NUMPAD_0;
    case SDLK_ASTERISK:
    case SDLK_KP_MULTIPLY: return Keys::STAR;
    case SDLK_HASH:
    case SDLK_KP_HASH: return Keys::POUND;
    case SDLK_UP: return Keys::DPAD_UP;
    case SDLK_DOWN: return Keys::DPAD_DOWN;
    case SDLK_LEFT: return Keys::DPAD_LEFT;
    case SDLK_RIGHT: return Keys::DPAD_RIGHT;
    case SDLK_SPACE: return Keys::SPACE;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return Keys::ENTER;
    case SDLK_TAB: return Keys::TAB;
    case SDLK_BACKSPACE: return Keys::BACKSPACE;
    case SDLK_ESCAPE: return Keys::ESCAPE;
    default: return Keys::UNKNOWN;
  }
}

namespace {

int buttonOf(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return Buttons::LEFT;
    case SDL_BUTTON_RIGHT: return Buttons::RIGHT;
    case SDL_BUTTON_MIDDLE: return Buttons::MIDDLE;
    default: return -1;
  }
}

// Keys whose presses also type a control character (the text input events carry printable text only).
char16_t typedControl(int32_t sdlKey) {
  switch (sdlKey) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return u'\r';
    case SDLK_TAB: return u'\t';
    case SDLK_BACKSPACE: return 8;
    default: return 0;
  }
}

// UTF-8 text to UTF-16 code units; malformed bytes are skipped.
template <class F>
void forEachUtf16(const char* s, F&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    uint32_t cp;
    int extra;
    if (*p < 0x80) {
      cp = *p;
      extra = 0;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      ++p;
      continue;
    }
    // Steps past the lead byte, then takes continuation bytes. A byte that does not fit is not
    // consumed and is looked at afresh as a lead byte: E2 41 drops E2 and emits 'A'. The closing
    // zero does not fit either, so a cut sequence cannot run past the end.
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    if (cp >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

// A known finger keeps its slot; a new one takes the lowest free slot if allocate is set. With
// fingers in 0 and 1, lifting the first frees 0 for the next while the other stays 1. Returns -1
// for an unknown finger or when all slots are taken, and the caller then drops the event.
int InputTranslator::fingerSlot(int64_t fingerId, bool allocate) {
  for (int i = 0; i < MAX_FINGERS; ++i)
    if (fingerUsed_[i] && fingers_[i] == fingerId) return i;
  if (!allocate) return -1;
  for (int i = 0; i < MAX_FINGERS; ++i) {
    if (!fingerUsed_[i]) {
      fingerUsed_[i] = true;
      fingers_[i] = fingerId;
      return i;
    }
  }
  return -1;
}

bool InputTranslator::translate(const SDL_Event& e, InputProcessor* p) {
  if (e.type != SDL_TEXTINPUT) flush(p);  // any other event ends the wait for a press's text
  // SDL gives finger positions as fractions of the window: 0.25 in a width of 1280 is 320. Until
  // setWindowSize is called the size is 1 x 1.
  auto fx = [&](float x) { return static_cast<int>(std::lround(x * static_cast<float>(width_))); };
  auto fy = [&](float y) { return static_cast<int>(std::lround(y * static_cast<float>(height_))); };
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: {
      // SDL can also report a touch as a mouse event under this id. The finger cases handle the
      // touch, so counting it here would press twice.
      if (e.button.which == SDL_TOUCH_MOUSEID) return true;
      int b = buttonOf(e.button.button);
      if (b < 0) return true;
      // One bit per button, kept even without a processor: left and middle held make 1 | 4 = 5. A
      // release whose bit is not set is swallowed, so touchUp needs an earlier press.
      mouseButtons_ |= 1 << b;
      if (p) p->touchDown(e.button.x, e.button.y, 0, b);
      return true;
    }
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) return true;
      int b = buttonOf(e.button.button);
      if (b < 0 || (mouseButtons_ & (1 << b)) == 0) return true;
      mouseButtons_ &= ~(1 << b);
      if (p) p->touchUp(e.button.x, e.button.y, 0, b);
      return true;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return true;
      if (mouseButtons_ != 0 && p) p->touchDragged(e.motion.x, e.motion.y, 0);
      return true;
    case SDL_FINGERDOWN: {
      int slot = fingerSlot(static_cast<int64_t>(e.tfinger.fingerId), true);
      if (slot >= 0 && p) p->touchDown(fx(e.tfinger.x), fy(e.tfinger.y), slot, Buttons::LEFT);
      return true;
    }
    case SDL_FINGERMOTION: {
      int slot = fingerSlot(static_cast<int64_t>(e.tfinger.fingerId), false);
      if (slot >= 0 && p) p->touchDragged(fx(e.tfinger.x), fy(e.tfinger.y), slot);
      return true;
    }
    case SDL_FINGERUP: {
      int slot = fingerSlot(static_cast<int64_t>(e.tfinger.fingerId), false);
      if (slot < 0) return true;
      fingerUsed_[slot] = false;
      if (p) p->touchUp(fx(e.tfinger.x), fy(e.tfinger.y), slot, Buttons::LEFT);
      return true;
    }
    case SDL_KEYDOWN: {
      if (!p) return true;
      // A repeat sends no second keyDown, but typedControl below still runs, so a held backspace
      // goes on deleting.
      if (!e.key.repeat) {
        const int32_t sym = e.key.keysym.sym;
        int code = keyCodeOfSdl(sym);
        const bool shifted = (e.key.keysym.mod & (KMOD_SHIFT | KMOD_MODE | KMOD_RALT)) != 0;
        // 0x21 to 0x7E are the printable ASCII keys without space. A key that already maps to STAR
        // or POUND has nothing to wait for. A key without a code waits too, since its text may
        // still turn it into one of them.
        if (shifted && sym >= 0x21 && sym < 0x7F && code != Keys::STAR && code != Keys::POUND) {
          pending_ = {true, e.key.keysym.scancode, code};
        } else if (code != Keys::UNKNOWN) {
          p->keyDown(code);
        }
      }
      if (char16_t c = typedControl(e.key.keysym.sym)) p->keyTyped(c);
      return true;
    }
    case SDL_KEYUP: {
      int code = keyCodeOfSdl(e.key.keysym.sym);
      // Matched by physical key, since the release's own symbol tells nothing of what was typed.
      // Shift+3 on a US layout went down as POUND (18) and must come up as 18, not as NUM_3 (10).
      for (auto& h : held_) {
        if (h.active && h.scancode == e.key.keysym.scancode) {
          code = h.code;
          h = {};
          break;
        }
      }
      if (p && code != Keys::UNKNOWN) p->keyUp(code);
      return true;
    }
    case SDL_TEXTINPUT: {
      if (pending_.active && p) {
        const std::string_view text = e.text.text;
        const int typed = text == "#" ? Keys::POUND : text == "*" ? Keys::STAR : Keys::UNKNOWN;
        if (typed != Keys::UNKNOWN) {
          for (auto& h : held_) {
            if (!h.active) {
              h = {true, pending_.scancode, typed};
              break;
            }
          }
          pending_.code = typed;
        }
      }
      // Sends the press before its characters, so the processor sees keyDown and then keyTyped.
      flush(p);
      if (p) forEachUtf16(e.text.text, [&](char16_t c) { p->keyTyped(c); });
      return true;
    }
    default:
      return false;
  }
}

void InputTranslator::flush(InputProcessor* p) {
  if (!pending_.active) return;
  const int code = pending_.code;
  // Cleared before the callback, so a press goes out at most once even if the callback leads back
  // into flush.
  pending_ = {};
  if (p && code != Keys::UNKNOWN) p->keyDown(code);
}

}  // namespace qxn::platform
