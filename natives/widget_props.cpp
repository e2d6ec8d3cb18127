// The state every widget shares (bounds, padding, flags, script values, the grid cell record), containers' layout,
// scrolling and side bar, side bars' values, ticking and content painting.
#include <array>

#include "natives/natives.h"
#include "natives/widget_args.h"
#include "ui/side_bar.h"
#include "ui/widget_container.h"
#include "ui/widget_kinds.h"

namespace qxn::natives {
namespace {

using ui::SideBar;
using ui::Widget;
using ui::WidgetContainer;

// ---- every widget ----

int32_t setBounds(Call& c) {
  auto w = needWidget(c, 0);
  w->setBounds(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t setPosition(Call& c) {
  auto w = needWidget(c, 0);
  w->setPosition(c.i(1), c.i(2));
  return 0;
}

int32_t moveBy(Call& c) {
  auto w = needWidget(c, 0);
  w->moveBy(c.i(1), c.i(2));
  return 0;
}

// The vertical sides come first: arguments (w, 1, 2, 3, 4) give top 1, bottom 2, left 3 and right
// 4.
int32_t setPadding(Call& c) {
  auto w = needWidget(c, 0);
  w->setPadding(c.i(1), c.i(2), c.i(3), c.i(4));  // top, bottom, left, right
  return 0;
}

int32_t absoluteX(Call& c) { return needWidget(c, 0)->absoluteX(); }
int32_t absoluteY(Call& c) { return needWidget(c, 0)->absoluteY(); }

int32_t setNotifyBounds(Call& c) {
  auto w = needWidget(c, 0);
  w->setNotifyBounds(c.flag(1));
  return 0;
}

int32_t setEnabled(Call& c) {
  auto w = needWidget(c, 0);
  w->setEnabled(c.flag(1));
  return 0;
}

int32_t isVisible(Call& c) { return Call::retBool(needWidget(c, 0)->isVisible()); }

int32_t setVisible(Call& c) {
  auto w = needWidget(c, 0);
  w->setVisible(c.flag(1));
  return 0;
}

int32_t isFocused(Call& c) { return Call::retBool(needWidget(c, 0)->isFocused()); }

int32_t setSpare(Call& c) {
  auto w = needWidget(c, 0);
  w->setSpare(c.flag(1));
  return 0;
}

// Both values are written together, and this table offers no setter for one alone. To change only
// the second, script reads the first with scriptValue1 and passes it back.
int32_t setScriptValues(Call& c) {
  auto w = needWidget(c, 0);
  w->setScriptValues(c.i(1), c.i(2));
  return 0;
}

int32_t scriptValue1(Call& c) { return needWidget(c, 0)->scriptValue1(); }
int32_t scriptValue2(Call& c) { return needWidget(c, 0)->scriptValue2(); }

// Arguments 1 to 8 fill cells 0 to 7, since argument 0 is the widget: k = 0 reads argument 1 and k
// = 7 reads argument 8.
int32_t setCellData(Call& c) {
  std::array<int32_t, 8> cell{};
  // every word is read before the record changes
  for (size_t k = 0; k < cell.size(); ++k) cell[k] = c.i(k + 1);
  // The widget is resolved after the words here, the reverse of the other natives. Nothing has
  // been written yet at this point, so a failure in either step leaves the record whole.
  auto w = needWidget(c, 0);
  w->setCellData(cell);
  return 0;
}

int32_t paintContent(Call& c) {
  // paintContent and tick read argument 0 with c.need, as an object reference, where the rest of
  // these natives resolve it with needWidget.
  auto w = c.need<Widget>(0);
  // The block test comes first because an object can pass both casts, and the other order would
  // then skip its block painting. A container whose paintsAsBlock() is false falls through to the
  // second test. A widget that matches neither paints nothing, and the native still returns 0.
  if (auto* container = dynamic_cast<WidgetContainer*>(w.get()); container && container->paintsAsBlock()) {
    container->paintBlockContent();
  } else if (auto* painter = dynamic_cast<ui::ContentPainter*>(w.get())) {
    painter->paintContent();
  }
  return 0;
}

// Returns a reference into the object that w owns, so the caller has to keep the shared_ptr alive
// for as long as it uses the result. w must not be null, because the error text calls describe()
// through it.
ui::TickingWidget& ticking(const std::shared_ptr<Widget>& w) {
  auto* t = dynamic_cast<ui::TickingWidget*>(w.get());
  if (!t) throw KindError("not a ticking widget: " + w->describe());
  return *t;
}

// The temporary shared_ptr from c.need lives until the whole expression ends, which keeps the
// reference valid during tick(). Splitting this line means holding the pointer in a local, as
// setRunning does.
int32_t tick(Call& c) {
  ticking(c.need<Widget>(0)).tick();
  return 0;
}

int32_t setRunning(Call& c) {
  auto w = needWidget(c, 0);
  ticking(w).setRunning(c.flag(1));
  return 0;
}

int32_t setTickParam(Call& c) {
  auto w = needWidget(c, 0);
  ticking(w).setTickParam(c.i(1));
  return 0;
}

// ---- containers ----

std::shared_ptr<WidgetContainer> container(Call& c) { return needWidget<WidgetContainer>(c, 0); }

int32_t setLayoutParams(Call& c) {
  auto w = container(c);
  w->setLayoutParams(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

// The row, stretch, grid and kind 16 setters take two integers, kinds 8 and 17 take four. None of
// these natives calls applyLayout itself; script has a separate native for that.
int32_t setRowLayout(Call& c) {
  auto w = container(c);
  w->setRowLayout(c.i(1), c.i(2));
  return 0;
}

int32_t setStretchLayout(Call& c) {
  auto w = container(c);
  w->setStretchLayout(c.i(1), c.i(2));
  return 0;
}

int32_t setGridLayout(Call& c) {
  auto w = container(c);
  w->setGridLayout(c.i(1), c.i(2));
  return 0;
}

int32_t setLayoutKind8(Call& c) {
  auto w = container(c);
  w->setLayoutKind8(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t setGridLayoutKind16(Call& c) {
  auto w = container(c);
  w->setGridLayoutKind16(c.i(1), c.i(2));
  return 0;
}

int32_t setLayoutKind17(Call& c) {
  auto w = container(c);
  w->setLayoutKind17(c.i(1), c.i(2), c.i(3), c.i(4));
  return 0;
}

int32_t applyLayout(Call& c) {
  container(c)->applyLayout();
  return 0;
}

int32_t layoutBorder(Call& c) {
  container(c)->layoutBorder();
  return 0;
}

int32_t layoutGrid(Call& c) {
  container(c)->layoutGrid();
  return 0;
}

int32_t updateAbsolutePositions(Call& c) {
  container(c)->updateAbsolutePositions();
  return 0;
}

int32_t scrollBy(Call& c) {
  auto w = container(c);
  w->scrollBy(c.i(1), c.i(2));
  return 0;
}

// No amount is passed: the step of scrollDown, scrollUp and autoScroll is left to the container,
// whereas scrollBy takes two integers from script.
int32_t scrollDown(Call& c) {
  container(c)->scrollDownStep();
  return 0;
}

int32_t scrollUp(Call& c) {
  container(c)->scrollUpStep();
  return 0;
}

int32_t autoScroll(Call& c) {
  container(c)->autoScrollStep();
  return 0;
}

int32_t setPaintAsBlock(Call& c) {
  auto w = container(c);
  w->setPaintAsBlock(c.flag(1));
  return 0;
}

int32_t setPartialVisible(Call& c) {
  auto w = container(c);
  w->setPartialVisible(c.flag(1));
  return 0;
}

int32_t sideBarShown(Call& c) { return Call::retBool(container(c)->isSideBarShown()); }
int32_t firstVisible(Call& c) { return container(c)->firstVisible(); }
int32_t lastVisible(Call& c) { return container(c)->lastVisible(); }

// Argument 1 is resolved as a SideBar before the container is touched, so a failed lookup leaves
// the container with the bar it had.
int32_t setSideBar(Call& c) {
  auto w = container(c);
  auto bar = needWidget<SideBar>(c, 1);
  w->setSideBar(bar);
  return 0;
}

// ---- side bars ----

int32_t setPlacement(Call& c) {
  auto bar = needWidget<SideBar>(c, 0);
  bar->setPlacement(c.i(1));
  return 0;
}

// A is the scroll range and B the scroll position: setValueA and valueA reach the range, setValueB
// and valueB the position. The registered names carry only the letters, so this mapping is all
// that links them.
int32_t setValueA(Call& c) {
  auto bar = needWidget<SideBar>(c, 0);
  bar->setScrollRange(c.i(1));
  return 0;
}

int32_t setValueB(Call& c) {
  auto bar = needWidget<SideBar>(c, 0);
  bar->setScrollPosition(c.i(1));
  return 0;
}

int32_t valueA(Call& c) { return needWidget<SideBar>(c, 0)->scrollRange(); }
int32_t valueB(Call& c) { return needWidget<SideBar>(c, 0)->scrollPosition(); }
int32_t ticks(Call& c) { return needWidget<SideBar>(c, 0)->getTicks(); }

}  // namespace

// Registered names are not always the function names: setPosition is registered as
// widgetSetPosition and ticks as sideBarTicks, so a search for the script name does not lead to
// those two functions.
void registerWidgetProps(script::NativeRegistry& r) {
  r.add(0x1239, "setBounds", native<setBounds>);
  r.add(0x1255, "widgetSetPosition", native<setPosition>);
  r.add(0x128b, "moveBy", native<moveBy>);
  r.add(0x123a, "setPadding", native<setPadding>);
  r.add(0x1284, "absoluteX", native<absoluteX>);
  r.add(0x1285, "absoluteY", native<absoluteY>);
  r.add(0x123d, "setNotifyBounds", native<setNotifyBounds>);
  r.add(0x124a, "setEnabled", native<setEnabled>);
  r.add(0x12a8, "isVisible", native<isVisible>);
  r.add(0x12a9, "setVisible", native<setVisible>);
  r.add(0x124d, "isFocused", native<isFocused>);
  r.add(0x124e, "setSpare", native<setSpare>);
  r.add(0x1288, "setScriptValues", native<setScriptValues>);
  r.add(0x1289, "scriptValue1", native<scriptValue1>);
  r.add(0x128a, "scriptValue2", native<scriptValue2>);
  r.add(0x126e, "setCellData", native<setCellData>);
  r.add(0x1240, "paintContent", native<paintContent>);
  r.add(0x1245, "tick", native<tick>);
  r.add(0x1251, "setRunning", native<setRunning>);
  r.add(0x1252, "setTickParam", native<setTickParam>);

  // Rows from here through setSideBar resolve argument 0 through container(), so they need a
  // WidgetContainer, while most rows above accept a plain Widget.
  r.add(0x123b, "setLayoutParams", native<setLayoutParams>);
  r.add(0x12b5, "setRowLayout", native<setRowLayout>);
  r.add(0x12b6, "setStretchLayout", native<setStretchLayout>);
  r.add(0x12b7, "setGridLayout", native<setGridLayout>);
  r.add(0x12b8, "setLayoutKind8", native<setLayoutKind8>);
  r.add(0x12b9, "setGridLayoutKind16", native<setGridLayoutKind16>);
  r.add(0x12ba, "setLayoutKind17", native<setLayoutKind17>);
  r.add(0x123c, "applyLayout", native<applyLayout>);
  r.add(0x1270, "layoutBorder", native<layoutBorder>);
  r.add(0x126f, "layoutGrid", native<layoutGrid>);
  r.add(0x1283, "updateAbsolutePositions", native<updateAbsolutePositions>);
  r.add(0x126c, "scrollBy", native<scrollBy>);
  r.add(0x125c, "scrollDown", native<scrollDown>);
  r.add(0x125d, "scrollUp", native<scrollUp>);
  r.add(0x125e, "autoScroll", native<autoScroll>);
  r.add(0x1268, "setPaintAsBlock", native<setPaintAsBlock>);
  r.add(0x1287, "setPartialVisible", native<setPartialVisible>);
  r.add(0x1265, "sideBarShown", native<sideBarShown>);
  r.add(0x12dc, "firstVisible", native<firstVisible>);
  r.add(0x12dd, "lastVisible", native<lastVisible>);
  r.add(0x1254, "setSideBar", native<setSideBar>);

  r.add(0x125b, "setPlacement", native<setPlacement>);
  r.add(0x1266, "setValueA", native<setValueA>);
  r.add(0x1267, "setValueB", native<setValueB>);
  r.add(0x1257, "valueA", native<valueA>);
  r.add(0x1258, "valueB", native<valueB>);
  r.add(0x1259, "sideBarTicks", native<ticks>);
}

}  // namespace qxn::natives
