#pragma once
// An RGBA8888 framebuffer without depth, drawn into and read back. GL thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gl_texture.h"

namespace qxn::platform {

class GlFrameBuffer {
 public:
  GlFrameBuffer(int width, int height);
  ~GlFrameBuffer();
  GlFrameBuffer(const GlFrameBuffer&) = delete;
  GlFrameBuffer& operator=(const GlFrameBuffer&) = delete;

  // Binds it as the drawing target with a viewport of its size.
  void bind();
  // Back to the window's framebuffer.
  static void unbind();
  // Rows of w RGBA bytes for the rectangle (x, y, w, h) in GL coordinates (row 0 at the bottom), bottom row first.
  std::vector<uint8_t> readPixels(int x, int y, int w, int h);

  const std::shared_ptr<GlTexture>& colorTexture() const { return texture_; }
  int width() const { return width_; }
  int height() const { return height_; }
  unsigned id() const { return id_; }

 private:
  unsigned id_ = 0;
  int width_, height_;
  std::shared_ptr<GlTexture> texture_;
};

}  // namespace qxn::platform
