// Container layout: the row and list kinds with measuring, the grids, the border, the mode pass and the side bar.
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using ui::SideBar;
using ui::Widget;

// Checks each container layout by setting a kind with its parameters, running a pass and comparing
// the children's bounds with worked numbers. Widget properties are read by index: 3 and 4 are the
// position, 5 and 6 the size, 7 and 8 the absolute position, 14 and 16 the content size. The row,
// list, count grid and border tests run applyLayout, the cell grid runs layoutGrid, and the tests
// of the mode flags 256, 512 and 1024 mostly run layout. Measure and bounds handlers log their
// arguments, which shows the order of the steps.
class LayoutTest : public UiTest {
 protected:
  std::vector<int32_t> xs(ui::WidgetContainer& c, int e = 3) {
    std::vector<int32_t> out;
    for (const auto& w : c.childArray()) out.push_back(w->p(e));
    return out;
  }
  std::vector<bool> excluded(ui::WidgetContainer& c) {
    std::vector<bool> out;
    for (const auto& w : c.childArray()) out.push_back(w->isExcluded());
    return out;
  }
};

TEST_F(LayoutTest, RowPlacesAndSizesToContent) {
  auto row = box("row");
  row->setPadding(10, 10, 10, 10);
  for (int32_t w : {40, 60, 30}) row->addChild(make("c", {{14, w}, {16, 20}}));
  row->setRowLayout(5, 0);
  row->applyLayout();
  // Each x is the previous one plus its width and the gap of 5: 10, then 10 + 40 + 5 = 55, then 55
  // + 60 + 5 = 120. The last child ends at 150, and the right padding makes the row 160 wide, 140
  // of it content.
  EXPECT_EQ(xs(*row), (std::vector<int32_t>{10, 55, 120}));
  EXPECT_EQ(row->p(5), 160);
  EXPECT_EQ(row->p(14), 140);
  EXPECT_EQ(row->p(6), 40);
  EXPECT_EQ(row->p(16), 20);
}

TEST_F(LayoutTest, RowMeasuresThroughHandlers) {
  auto row = box("row");
  auto a = make("a", {{24, kMeasure40}, {25, kMeasureHeightIsWidth}, {13, 99}, {15, 7}});
  row->addChild(a);
  row->setRowLayout(0, 0);
  row->applyLayout();
  EXPECT_EQ(a->p(5), 40);
  EXPECT_EQ(a->p(6), 40);
  // Width is measured first because its result, 40, is an argument of the height handler. The 99
  // and 7 are the child's own limits, passed along to the handlers.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"measureW(a,99)", "measureH(a,40,7)"}));
  EXPECT_EQ(row->measureWidth(*a, 30), 30);  // a limit caps the measure
  EXPECT_EQ(row->measureWidth(*a, 50), 40);
}

TEST_F(LayoutTest, ListOverflowWithAndWithoutPartialVisible) {
  // Five children of 30 need 150, but the list may be 100 high, so both runs overflow and differ
  // only in how the child crossing the edge is treated.
  for (bool partial : {false, true}) {
    auto list = box("list", {{15, 100}});
    auto bar = make<SideBar>("bar");
    list->setSideBar(bar);
    list->setPartialVisible(partial);
    for (int i = 0; i < 5; ++i) list->addChild(make("c", {{16, 0}, {25, 0}}));
    for (const auto& c : list->childArray()) c->p(16) = 30;
    if (partial)
      for (const auto& c : list->childArray()) c->p(16) = 0, c->p(12) = 30;  // measured 30 high, content 0
    list->setStretchLayout(0, 0);
    list->applyLayout();
    EXPECT_EQ(xs(*list, 4), (std::vector<int32_t>{0, 30, 60, 90, 120})) << partial;
    EXPECT_TRUE(list->isSideBarShown());
    EXPECT_EQ(list->firstVisible(), 0);
    if (!partial) {
      // The fourth child would end at 120, past 100, so it is excluded whole. Three stay, the list
      // shrinks to 90, and the range is 150 - 90 = 60.
      EXPECT_EQ(excluded(*list), (std::vector<bool>{false, false, false, true, true}));
      EXPECT_EQ(list->lastVisible(), 2);
      EXPECT_EQ(bar->scrollRange(), 60);
      EXPECT_EQ(list->p(6), 90);
    } else {
      // The fourth child starts at 90, inside the 100, so it counts as visible. Only the fifth is
      // left over, and its 30 is the range.
      EXPECT_EQ(excluded(*list), (std::vector<bool>{false, false, false, false, true}));
      EXPECT_EQ(list->lastVisible(), 3);
      EXPECT_EQ(bar->scrollRange(), 30);
    }
  }
}

