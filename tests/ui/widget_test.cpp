// Widgets over their property arrays: construction, ids, bounds and their clamps, the screen rectangle, clones,
// handles and handler calls.
#include "gfx/text_settings.h"
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using ui::Widget;

class WidgetTest : public UiTest {};

// Zeros in cells 13 and 15 become the largest int32_t, that is no limit, while other values are
// kept. Cell 1 is overwritten with cell 0, so the 5 given here turns into 77.
TEST_F(WidgetTest, ConstructionFillsTheArrayAndRegisters) {
  auto w = make("w", {{0, 77}, {1, 5}, {13, 0}, {15, 0}});
  EXPECT_EQ(w->p(13), 2147483647);
  EXPECT_EQ(w->p(15), 2147483647);
  EXPECT_EQ(w->p(1), 77);
  auto kept = make("k", {{13, 120}, {15, 30}});
  EXPECT_EQ(kept->p(13), 120);
  EXPECT_EQ(kept->p(15), 30);
  EXPECT_EQ(script::VMGame::widgetById(w->id()), w);
  // [33] is a persistent handle of the array itself.
  EXPECT_EQ(game->vm()->resolveHandle(w->p(33)), w->properties());
  EXPECT_EQ(game->vm()->widgetOf(w->p(33)), w);
}

// addPaint writes a key into cell 28 of the record, drawn from the same counter as widget ids. The
// record added between the two widgets therefore gets a number between their ids.
TEST_F(WidgetTest, IdsAndPaintKeysShareOneSequence) {
  auto a = make("a");
  auto rec = props({{27, 1}}, 32);
  a->addPaint(rec);
  auto b = make("b");
  EXPECT_GT(rec->data[28], a->id());
  EXPECT_LT(rec->data[28], b->id());
  EXPECT_GT(a->id(), 0);
}

TEST_F(WidgetTest, ShortArrayIsAnIndexError) {
  // Creation reaches cells up to 33, where the handle goes, so 20 cells fail at once. With 34
  // cells creation works and only a read of cell 35 throws.
  EXPECT_THROW(Widget::create<Widget>(game, 0, props({}, 20), u"short"), IndexError);
  auto w = Widget::create<Widget>(game, 0, props({}, 34), u"ok34");
  EXPECT_THROW(w->p(35), IndexError);
}

TEST_F(WidgetTest, BoundsClampAndNotify) {
  auto win = window("win");
  auto w = make("w", {{26, kBounds}});
  win->addChild(w);
  ui::Window::widthLimit = 300;
  w->setBounds(100, 0, 2000, 50);  // no clampWidth: the width limit, whatever x is
  EXPECT_EQ(w->p(5), 300);
  // The window's flag replaces the fixed limit of 300 with the distance to the screen edge: 1520 -
  // 100 = 1420.
  win->clampWidth = true;
  w->setBounds(100, 0, 2000, 50);
  EXPECT_EQ(w->p(5), 1420);
  EXPECT_EQ(w->p(6), 50);
  // The handler is given the clamped width, not the 2000 asked for.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"bounds(w,100,0,300,50)", "bounds(w,100,0,1420,50)"}));
  // Either the flag or a 0 in the handler cell silences the call, and the bounds are applied all
  // the same.
  w->setNotifyBounds(false);
  w->setBounds(1, 2, 3, 4);
  w->setNotifyBounds(true);
  w->p(26) = 0;
  w->setBounds(1, 2, 3, 4);
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(w->p(7), 1);
  EXPECT_EQ(w->p(8), 2);
}

// A measuring handler that fails counts as 0; the 9 in cell 14 is not used in its place.
TEST_F(WidgetTest, FailingHandlerGivesZeroAndTheOperationCompletes) {
  auto c = box("c");
  auto w = make("w", {{24, kFails}, {14, 9}});
  LogCapture log;
  EXPECT_EQ(c->measureWidth(*w, 0), 0);
}

TEST_F(WidgetTest, PaddingOrder) {
  auto w = make("w");
  // The arguments do not land in cell order: the first goes to cell 10, the second to 12, the
  // third to 9 and the fourth to 11.
  w->setPadding(1, 2, 3, 4);
  EXPECT_EQ(w->p(9), 3);
  EXPECT_EQ(w->p(10), 1);
  EXPECT_EQ(w->p(11), 4);
  EXPECT_EQ(w->p(12), 2);
}

