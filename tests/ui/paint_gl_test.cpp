// The paint records of one widget drawn by paintLayer into the 1520 x 720 screen image on a headless GLES
// context, compared with the picture kept beside this file (QXN_UPDATE_GOLDEN=1 writes it anew).
#include <cstdlib>

#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/frame_source.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image.h"
#include "gfx/image_surface.h"
#include "platform/image_codec.h"
#include "support/fake_frames.h"
#include "support/screen_shot.h"
#include "grid_frames.h"
#include "ui_fixture.h"

namespace qxn::test {
namespace {

class PaintGlTest : public UiTest {};

TEST_F(PaintGlTest, RecordsOfEveryDrawnTypeMatchTheKeptPicture) {
  useGlThread();
  core::ScreenSize::width = 1520;  // translucent fills draw screen-wide rows
  gfx::DrawUtil::clearTranslucentCache();
  auto frames = std::make_shared<GridFrames>();
  int32_t set;
  {
    std::lock_guard lock(game->vm()->monitor());
    set = game->vm()->retainHandle(game->vm()->registerObject(frames));
  }
  auto w = make("golden");
  w->setBounds(200, 120, 300, 120);
  auto add = [&](std::initializer_list<std::pair<int, int32_t>> values) {
    auto r = props({{27, 1}, {1, set}}, 34);
    for (auto [i, v] : values) r->data[static_cast<size_t>(i)] = v;
    w->addPaint(r);
  };
  // nine-slice outside the box, corners 0 to 3, edges 4, transforms on the right-hand corners, a colour centre
  add({{0, 0}, {5, 0}, {7, 1}, {9, 2}, {12, 3}, {6, 4}, {8, 4}, {10, 4}, {11, 4}, {15, 2}, {20, 3}, {3, 0},
       {2, 0x204060}});
  add({{0, 1}, {8, 6}, {6, 7}, {11, 6}, {19, 2}, {24, 0}, {25, 150}, {29, 300}});  // bar below
  add({{0, 2}, {6, 5}, {26, 120}, {32, 1}, {24, -40}, {25, 0}});                   // vertical strip, left
  add({{0, 3}, {2, static_cast<int32_t>(0x80FF0000u)}, {24, 20}, {25, 20}, {29, 100}, {30, 50}});
  add({{0, 6}, {5, 5}, {24, 340}, {25, 0}, {13, 0}, {4, 20}});                      // natural size
  add({{0, 6}, {5, 3}, {24, 340}, {25, 20}, {13, 5}, {4, 20}, {29, 32}, {30, 48}});  // scaled, transformed
  add({{0, 7}, {2, 0xFFFF00}, {24, 0}, {25, 140}});                                  // line, the widget's width
  add({{0, 8}, {24, 700}, {25, 300}, {29, 50}, {30, 50}});                           // clip
  add({{0, 3}, {2, 0x00C000}, {24, 480}, {25, 160}, {29, 100}, {30, 100}});          // only 50 x 50 shows

  auto screen = gfx::ImageSurface::createMutable(1520, 720);
  {
    gfx::Graphics g(screen);
    g.setColor(0x101010);
    g.fillRect(0, 0, 1520, 720);
    w->paintLayer(g, 1);
  }
  gfx::GpuRenderer::flush();
  const std::filesystem::path golden = std::filesystem::path(QXN_UI_TEST_DIR) / "paint_records.png";
  const auto got = std::filesystem::temp_directory_path() / "qxn_ui_paint_records.png";
  ASSERT_TRUE(saveSurfacePng(*screen, got));
  if (std::getenv("QXN_UPDATE_GOLDEN")) std::filesystem::copy_file(got, golden,
                                                                   std::filesystem::copy_options::overwrite_existing);
  auto expected = loadPng(golden), actual = loadPng(got);
  ASSERT_TRUE(expected) << golden;
  ASSERT_TRUE(actual);
  ASSERT_EQ(actual->width, expected->width);
  ASSERT_EQ(actual->height, expected->height);
  // a colour step of blending may differ by one between drivers
  int off = 0;
  for (size_t i = 0; i < actual->rgba.size(); ++i)
    if (std::abs(int{actual->rgba[i]} - int{expected->rgba[i]}) > 2) ++off;
  EXPECT_EQ(off, 0) << "see " << got;
  // spot checks that say what the picture holds
  EXPECT_EQ(actual->rgb(400, 200), 0x204060u);  // the centre
  EXPECT_NE(actual->rgb(250, 170), 0x204060u);  // under the translucent red
  EXPECT_EQ(actual->rgb(720, 320), 0x00C000u);  // inside the clip
  EXPECT_EQ(actual->rgb(760, 320), 0x101010u);  // outside it
  EXPECT_EQ(actual->rgb(300, 260), 0xFFFF00u);  // the line
}

}  // namespace
}  // namespace qxn::test