TEST_F(LayoutTest, ListThatFitsShowsEverything) {
  auto list = box("list", {{15, 1000}});
  for (int i = 0; i < 3; ++i) list->addChild(make("c", {{16, 30}, {14, 10 + i}}));
  list->childAt(1)->setEnabled(false);
  list->setStretchLayout(4, 0);
  list->applyLayout();
  EXPECT_FALSE(list->isSideBarShown());
  // An index, not a count, and the disabled child in the middle still has its place in the
  // numbering.
  EXPECT_EQ(list->lastVisible(), 2);
  EXPECT_EQ(xs(*list, 4), (std::vector<int32_t>{0, 0, 34})) << "the disabled child is left where it was";
  // The disabled child takes neither height nor gap: 30 + 4 + 30 = 64. The width is that of the
  // widest child, 10 + 2 = 12.
  EXPECT_EQ(list->p(6), 64);
  EXPECT_EQ(list->p(5), 12);
}

TEST_F(LayoutTest, GridByCountOverflows) {
  auto grid = box("grid", {{5, 300}, {6, 200}});
  auto bar = make<SideBar>("bar");
  grid->setSideBar(bar);
  grid->setLayoutParams(4, 6, 4, 0, 2, 3);
  for (int i = 0; i < 8; ++i) grid->addChild(make("c"));
  grid->applyLayout();
  EXPECT_EQ(excluded(*grid), (std::vector<bool>{false, false, false, false, false, false, true, true}));
  EXPECT_EQ(grid->lastVisible(), 5);
  EXPECT_TRUE(grid->isSideBarShown());
  // cells (300 + 6) / 3 - 6 = 96 by (200 + 4) / 2 - 4 = 98: one row plus the gap
  EXPECT_EQ(bar->scrollRange(), 98 + 4);
  // Columns step by the cell width plus the gap, 96 + 6 = 102. The two excluded children are
  // placed as well, in the first two columns of a third row.
  EXPECT_EQ(xs(*grid), (std::vector<int32_t>{0, 102, 204, 0, 102, 204, 0, 102}));
  EXPECT_EQ(grid->childAt(0)->p(5), 96);
}

TEST_F(LayoutTest, ZeroDivisorsPlaceNothing) {
  auto c = box("c", {{5, 100}, {6, 100}});
  auto child = make("k", {{3, 7}});
  int32_t cells[8] = {0, 0, 1, 1, 0, 0, 0, 0};
  child->setCellData(cells);
  c->addChild(child);
  c->setLayoutParams(4, 0, 0, 0, 0, 3);  // no rows
  c->applyLayout();
  c->setLayoutParams(4, 0, 0, 0, 2, 0);  // no columns
  c->applyLayout();
  c->setLayoutKind8(0, 0, 0, 10);  // a zero divisor
  c->applyLayout();
  c->setLayoutKind8(-5, 0, 5, 10);
  c->applyLayout();
  c->setGridLayoutKind16(0, 2);
  c->layoutGrid();
  c->setGridLayoutKind16(2, 0);
  c->layoutGrid();
  // Integer division gives 100 / 200 = 0, so there are columns but they have no width.
  c->setGridLayoutKind16(1, 200);  // cell width 0
  c->layoutGrid();
  // One check stands for every pass above: had any of them placed the child, its x would have
  // moved from 7.
  EXPECT_EQ(child->p(3), 7);
  auto empty = box("e", {{5, 400}});
  empty->setRowLayout(0, 256);
  // Equal cells share the width among the children, and here there are none to divide 400 by. The
  // test passes if the call simply returns.
  empty->applyLayout();
}

