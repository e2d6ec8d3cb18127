// Views built on a loader thread while the game thread changes the process-wide values they read: the minimap
// tables, the object-animation flags, the effects and the latency level.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/world_frame.h"
#include "gfx/gpu_renderer.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "world/map_view.h"

namespace qxn::world {
namespace {

TEST(MapViewThreads, ViewsBuildOnALoaderThreadWhileTheGameThreadSetsTheirTables) {
  MapView::resetStaticsForTests();
  core::WorldFrame::width = 1520;
  core::WorldFrame::height = 720;
  test::MapLayout m;
  m.grid = test::gridOf(10, 20, 0);
  m.kinds = {test::ObjectKind{}};
  m.layers[1] = {{0, 100, 100}};
  auto stage = test::stageOf(m);
  // Views are built by one thread, the loader: this one first.
  auto view = std::make_shared<MapView>(stage);
  std::atomic<bool> done{false};
  std::atomic<int> built{0};
  std::thread loader([&] {
    for (int i = 0; i < 40; ++i) {
      MapView::reloadObjectAnimations = (i % 3 == 0);
      auto v = std::make_shared<MapView>(stage);
      if (v->minimapSize()[0] != 0) {
        EXPECT_EQ(v->minimapSize()[0], 20 + 4);
      }
      v->addEffect(nullptr, nullptr, 0, 0, 0, 0, 0);
      ++built;
    }
    done = true;
  });
  std::vector<int32_t> settings = {static_cast<int32_t>(0xFF000000u), 5, 2, 4, 0, 0, 0, 100, 0, 0, 0, 0, 1500, 10};
  test::RecordingGraphics g;
  for (int i = 0; !done; ++i) {
    MapView::setMinimapTables(std::vector<int32_t>(32, i), settings);
    MapView::animateObjects = (i & 1) != 0;
    MapView::latencyLevel = i & 3;
    MapView::minimapShown = true;
    (void)MapView::objectAnimations();
    view->update(0, 0);
    view->drawMinimap(g, 0, 0);
    if (i % 8 == 0) view->clearEffects();
    g.clear();
  }
  loader.join();
  EXPECT_EQ(built, 40);
  MapView::resetStaticsForTests();
  gfx::GpuRenderer::resetForTests();
}

}  // namespace
}  // namespace qxn::world
