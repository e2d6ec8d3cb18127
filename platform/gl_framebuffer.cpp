/*
 * Renders into a texture instead of the window and copies pixels back to the CPU. The constructor
 * attaches a fresh texture as the colour target, bind() directs drawing at it, and readPixels()
 * works whichever framebuffer is bound at the time.
 */
#include "platform/gl_framebuffer.h"

#include <GLES2/gl2.h>

#include <stdexcept>

namespace qxn::platform {

GlFrameBuffer::GlFrameBuffer(int width, int height) : width_(width), height_(height) {
  texture_ = std::make_shared<GlTexture>(width, height, nullptr, GlTexture::Filter::Linear);
  glGenFramebuffers(1, &id_);
  glBindFramebuffer(GL_FRAMEBUFFER, id_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_->id(), 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // Framebuffer 0 is bound again before the status is judged, so a throw does not leave the
  // incomplete one bound.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    glDeleteFramebuffers(1, &id_);
    throw std::runtime_error("GlFrameBuffer: incomplete framebuffer");
  }
}

GlFrameBuffer::~GlFrameBuffer() {
  if (id_) glDeleteFramebuffers(1, &id_);
}

void GlFrameBuffer::bind() {
  glBindFramebuffer(GL_FRAMEBUFFER, id_);
  glViewport(0, 0, width_, height_);
}

void GlFrameBuffer::unbind() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

std::vector<uint8_t> GlFrameBuffer::readPixels(int x, int y, int w, int h) {
  if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > width_ || y + h > height_)
    throw std::out_of_range("GlFrameBuffer: read outside the framebuffer");
  std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  if (out.empty()) return out;
  GLint previous = 0;
  // The caller's binding is kept and put back, so a read in the middle of drawing to another
  // target does not redirect that drawing.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, id_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return out;
}

}  // namespace qxn::platform
