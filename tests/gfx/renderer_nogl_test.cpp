// The GL-thread rule and the task queue without any GL context (host logic is tested that way).
#include <gtest/gtest.h>

#include <thread>

#include "gfx/gpu_renderer.h"
#include "gfx/image_surface.h"
#include "platform/errors.h"

namespace qxn::gfx {
namespace {

TEST(RendererWithoutGl, ThreadRuleAndQueueWork) {
  GpuRenderer::resetForTests();
  bool other = true;
  std::thread([&] { other = GpuRenderer::isGlThread(); }).join();
  EXPECT_FALSE(other);
  EXPECT_FALSE(GpuRenderer::isGlThread());  // before init no thread is the GL thread
  int ran = 0;
  GpuRenderer::post([&] { ++ran; });
  EXPECT_EQ(ran, 0);
  GpuRenderer::init();
  EXPECT_TRUE(GpuRenderer::isGlThread());
  GpuRenderer::runQueuedTasks();
  EXPECT_EQ(ran, 1);
  GpuRenderer::post([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  // drawing needs a context: refused with an error, never a crash
  auto s = ImageSurface::createMutable(4, 4);
  EXPECT_THROW(GpuRenderer::fillRect(0, 0, 1, 1, std::vector<float>{0, 0, 4, 4}.data(), 0), StateError);
  GpuRenderer::flush();
  GpuRenderer::resetForTests();
}

}  // namespace
}  // namespace qxn::gfx
