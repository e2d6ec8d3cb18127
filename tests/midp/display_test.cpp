// The display and its current displayable.
#include "midp/display.h"

#include <gtest/gtest.h>

#include "midp/canvas.h"

namespace qxn::midp {
namespace {

// Tests the single shared display and the switching of its current displayable, with a canvas that
// counts showNotify calls and a bare screen. The display outlives a test, so the fixture resets it
// on both sides of each one.
struct CountingCanvas : Canvas {
  int shown = 0;
  void paint(gfx::Graphics&) override {}
  void showNotify() override { shown++; }
};

struct PlainScreen : Screen {};

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { Display::resetForTests(); }
  void TearDown() override { Display::resetForTests(); }
};

TEST_F(DisplayTest, NoDisplayMeansNoCurrentAndNothingShown) {
  auto c = std::make_shared<CountingCanvas>();
  EXPECT_EQ(Display::currentDisplayable(), nullptr);
  EXPECT_FALSE(c->isShown());
  auto d = Display::getDisplay();
  EXPECT_EQ(Display::getDisplay(), d);  // one instance
  // Creating the display selects nothing; only setCurrent does.
  EXPECT_EQ(Display::currentDisplayable(), nullptr);
}

TEST_F(DisplayTest, SwitchingTheCurrentDisplayable) {
  auto d = Display::getDisplay();
  auto game = std::make_shared<CountingCanvas>();
  auto form = std::make_shared<PlainScreen>();

  d->setCurrent(game);
  EXPECT_EQ(Display::currentDisplayable(), game);
  EXPECT_TRUE(game->isShown());
  // The canvas is already current here, yet the count goes from 1 to 2: setCurrent doesn't skip an
  // unchanged displayable.
  d->setCurrent(game);
  EXPECT_EQ(game->shown, 2);  // showNotify on every setCurrent of a canvas

  d->setCurrent(form);  // no hook for a screen, none for the canvas that goes
  EXPECT_EQ(d->getCurrent(), form);
  EXPECT_TRUE(form->isShown());
  EXPECT_FALSE(game->isShown());
  EXPECT_EQ(game->shown, 2);

  // Null is a valid argument that clears the current displayable, so the form stops being shown
  // without a successor.
  d->setCurrent(nullptr);
  EXPECT_EQ(d->getCurrent(), nullptr);
  EXPECT_FALSE(form->isShown());
  EXPECT_FALSE(game->isShown());
}

TEST_F(DisplayTest, EveryDisplayableIsTheVirtualScreenAndTheDeviceAnswersAreFixed) {
  CountingCanvas c;
  PlainScreen s;
  // The casts give both elements one pointer type, without which the braced list has no deducible
  // type.
  for (const Displayable* x : {static_cast<const Displayable*>(&c), static_cast<const Displayable*>(&s)}) {
    EXPECT_EQ(x->getWidth(), 1520);
    EXPECT_EQ(x->getHeight(), 720);
  }
  auto d = Display::getDisplay();
  EXPECT_EQ(d->numColors(), 16777216);
  EXPECT_TRUE(d->isColor());
  EXPECT_FALSE(d->vibrate(100));
  EXPECT_FALSE(d->flashBacklight(100));
  EXPECT_EQ(d->getBestImageWidth(1), 0);
}

TEST_F(DisplayTest, CallSeriallyRunsAtOnceAndScreenKeepsItsTitle) {
  int ran = 0;
  Display::callSerially([&] { ran++; });
  // An empty callback is accepted and ignored. The count is read with no event loop run in
  // between, so the first callback ran inside its call.
  Display::callSerially(nullptr);
  EXPECT_EQ(ran, 1);
  PlainScreen s;
  EXPECT_EQ(s.getTitle(), std::nullopt);
  s.setTitle(u"Tiêu đề");
  EXPECT_EQ(s.getTitle(), u"Tiêu đề");
  s.setTitle(std::nullopt);
  EXPECT_EQ(s.getTitle(), std::nullopt);
}

}  // namespace
}  // namespace qxn::midp
