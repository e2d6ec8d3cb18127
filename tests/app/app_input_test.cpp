// SDL input events as the application's input processor sees them.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/input.h"

namespace qxn::platform {
namespace {

// Turns each callback into one line of text in arrival order, so a single vector comparison checks
// the kind, coordinates, pointer, button and sequence together. A left press at 10,20 becomes
// "touchDown 10,20 p0 b0".
struct Recorder : InputProcessor {
  std::vector<std::string> calls;
  bool keyDown(int k) override { return add("down " + std::to_string(k)); }
  bool keyUp(int k) override { return add("up " + std::to_string(k)); }
  bool keyTyped(char16_t c) override { return add("typed " + std::to_string(static_cast<int>(c))); }
  bool touchDown(int x, int y, int p, int b) override {
    return add(fmt("touchDown", x, y, p) + " b" + std::to_string(b));
  }
  bool touchUp(int x, int y, int p, int b) override { return add(fmt("touchUp", x, y, p) + " b" + std::to_string(b)); }
  bool touchDragged(int x, int y, int p) override { return add(fmt("touchDragged", x, y, p)); }
  bool add(std::string s) {
    calls.push_back(std::move(s));
    return true;
  }
  static std::string fmt(const char* what, int x, int y, int p) {
    return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) + " p" + std::to_string(p);
  }
};

// A which of 0 stands for an ordinary mouse; SDL_TOUCH_MOUSEID marks mouse events that SDL
// synthesises from touches.
SDL_Event mouseButton(uint32_t type, uint8_t button, int x, int y, uint32_t which = 0) {
  SDL_Event e{};
  e.type = type;
  e.button.button = button;
  e.button.x = x;
  e.button.y = y;
  e.button.which = which;
  return e;
}

SDL_Event mouseMotion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

// SDL gives finger positions as fractions of the window, 0 to 1, unlike the pixel positions of the
// mouse events above.
SDL_Event finger(uint32_t type, int64_t id, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.fingerId = id;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

SDL_Event key(uint32_t type, int32_t sym, bool repeat = false) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = sym;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}

TEST(AppInputTest, MouseIsPointerZeroAndDragsOnlyWhileHeld) {
  InputTranslator t;
  Recorder r;
  // No button is held yet, so this move must leave no entry; the move after the release is dropped
  // for the same reason.
  t.translate(mouseMotion(1, 1), &r);
  t.translate(mouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 20), &r);
  t.translate(mouseMotion(11, 21), &r);
  t.translate(mouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 12, 22), &r);
  t.translate(mouseMotion(13, 23), &r);
  t.translate(mouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 5, 6), &r);
  t.translate(mouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 5, 6), &r);
  // The same touch also arrives as a finger event, so passing this one on would report the press
  // twice. The expected list has no entry for it.
  t.translate(mouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 1, 1, SDL_TOUCH_MOUSEID), &r);  // from a finger
  // Buttons are renumbered on the way: SDL's left (1) becomes b0 and its right (3) becomes b1.
  std::vector<std::string> want = {"touchDown 10,20 p0 b0", "touchDragged 11,21 p0", "touchUp 12,22 p0 b0",
                                   "touchDown 5,6 p0 b1", "touchUp 5,6 p0 b1"};
  EXPECT_EQ(r.calls, want);
}

TEST(AppInputTest, FingersTakeTheLowestFreePointerIds) {
  InputTranslator t;
  // The size turns fractions into pixels: 0.1,0.2 becomes 100,100 and 0.5,0.5 becomes 500,250.
  t.setWindowSize(1000, 500);
  Recorder r;
  t.translate(finger(SDL_FINGERDOWN, 77, 0.5f, 0.5f), &r);
  t.translate(finger(SDL_FINGERDOWN, 78, 0.1f, 0.2f), &r);
  t.translate(finger(SDL_FINGERMOTION, 77, 0.6f, 0.5f), &r);
  t.translate(finger(SDL_FINGERUP, 77, 0.6f, 0.5f), &r);
  // Finger 78 still holds id 1 while 77 has given up 0, so 79 gets 0 and not 2. Its y of 1.0 maps
  // to 500, the full window height.
  t.translate(finger(SDL_FINGERDOWN, 79, 0.0f, 1.0f), &r);  // reuses id 0
  t.translate(finger(SDL_FINGERMOTION, 12345, 0.0f, 0.0f), &r);  // an unknown finger
  std::vector<std::string> want = {"touchDown 500,250 p0 b0", "touchDown 100,100 p1 b0", "touchDragged 600,250 p0",
                                   "touchUp 600,250 p0 b0", "touchDown 0,500 p0 b0"};
  EXPECT_EQ(r.calls, want);

  // Eleven fingers: ids 0..10, so the host can tell the ones it takes from the ones it ignores.
  InputTranslator many;
  Recorder r2;
  // No finger is lifted, so the i-th one gets id i and the last gets 10. At 0,0 the pixel position
  // is 0 whatever the window size, which is why none is set.
  for (int i = 0; i < 11; ++i) many.translate(finger(SDL_FINGERDOWN, 100 + i, 0, 0), &r2);
  EXPECT_EQ(r2.calls.back(), "touchDown 0,0 p10 b0");
}

