// The ground ring buffer on a real GLES context: along a seeded random camera walk the buffered ground equals,
// pixel for pixel, the cells drawn directly with the static objects over them; and the whole-map picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "core/world_frame.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "res/animation_set.h"
#include "support/map_view_fixture.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

using test::MapLayout;
using test::ObjectKind;

// Frame size shared by the two target images, the camera limits and the pixel arithmetic of the
// failure message. SetUp puts the same numbers into WorldFrame, so the view and the images agree
// on the frame.
constexpr int W = 1520, H = 720;

class MapViewGl : public ::testing::Test {
 protected:
  // The statics are reset before the assignments, so the values set here win. With object
  // animation off the picture depends on the camera alone, and the two views cannot differ by an
  // animation step.
  void SetUp() override {
    test::useGlThread();
    MapView::resetStaticsForTests();
    MapView::animateObjects = false;
    core::WorldFrame::width = W;
    core::WorldFrame::height = H;
    gfx::TextSettings::tickCount = 0;
  }
  void TearDown() override {
    gfx::GpuRenderer::flush();
    gfx::GpuRenderer::runQueuedTasks();
    MapView::resetStaticsForTests();
  }
};

// Builds a stage that depends on its arguments alone. The mt19937 sequence is fixed by the C++
// standard and is reduced with a plain remainder, so a failing step can be replayed on any
// platform.
MapLayout walkStage(int rows, int columns, uint32_t seed) {
  std::mt19937 random(seed);
  MapLayout m;
  m.grid = test::gridOf(rows, columns, 0);
  // Six entries, matching the remainder by 6 below. The second values run through the four
  // settings of the top two bits, so the ground holds differing cell attributes.
  m.tileTable = {{0, 0}, {1, 0x40}, {2, 0x80}, {3, 0xC0}, {1, 0}, {2, 0x40}};
  for (auto& row : m.grid)
    for (auto& c : row) c = static_cast<int>(random() % 6);
  m.kinds = {ObjectKind{40, 60, -20, -60, {1}, {}}, ObjectKind{90, 30, -45, -15, {1}, {}},
             ObjectKind{24, 24, -12, -12, {2}, {}}};
  int mw = columns * 48, mh = rows * 48;
  // Puts 40 objects in each of the three layers. Braces are evaluated left to right, which keeps
  // the order of the random draws for kind, x and y fixed.
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < 40; ++i)
      m.layers[static_cast<size_t>(l)].push_back({static_cast<int>(random() % 3), static_cast<int>(random() % mw),
                                                  static_cast<int>(random() % mh)});
  return m;
}

// The cells drawn directly, the static objects over them in depth order, and (on a small stage) the objects that
// cross its border again without the stage's clip.
void reference(MapView& direct, gfx::Graphics& g, int32_t cx, int32_t cy, int32_t mw, int32_t mh) {
  direct.update(cx, cy);
  direct.draw(g, cx, cy);
  if (mw >= W && mh >= H) return;
  auto animations = MapView::objectAnimations();
  for (const auto& layer : direct.objects())
    for (const auto& o : layer) {
      auto b = animations->animationBounds(o.kind);
      // The comparisons are strict, so an object touching the border counts as crossing it. With b
      // = {-20, -60, 40, 60}, x = 20 gives a left edge of exactly 0 and the object is drawn again;
      // at x = 21 that edge lies inside.
      bool inside = b[0] + o.x > 0 && b[0] + o.x + b[2] < mw && b[1] + o.y > 0 && b[1] + o.y + b[3] < mh;
      if (!inside) animations->drawStep(g, o.kind, 0, o.x - cx, o.y - cy);
    }
}

