// Character views over a fake unit table, and the side bar's ticks and clone.
#include "fake_icon.h"
#include "ui/character_view.h"
#include "ui/side_bar.h"
#include "window_fixture.h"

namespace qxn::test {
namespace {

using ui::CharacterView;

// Drives a character view and a side bar through their public calls and checks the result against
// a fake unit table and a recording graphics. SetUp installs the table globally and gives it two
// units: (3, 7) can be animated, (3, 8) cannot. A view asked to show a unit looks it up there, has
// an icon made and registers it, so the tests compare the view's icon with the table's icon map.
class CharacterViewTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    table = std::make_shared<FakeUnitTable>();
    ui::UnitTable::install(table);
    table->units[{3, 7}] = std::make_shared<FakeUnit>(std::array<int32_t, 4>{-10, -40, 30, 50});
    table->units[{3, 8}] = std::make_shared<FakeUnit>(std::array<int32_t, 4>{0, 0, 1, 1}, false);
  }
  void TearDown() override {
    // The installed table is global state, so it is taken out before the base fixture is torn
    // down; left in, it would outlive this test.
    ui::UnitTable::install(nullptr);
    WindowTest::TearDown();
  }
  std::shared_ptr<FakeUnitTable> table;
};

TEST_F(CharacterViewTest, ShowsAUnitAsAnIconSizedByItsFrame) {
  auto g = paintOn();
  auto v = make<CharacterView>("v", {{31, 5}});
  v->setPosition(100, 200);
  v->showUnitAt(3, 7, 4);
  EXPECT_EQ(table->lastAnimation, 4);
  auto icon = std::dynamic_pointer_cast<FakeIcon>(v->getIcon());
  ASSERT_TRUE(icon);
  EXPECT_EQ(table->icons.count(icon->id), 1u);
  EXPECT_EQ(v->p(5), 30);
  EXPECT_EQ(v->p(6), 50);
  // never made visible: nothing drawn, yet the widget is visible to walks and hit tests
  v->paintContent();
  EXPECT_EQ(g->count("icon"), 0u);
  EXPECT_TRUE(v->isVisible());
  v->setVisible(true);
  EXPECT_TRUE(icon->overlay);
  v->paintContent();
  ASSERT_EQ(g->count("icon"), 1u);
  // The icon stands at the middle of the bottom edge: half the frame width of 30 is added to x,
  // the full height of 50 to y.
  EXPECT_EQ(icon->x, 5 + 100 + 15);
  EXPECT_EQ(icon->y, 200 + 50);
  v->setVisible(false);
  EXPECT_FALSE(icon->overlay);
  EXPECT_TRUE(v->isVisible());
  // the clone shares the icon
  auto c = std::dynamic_pointer_cast<CharacterView>(v->cloneFor(game));
  EXPECT_EQ(c->getIcon(), v->getIcon());
  EXPECT_FALSE(c->isShown());
}

TEST_F(CharacterViewTest, AUnitWithoutAnimationLeavesNoIcon) {
  auto v = make<CharacterView>("v");
  v->showUnitAt(3, 7, 0);
  int32_t old = v->getIcon()->iconId();
  // The lookup succeeds but no icon can be made, and the old one (id 101, the first the table
  // gives out) still leaves the table.
  v->showUnitAt(3, 8, 0);
  EXPECT_EQ(table->icons.count(old), 0u);
  EXPECT_EQ(v->getIcon(), nullptr);
  // a missing unit changes nothing
  v->showUnitAt(3, 7, 0);
  auto icon = v->getIcon();
  v->showUnitAt(9, 9, 0);
  EXPECT_EQ(v->getIcon(), icon);
  // replacing an icon swaps it in the table
  v->showUnitAt(3, 7, 1);
  EXPECT_EQ(table->icons.count(icon->iconId()), 0u);
  EXPECT_EQ(table->icons.count(v->getIcon()->iconId()), 1u);
}

TEST_F(CharacterViewTest, SideBarTicksOncePerCycleWhileShownAndItsCloneHasNoRange) {
  auto win = window("win");
  win->setVisible(true);
  auto list = box("list");
  auto bar = make<ui::SideBar>("bar");
  list->setSideBar(bar);
  win->addChild(list);
  win->dispatch(1, false);
  EXPECT_EQ(bar->getTicks(), 0);  // not shown
  list->setSideBarShown(true);
  // Two cycles give two ticks, one with running off and one with it on, so ticking does not depend
  // on that flag.
  for (bool running : {false, true}) {
    bar->setRunning(running);
    win->dispatch(1, false);
  }
  EXPECT_EQ(bar->getTicks(), 2);
  bar->setTickParam(9);  // no effect
  bar->setScrollRange(80);
  bar->setScrollPosition(30);
  bar->setPlacement(ui::SideBar::kRightEdge);
  auto c = std::dynamic_pointer_cast<ui::SideBar>(bar->cloneFor(game));
  EXPECT_EQ(c->scrollPosition(), 30);
  EXPECT_EQ(c->getTicks(), 2);
  EXPECT_EQ(c->scrollRange(), 0);
  EXPECT_EQ(c->placement(), ui::SideBar::kRightEdge);
  EXPECT_TRUE(c->isRunning());
  bar->resetPosition();
  // Before the reset this sum would be 30 + 2 + 80 = 112.
  EXPECT_EQ(bar->scrollPosition() + bar->getTicks() + bar->scrollRange(), 0);
}

}  // namespace
}  // namespace qxn::test
