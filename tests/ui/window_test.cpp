// Windows: the event lists handed to the named script functions, the paint walk, focus and the paint log.
#include <map>
#include <sstream>

#include "ui/image_widgets.h"
#include "ui/text_label.h"
#include "window_fixture.h"

namespace qxn::test {
namespace {

using V = std::vector<std::string>;

// The kind given to setHandler is the one given to dispatch: 1 is the cycle, 2 messages, 3 the UI
// cycle and 4 painting.
TEST_F(WindowTest, CycleListsTheVisibleHandlersDepthFirstAfterTheWindowsOwn) {
  auto win = window("win", {{18, 5}});
  win->setVisible(true);
  win->setHandler(1, u"onCycle");
  // no children: empty arrays and 0, although the window has its own handler
  win->dispatch(1, false);
  EXPECT_EQ(takeReports(), V{"cycle(win, [], [], 0)"});

  auto a = box("a", {{18, 7}});
  auto b = make("b");
  auto c = make("c", {{18, 9}});
  auto hidden = make("hidden", {{18, 3}});
  hidden->setVisible(false);
  win->addChild(a);
  a->addChild(c);
  win->addChild(b);
  win->addChild(hidden);
  auto label = make<ui::TextLabel>("label");
  win->addChild(label);
  label->setText(u"marquee");
  label->setAlwaysScroll(true);
  label->setRunning(true);
  win->dispatch(1, false);
  // c comes before anything that follows a, since the walk finishes a subtree first. b and label
  // have no cycle handler and hidden is not visible, so none of them is listed.
  EXPECT_EQ(takeReports(), V{"cycle(win, [win,a,c], [5,7,9], 3)"});
  EXPECT_EQ(label->getScrollOffset(), -3);  // the walk advanced the running label
  // suspension does not gate the cycle
  win->dispatch(1, true);
  EXPECT_EQ(takeReports().size(), 1u);
  // a hidden window keeps its own entry out but still hands over its children's
  win->setVisible(false);
  win->dispatch(1, false);
  // Only the window's own 5 drops out, unlike a hidden container inside the tree, which takes its
  // children with it.
  EXPECT_EQ(takeReports(), V{"cycle(win, [a,c], [7,9], 2)"});
}

// No sequence of attaches makes the tree cyclic, even through a widget that two containers list: each refused
// attach throws, and the walks over the tree (paint, both hit tests, the cycle and message lists) all end.
TEST_F(WindowTest, NoSequenceOfAttachesMakesACycle) {
  // In the first case y already lies under x, so attaching x to y would close a loop and only the
  // fourth step is refused. In the last one the accepted steps build y over z over w over x, so
  // putting y under x must fail even though the two were never attached directly.
  struct Case {
    const char* steps;  // "p>c": p.addChild(c); "p<c": p.insertChild(c, 0)
    const char* refused;  // one letter per step: r refused, - attached
  } cases[] = {
      {"win>x x>y z>y y>x", "---r"},
      {"win>x x<y z<y y<x", "---r"},
      {"win>x x>y y>z w>y z>x", "----r"},
      {"win>x x>y z>x y>win", "---r"},
      {"win>x x>y y>z z>win z>x", "---rr"},
      {"win>x x>y x>y y>y", "---r"},
      {"win>x w>x x>w z>w y>z x>y", "--r--r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    // The window statics and the recorder start anew for each case, so no state of an earlier tree
    // affects the next one.
    ui::Window::resetForTests();
    auto g = paintOn();
    auto win = window("win");
    win->setVisible(true);
    win->setHandler(1, u"onCycle");
    win->setHandler(2, u"onMessage");
    win->setHandler(4, u"onPaint");
    std::map<std::string, std::shared_ptr<ui::WidgetContainer>> w{{"win", win}};
    // Each box has a cycle, a paint and a message handler, so whichever boxes end up attached, the
    // walks have something to report.
    for (const char* n : {"x", "y", "z", "w"}) w[n] = box(n, {{18, 1}, {20, kPaint}, {21, 2}});
    std::istringstream in(c.steps);
    std::string refused, step;
    while (in >> step) {
      // The separator splits the step into a parent name on the left and a child name on the
      // right, and also picks the way of attaching.
      size_t at = step.find_first_of("><");
      auto& parent = w.at(step.substr(0, at));
      auto child = w.at(step.substr(at + 1));
      try {
        if (step[at] == '>') parent->addChild(child);
        else parent->insertChild(child, 0);
        // Reached only when the attach did not throw, so each step adds exactly one letter and the
        // string lines up with the steps.
        refused += '-';
      } catch (const ArgumentError&) {
        refused += 'r';
      }
    }
    EXPECT_EQ(refused, c.refused);
    // On a tree with a loop these walks would never end, so getting past them is itself the check.
    win->dispatch(4, false);
    win->hitTest(0, 0);
    win->hitTestEnabled(0, 0);
    win->dispatch(1, false);
    win->dispatch(2, false);
    EXPECT_FALSE(takeReports().empty());
  }
}

TEST_F(WindowTest, MessagesWithoutAnyHandlerCallNoScript) {
  auto win = window("win");
  win->setHandler(2, u"onMessage");
  win->addChild(make("a"));
  // With no entry the message function is not called at all, whereas the cycle function is called
  // with empty lists.
  win->dispatch(2, false);
  EXPECT_TRUE(takeReports().empty());
  win->addChild(make("m", {{21, 4}}));
  // The true says that the VM is suspended, which does not hold messages back.
  win->dispatch(2, true);
  EXPECT_EQ(takeReports(), V{"message(win, [m], [4], 1)"});
  // without a function name the list is still built and stored
  win->setHandler(2, u"");
  win->dispatch(2, false);
  EXPECT_TRUE(takeReports().empty());
  ASSERT_TRUE(win->storedHandlers(2));
  // The list comes from this latest dispatch and holds only m's handler, because a has none.
  EXPECT_EQ(win->storedHandlers(2)->data, std::vector<int32_t>{4});
}

// The list climbs from the focused widget to the window. parent has nothing in cell 19 and is
// skipped without ending the climb, so focused comes first and grand second.
TEST_F(WindowTest, UiCycleIsTheFocusChainAndWaitsWhileTheVmIsSuspended) {
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(3, u"onUi");
  auto grand = box("grand", {{19, 8}});
  auto parent = box("parent");
  auto focused = make("focused", {{19, 6}});
  win->addChild(grand);
  grand->addChild(parent);
  parent->addChild(focused);
  win->dispatch(3, false);
  EXPECT_TRUE(takeReports().empty());  // children but no focus: an empty list calls nothing
  win->setFocus(focused);
  win->dispatch(3, false);
  EXPECT_EQ(takeReports(), V{"ui(win, [focused,grand], [6,8], 2)"});
  // This kind is the one that a suspended VM holds back, until uiWhileSuspended lifts the rule.
  win->dispatch(3, true);
  EXPECT_TRUE(takeReports().empty());
  win->uiWhileSuspended = true;
  win->dispatch(3, true);
  EXPECT_EQ(takeReports().size(), 1u);
  // Unlike the plain cycle, the UI cycle does not call the script for a hidden window.
  win->setVisible(false);
  win->dispatch(3, false);
  EXPECT_TRUE(takeReports().empty());
}

TEST_F(WindowTest, StoredListsKeepTheirWidgetsUntilTheNextDispatch) {
  auto win = window("win");
  auto child = make("child", {{18, 2}});
  win->addChild(child);
  win->dispatch(1, false);
  std::weak_ptr<ui::Widget> weak = child;
  int32_t handle = child->p(33);
  win->removeChild(child);
  // Gives up the test's own reference, so the window's stored list is the last owner of the
  // widget.
  child.reset();
  // destroyed by the script's removal, but still held by the list the script may read: disposed, not dangling
  auto held = weak.lock();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->isDestroyed());
  EXPECT_EQ(game->vm()->resolveHandle(handle), nullptr);
  EXPECT_EQ(win->storedWidgets(1)->items.at(0), held);
  // While held is alive the weak pointer cannot expire, so it must go before the dispatch that
  // replaces the list.
  held.reset();
  win->dispatch(1, false);
  EXPECT_TRUE(weak.expired());
}

TEST_F(WindowTest, FocusTellsTheOldWidgetFirstAndScrollsTheParent) {
  auto win = window("win");
  auto a = make("a", {{23, kFocus}});
  auto b = make("b", {{23, kFocus}});
  win->addChild(a);
  win->addChild(b);
  win->setFocus(a);
  // The first number after the name is 0 for gaining the focus and 1 for losing it. Nothing had
  // the focus before, so there is a single call.
  EXPECT_EQ(takeReports(), V{"focus(a, 0, 0, 0, 0, 0)"});
  win->setFocus(b);
  EXPECT_EQ(takeReports(), (V{"focus(a, 1, 0, 0, 0, 0)", "focus(b, 0, 0, 0, 0, 0)"}));
  EXPECT_FALSE(a->isFocused());
  EXPECT_TRUE(b->isFocused());
  EXPECT_TRUE(win->hasFocus(b.get()));
  // The window counts itself as having the focus while one of its children holds it.
  EXPECT_TRUE(win->hasFocus(win.get()));
  EXPECT_FALSE(win->hasFocus(a.get()));
  win->setFocus(b);  // again: both calls again
  EXPECT_EQ(takeReports(), (V{"focus(b, 1, 0, 0, 0, 0)", "focus(b, 0, 0, 0, 0, 0)"}));
  // Passing null does not clear the focus; b keeps it.
  win->setFocus(nullptr);
  EXPECT_EQ(win->focusedWidget(), b);
}

// Each layer is decided separately: records on a layer take the place of that layer's handler.
// withRecords has one on layer 0 and so loses its before call, and withHandlers has one on layer 2
// and loses its after call. The two fills are those records being painted.
TEST_F(WindowTest, PaintWalkRunsRecordsOrHandlersPerLayer) {
  auto g = paintOn();
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(4, u"paintFn");
  auto withRecords = make("withRecords", {{34, kBefore}, {20, kPaint}, {35, kAfter}});
  withRecords->setBounds(0, 0, 10, 10);
  withRecords->addPaint(fill(0, 0x000010));
  auto withHandlers = make("withHandlers", {{34, kBefore}, {20, kPaint}, {35, kAfter}});
  withHandlers->addPaint(fill(2, 0x000020));  // only the after layer has records
  win->addChild(withRecords);
  win->addChild(withHandlers);
  win->dispatch(4, true);  // suspension does not gate the paint
  EXPECT_EQ(takeReports(), (V{"paint(withRecords, g)", "after(withRecords, g)", "before(withHandlers, g)",
                              "paint(withHandlers, g)"}));
  EXPECT_EQ(g->count("fillRect"), 2u);
  // A finished paint clears the flag that asks for the next one.
  EXPECT_FALSE(win->dirty);
}

TEST_F(WindowTest, PaintWithoutFunctionNameOrHiddenPaintsNothing) {
  auto g = paintOn();
  auto win = window("win");
  auto w = make("w", {{20, kPaint}});
  win->addChild(w);
  win->setVisible(true);
  win->dispatch(4, false);
  EXPECT_TRUE(takeReports().empty());
  // Without a function name nothing is painted, yet the flag is cleared.
  EXPECT_FALSE(win->dirty);
  win->setHandler(4, u"any");
  win->setVisible(false);
  win->dirty = true;
  win->dispatch(4, false);
  EXPECT_TRUE(takeReports().empty());
  // A hidden window keeps its flag, so the pending repaint is still there when it is shown again.
  EXPECT_TRUE(win->dirty);
}

TEST_F(WindowTest, ClipRecordClipsItsSubtreeButNotTheNextSibling) {
  auto g = paintOn();
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(4, u"paintFn");
  win->setBounds(0, 0, 1520, 720);
  auto clipping = box("clipping");
  clipping->setBounds(0, 0, 100, 100);
  // The record sits on the container's own paint layer, so its clip is in force before the
  // children are painted.
  clipping->addPaint(clipRecord(1, 10, 10, 20, 20));
  auto inner = make("inner");
  inner->setBounds(0, 0, 50, 50);
  inner->addPaint(fill(1, 0x111111));
  clipping->addChild(inner);
  auto sibling = make("sibling");
  sibling->setBounds(200, 0, 50, 50);
  sibling->addPaint(fill(1, 0x222222));
  win->addChild(clipping);
  // Painted after the clipping container, so its fill shows whether the window's full clip came
  // back.
  win->addChild(sibling);
  win->dispatch(4, false);
  auto fills = g->callsOf("fillRect");
  // The checks below index both fills, so a wrong count has to end the test here.
  ASSERT_EQ(fills.size(), 2u) << g->log();
  EXPECT_EQ((std::vector<int32_t>{fills[0].clipX, fills[0].clipY, fills[0].clipW, fills[0].clipH}),
            (std::vector<int32_t>{10, 10, 20, 20}));
  EXPECT_EQ((std::vector<int32_t>{fills[1].clipX, fills[1].clipY, fills[1].clipW, fills[1].clipH}),
            (std::vector<int32_t>{0, 0, 1520, 720}));
}

TEST_F(WindowTest, ClipChildrenFlagClipsToTheScreenRectangle) {
  auto g = paintOn();
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(4, u"paintFn");
  win->setBounds(0, 0, 1520, 720);
  auto clipping = box("clipping");
  clipping->setBounds(30, 40, 60, 70);
  clipping->setClipChildren(true);
  auto inner = make("inner");
  inner->setBounds(0, 0, 500, 500);
  inner->addPaint(fill(1, 0x111111));
  clipping->addChild(inner);
  auto after = make("after");
  // It has no bounds, but its fill is recorded anyway and carries the clip that applied at that
  // moment.
  after->addPaint(fill(1, 0x222222));
  win->addChild(clipping);
  win->addChild(after);
  win->dispatch(4, false);
  auto fills = g->callsOf("fillRect");
  ASSERT_EQ(fills.size(), 2u);
  // inner asks for 500 by 500, and the clip is cut to the container's screen rectangle.
  EXPECT_EQ((std::vector<int32_t>{fills[0].clipX, fills[0].clipY, fills[0].clipW, fills[0].clipH}),
            (std::vector<int32_t>{30, 40, 60, 70}));
  EXPECT_EQ(fills[1].clipW, 1520);
}

TEST_F(WindowTest, PaintAsBlockPaintsOnlyContent) {
  auto g = paintOn();
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(4, u"paintFn");
  auto block = box("block", {{20, kPaint}});
  block->setPaintAsBlock(true);
  auto slot = make<ui::IconSlot>("slot", {{20, kPaint}});
  slot->setBounds(5, 5, 20, 20);
  slot->setBackground(std::vector<int32_t>{0x445566});
  // This record and the slot's paint handler are there to be ignored; the single fill in the
  // background colour 0x445566 shows that neither was used.
  slot->addPaint(fill(1, 0x000001));
  block->addChild(slot);
  win->addChild(block);
  win->dispatch(4, false);
  // the block's own handler runs; below it only the slot's content
  EXPECT_EQ(takeReports(), V{"paint(block, g)"});
  auto fills = g->callsOf("fillRect");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].colour, 0x445566);
  // a window painted as a block calls nothing and paints only content
  win->setPaintAsBlock(true);
  // Drops the calls of the first dispatch, so the count below belongs to the second one alone.
  g->clear();
  win->dispatch(4, false);
  EXPECT_TRUE(takeReports().empty());
  EXPECT_EQ(g->count("fillRect"), 1u);
}

