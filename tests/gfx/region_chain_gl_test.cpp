// A script may crop a crop of a crop over and over. Drawing the last view snapshots every view above it; that
// must not take one stack frame per level, or a long enough chain ends the process. Slow: a framebuffer per level.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gl_env.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;

TEST(RegionChainGl, DeepChainOfRegionViewsDrawsWithoutDeepRecursion) {
  test::useGlThread();
  ImageSurface::reclaimDead();
  FrameStats::resetForTests();
  const int32_t red = static_cast<int32_t>(0xFFFF0000);
  std::vector<int32_t> px(4, red);
  auto view = Image::createRGBImage(px, 2, 2, true);
  // deep enough to overflow an 8 MiB stack when each level recursed into the next
  constexpr int kDepth = 35000;
  for (int i = 0; i < kDepth; ++i) view = Image::createImage(view, 0, 0, 2, 2, 0);
  auto target = Image::createImage(2, 2);
  target->getGraphics()->drawImage(view, 0, 0, 0);
  GpuRenderer::flush();
  EXPECT_EQ(test::readAll(*target->surface()), px);
  EXPECT_EQ(FrameStats::hienThuc, kDepth - 1);  // every view above the last one, once
  view.reset();
  target.reset();
  ImageSurface::reclaimDead();
  EXPECT_EQ(ImageSurface::pendingDead(), 0u);
}

}  // namespace
}  // namespace qxn::gfx
