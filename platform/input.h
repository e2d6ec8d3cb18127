#pragma once
// Input as the application sees it: touch and pointer events with pointer ids, key events with the framework's key
// codes, typed characters. The application loop feeds SDL2's mouse, touch and keyboard events into one processor.
#include <cstdint>

union SDL_Event;

namespace qxn::platform {

// The framework's key codes (the numbering its callers and key tables use).
namespace Keys {
inline constexpr int UNKNOWN = 0;
inline constexpr int NUM_0 = 7;  // NUM_0 .. NUM_9 are 7 .. 16
inline constexpr int NUM_9 = 16;
inline constexpr int STAR = 17;
inline constexpr int POUND = 18;
inline constexpr int DPAD_UP = 19;
inline constexpr int DPAD_DOWN = 20;
inline constexpr int DPAD_LEFT = 21;
inline constexpr int DPAD_RIGHT = 22;
inline constexpr int A = 29;  // A .. Z are 29 .. 54
inline constexpr int D = 32;
inline constexpr int E = 33;
inline constexpr int F = 34;
inline constexpr int Q = 45;
inline constexpr int S = 47;
inline constexpr int W = 51;
inline constexpr int Z = 54;
inline constexpr int TAB = 61;
inline constexpr int SPACE = 62;
inline constexpr int ENTER = 66;
inline constexpr int BACKSPACE = 67;
inline constexpr int ESCAPE = 111;
inline constexpr int NUMPAD_0 = 144;  // NUMPAD_0 .. NUMPAD_9 are 144 .. 153
inline constexpr int NUMPAD_9 = 153;
}  // namespace Keys

namespace Buttons {
inline constexpr int LEFT = 0, RIGHT = 1, MIDDLE = 2;
}

// Receives the input of the window, on the GL thread. Each callback returns whether it consumed the event.
class InputProcessor {
 public:
  virtual ~InputProcessor() = default;
  virtual bool keyDown(int keycode) = 0;
  virtual bool keyUp(int keycode) = 0;
  virtual bool keyTyped(char16_t character) = 0;
  // Screen coordinates in window units, origin top left; pointer 0 for the mouse, 0..9 (and up) for fingers.
  virtual bool touchDown(int screenX, int screenY, int pointer, int button) = 0;
  virtual bool touchUp(int screenX, int screenY, int pointer, int button) = 0;
  virtual bool touchDragged(int screenX, int screenY, int pointer) = 0;
};

// Every callback unconsumed; derive and override what is needed.
class InputAdapter : public InputProcessor {
 public:
  bool keyDown(int) override { return false; }
  bool keyUp(int) override { return false; }
  bool keyTyped(char16_t) override { return false; }
  bool touchDown(int, int, int, int) override { return false; }
  bool touchUp(int, int, int, int) override { return false; }
  bool touchDragged(int, int, int) override { return false; }
};

// The framework key code of an SDL key (SDL_Keycode), Keys::UNKNOWN for keys without one.
int keyCodeOfSdl(int32_t sdlKey);

// Turns SDL input events into InputProcessor calls: the mouse is pointer 0 (dragged only while a button is held),
// each touch finger takes the lowest free pointer id, text input arrives as typed UTF-16 characters.
class InputTranslator {
 public:
  static constexpr int MAX_FINGERS = 20;
  // Window size in window units, for the normalised finger positions.
  void setWindowSize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  // True when the event was an input event (whether or not the processor consumed it).
  bool translate(const SDL_Event& event, InputProcessor* processor);
  // End of a batch of events: a key press still waiting for its text goes out as itself.
  void flush(InputProcessor* processor);

 private:
  int fingerSlot(int64_t fingerId, bool allocate);
  // A shifted (or AltGr) key press waits for the text it types: when that is '#' or '*' the press is STAR or
  // POUND (a US keyboard has no key of its own for either), else it is the key's own code.
  struct PendingKey {
    bool active = false;
    int32_t scancode = 0;
    int code = Keys::UNKNOWN;
  };
  static constexpr int MAX_HELD = 8;
  PendingKey pending_;
  PendingKey held_[MAX_HELD];  // presses sent as STAR or POUND: their release goes out as the same code
  int width_ = 1, height_ = 1;
  int mouseButtons_ = 0;
  int64_t fingers_[MAX_FINGERS] = {};
  bool fingerUsed_[MAX_FINGERS] = {};
};

}  // namespace qxn::platform