TEST(AppInputTest, KeysUseTheFrameworkCodesAndTextArrivesAsUtf16) {
  InputTranslator t;
  Recorder r;
  t.translate(key(SDL_KEYDOWN, SDLK_w), &r);
  t.translate(key(SDL_KEYDOWN, SDLK_w, true), &r);  // a repeat is no new press
  t.translate(key(SDL_KEYUP, SDLK_w), &r);
  t.translate(key(SDL_KEYDOWN, SDLK_UP), &r);
  // The keypad 5 and the main row 5 must stay distinct: 149 here, 12 for the next key.
  t.translate(key(SDL_KEYDOWN, SDLK_KP_5), &r);
  t.translate(key(SDL_KEYDOWN, SDLK_5), &r);
  // Return gives both a press and a character, "down 66" then "typed 13", because SDL sends no
  // text event for it.
  t.translate(key(SDL_KEYDOWN, SDLK_RETURN), &r);
  // Flagged as a repeat, so it yields only "typed 8" without a press: holding the key goes on
  // deleting while keyDown stays silent.
  t.translate(key(SDL_KEYDOWN, SDLK_BACKSPACE, true), &r);
  // A key without a framework code produces no call at all, so the list goes straight on to the
  // typed text.
  t.translate(key(SDL_KEYDOWN, SDLK_F1), &r);
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é, an emoji (two UTF-16 units)
  // The event was zeroed first, so the byte after the copied text is already the terminating NUL.
  std::copy(s.begin(), s.end(), text.text.text);
  t.translate(text, &r);
  // The text gives one keyTyped call per UTF-16 unit: 97, 233, then the surrogate pair 55357 and
  // 56832 (D83D DE00) for U+1F600.
  std::vector<std::string> want = {"down 51",  "up 51",     "down 19",   "down 149",    "down 12",
                                   "down 66",  "typed 13",  "typed 8",   "typed 97",    "typed 233",
                                   "typed 55357", "typed 56832"};
  EXPECT_EQ(r.calls, want);
}

TEST(AppInputTest, KeyTable) {
  EXPECT_EQ(keyCodeOfSdl(SDLK_0), Keys::NUM_0);
  EXPECT_EQ(keyCodeOfSdl(SDLK_9), Keys::NUM_9);
  // SDL numbers the keypad 1 to 9 and then 0, so 0 does not fit the offset that serves the other
  // digits; both ends are checked.
  EXPECT_EQ(keyCodeOfSdl(SDLK_KP_0), Keys::NUMPAD_0);
  EXPECT_EQ(keyCodeOfSdl(SDLK_KP_9), Keys::NUMPAD_9);
  EXPECT_EQ(keyCodeOfSdl(SDLK_a), Keys::A);
  EXPECT_EQ(keyCodeOfSdl(SDLK_z), Keys::Z);
  EXPECT_EQ(keyCodeOfSdl(SDLK_q), Keys::Q);
  EXPECT_EQ(keyCodeOfSdl(SDLK_e), Keys::E);
  EXPECT_EQ(keyCodeOfSdl(SDLK_SPACE), Keys::SPACE);
  EXPECT_EQ(keyCodeOfSdl(SDLK_ASTERISK), Keys::STAR);
  EXPECT_EQ(keyCodeOfSdl(SDLK_HASH), Keys::POUND);
  EXPECT_EQ(keyCodeOfSdl(SDLK_DOWN), Keys::DPAD_DOWN);
  // Keys outside the table map to UNKNOWN rather than to a neighbouring code.
  EXPECT_EQ(keyCodeOfSdl(SDLK_F5), Keys::UNKNOWN);
}

struct Lifecycle : ApplicationAdapter {
  std::vector<std::string> calls;
  void pause() override { calls.push_back("pause"); }
  void resume() override { calls.push_back("resume"); }
};

SDL_Event window(uint8_t what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  return e;
}

// Events go straight to handleEvent and run is never called, so the pause state is tested without
// a running loop.
TEST(AppInputTest, WindowEventsPauseAndResumeOnceEachAndQuitEndsTheLoop) {
  auto l = std::make_shared<Lifecycle>();
  auto app = std::make_shared<Application>(l, ApplicationConfiguration{});
  // A window without the focus is still on screen: focus changes neither pause nor resume.
  app->handleEvent(window(SDL_WINDOWEVENT_FOCUS_LOST));
  EXPECT_TRUE(l->calls.empty());
  EXPECT_FALSE(app->isPaused());
  app->handleEvent(window(SDL_WINDOWEVENT_MINIMIZED));
  app->handleEvent(window(SDL_WINDOWEVENT_FOCUS_GAINED));  // still minimized
  app->handleEvent(window(SDL_WINDOWEVENT_RESTORED));
  app->handleEvent(window(SDL_WINDOWEVENT_HIDDEN));
  app->handleEvent(window(SDL_WINDOWEVENT_SHOWN));
  SDL_Event background{};
  background.type = SDL_APP_WILLENTERBACKGROUND;
  app->handleEvent(background);
  // The application is already paused by the background event, so losing the focus must not add a
  // second pause.
  app->handleEvent(window(SDL_WINDOWEVENT_FOCUS_LOST));
  background.type = SDL_APP_DIDENTERFOREGROUND;
  app->handleEvent(background);
  // One pair each for minimise and restore, hide and show, background and foreground; the focus
  // events add nothing.
  std::vector<std::string> want = {"pause", "resume", "pause", "resume", "pause", "resume"};
  EXPECT_EQ(l->calls, want);
  // Pausing alone never asks the loop to end; only the quit event below does.
  EXPECT_FALSE(app->exitRequested());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  app->handleEvent(quit);
  EXPECT_TRUE(app->exitRequested());
}

}  // namespace
}  // namespace qxn::platform
