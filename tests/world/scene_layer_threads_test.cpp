// The scene layer across threads: notices queued by scripts that a network job resumed elsewhere while the game
// thread takes them out, and a countdown's command sent from the paint on another thread while the game thread
// waits for the paint holding nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/countdown_timer.h"
#include "core/screen_size.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "support/wait.h"
#include "support/world_fixture.h"
#include "world/scene_layer.h"

namespace qxn::world {
namespace {

class TakingLayer : public SceneLayer {
 public:
  using SceneLayer::takeNumberNotice;
  using SceneLayer::takeTextNotice;
};

class SceneLayerThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneLayer::resetForTests();
    SceneLayer::setNoticePause([] { std::this_thread::yield(); });
    core::CountdownTimer::resetForTests();
  }
  void TearDown() override { SceneLayer::resetForTests(); }
  test::WorldFixture fixture;
};

TEST_F(SceneLayerThreadsTest, NoticesQueuedElsewhereAreTakenOnceEachInOrder) {
  auto layer = std::make_shared<TakingLayer>();
  constexpr int kEach = 300;
  std::atomic<bool> done{false};
  std::thread texts([&] {
    for (int i = 0; i < kEach; ++i) layer->addTextItemShort(0, 0, i, u"n", 0);
  });
  std::thread numbers([&] {
    for (int i = 0; i < kEach; ++i) layer->addItemKind16(0, 0, 0, 0, i, 0);
  });
  std::thread joiner([&] {
    texts.join();
    numbers.join();
    done = true;
  });
  std::vector<int32_t> takenTexts, takenNumbers;
  auto drain = [&] {
    while (auto t = layer->takeTextNotice()) takenTexts.push_back(script::objectAs<script::BoxedInt>(t->obj2).value);
    while (auto n = layer->takeNumberNotice()) takenNumbers.push_back(script::objectAs<script::IntArray>(n->obj1).data[2]);
  };
  while (!done) drain();
  joiner.join();
  drain();
  ASSERT_EQ(takenTexts.size(), static_cast<size_t>(kEach));
  ASSERT_EQ(takenNumbers.size(), static_cast<size_t>(kEach));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(takenTexts[static_cast<size_t>(i)], i);
    EXPECT_EQ(takenNumbers[static_cast<size_t>(i)], i);
  }
}

TEST_F(SceneLayerThreadsTest, ACountdownEndedInThePaintReachesTheScriptFromThePaintsThread) {
  core::ScreenSize::width = 1520;
  core::ScreenSize::height = 720;
  auto layer = std::make_shared<SceneLayer>();
  layer->init();
  const int32_t set = layer->registerImageSet(std::make_shared<res::ImageSet>(
      test::pngOf(10, 10, [](int, int) -> uint32_t { return 0xFFFFFFFFu; })));
  layer->addItemKind14(0, set, 0, 10, 10, 20, /*no such timer*/ 4711, 9);
  layer->state = SceneLayer::stateRunning;
  // A script on the game thread, which then waits for the paint as the game loop does, holding no monitor.
  layer->gameCommand(SceneLayer::CMD_PREPARE, nullptr);
  std::atomic<bool> painted{false};
  std::thread::id painter;
  std::thread gl([&] {
    painter = std::this_thread::get_id();
    test::RecordingGraphics g;
    layer->draw(g, 0, 999);
    painted = true;
  });
  ASSERT_TRUE(test::waitFor([&] { return painted.load(); }));
  gl.join();
  auto calls = fixture.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[1].number, SceneLayer::CMD_COUNTDOWN_ENDED);
  EXPECT_EQ(calls[1].thread, painter);
  EXPECT_EQ(script::objectAs<script::IntArray>(calls[1].argument).data, (std::vector<int32_t>{9}));
  EXPECT_TRUE(layer->drawList().empty());
}

}  // namespace
}  // namespace qxn::world
