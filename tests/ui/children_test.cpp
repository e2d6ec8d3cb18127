// Children: attaching, clones, moves and lookups; destruction with its handlers depth first, focus and the
// registry; the refused cycle and a widget attached twice.
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using ui::SideBar;
using ui::Widget;

// Checks how containers own, order and release their children. Most tests build a small tree from
// the fixture's window, box and make helpers, change it, then read back parents, indexes and
// names. Handlers set on property 22 log each destruction, and takeCalls returns that log, which
// is how order and repetition are checked. The tests keep their own shared pointers, so widgets
// can still be inspected after they are removed or destroyed.
class ChildrenTest : public UiTest {
 protected:
  std::vector<std::string> names(ui::WidgetContainer& c) {
    std::vector<std::string> out;
    for (const auto& w : c.childArray()) out.push_back(script::toUtf8(w->name()));
    return out;
  }
};

TEST_F(ChildrenTest, AttachSetsParentDepthAndInvalidates) {
  auto win = window("win", {{17, 2}});
  auto c = box("c");
  // Cleared by hand so that the next check can only pass if addChild itself marks the window.
  win->dirty = false;
  win->addChild(c);
  EXPECT_TRUE(win->dirty);
  // Depth is the parent's plus one: the window is given 2, so its child gets 3 and the grandchild
  // 4.
  EXPECT_EQ(c->p(17), 3);
  EXPECT_EQ(c->parent(), win);
  auto w = make("w");
  c->insertChild(w, 0);
  EXPECT_EQ(w->p(17), 4);
  // The container holds one child here, so 5 lies past any place to insert, and index 1 is already
  // out of range for childAt.
  EXPECT_THROW(c->insertChild(make("x"), 5), IndexError);
  EXPECT_THROW(c->childAt(1), IndexError);
  EXPECT_THROW(c->moveChildToEnd(-1), IndexError);
}

TEST_F(ChildrenTest, ClonesMovesAndLookups) {
  auto c = box("c");
  auto t = make("t", {{5, 12}});
  // The template itself is not attached: the count is 3, and each copy gets its own id and its
  // index in property 30.
  c->addClones(*t, 3);
  ASSERT_EQ(c->childCount(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c->childAt(i)->p(30), i);
    EXPECT_EQ(c->childAt(i)->name(), u"t");
    EXPECT_NE(c->childAt(i)->id(), t->id());
    EXPECT_EQ(c->childAt(i)->parent(), c);
  }
  auto win = window("win");
  auto list = box("list");
  win->addChild(list);
  auto a = make("A"), b = make("B"), d = make("C");
  list->addChild(a);
  list->addChildTagged(b, 7);
  list->addChild(d);
  win->dirty = false;
  // The others close up and keep their order: A, B, C becomes B, C, A. Moving index 2 to the start
  // then restores A, B, C.
  list->moveChildToEnd(0);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_TRUE(win->dirty);
  list->moveChildToStart(2);
  EXPECT_EQ(names(*list), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(list->childByTag(7), b);
  // Lookups that miss answer with null or -1, while a bad index in childAt throws.
  EXPECT_EQ(list->childByTag(8), nullptr);
  EXPECT_EQ(list->indexOfChild(d.get()), 2);
  EXPECT_EQ(list->indexOfChild(t.get()), -1);
  EXPECT_EQ(list->childPropsAt(1), b->properties());
  auto arrays = list->childPropertyArrays();
  ASSERT_EQ(arrays->size(), 3u);
  EXPECT_EQ(arrays->items[2], d->properties());
}

TEST_F(ChildrenTest, ClonedContainerHasNoChildren) {
  auto c = box("c");
  c->addChild(make("x"));
  c->setSideBar(make<SideBar>("bar"));
  c->setRowLayout(3, 256);
  auto clone = std::dynamic_pointer_cast<ui::WidgetContainer>(c->cloneFor(game));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->childCount(), 0u);
  EXPECT_EQ(clone->sideBar(), nullptr);
  // The row layout set on the original is not carried over: the clone's layout kind is back at 0.
  EXPECT_EQ(clone->layoutParams()[0], 0);
  EXPECT_EQ(clone->firstVisible(), -1);
  auto bar = make<SideBar>("bar2");
  bar->setScrollRange(50);
  bar->setScrollPosition(20);
  bar->tick();
  bar->setPlacement(2);
  auto barClone = std::dynamic_pointer_cast<SideBar>(bar->cloneFor(game));
  ASSERT_TRUE(barClone);
  // Position, tick count and placement are copied, but the range of 50 is not, so the clone holds
  // position 20 with range 0.
  EXPECT_EQ((std::vector<int32_t>{barClone->scrollPosition(), barClone->getTicks(), barClone->scrollRange(),
                                  barClone->placement()}),
            (std::vector<int32_t>{20, 1, 0, 2}));
}

