/*
 * Maps key codes to game actions and back, and gives a game canvas an off-screen buffer that
 * reaches the screen through the normal paint hand-off. The game draws through getGraphics, then
 * flushGraphics raises inFlush_ and calls serviceRepaints. While the flag is up, paintFromHost
 * copies the buffer instead of calling paint.
 */
#include "midp/canvas.h"

#include <mutex>

#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "midp/paint_handoff.h"
#include "platform/gl_texture.h"

namespace qxn::midp {
namespace {

// Image drawing comes with the graphics' image support; until then the buffer is copied with the renderer's
// own textured quad, top-left at (0, 0).
void drawBuffer(gfx::Graphics& g, gfx::ImageSurface& buffer) {
  auto texture = gfx::GpuRenderer::textureOf(buffer);
  const auto w = static_cast<float>(buffer.width()), h = static_cast<float>(buffer.height());
  g.bindTarget();
  gfx::GpuRenderer::drawTextureRegion(*texture, buffer.width(), buffer.height(), true, 0, 0, w, h, w, h, 0, 0, 0,
                                      g.clipEdges(), gfx::GpuRenderer::whitePacked());
}

}  // namespace

void Canvas::serviceRepaints() { PaintHandoff::instance().ve(*this); }

int Canvas::getGameAction(int keyCode) const {
  switch (keyCode) {
    case KEY_NUM2:
    case -1: return UP;
    case KEY_NUM4:
    case -3: return LEFT;
    case KEY_NUM6:
    case -4: return RIGHT;
    case KEY_NUM8:
    case -2: return DOWN;
    case KEY_NUM5:
    case -5: return FIRE;
    default: return 0;
  }
}

// Two key codes lead to one action but only the negative one comes back: KEY_NUM2 gives UP, and UP
// gives -1.
int Canvas::getKeyCode(int gameAction) const {
  switch (gameAction) {
    case UP: return -1;
    case LEFT: return -3;
    case RIGHT: return -4;
    case DOWN: return -2;
    case FIRE: return -5;
    default: return 0;
  }
}

std::u16string Canvas::getKeyName(int keyCode) const {
  std::string s = std::to_string(keyCode);
  return std::u16string(s.begin(), s.end());
}

std::shared_ptr<gfx::Graphics> GameCanvas::getGraphics() {
  std::lock_guard lock(bufferMutex_);
  if (!buffer_) {
    buffer_ = gfx::ImageSurface::createMutable(getWidth(), getHeight());
    bufferGraphics_ = std::make_shared<gfx::Graphics>(buffer_);
  }
  return bufferGraphics_;
}

bool GameCanvas::hasBuffer() const {
  std::lock_guard lock(bufferMutex_);
  return buffer_ != nullptr;
}

void GameCanvas::flushGraphics() {
  // The destructor lowers the flag even when serviceRepaints throws; left up, later host paints
  // would go on copying the buffer.
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  };
  inFlush_ = true;
  Clear clear{inFlush_};
  serviceRepaints();
}

void GameCanvas::paintFromHost(gfx::Graphics& g) {
  std::shared_ptr<gfx::ImageSurface> buffer;
  {
    // Only the pointer is copied under the lock. The copy keeps the buffer alive while it is
    // drawn, and getGraphics need not wait for the drawing.
    std::lock_guard lock(bufferMutex_);
    buffer = buffer_;
  }
  if (inFlush_ && buffer) {
    drawBuffer(g, *buffer);
    return;
  }
  Canvas::paintFromHost(g);
}

}  // namespace qxn::midp
