// The frame wait's diagnostic watch: each new error text of the game loop is printed once.
#include <gtest/gtest.h>

#include "app/ung_dung.h"
#include "game/game_screen.h"
#include "game/platform_hooks.h"
#include "platform/properties.h"
#include "support/capture_stream.h"

namespace qxn::game {

using app::UngDung;

namespace {

class PlatformHooksTest : public ::testing::Test {
 protected:
  void SetUp() override { UngDung::paintHandoff().pause(); }  // the frame wait returns at once
  void TearDown() override {
    UngDung::paintHandoff().resume();
    platform::ProcessProperties::clear("qxn.goloi");
    PlatformHooks::resetForTests();
    game::GameScreen::setSystemError(std::nullopt);
  }
  // One frame wait with the game's error text at `text`.
  void frame(std::optional<std::string> text) {
    game::GameScreen::setSystemError(std::move(text));
    PlatformHooks::frameWait(0);
  }
  test::CapturedLog log{platform::Log::out()};
};

TEST_F(PlatformHooksTest, WatchPrintsEachNewErrorTextOnce) {
  platform::ProcessProperties::set("qxn.goloi", "");
  PlatformHooks::resetForTests();
  ASSERT_TRUE(PlatformHooks::systemErrorWatch());
  frame(std::nullopt);
  frame("a");
  frame("a");
  frame("b");
  frame(std::nullopt);
  frame("b");  // back after none: printed again
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"[systemError] a", "[systemError] b", "[systemError] b"}));
}

TEST_F(PlatformHooksTest, WithoutThePropertyTheFrameWaitOnlyWaits) {
  PlatformHooks::resetForTests();
  EXPECT_FALSE(PlatformHooks::systemErrorWatch());
  frame("a");
  frame("b");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(PlatformHooks::zoomSizeOverride(3, 760), 760);
  EXPECT_TRUE(PlatformHooks::worldScalingEnabled());
  PlatformHooks::setGraphicsScale(nullptr, 2, 1);  // no Graphics: nothing to scale
}

}  // namespace
}  // namespace qxn::game