TEST_F(LayoutTest, CellGrid) {
  auto c = box("c", {{5, 100}, {6, 60}});
  auto a = make("a"), b = make("b"), loose = make("loose", {{3, 9}});
  // The first four numbers are the cell and its spans, the last four the margins for top, bottom,
  // left and right. In a 33 x 30 cell that gives x 3, y 1, width 33 - 3 - 4 = 26 and height 30 - 1
  // - 2 = 27.
  int32_t da[8] = {0, 0, 1, 1, 1, 2, 3, 4};
  int32_t db[8] = {1, 1, 2, 1, 0, 0, 0, 0};
  a->setCellData(da);
  b->setCellData(db);
  for (auto& w : {a, b, loose}) c->addChild(w);
  c->setGridLayoutKind16(2, 3);
  c->layoutGrid();
  // cells 33 x 30, leftover 1
  EXPECT_EQ((std::vector<int32_t>{a->p(3), a->p(4), a->p(5), a->p(6)}), (std::vector<int32_t>{3, 1, 26, 27}));
  EXPECT_EQ((std::vector<int32_t>{b->p(3), b->p(4), b->p(5), b->p(6)}), (std::vector<int32_t>{33, 30, 68, 30}));
  // A child without cell data is skipped and keeps its x.
  EXPECT_EQ(loose->p(3), 9);
}

TEST_F(LayoutTest, EqualCellsLeaveADisabledChildsHole) {
  auto row = box("row", {{5, 400}});
  for (int i = 0; i < 4; ++i) row->addChild(make("c", {{5, 10}}));
  row->childAt(1)->setEnabled(false);
  row->setRowLayout(0, 256);
  row->layout();
  // The width is split by all four children, 400 / 4 = 100, so the disabled one keeps its cell
  // empty and the next still starts at 200. In a list, by contrast, a disabled child takes no
  // room.
  EXPECT_EQ(xs(*row), (std::vector<int32_t>{0, 0, 200, 300}));
  EXPECT_EQ(xs(*row, 5), (std::vector<int32_t>{100, 10, 100, 100}));
  row->setNotifyBounds(false);  // the children keep their size, centred in their cells
  row->layout();
  // The first pass already made the enabled children 100 wide, as wide as their cells, so centring
  // shifts them by 0.
  EXPECT_EQ(xs(*row), (std::vector<int32_t>{0, 0, 200, 300}));
}

TEST_F(LayoutTest, CentreHorizontallyMovesAgainEachPass) {
  auto c = box("c", {{5, 200}, {6, 100}});
  auto a = make("a", {{5, 100}, {6, 20}});
  c->addChild(a);
  c->setStretchLayout(0, 512);
  c->layout();
  // The pass adds half the free width, (200 - 100) / 2 = 50, to the current x instead of setting
  // it, so a second pass gives 100. The vertical mode does the same with (100 - 20) / 2 = 40,
  // twice.
  EXPECT_EQ(a->p(3), 50);
  c->layout();
  EXPECT_EQ(a->p(3), 100);
  c->setStretchLayout(0, 1024);
  c->layout();
  c->layout();
  EXPECT_EQ(a->p(4), 80);
}

TEST_F(LayoutTest, StretchNarrowsBySideBarAfterTheHandlerSawTheFullWidth) {
  auto c = box("c", {{5, 300}, {6, 100}});
  c->setPadding(0, 0, 10, 10);
  // No bar is attached here; the flag alone makes the layout narrow the child.
  c->setSideBarShown(true);
  auto a = make("a", {{26, kBounds}, {6, 20}});
  c->addChild(a);
  c->setStretchLayout(0, 256);
  c->layout();
  // The handler runs with 300 less the two side paddings of 10, and the width is reduced only
  // afterwards. Swapping the steps would change the logged 280.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"bounds(a,0,0,280,20)"}));
  EXPECT_EQ(a->p(5), 280 - 54);
}

