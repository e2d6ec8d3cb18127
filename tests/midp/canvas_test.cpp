// The canvas's key queries, its hooks and the game canvas's constants; painting is in the GL suite.
#include <gtest/gtest.h>

#include "midp/canvas.h"

namespace qxn::midp {
namespace {

// Checks the key lookups and fixed answers of a game canvas whose paint only counts its calls. One
// test maps keys to actions and back; the other asks for repaints and presses a key, then reads
// the counter and key states.
struct Plain : GameCanvas {
  int paints = 0;
  void paint(gfx::Graphics&) override { paints++; }
};

TEST(CanvasTest, GameActionsKeyCodesAndNames) {
  Plain c;
  struct Case {
    int key, action;
  } actions[] = {{'2', Canvas::UP}, {-1, Canvas::UP},     {'4', Canvas::LEFT}, {-3, Canvas::LEFT},
                 {'6', Canvas::RIGHT}, {-4, Canvas::RIGHT}, {'8', Canvas::DOWN}, {-2, Canvas::DOWN},
                 {'5', Canvas::FIRE}, {-5, Canvas::FIRE},  {'1', 0},            {'3', 0},
                 {'7', 0},            {'9', 0},             {0, 0},              {-6, 0}};
  // A digit and a negative code can share an action: '2' and -1 both give UP. Unmapped keys give
  // 0.
  for (const Case& a : actions) EXPECT_EQ(c.getGameAction(a.key), a.action) << a.key;
  struct Code {
    int action, key;
  } codes[] = {{Canvas::UP, -1}, {Canvas::LEFT, -3}, {Canvas::RIGHT, -4}, {Canvas::DOWN, -2},
               {Canvas::FIRE, -5}, {Canvas::GAME_A, 0}, {0, 0}};
  // The way back yields the negative code, so '2' becomes UP and then -1, not '2' again.
  for (const Code& k : codes) EXPECT_EQ(c.getKeyCode(k.action), k.key) << k.action;
  EXPECT_EQ(c.getKeyName(-1), u"-1");
  // 53 is the code of '5', but the name is the number in decimal.
  EXPECT_EQ(c.getKeyName(53), u"53");
}

TEST(CanvasTest, RepaintNeverPaintsAndKeyStatesStayZero) {
  Plain c;
  c.repaint();
  c.repaintRegion(0, 0, 10, 10);
  c.setFullScreenMode(false);
  EXPECT_EQ(c.paints, 0);
  c.dispatchKeyPressed(-1);
  EXPECT_EQ(c.getKeyStates(), 0);
  EXPECT_TRUE(c.hasPointerEvents() && c.hasPointerMotionEvents() && c.hasRepeatEvents() && c.isDoubleBuffered());
  EXPECT_EQ(c.getWidth(), 1520);
  EXPECT_EQ(c.getHeight(), 720);
  EXPECT_EQ(GameCanvas::UP_PRESSED, 0x2);
  EXPECT_EQ(GameCanvas::FIRE_PRESSED, 0x100);
  EXPECT_EQ(GameCanvas::GAME_D_PRESSED, 0x1000);
  EXPECT_FALSE(c.hasBuffer());
}

}  // namespace
}  // namespace qxn::midp
