// Scrolling: the side bar's clamp, the visible range, the two steps, bringing a child into view and focus refresh.
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using ui::SideBar;

class ScrollTest : public UiTest {
 protected:
  // A 100-high list of five 30-high children with a side bar, laid out: three show, range 60.
  void SetUp() override {
    UiTest::SetUp();
    win = window("win", {{5, 200}, {6, 400}});
    list = box("list", {{15, 100}});
    win->addChild(list);
    bar = make<SideBar>("bar");
    list->setSideBar(bar);
    for (int i = 0; i < 5; ++i) list->addChild(make("c" + std::to_string(i), {{16, 30}, {14, 50}}));
    list->setStretchLayout(0, 0);
    list->applyLayout();
  }
  std::vector<int32_t> ys() {
    std::vector<int32_t> out;
    for (const auto& w : list->childArray()) out.push_back(w->p(4));
    return out;
  }
  std::shared_ptr<ui::Window> win;
  std::shared_ptr<ui::WidgetContainer> list;
  std::shared_ptr<SideBar> bar;
};

TEST_F(ScrollTest, LayoutSetsUpTheRange) {
  EXPECT_EQ(bar->scrollRange(), 60);
  EXPECT_EQ(list->p(6), 90);
  list->p(6) = 100;
}

TEST_F(ScrollTest, SideBarClampsBothWays) {
  list->scrollBy(0, 10);  // already at the top
  EXPECT_EQ(ys(), (std::vector<int32_t>{0, 30, 60, 90, 120}));
  EXPECT_EQ(bar->scrollPosition(), 0);
  list->scrollBy(0, -100);
  EXPECT_EQ(ys(), (std::vector<int32_t>{-60, -30, 0, 30, 60}));
  EXPECT_EQ(bar->scrollPosition(), 60);
  EXPECT_EQ(list->firstVisible(), 2);
  EXPECT_EQ(list->lastVisible(), 4);
  list->scrollDownStep();  // the last child is inside: nothing
  EXPECT_EQ(bar->scrollPosition(), 60);
  EXPECT_EQ(list->childAt(4)->p(8), 60 + list->p(8));
}

TEST_F(ScrollTest, StepsMoveOneChild) {
  list->scrollUpStep();  // first visible 0
  EXPECT_EQ(ys()[0], 0);
  list->scrollDownStep();
  EXPECT_EQ(ys(), (std::vector<int32_t>{-30, 0, 30, 60, 90}));
  EXPECT_EQ(list->firstVisible(), 1);
  EXPECT_EQ(list->lastVisible(), 3);
  EXPECT_TRUE(list->childAt(0)->isExcluded());
  EXPECT_TRUE(list->childAt(4)->isExcluded());  // 90 + 30 is past the 90-high box
  list->scrollUpStep();
  EXPECT_EQ(ys()[0], 0);
}

TEST_F(ScrollTest, PartialVisibleCountsOverlaps) {
  list->setPartialVisible(true);
  list->scrollBy(0, -15);
  EXPECT_FALSE(list->childAt(0)->isExcluded());
  EXPECT_FALSE(list->childAt(3)->isExcluded());
  list->setPartialVisible(false);
  list->scrollBy(0, 0);
  EXPECT_TRUE(list->childAt(0)->isExcluded());
  EXPECT_TRUE(list->childAt(3)->isExcluded());
}

TEST_F(ScrollTest, DisabledChildrenMoveAndAreExcludedToo) {
  list->childAt(4)->setEnabled(false);
  list->scrollBy(0, -60);
  EXPECT_EQ(ys()[4], 60);
  EXPECT_FALSE(list->childAt(4)->isExcluded());
}

TEST_F(ScrollTest, WithoutASideBarThereIsNoClamp) {
  auto c = box("c", {{5, 50}, {6, 50}});
  auto a = make("a", {{5, 10}, {6, 10}});
  c->addChild(a);
  c->scrollBy(3, 500);
  EXPECT_EQ(a->p(4), 500);
  EXPECT_EQ(a->p(3), 3);
  EXPECT_TRUE(a->isExcluded());
  EXPECT_EQ(c->firstVisible(), -1);
  auto empty = box("e");
  empty->scrollBy(0, 5);
  empty->scrollDownStep();
  empty->scrollUpStep();
}

