/*
 * Gives GL tests a context and a way to read surfaces back. useGlThread makes the one hidden
 * context current before it resets and initialises the renderer, which needs a context; readAll
 * then returns what has reached the surface, so callers flush their draws first.
 */
#include "gl_env.h"

#include <gtest/gtest.h>

#include "gfx/gpu_renderer.h"
#include "platform/gl_context.h"

namespace qxn::test {
namespace {

platform::GlContext& context() {
  // Never destroyed: GL objects of the process-wide renderer outlive every test.
  static auto* c = new platform::GlContext({.title = "qxn-test", .width = 64, .height = 64, .hidden = true,
                                            .vsync = false});
  return *c;
}

}  // namespace

void useGlThread() {
  context().makeCurrent();
  gfx::GpuRenderer::resetForTests();
  gfx::GpuRenderer::init();
}

std::vector<int32_t> readAll(gfx::ImageSurface& surface) {
  std::vector<int32_t> out(static_cast<size_t>(surface.width()) * static_cast<size_t>(surface.height()));
  surface.readPixels(out, 0, surface.width(), 0, 0, surface.width(), surface.height());
  return out;
}

}  // namespace qxn::test