TEST_F(LayoutTest, BorderWithOnlyACentre) {
  auto c = box("c", {{5, 200}, {6, 100}});
  c->setPadding(5, 5, 5, 5);
  auto centre = make("centre");
  c->addChildTagged(centre, 4);
  c->setLayoutKind17(1, 2, 3, 4);
  c->applyLayout();
  // The gaps 1 to 4 belong to the sides, so with no side present only the padding of 5 counts: 200
  // - 10 = 190 by 100 - 10 = 90.
  EXPECT_EQ((std::vector<int32_t>{centre->p(3), centre->p(4), centre->p(5), centre->p(6)}),
            (std::vector<int32_t>{5, 5, 190, 90}));
}

TEST_F(LayoutTest, BorderSides) {
  auto c = box("c", {{5, 200}, {6, 100}});
  auto top = make("top", {{16, 10}}), bottom = make("bottom", {{16, 20}}), left = make("left", {{14, 30}}),
       right = make("right", {{14, 40}}), centre = make("centre");
  // The tag picks the place: 0 top, 1 bottom, 2 left, 3 right, 4 centre.
  c->addChildTagged(top, 0);
  c->addChildTagged(bottom, 1);
  c->addChildTagged(left, 2);
  c->addChildTagged(right, 3);
  c->addChildTagged(centre, 4);
  c->setLayoutKind17(1, 2, 3, 4);
  c->applyLayout();
  EXPECT_EQ((std::vector<int32_t>{top->p(3), top->p(4), top->p(5), top->p(6)}), (std::vector<int32_t>{0, 0, 200, 10}));
  EXPECT_EQ(bottom->p(4), 80);
  // The middle band starts below the top and its gap, 10 + 1 = 11, and is 100 - 10 - 1 - 20 - 2 =
  // 67 high.
  EXPECT_EQ((std::vector<int32_t>{left->p(3), left->p(4), left->p(5), left->p(6)}),
            (std::vector<int32_t>{0, 11, 30, 67}));
  EXPECT_EQ(right->p(3), 160);
  // The centre gets what the sides and their gaps leave: x is 30 + 3 = 33 and the width 200 - 30 -
  // 3 - 40 - 4 = 123.
  EXPECT_EQ((std::vector<int32_t>{centre->p(3), centre->p(5), centre->p(6)}), (std::vector<int32_t>{33, 123, 67}));
}

TEST_F(LayoutTest, SideBarPlacementAndAbsolutePositions) {
  auto outer = box("outer");
  auto c = box("c");
  outer->addChild(c);
  auto bar = make<SideBar>("bar", {{14, 20}});
  bar->setPlacement(SideBar::kRightEdge);
  c->setSideBar(bar);
  auto leaf = make("leaf", {{3, 4}, {4, 6}});
  c->addChild(leaf);
  c->setBounds(10, 20, 100, 50);
  // Setting the bounds is enough to place the bar, with no layout call: x is 100 - 20 = 80 and the
  // height is the container's.
  EXPECT_EQ((std::vector<int32_t>{bar->p(3), bar->p(4), bar->p(5), bar->p(6)}), (std::vector<int32_t>{80, 0, 20, 50}));
  outer->setPosition(1, 2);
  // Moving the outermost box reaches every level below: 1 + 10 + 4 = 15 for the leaf, and 1 + 10 +
  // 80 = 91 for the bar, which is not in the child list.
  EXPECT_EQ(leaf->p(7), 15);
  EXPECT_EQ(leaf->p(8), 28);
  EXPECT_EQ(bar->p(7), 91);
  bar->setPlacement(SideBar::kCentred);
  c->layout();
  // Centred means half of the free width: (100 - 20) / 2 = 40.
  EXPECT_EQ(bar->p(3), 40);
  c->moveBy(5, 5);
  EXPECT_EQ(leaf->p(7), 20);
}

}  // namespace
}  // namespace qxn::test