// Runs two views of one stage side by side, one through its ground buffer and one without, and
// compares their frames after each step. The flag must suit the stage: false needs a stage at
// least as large as the frame, true one no larger, or the clamp bounds would be reversed.
void walk(const MapLayout& m, int steps, uint32_t seed, bool small) {
  auto stage = test::stageOf(m);
  MapView buffered(stage);
  MapView direct(stage);
  direct.buffered = false;
  ASSERT_NE(buffered.bufferImage(), nullptr);
  int32_t mw = stage->mapWidth, mh = stage->mapHeight;
  auto a = gfx::Image::createImage(W, H), b = gfx::Image::createImage(W, H);
  auto ga = a->getGraphics(), gb = b->getGraphics();
  std::mt19937 random(seed);
  // A small stage starts centred: 960 x 384 gives the camera -280, -168.
  int32_t cx = small ? -(W - mw) / 2 : 0, cy = small ? -(H - mh) / 2 : 0;
  auto clampCamera = [&] {
    if (small) {
      cx = std::clamp(cx, -(W - mw), 0);
      cy = std::clamp(cy, -(H - mh), 0);
    } else {
      cx = std::clamp(cx, 0, mw - W);
      cy = std::clamp(cy, 0, mh - H);
    }
  };
  for (int step = 0; step < steps; ++step) {
    switch (random() % 4) {
      case 0: cx += (random() % 2 ? 48 : -48); break;
      case 1: cy += (random() % 2 ? 48 : -48); break;
      case 2:
        cx += static_cast<int32_t>(random() % 97) - 48;
        cy += static_cast<int32_t>(random() % 97) - 48;
        break;
      default:  // a jump past the buffer
        // The lower bound of 1 keeps the remainder from dividing by zero when stage and frame are
        // equally large. For a width of 3360 the result lies in 0..1839; a small stage takes the
        // negated value.
        cx = static_cast<int32_t>(random() % static_cast<uint32_t>(std::max(1, small ? W - mw : mw - W))) *
             (small ? -1 : 1);
        cy = static_cast<int32_t>(random() % static_cast<uint32_t>(std::max(1, small ? H - mh : mh - H))) *
             (small ? -1 : 1);
        break;
    }
    clampCamera();
    // Both images start from the same colour over the full frame, so pixels outside a small stage
    // compare equal. The clip is set again first because the previous step's drawing may have
    // narrowed it.
    for (auto* g : {ga.get(), gb.get()}) {
      g->setClip(0, 0, W, H);
      g->setColor(0);
      g->fillRect(0, 0, W, H);
    }
    buffered.update(cx, cy);
    buffered.draw(*ga, cx, cy);
    reference(direct, *gb, cx, cy, mw, mh);
    gfx::GpuRenderer::flush();
    auto pa = test::readAll(*a->surface()), pb = test::readAll(*b->surface());
    if (pa != pb) {
      // With the variable set, its value becomes the path prefix of two binary PPM pictures, a for
      // buffered and b for direct. The top byte of a pixel is dropped, so a difference in that
      // byte alone does not show in them.
      if (const char* dump = std::getenv("MAPVIEW_DUMP")) {
        for (int k = 0; k < 2; ++k) {
          FILE* f = std::fopen((std::string(dump) + (k ? "b.ppm" : "a.ppm")).c_str(), "wb");
          std::fprintf(f, "P6 %d %d 255\n", W, H);
          for (int32_t px : k ? pb : pa) {
            unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                    static_cast<unsigned char>(px)};
            std::fwrite(rgb, 1, 3, f);
          }
          std::fclose(f);
        }
      }
      // Needs no bound, as the vectors are known to differ and both cover the same frame size.
      // Index 1525 would be reported as pixel 5,1.
      size_t i = 0;
      while (pa[i] == pb[i]) ++i;
      FAIL() << "step " << step << " camera " << cx << "," << cy << ": pixel " << i % W << "," << i / W << " is "
             << std::hex << pa[i] << " buffered, " << pb[i] << " direct";
    }
  }
}

TEST_F(MapViewGl, TheBufferedGroundEqualsTheDirectOneAlongACameraWalk) {
  walk(walkStage(40, 70, 11), 200, 3, false);
}

TEST_F(MapViewGl, ASmallStageWithNegativeCamerasToo) { walk(walkStage(8, 20, 12), 60, 4, true); }

// A 480 x 240 stage at a quarter gives 120 x 60. The two refusals differ in what they leave
// behind: a zero denominator finds no picture and makes none, while the oversized scale keeps the
// earlier picture.
TEST_F(MapViewGl, TheWholeMapPictureIsScaledAndRefusesBadScales) {
  MapLayout m = walkStage(5, 10, 13);
  MapView v(test::stageOf(m));
  v.renderMapImage();
  EXPECT_EQ(MapView::mapPicture(), nullptr);  // no draw list yet
  v.update(0, 0);
  MapView::mapPictureScaleDen = 0;
  v.renderMapImage();
  EXPECT_EQ(MapView::mapPicture(), nullptr);
  MapView::mapPictureScaleDen = 4;
  v.renderMapImage();
  auto picture = MapView::mapPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->getWidth(), 120);
  EXPECT_EQ(picture->getHeight(), 60);
  MapView::mapPictureScaleNum = 100000;
  MapView::mapPictureScaleDen = 1;
  v.renderMapImage();
  EXPECT_EQ(MapView::mapPicture(), picture);
}

}  // namespace
}  // namespace qxn::world
