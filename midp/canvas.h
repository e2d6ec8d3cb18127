#pragma once
// The device profile's Canvas and GameCanvas. A canvas never paints on its own: a paint happens only when the game
// thread calls serviceRepaints (or flushGraphics), which hands the canvas to the GL thread through the host and
// waits for it. Keys and pointers reach a canvas only through the entry points the input dispatcher calls.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gfx/graphics.h"
#include "midp/displayable.h"

namespace qxn::gfx {
class ImageSurface;
}

namespace qxn::midp {

class Canvas : public Displayable {
 public:
  static constexpr int UP = 1, DOWN = 6, LEFT = 2, RIGHT = 5, FIRE = 8;
  static constexpr int GAME_A = 9, GAME_B = 10, GAME_C = 11, GAME_D = 12;
  static constexpr int KEY_NUM0 = 48, KEY_NUM1 = 49, KEY_NUM2 = 50, KEY_NUM3 = 51, KEY_NUM4 = 52, KEY_NUM5 = 53,
                       KEY_NUM6 = 54, KEY_NUM7 = 55, KEY_NUM8 = 56, KEY_NUM9 = 57, KEY_STAR = 42, KEY_POUND = 35;

  virtual void paint(gfx::Graphics& g) = 0;
  // Nothing: only serviceRepaints paints.
  virtual void repaint() {}
  virtual void repaintRegion(int, int, int, int) {}
  // Game thread: hands this canvas to the GL thread and waits for its paint.
  virtual void serviceRepaints();
  // GL thread, with the screen's graphics.
  virtual void paintFromHost(gfx::Graphics& g) { paint(g); }
  // Every canvas covers the whole virtual screen.
  virtual void setFullScreenMode(bool) {}
  virtual bool hasPointerEvents() const { return true; }
  virtual bool hasPointerMotionEvents() const { return true; }
  virtual bool hasRepeatEvents() const { return true; }
  virtual bool isDoubleBuffered() const { return true; }

  virtual int getGameAction(int keyCode) const;
  virtual int getKeyCode(int gameAction) const;
  // The code in decimal.
  virtual std::u16string getKeyName(int keyCode) const;

  // Entry points of the input dispatcher.
  virtual void dispatchKeyPressed(int code) { keyPressed(code); }
  virtual void dispatchKeyReleased(int code) { keyReleased(code); }
  virtual void dispatchPointerPressed(int x, int y) { pointerPressed(x, y); }
  virtual void dispatchPointerDragged(int x, int y) { pointerDragged(x, y); }
  virtual void dispatchPointerReleased(int x, int y) { pointerReleased(x, y); }
  // The pointer id is dropped here; a canvas that tracks fingers overrides these.
  virtual void multiPointerPressed(int x, int y, int) { pointerPressed(x, y); }
  virtual void multiPointerDragged(int x, int y, int) { pointerDragged(x, y); }
  virtual void multiPointerReleased(int x, int y, int) { pointerReleased(x, y); }

  // Hooks. hideNotify, keyRepeated and sizeChanged are never called: no key repeat, the screen keeps its size.
  virtual void showNotify() {}
  virtual void hideNotify() {}
  virtual void keyPressed(int) {}
  virtual void keyReleased(int) {}
  virtual void keyRepeated(int) {}
  virtual void pointerPressed(int, int) {}
  virtual void pointerReleased(int, int) {}
  virtual void pointerDragged(int, int) {}
  virtual void sizeChanged(int, int) {}
};

class GameCanvas : public Canvas {
 public:
  static constexpr int UP_PRESSED = 1 << UP, DOWN_PRESSED = 1 << DOWN, LEFT_PRESSED = 1 << LEFT,
                       RIGHT_PRESSED = 1 << RIGHT, FIRE_PRESSED = 1 << FIRE, GAME_A_PRESSED = 1 << GAME_A,
                       GAME_B_PRESSED = 1 << GAME_B, GAME_C_PRESSED = 1 << GAME_C, GAME_D_PRESSED = 1 << GAME_D;

  // Key events are delivered whatever the argument says.
  explicit GameCanvas(bool suppressKeyEvents = false) { (void)suppressKeyEvents; }

  // The full-screen off-screen buffer's graphics; the buffer is made on the first call and kept.
  virtual std::shared_ptr<gfx::Graphics> getGraphics();
  // Game thread: paints the buffer to the screen through the host's hand-off.
  virtual void flushGraphics();
  virtual void flushGraphicsRegion(int, int, int, int) { flushGraphics(); }
  // The game reads its keys through the input state.
  virtual int getKeyStates() const { return 0; }

  void paint(gfx::Graphics&) override {}
  // During a flush the buffer is copied to the screen; otherwise the canvas paints.
  void paintFromHost(gfx::Graphics& g) override;

  bool hasBuffer() const;

 private:
  mutable std::mutex bufferMutex_;  // made on the game thread, drawn on the GL thread
  std::shared_ptr<gfx::ImageSurface> buffer_;
  std::shared_ptr<gfx::Graphics> bufferGraphics_;
  // Set by the game thread around its hand-off, read by the GL thread during it.
  std::atomic<bool> inFlush_{false};
};

}  // namespace qxn::midp
