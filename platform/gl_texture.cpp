/*
 * Fills CPU images, and creates and updates GL textures from RGBA bytes while counting the bytes
 * sent. The constructor, upload() and setFilter() bind the texture to the active unit and leave it
 * bound, so a caller that relies on another binding there must bind again.
 */
#include "platform/gl_texture.h"

#include <GLES2/gl2.h>

#include <atomic>
#include <stdexcept>

namespace qxn::platform {

void Pixmap::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The bound admits whole pixels only, and an empty buffer is left alone.
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
}

namespace {
std::atomic<int64_t> gUploadedBytes{0};
GLint glFilter(GlTexture::Filter f) { return f == GlTexture::Filter::Linear ? GL_LINEAR : GL_NEAREST; }
}  // namespace

GlTexture::GlTexture(int width, int height, const uint8_t* rgba, Filter filter) : width_(width), height_(height) {
  if (width < 1 || height < 1) throw std::invalid_argument("GlTexture: bad size");
  glGenTextures(1, &id_);
  if (id_ == 0) throw std::runtime_error("GlTexture: glGenTextures failed");
  glBindTexture(GL_TEXTURE_2D, id_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // A null pointer only reserves storage, so nothing counts as sent; a 2 x 3 image with pixels
  // adds 24. The product is computed in 64 bits.
  if (rgba) gUploadedBytes.fetch_add(int64_t{width} * height * 4, std::memory_order_relaxed);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // GL's default minifying filter needs mipmaps, and none are made here, so without an explicit
  // filter the texture would be incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, glFilter(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, glFilter(filter));
  if (glGetError() == GL_OUT_OF_MEMORY) {
    glDeleteTextures(1, &id_);
    throw std::runtime_error("GlTexture: out of GPU memory");
  }
}

GlTexture::~GlTexture() {
  if (id_) glDeleteTextures(1, &id_);
}

void GlTexture::upload(int x, int y, int w, int h, const uint8_t* rgba) {
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width_ || y + h > height_)
    throw std::out_of_range("GlTexture: upload outside the texture");
  // An empty rectangle is valid, but there is nothing to send or count.
  if (w == 0 || h == 0) return;
  glBindTexture(GL_TEXTURE_2D, id_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  gUploadedBytes.fetch_add(int64_t{w} * h * 4, std::memory_order_relaxed);
}

int64_t GlTexture::uploadedBytes() { return gUploadedBytes.load(std::memory_order_relaxed); }

void GlTexture::setFilter(Filter filter) {
  glBindTexture(GL_TEXTURE_2D, id_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, glFilter(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, glFilter(filter));
}

}  // namespace qxn::platform