TEST_F(ChildrenTest, CyclesAreRefused) {
  auto a = box("a"), b = box("b");
  a->addChild(b);
  EXPECT_THROW(a->addChild(a), ArgumentError);
  // The parent chain counts, not only the widget itself: b already sits inside a, so a cannot go
  // into b by either call.
  EXPECT_THROW(b->addChild(a), ArgumentError);
  EXPECT_THROW(b->insertChild(a, 0), ArgumentError);
  // The refusal comes before the child list is touched, so a failed call leaves b empty.
  EXPECT_EQ(b->childCount(), 0u);
}

TEST_F(ChildrenTest, DestroyRunsHandlersDepthFirst) {
  auto win = window("win");
  auto root = box("root", {{22, kDestroy}});
  win->addChild(root);
  auto child = box("child", {{22, kDestroy}});
  auto grand = make("grand", {{22, kDestroy}});
  auto bar = make<SideBar>("bar", {{22, kDestroy}});
  auto sibling = make("sibling", {{22, kDestroy}});
  root->addChild(child);
  child->addChild(grand);
  child->setSideBar(bar);
  root->addChild(sibling);
  // Both keys are read before the destruction, as they are needed afterwards to show that neither
  // lookup still finds the widget.
  int32_t grandId = grand->id(), grandHandle = grand->p(33);
  root->destroy();
  // A container's children go first, then its side bar, then the container itself; only after that
  // whole branch does the next sibling follow.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"destroy(grand)", "destroy(bar)", "destroy(child)",
                                                   "destroy(sibling)", "destroy(root)"}));
  EXPECT_EQ(script::VMGame::widgetById(grandId), nullptr);
  EXPECT_EQ(game->vm()->resolveHandle(grandHandle), nullptr);
  EXPECT_EQ(child->childCount(), 0u);
}

TEST_F(ChildrenTest, RemovingTheFocusedWidgetClearsFocus) {
  auto win = window("win");
  auto a = make("a"), b = make("b");
  win->addChild(a);
  win->addChild(b);
  win->focused = a;
  win->removeChild(b);
  EXPECT_EQ(win->focusedWidget(), a);
  win->removeChild(a);
  EXPECT_EQ(win->focusedWidget(), nullptr);
  EXPECT_EQ(win->childCount(), 0u);
  auto c = make("c");
  win->addChild(c);
  win->focused = c;
  auto bar = make<SideBar>("bar");
  win->setSideBar(bar);
  bar->setScrollRange(40);
  bar->setScrollPosition(10);
  // Emptying the container drops the focus and sets the bar's range from 40 to 0, yet the bar
  // stays attached.
  win->removeAllChildren();
  EXPECT_EQ(win->focusedWidget(), nullptr);
  EXPECT_EQ(bar->scrollRange(), 0);
  EXPECT_EQ(win->sideBar(), bar);
}

TEST_F(ChildrenTest, WidgetAttachedTwiceIsDestroyedOnce) {
  auto a = box("a"), b = box("b");
  auto w = make("w", {{22, kDestroy}});
  a->addChild(w);
  b->addChild(w);
  a->addChild(w);
  EXPECT_EQ(w->parent(), a);
  // Adding w to b did not take it out of a, so the third call leaves a with two entries for the
  // same widget.
  EXPECT_EQ(a->childCount(), 2u);
  b->removeAllChildren();
  a->destroy();
  // One call is logged across both steps, although a alone lists the widget twice.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"destroy(w)"}));
}

}  // namespace
}  // namespace qxn::test