TEST_F(WidgetTest, ScreenRectIsClippedByAncestors) {
  auto outer = box("outer");
  auto inner = make("inner");
  outer->addChild(inner);
  outer->setBounds(10, 10, 100, 50);
  inner->setBounds(80, 30, 40, 40);
  int32_t r[4];
  inner->getScreenRect(r);
  // Inner starts at 10 + 80 = 90 and 10 + 30 = 40. Outer ends at 110 and 60, so only 20 of its 40
  // units remain each way.
  EXPECT_EQ((std::vector<int32_t>{r, r + 4}), (std::vector<int32_t>{90, 40, 20, 20}));
  auto lone = make("lone", {{31, 5}, {32, -3}});
  lone->setBounds(10, 10, 20, 30);
  lone->getScreenRect(r);
  // Cells 31 and 32 shift the rectangle: 10 + 5 = 15 and 10 - 3 = 7. Without a parent the size is
  // not cut.
  EXPECT_EQ((std::vector<int32_t>{r, r + 4}), (std::vector<int32_t>{15, 7, 20, 30}));
}

TEST_F(WidgetTest, CloneHasNewIdentityTemplateNameAndNoRecords) {
  auto parent = box("p");
  auto t = make("tmpl", {{0, 4}, {5, 33}});
  parent->addChild(t);
  t->addPaint(props({{27, 0}}, 32));
  // With no font set, the clone's getFont below still gives the default font rather than null.
  t->setFont(nullptr);
  t->setScriptValues(8, 9);
  t->setTag(3);
  int32_t cells[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  t->setCellData(cells);
  auto c = t->cloneFor(game);
  EXPECT_NE(c->id(), t->id());
  EXPECT_NE(c->p(33), t->p(33));
  EXPECT_EQ(c->name(), u"tmpl");
  EXPECT_EQ(c->p(5), 33);
  // Paint records stay with the template, so the clone starts without the one added above.
  EXPECT_EQ(c->paintAt(0, 0), nullptr);
  EXPECT_EQ(c->getFont(), gfx::TextSettings::defaultFont());
  EXPECT_EQ(c->parent(), parent);
  EXPECT_EQ(c->scriptValue2(), 9);
  EXPECT_EQ(c->tag(), 3);
  ASSERT_TRUE(c->cellData());
  // The cell data is copied: the contents are equal but the objects differ, so a change to one
  // cannot reach the other.
  EXPECT_NE(c->cellData(), t->cellData());
  EXPECT_EQ((*c->cellData())[7], 8);
  EXPECT_EQ(parent->childCount(), 1u);  // registered, not attached
  auto many = Widget::cloneMany(game, *t, 2);
  ASSERT_EQ(many->size(), 2u);
  EXPECT_NE(many->items[0], many->items[1]);
}

// The clone remembers its template's parent without owning it. Once that parent is destroyed,
// parent() gives null and the absolute position falls back to the clone's own x in cell 3.
TEST_F(WidgetTest, CloneParentIsWeak) {
  std::shared_ptr<Widget> clone;
  {
    auto parent = box("p");
    auto t = make("t");
    parent->addChild(t);
    clone = t->cloneFor(game);
    parent->destroy();
  }
  EXPECT_EQ(clone->parent(), nullptr);
  EXPECT_EQ(clone->absoluteX(), clone->p(3));
}

// The log line is written per call and not per change of value, so the repeated true appears
// twice.
TEST_F(WidgetTest, ClipChildrenLogsEveryChange) {
  LogCapture log;
  auto w = make("panel");
  w->setClipChildren(true);
  w->setClipChildren(true);
  w->setClipChildren(false);
  EXPECT_NE(log.text().find("[SETCLIP] panel = true\n[SETCLIP] panel = true\n[SETCLIP] panel = false"),
            std::string::npos)
      << log.text();
}

TEST_F(WidgetTest, DisposeFreesTheHandleOnce) {
  auto w = make("w");
  int32_t h = w->p(33);
  w->dispose();
  EXPECT_EQ(game->vm()->resolveHandle(h), nullptr);
  // A second dispose must do nothing, because the handle has already been given back.
  w->dispose();
}

TEST_F(WidgetTest, InvalidateReachesTheWindowOnly) {
  auto loose = make("loose");
  // Without a window above it there is nothing to mark dirty, and the call simply returns.
  loose->invalidate();
  auto win = window("win");
  auto w = make("w");
  win->addChild(w);
  // Cleared after attaching, so only the visibility change can set it again.
  win->dirty = false;
  w->setVisible(false);
  EXPECT_TRUE(win->dirty);
  EXPECT_EQ(w->findWindow(), win.get());
}

}  // namespace
}  // namespace qxn::test