// The counter is shared by the windows and a line is written at each 200th paint. The visible ones
// paint in turn, 200 times each, which makes 400 paints and two lines. The second window's paints
// have the even numbers, so both lines are about it.
TEST_F(WindowTest, PaintLogCountsEveryWindowsPaintsTogether) {
  LogCapture log;
  paintOn();
  auto one = window("one");
  auto two = window("two", {{20, 12}});
  // The line break in the name has to come out escaped, or it would split the log line in two.
  two->setHandler(4, u"paint\nFn");
  two->setBounds(1, 2, 3, 4);
  two->addChild(make("kid"));
  auto hidden = window("hidden");
  hidden->setVisible(false);
  one->setVisible(true);
  two->setVisible(true);
  for (int i = 0; i < 200; ++i) {
    one->dispatch(4, false);
    two->dispatch(4, false);
    hidden->dispatch(4, false);  // not counted
  }
  std::string text = log.text();
  size_t lines = 0;
  // The search goes on one character after the last match, so the loop moves forward and ends at
  // npos.
  for (size_t at = text.find("[GWPAINT] "); at != std::string::npos; at = text.find("[GWPAINT] ", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << text;
  EXPECT_EQ(ui::Window::paintLogCounter, 400);
  // the 200th and 400th paints are both the second window's; its function name cannot break the line
  EXPECT_TRUE(log.contains("[GWPAINT] jp=false fp=12 fn=paint\\nFn kids=1 xywh=1,2,3,4\n")) << text;
}

TEST_F(WindowTest, APaintFailingEveryFrameIsLoggedOnce) {
  LogCapture log;
  paintOn();
  auto win = window("win");
  win->setVisible(true);
  win->setHandler(4, u"paintFn");
  auto broken = make("broken");
  // 30 cells end at index 29, so reading the record fails in each of the five paints.
  broken->addPaint(props({{0, 3}, {27, 1}}, 30));  // too short for a paint record
  win->addChild(broken);
  for (int i = 0; i < 5; ++i) win->dispatch(4, false);
  std::string text = log.text();
  // The first and last match are the same place when the message occurs once. They are also equal
  // when it never occurs, which the next check rules out.
  EXPECT_EQ(text.find("[EXC@VMGame:344] "), text.rfind("[EXC@VMGame:344] ")) << text;
  EXPECT_TRUE(log.contains("[EXC@VMGame:344] ")) << text;
}

TEST_F(WindowTest, MoveByShiftsTheTreeAndServesTheRegistry) {
  auto win = window("win");
  win->setBounds(10, 20, 100, 50);
  auto child = make("child");
  win->addChild(child);
  child->setPosition(5, 5);
  win->moveBy(3, 4);
  EXPECT_EQ(win->p(3), 13);
  EXPECT_EQ(win->p(4), 24);
  // The window's new position plus the child's own: 13 + 5 = 18 and 24 + 5 = 29. Moving the window
  // refreshes the absolute cells 7 and 8 of its children.
  EXPECT_EQ(child->p(7), 18);
  EXPECT_EQ(child->p(8), 29);
  // what the registry reads through its window interface
  script::ScriptWindow& sw = *win;
  EXPECT_EQ(sw.element(5), 100);
  EXPECT_EQ(sw.childCount(), 1);
  EXPECT_FALSE(sw.isModal());
  win->setCapture(true);
  EXPECT_TRUE(sw.isCapturing());
  // Puts the child at 13, 24 on the screen with a size of 10, so 18, 29 lies inside it.
  child->setBounds(0, 0, 10, 10);
  // Sets the touch flag, without which hitTest passes a widget over.
  child->p(27) = 1;
  EXPECT_EQ(sw.widgetAt(18, 29, true), child);
  EXPECT_EQ(sw.widgetAt(500, 500, true), nullptr);
}

TEST_F(WindowTest, ClampWidthUsesTheScreenEdgeAndOtherwiseTheWidthLimit) {
  auto win = window("win");
  auto w = make("w");
  win->addChild(w);
  ui::Window::widthLimit = 300;
  w->setBounds(100, 0, 1000, 50);
  EXPECT_EQ(w->p(5), 300);
  win->clampWidth = true;
  w->setBounds(100, 0, 1500, 50);
  // 100 + 1500 would pass the screen's 1520, so 1520 - 100 = 1420 remains and the limit of 300 no
  // longer counts.
  EXPECT_EQ(w->p(5), 1420);
}

TEST_F(WindowTest, NativeSlotsHoldWidgetsUntilReset) {
  // The widget is a temporary, so it lives on only because the slot owns it.
  ui::Window::setNativeWidget(1, make("kept"));
  EXPECT_EQ(ui::Window::nativeWidget(1)->name(), u"kept");
  // Index 2 is out of range and throws. Slot 1 stays in range after the reset and gives null, so
  // callers have to tell an empty slot from a wrong index.
  EXPECT_THROW(ui::Window::nativeWidget(2), IndexError);
  ui::Window::resetForTests();
  EXPECT_EQ(ui::Window::nativeWidget(1), nullptr);
}

}  // namespace
}  // namespace qxn::test
