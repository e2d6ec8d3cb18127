// Stand-in for the canvas until it is built: the paint entry and the input entries the host calls.
#pragma once
#include "gfx/graphics.h"
#include "host/displayable.h"

namespace qxn::host {

class Canvas : public Displayable {
 public:
  static constexpr int UP = 1, DOWN = 6, LEFT = 2, RIGHT = 5, FIRE = 8;
  static constexpr int GAME_A = 9, GAME_B = 10, GAME_C = 11, GAME_D = 12;
  static constexpr int KEY_NUM0 = 48, KEY_NUM9 = 57, KEY_STAR = 42, KEY_POUND = 35;

  virtual void paint(gfx::Graphics& g) = 0;
  virtual void repaint() {}
  // Game thread: hands this canvas to the GL thread and waits for its paint.
  virtual void serviceRepaints();
  // GL thread, with the screen's graphics.
  virtual void paintFromHost(gfx::Graphics& g) { paint(g); }

  virtual void dispatchKeyPressed(int code) { keyPressed(code); }
  virtual void dispatchKeyReleased(int code) { keyReleased(code); }
  virtual void multiPointerPressed(int x, int y, int) { pointerPressed(x, y); }
  virtual void multiPointerDragged(int x, int y, int) { pointerDragged(x, y); }
  virtual void multiPointerReleased(int x, int y, int) { pointerReleased(x, y); }

  virtual void showNotify() {}
  virtual void hideNotify() {}
  virtual void keyPressed(int) {}
  virtual void keyReleased(int) {}
  virtual void pointerPressed(int, int) {}
  virtual void pointerReleased(int, int) {}
  virtual void pointerDragged(int, int) {}
};

}  // namespace qxn::host