TEST_F(ScrollTest, IntoViewCases) {
  auto c = [&](int i) { return list->childAt(i); };
  list->scrollIntoView(c(1), c(1));
  list->scrollIntoView(c(0), c(1));  // shown: nothing
  EXPECT_EQ(ys()[0], 0);
  // down to an excluded last child: L.y + L.h - to.y - to.h = 60 - 120 = -60
  list->scrollIntoView(c(2), c(4));
  EXPECT_EQ(ys(), (std::vector<int32_t>{-60, -30, 0, 30, 60}));
  // focus back to the first child: by the side bar's position
  list->scrollIntoView(c(1), c(0));
  EXPECT_EQ(ys()[0], 0);
  EXPECT_EQ(bar->scrollPosition(), 0);
  // down to an excluded middle child, from a shown one: L.y + L.h - to.y - to.h = 90 - 120 = -30
  list->scrollIntoView(c(2), c(3));
  EXPECT_EQ(ys()[0], -30);
  // up, from a shown child, to an excluded one that does not straddle: F.y - to.y = 0 - (-30) = 30
  list->scrollIntoView(c(2), c(0));
  EXPECT_EQ(ys()[0], 0);
}

TEST_F(ScrollTest, IntoViewFromAnExcludedWidget) {
  auto c = [&](int i) { return list->childAt(i); };
  list->scrollBy(0, -60);  // shows 2..4; 0 and 1 excluded
  // up from an excluded widget: F.y + F.h - to.y = 0 + 30 - (-30) = 60, clamped to the position 60
  list->scrollIntoView(c(0), c(1));
  EXPECT_EQ(ys()[0], 0);
  list->scrollBy(0, -60);
  // to.y > from.y, from excluded, to excluded: F.y - from.y; here with a child above the view... nothing
  // left in that case except from the top, which moves back to F.y - from.y = 0 - (-60) = 60
  auto x = make("x", {{4, -90}, {6, 30}});
  x->setExcluded(true);
  list->scrollIntoView(x, c(1));
  EXPECT_EQ(ys()[0], 0);
}

TEST_F(ScrollTest, IntoViewStraddlingWithPartialVisible) {
  list->setPartialVisible(true);
  list->p(6) = 100;
  list->scrollBy(0, 0);  // c3 at 90..120 straddles the bottom
  auto c = [&](int i) { return list->childAt(i); };
  EXPECT_FALSE(c(3)->isExcluded());
  list->scrollIntoView(c(1), c(3));  // H - to.y - to.h = 100 - 120 = -20
  EXPECT_EQ(ys()[0], -20);
  list->scrollIntoView(c(2), c(0));  // the first child: the side bar's position
  EXPECT_EQ(ys()[0], 0);
  list->scrollBy(0, -15);  // c0 at -15 straddles the top
  list->scrollIntoView(c(3), c(1));  // not straddling, shown: nothing
  list->scrollIntoView(c(4), c(0));
  EXPECT_EQ(ys()[0], 0);
}

TEST_F(ScrollTest, IntoViewWithNothingVisibleReturns) {
  auto c = box("c", {{5, 10}, {6, 10}});
  auto a = make("a", {{5, 50}, {6, 50}}), b = make("b", {{5, 50}, {6, 50}});
  c->addChild(a);
  c->addChild(b);
  c->scrollBy(0, 0);
  EXPECT_EQ(c->firstVisible(), -1);
  c->scrollIntoView(a, b);  // no child fits the view: no distance
  EXPECT_EQ(b->p(4), 0);
}

TEST_F(ScrollTest, ToShowAndRefreshFocusAfterALayout) {
  list->scrollBy(0, -60);
  list->applyLayout();  // children back at the top; the side bar still says 60
  EXPECT_EQ(bar->scrollPosition(), 60);
  win->focused = list->childAt(3);
  win->refreshChildFocus();
  EXPECT_EQ(bar->scrollPosition(), 30);
  EXPECT_EQ(ys(), (std::vector<int32_t>{-30, 0, 30, 60, 90}));
  EXPECT_FALSE(list->childAt(3)->isExcluded());
  win->focused.reset();
  win->refreshChildFocus();  // no focus: nothing
  auto plain = box("plain");
  plain->scrollToShow(list->childAt(0));  // no side bar: nothing
}

}  // namespace
}  // namespace qxn::test
