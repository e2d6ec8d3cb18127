// The scene's kinds and both text panels drawn by the GPU renderer into the 1520 x 720 screen image on a headless
// GLES context, compared with the pictures kept in golden/ (QXN_UPDATE_GOLDEN=1 writes them anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/countdown_timer.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/gl_env.h"
#include "gfx/gpu_renderer.h"
#include "gfx/graphics.h"
#include "gfx/image_surface.h"
#include "gfx/text_settings.h"
#include "res/image_set.h"
#include "script/object.h"
#include "support/res_fixtures.h"
#include "support/screen_shot.h"
#include "world/scene_layer.h"

namespace qxn::world {
namespace {

// The thirty frames lie side by side in one strip, 480 x 20 pixels.
constexpr int kW = 1520, kH = 720, kFrames = 30, kFrameW = 16, kFrameH = 20;

// Frame f is a 16 x 20 tile of its own colour with a dark border.
uint32_t tilePixel(int x, int y) {
  static constexpr uint32_t colours[6] = {0xFFE04040u, 0xFF40C040u, 0xFF4060E0u,
                                          0xFFE0C040u, 0xFFC040C0u, 0xFF40C0C0u};
  // For x = 20 this gives frame 1 and column 4 within it.
  const int f = x / kFrameW, fx = x % kFrameW;
  if (fx == 0 || y == 0 || fx == kFrameW - 1 || y == kFrameH - 1) return 0xFF202020u;
  // Six base colours serve thirty frames, so the round f / 6 tells repeats apart: frame 7 is frame
  // 1's 0xFF40C040 raised to 0xFF50D050.
  return colours[f % 6] + static_cast<uint32_t>(f / 6) * 0x00101010u;
}

std::shared_ptr<res::ImageSet> tiles() {
  test::RebuildZibDesc d;
  for (int f = 0; f < kFrames; ++f) d.frames.push_back({f * kFrameW, 0, kFrameW, kFrameH});
  d.pngs = {test::pngOf(kFrames * kFrameW, kFrameH, tilePixel)};
  return std::make_shared<res::ImageSet>(test::rebuildZib(d));
}

class SceneDrawGl : public ::testing::Test {
 protected:
  // The picture has to come out the same on each run, so the static state that shapes it is set
  // here. The server clock stands at 0, which fixes the seconds a countdown shows, and the pause
  // for notices does nothing.
  void SetUp() override {
    test::useGlThread();
    core::ScreenSize::width = kW;
    core::ScreenSize::height = kH;
    gfx::DrawUtil::clearTranslucentCache();
    gfx::TextSettings::textEffectMode = 0;
    core::CountdownTimer::resetForTests();
    core::CountdownTimer::setServerClock([] { return 0; });
    SceneLayer::resetForTests();
    SceneLayer::setNoticePause([] {});
  }
  void TearDown() override {
    // Drawing still queued is finished and its tasks run before the layer's state is reset, so
    // none of it carries over into the next test.
    gfx::GpuRenderer::flush();
    gfx::GpuRenderer::runQueuedTasks();
    core::CountdownTimer::resetForTests();
    SceneLayer::resetForTests();
  }

  // Both passes onto a fresh screen, then the picture against the kept one.
  std::optional<test::Shot> paint(SceneLayer& layer, const std::string& name) {
    auto screen = gfx::ImageSurface::createMutable(kW, kH);
    {
      // The inner block ends this Graphics before the renderer is flushed and the surface is read.
      gfx::Graphics g(screen);
      g.setFont(gfx::TextSettings::defaultFont());
      g.setColor(0x303030);
      g.fillRect(0, 0, kW, kH);
      layer.draw(g, 0, 99);
      layer.draw(g, 100, 999);
    }
    // Drawing may still be queued at this point; without the flush the saved picture could miss
    // part of it.
    gfx::GpuRenderer::flush();
    const std::filesystem::path golden = std::filesystem::path(QXN_WORLD_TEST_DIR) / "golden" / (name + ".png");
    const auto got = std::filesystem::temp_directory_path() / ("qxn_world_" + name + ".png");
    EXPECT_TRUE(test::saveSurfacePng(*screen, got));
    // After the copy both paths hold the same picture, so an update run passes the comparison
    // below.
    if (std::getenv("QXN_UPDATE_GOLDEN"))
      std::filesystem::copy_file(got, golden, std::filesystem::copy_options::overwrite_existing);
    auto expected = test::loadPng(golden), actual = test::loadPng(got);
    EXPECT_TRUE(expected) << golden;
    // The expectation above does not stop the function, and the pointers are used next. Callers
    // assert on the empty result.
    if (!expected || !actual) return std::nullopt;
    EXPECT_EQ(actual->width, expected->width);
    EXPECT_EQ(actual->height, expected->height);
    // The loop below indexes both pictures by the size of one, so unequal sizes have to leave
    // here.
    if (actual->rgba.size() != expected->rgba.size()) return actual;
    // Counts channel bytes, not pixels. A difference of 2 passes, so 0x40 against 0x42 is equal
    // and 0x40 against 0x43 is not.
    int off = 0;
    for (size_t i = 0; i < actual->rgba.size(); ++i)
      if (std::abs(int{actual->rgba[i]} - int{expected->rgba[i]}) > 2) ++off;
    EXPECT_EQ(off, 0) << "see " << got;
    return actual;
  }

