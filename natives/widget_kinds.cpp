// The state of one widget kind each: text labels, text areas, icon slots, number labels, image panels and
// character views.
#include <optional>
#include <vector>

#include "natives/natives.h"
#include "natives/widget_args.h"
#include "ui/character_view.h"
#include "ui/image_widgets.h"
#include "ui/text_area.h"
#include "ui/text_label.h"

namespace qxn::natives {
namespace {

using ui::CharacterView;
using ui::IconSlot;
using ui::ImagePanel;
using ui::NumberLabel;
using ui::TextArea;
using ui::TextLabel;

// Background colours: a copy of the int array of argument k, none for 0.
std::optional<std::vector<int32_t>> colourList(Call& c, size_t k) {
  // Null and empty stay distinct: a null array gives nullopt, while an array of length 0 gives an
  // engaged optional holding an empty vector. Because the vector is copied, later script writes to
  // the array do not reach a widget that was given the list.
  auto a = c.obj<script::IntArray>(k);
  if (!a) return std::nullopt;
  return a->data;
}

// Absent and empty text take different paths: nullopt returns 0 at once, while an engaged but
// empty string still goes through retString.
int32_t retText(Call& c, const std::optional<std::u16string>& text) { return text ? c.retString(*text) : 0; }

// ---- TextLabel ----

std::shared_ptr<TextLabel> label(Call& c) { return needWidget<TextLabel>(c, 0); }

// Arguments are the text, a flag, then three integers. The language finishes every argument read
// before setTextStyle is entered, so a read that throws leaves the label as it was. Moving text
// inside the same call is fine because no other argument expression uses it.
int32_t labelSetTextStyle(Call& c) {
  auto w = label(c);
  auto text = c.str(1);
  w->setTextStyle(std::move(text), c.flag(2), c.i(3), c.i(4), c.i(5));
  return 0;
}

int32_t labelSetText(Call& c) {
  auto w = label(c);
  w->setText(c.str(1));
  return 0;
}

// The shared_ptr from label(c) is a temporary that lives to the end of the full expression, so the
// label cannot be freed while retText is still working on its text.
int32_t labelGetText(Call& c) { return retText(c, label(c)->getText()); }

int32_t labelSetRichText(Call& c) {
  auto w = label(c);
  w->setRichText(c.flag(1));
  return 0;
}

// With 0 as argument 1 the label receives nullopt for the colours and still gets the name and
// argument 3. labelSetBackgroundColours follows the same null rule but reads no name, and
// areaSetBackground has this same argument layout.
int32_t labelSetBackground(Call& c) {
  auto w = label(c);
  auto colours = colourList(c, 1);
  auto name = c.str(2);
  w->setBackground(colours, name, c.i(3));
  return 0;
}

int32_t labelSetOutlined(Call& c) {
  auto w = label(c);
  w->setOutlined(c.flag(1));
  return 0;
}

int32_t labelSetColour(Call& c) {
  auto w = label(c);
  w->setColour(c.i(1));
  return 0;
}

int32_t labelSetOutlineColour(Call& c) {
  auto w = label(c);
  w->setOutlineColour(c.i(1));
  return 0;
}

int32_t labelSetAnchor(Call& c) {
  auto w = label(c);
  w->setAnchor(c.i(1));
  return 0;
}

int32_t labelSetBackgroundColours(Call& c) {
  auto w = label(c);
  w->setBackgroundColours(colourList(c, 1));
  return 0;
}

int32_t labelSetBackgroundFrame(Call& c) {
  auto w = label(c);
  w->setBackgroundFrame(c.i(1));
  return 0;
}

int32_t labelScrollTo(Call& c) {
  auto w = label(c);
  w->scrollTo(c.i(1));
  return 0;
}

int32_t labelSetScrollOffset(Call& c) {
  auto w = label(c);
  w->setScrollOffset(c.i(1));
  return 0;
}

int32_t labelScrollOffset(Call& c) { return label(c)->getScrollOffset(); }

// ---- TextArea ----

std::shared_ptr<TextArea> area(Call& c) { return needWidget<TextArea>(c, 0); }

// The order differs from labelSetTextStyle: here the integer is argument 2 and the flag argument
// 3, while a label takes its flag at 2 and its integers from 3. Moving a call from one kind to the
// other without swapping them would feed the flag into the integer.
int32_t areaSetTextStyle(Call& c) {
  auto w = area(c);
  auto text = c.str(1);
  w->setTextStyle(std::move(text), c.i(2), c.flag(3));
  return 0;
}

int32_t areaSetText(Call& c) {
  auto w = area(c);
  w->setText(c.str(1));
  return 0;
}

int32_t areaGetText(Call& c) { return retText(c, area(c)->getText()); }
int32_t areaWrappedHeight(Call& c) { return area(c)->wrappedHeight(); }
int32_t areaLineOffset(Call& c) { return area(c)->lineOffset(c.i(1)); }

int32_t areaSetLineSpacing(Call& c) {
  auto w = area(c);
  w->setLineSpacing(c.i(1));
  return 0;
}

int32_t areaLineSpacing(Call& c) { return area(c)->lineSpacing(); }

int32_t areaSetBackground(Call& c) {
  auto w = area(c);
  auto colours = colourList(c, 1);
  auto name = c.str(2);
  w->setBackground(colours, name, c.i(3));
  return 0;
}

int32_t areaSetBackgroundColours(Call& c) {
  auto w = area(c);
  w->setBackgroundColours(colourList(c, 1));
  return 0;
}

int32_t areaSetBackgroundFrame(Call& c) {
  auto w = area(c);
  w->setBackgroundFrame(c.i(1));
  return 0;
}

int32_t areaSetColour(Call& c) {
  auto w = area(c);
  w->setColour(c.i(1));
  return 0;
}

int32_t areaSetOutlined(Call& c) {
  auto w = area(c);
  w->setOutlined(c.flag(1));
  return 0;
}

int32_t areaVisibleLines(Call& c) { return area(c)->visibleLines(); }
int32_t areaLineCount(Call& c) { return area(c)->lineCount(); }
int32_t areaMaxTopLine(Call& c) { return area(c)->maxTopLine(); }
int32_t areaTopLine(Call& c) { return area(c)->topLine(); }
int32_t areaPageIndex(Call& c) { return area(c)->pageIndex(); }
int32_t areaPageCount(Call& c) { return area(c)->pageCount(); }

// ---- IconSlot ----

std::shared_ptr<IconSlot> slot(Call& c) { return needWidget<IconSlot>(c, 0); }

int32_t slotSetImage(Call& c) {
  auto w = slot(c);
  auto colours = colourList(c, 1);
  auto name = c.str(2);
  w->setImage(colours, name, c.i(3), c.i(4), c.i(5));
  return 0;
}

// A slot's background is a colour list alone; unlike labelSetBackground and areaSetBackground, no
// name and no integer are read.
int32_t slotSetBackground(Call& c) {
  auto w = slot(c);
  w->setBackground(colourList(c, 1));
  return 0;
}

int32_t slotSetFrame(Call& c) {
  auto w = slot(c);
  w->setFrame(c.i(1));
  return 0;
}

int32_t slotSetTransform(Call& c) {
  auto w = slot(c);
  w->setTransform(c.i(1));
  return 0;
}

int32_t slotSetAnchor(Call& c) {
  auto w = slot(c);
  w->setAnchor(c.i(1));
  return 0;
}

// The name and the four integers go over in one call, so a failed read cannot leave half of a new
// badge style applied.
int32_t slotSetBadgeDigits(Call& c) {
  auto w = slot(c);
  auto name = c.str(1);
  w->setBadgeDigits(name, c.i(2), c.i(3), c.i(4), c.i(5));
  return 0;
}

int32_t slotSetCount(Call& c) {
  auto w = slot(c);
  w->setCount(c.i(1));
  return 0;
}

// Flag and integer travel together, so a script that wants to change one has to pass the other
// again.
int32_t slotSetOverlay(Call& c) {
  auto w = slot(c);
  w->setOverlay(c.flag(1), c.i(2));
  return 0;
}

int32_t slotFrame(Call& c) { return slot(c)->frame(); }
int32_t slotBadgeBase(Call& c) { return slot(c)->badgeBase(); }
int32_t slotBadgeSpacing(Call& c) { return slot(c)->badgeSpacing(); }
int32_t slotBadgeRightInset(Call& c) { return slot(c)->badgeRightInset(); }
int32_t slotBadgeBottomInset(Call& c) { return slot(c)->badgeBottomInset(); }
int32_t slotCount(Call& c) { return slot(c)->count(); }
int32_t slotVisible(Call& c) { return Call::retBool(slot(c)->isVisible()); }

// ---- other kinds ----

int32_t numberSetDigitStyle(Call& c) {
  auto w = needWidget<NumberLabel>(c, 0);
  auto name = c.str(1);
  w->setDigitStyle(name, c.flag(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

// The value comes as text, not as an integer, so the caller chooses its form: "007" arrives with
// both zeros, which an integer argument would have dropped.
int32_t numberSetValue(Call& c) {
  auto w = needWidget<NumberLabel>(c, 0);
  w->setValue(c.str(1));
  return 0;
}

int32_t panelSetImage(Call& c) {
  auto w = needWidget<ImagePanel>(c, 0);
  auto colours = colourList(c, 1);
  auto name = c.str(2);
  w->setImage(colours, name, c.i(3));
  return 0;
}

std::shared_ptr<CharacterView> view(Call& c) { return needWidget<CharacterView>(c, 0); }

int32_t viewShowUnitAt(Call& c) {
  auto w = view(c);
  w->showUnitAt(c.i(1), c.i(2), c.i(3));
  return 0;
}

// c.ref hands over argument 1 as a plain object reference with no cast to a given class here,
// unlike viewShowUnitAt, which takes three integers and no object.
int32_t viewShowUnit(Call& c) {
  auto w = view(c);
  w->showUnit(c.ref(1), c.i(2));
  return 0;
}

// The cast gives a null pointer both when the view has no icon and when its icon is not a
// script::Object, so c.ret cannot tell these two cases apart.
int32_t viewIcon(Call& c) { return c.ret(std::dynamic_pointer_cast<script::Object>(view(c)->getIcon())); }

// Ends in the same setVisible call as the general native in widget_props.cpp; the difference is
// that argument 0 is resolved as a CharacterView.
int32_t viewSetShown(Call& c) {
  auto w = view(c);
  w->setVisible(c.flag(1));
  return 0;
}

}  // namespace

// Each row ties an id and a name to a native<> wrapper built at compile time around one function.
// Rows are grouped by widget kind, not by id: labelSetText is 0x1250 and comes before labelGetText
// at 0x124f. The ids interleave with those of registerWidgetProps and registerWidgetTree, for
// example 0x1243 createTextLabel, 0x1244 labelSetTextStyle, 0x1245 tick, so a gap seen here may be
// taken there.
void registerWidgetKinds(script::NativeRegistry& r) {
  r.add(0x1244, "labelSetTextStyle", native<labelSetTextStyle>);
  r.add(0x1250, "labelSetText", native<labelSetText>);
  r.add(0x124f, "labelGetText", native<labelGetText>);
  r.add(0x1253, "labelSetRichText", native<labelSetRichText>);
  r.add(0x1248, "labelSetBackground", native<labelSetBackground>);
  r.add(0x12bb, "labelSetOutlined", native<labelSetOutlined>);
  r.add(0x12bc, "labelSetColour", native<labelSetColour>);
  r.add(0x12bd, "labelSetOutlineColour", native<labelSetOutlineColour>);
  r.add(0x12be, "labelSetAnchor", native<labelSetAnchor>);
  r.add(0x12bf, "labelSetBackgroundColours", native<labelSetBackgroundColours>);
  r.add(0x12c0, "labelSetBackgroundFrame", native<labelSetBackgroundFrame>);
  r.add(0x12b0, "labelScrollTo", native<labelScrollTo>);
  r.add(0x12b1, "labelSetScrollOffset", native<labelSetScrollOffset>);
  r.add(0x12b2, "labelScrollOffset", native<labelScrollOffset>);

  r.add(0x125f, "areaSetTextStyle", native<areaSetTextStyle>);
  r.add(0x1260, "areaSetText", native<areaSetText>);
  r.add(0x1261, "areaGetText", native<areaGetText>);
  r.add(0x1263, "areaWrappedHeight", native<areaWrappedHeight>);
  r.add(0x1264, "areaLineOffset", native<areaLineOffset>);
  r.add(0x1286, "areaSetLineSpacing", native<areaSetLineSpacing>);
  r.add(0x126d, "areaLineSpacing", native<areaLineSpacing>);
  r.add(0x1282, "areaSetBackground", native<areaSetBackground>);
  r.add(0x12c9, "areaSetBackgroundColours", native<areaSetBackgroundColours>);
  r.add(0x12ca, "areaSetBackgroundFrame", native<areaSetBackgroundFrame>);
  r.add(0x12c1, "areaSetColour", native<areaSetColour>);
  r.add(0x12c2, "areaSetOutlined", native<areaSetOutlined>);
  r.add(0x12c3, "areaVisibleLines", native<areaVisibleLines>);
  r.add(0x12c4, "areaLineCount", native<areaLineCount>);
  r.add(0x12c5, "areaMaxTopLine", native<areaMaxTopLine>);
  r.add(0x12c6, "areaTopLine", native<areaTopLine>);
  r.add(0x12c7, "areaPageIndex", native<areaPageIndex>);
  r.add(0x12c8, "areaPageCount", native<areaPageCount>);

  r.add(0x1242, "slotSetImage", native<slotSetImage>);
  r.add(0x1277, "slotSetBackground", native<slotSetBackground>);
  r.add(0x1269, "slotSetFrame", native<slotSetFrame>);
  r.add(0x12cd, "slotSetTransform", native<slotSetTransform>);
  r.add(0x12ce, "slotSetAnchor", native<slotSetAnchor>);
  r.add(0x126a, "slotSetBadgeDigits", native<slotSetBadgeDigits>);
  r.add(0x126b, "slotSetCount", native<slotSetCount>);
  r.add(0x1276, "slotSetOverlay", native<slotSetOverlay>);
  r.add(0x12da, "slotFrame", native<slotFrame>);
  r.add(0x12d5, "slotBadgeBase", native<slotBadgeBase>);
  r.add(0x12d6, "slotBadgeSpacing", native<slotBadgeSpacing>);
  r.add(0x12d7, "slotBadgeRightInset", native<slotBadgeRightInset>);
  r.add(0x12d8, "slotBadgeBottomInset", native<slotBadgeBottomInset>);
  r.add(0x12d9, "slotCount", native<slotCount>);
  r.add(0x12db, "slotVisible", native<slotVisible>);

  // The remaining kinds share one block. viewSetShown keeps its own id, 0x1290, beside the general
  // setVisible at 0x12a9.
  r.add(0x1274, "numberSetDigitStyle", native<numberSetDigitStyle>);
  r.add(0x1275, "numberSetValue", native<numberSetValue>);
  r.add(0x123f, "panelSetImage", native<panelSetImage>);
  r.add(0x128d, "viewShowUnitAt", native<viewShowUnitAt>);
  r.add(0x128e, "viewShowUnit", native<viewShowUnit>);
  r.add(0x128f, "viewIcon", native<viewIcon>);
  r.add(0x1290, "viewSetShown", native<viewSetShown>);
}

}  // namespace qxn::natives