  // Kinds 2 to 20 and both panels with lines, placed apart.
  void build(SceneLayer& layer) {
    const int32_t set = layer.registerImageSet(tiles());
    layer.addItemKind2(0, set, 1, 40, 40, 0, 20);
    layer.addItemKind3(0, 0xFFFFFF, 100, 40, 60, 30);
    layer.addItemKind4(0, 0xE0A000, 200, 40, 60, 30);
    layer.addItemKind5(0, 0x00FFFF, 300, 40, 360, 70);
    const int32_t bar = layer.addItemKind6(0, 0x40E040, 400, 40, 200, 16);
    // One of four parts of a bar 200 wide fills 50 pixels, x 400 to 449. The check at 440
    // therefore finds the bar and the one at 460 the background.
    layer.setItemProgress(bar, 1, 4);
    layer.addItemKind7(0, set, 0, 650, 40, 2, 20, -1234);
    layer.addItemKind8(0, set, 2, 800, 40, 0, 20, 0, 10, 4);
    layer.addItemKind9(0, set, 850, 40, 0, 20, 3,
                       std::make_shared<script::IntArray>(std::vector<int32_t>{3, 4, 5}));
    layer.addItemKind10(0, 950, 40, set, -1, set, 0, 7);
    const int32_t cool = layer.addItemKind11(0, set, 6, 1000, 40, 20, 1, 1, 10, static_cast<int32_t>(0xA0000000u));
    (void)cool;
    layer.addItemKind14(0, set, 0, 1100, 40, 20, core::CountdownTimer::createAt(0, 42500), 5);
    layer.addItemKind19(0, static_cast<int32_t>(0x80FF0000u), 1200, 30, 100, 40);
    layer.addItemKind20(0, set, 7, 1350, 300, 0, 20);
    layer.addFontTextDefault(u"<cffff00>Scene</c> text", 40, 150, 0, 20, 1, 0, 0xFFFFFF, 0x000000, 0);
    layer.addFontTextDefault(u"follows the panels", 600, 0, 34, 20, 1, 1, 0x80FF80, 0x000000, 0);
    const int32_t a = layer.addItemOfKindDefault(300, 0, 700, 30, 0, 0, static_cast<int32_t>(0xC0000040u));
    const int32_t b = layer.addItemKind13(300, 0, 700, 56, 0, 0, static_cast<int32_t>(0xC0400000u));
    // Both panels were added at y 0; this places them at the bottom of the screen, where the tests
    // look for panel B's backdrop in row 680.
    layer.onProgramLoaded(kH - 20);
    layer.appendTextN(b, u"A line in panel B", 0xFFFFFF, 5);
    layer.appendTextN(b, u"<c00ff00>and a second</c>", 0xFFFFFF, 5);
    layer.appendTextM(a, u"News slides in from the right", 0xFFC0C0, 5);
    layer.addTextItem(set, 8, 0xFFFF00, u"notice", 0, set, 0, 12);
    layer.addItemKind16(set, 9, set, 0, 34, 0);
    // No update runs in these tests, so the notices are moved from their queues into the slots by
    // hand. Counter 5 is past the white flash of the first ticks.
    layer.textNoticeSlot = layer.queuedTextNotices()[0];
    layer.textNoticeSlot->counter = 5, layer.textNoticeSlot->x = 1300, layer.textNoticeSlot->height = 30;
    layer.numberNoticeSlot = layer.queuedNumberNotices()[0];
    layer.numberNoticeSlot->counter = 5, layer.numberNoticeSlot->x = 1380, layer.numberNoticeSlot->height = 30;
    layer.configureRootItem(1500, 700, 0xFFFFFF, 0x000000, 40, 0);
    layer.statusItem->obj1 = script::makeString(u"Town(2,-1)");
    // the panel line part way in, panel B not yet scrolling
    layer.frameCount = 30;
    // The line enters at the panel's right edge, x 1000, and moves 4 pixels a tick, so 30 ticks
    // bring it to 880.
    layer.panelA->stamp = 0;
  }
};

// The kept picture shows that something changed, while the single pixels tell which item. Point
// (48, 50) lies 8 and 10 pixels into the tile drawn at (40, 40), clear of its dark border.
TEST_F(SceneDrawGl, EveryKindAndBothPanelsMatchTheKeptPicture) {
  SceneLayer layer;
  build(layer);
  layer.state = SceneLayer::stateRunning;
  auto shot = paint(layer, "scene_kinds");
  ASSERT_TRUE(shot);
  // spot checks that say what the picture holds
  EXPECT_EQ(shot->rgb(48, 50), 0x40C040u);   // frame 1
  EXPECT_EQ(shot->rgb(230, 55), 0xE0A000u);  // the filled rectangle
  EXPECT_EQ(shot->rgb(440, 48), 0x40E040u);  // the bar's first quarter
  EXPECT_EQ(shot->rgb(460, 48), 0x303030u);  // beyond it
  EXPECT_NE(shot->rgb(1250, 50), 0x303030u);  // translucent red over the background
  EXPECT_NE(shot->rgb(1250, 50), 0xFF0000u);
  EXPECT_NE(shot->rgb(310, kH - 40), 0x303030u);  // panel B's backdrop
  // A failing item ends its pass and is counted, not thrown, so the count has to be checked apart
  // from the picture.
  EXPECT_EQ(SceneLayer::drawFailureCount(), 0);
}

// Builds the same scene and probes the same points as the test above. Where the frame and the
// rectangle stood, the background 0x303030 has to show.
TEST_F(SceneDrawGl, AWaitingLayerDrawsOnlyItsPanels) {
  SceneLayer layer;
  build(layer);
  layer.state = SceneLayer::stateWaiting;
  auto shot = paint(layer, "scene_waiting");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->rgb(48, 50), 0x303030u);  // no frame
  EXPECT_EQ(shot->rgb(230, 55), 0x303030u);
  EXPECT_NE(shot->rgb(310, kH - 40), 0x303030u);  // the panels stay
  EXPECT_EQ(SceneLayer::drawFailureCount(), 0);
}

}  // namespace
}  // namespace qxn::world
