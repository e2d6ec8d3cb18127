// Natives added over time for the screens: text joining and wrapping, a boxed long, the window statics, widget and
// window tests, screen and clip rectangles, triangles, cell grids, fonts, form items, two script flags and a few
// look-ups.
#include "natives/mixed_ui.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/game_util.h"
#include "core/int32_ops.h"
#include "core/utf.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/graphics.h"
#include "gfx/text_render.h"
#include "gfx/text_settings.h"
#include "midp/form.h"
#include "midp/item.h"
#include "natives/cell_rows.h"
#include "natives/natives.h"
#include "natives/scene_rows.h"
#include "natives/widget_args.h"
#include "platform/log.h"
#include "res/image_set.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "script/vm_game.h"
#include "ui/side_bar.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "ui/widget_container.h"
#include "ui/window.h"
#include "world/game_world.h"
#include "world/other_units.h"

namespace qxn::natives {
namespace {

using gfx::Font;
using gfx::Graphics;
using script::Ref;
using ui::Widget;
using ui::WidgetContainer;
using ui::Window;

constexpr char kFont[] = "Font";
constexpr int32_t kTopLeft = Graphics::TOP | Graphics::LEFT;

// The allocation check runs before the array is made and counts only the references: 10 parts
// count as 10 times the size of a Ref, whatever the length of their texts.
Ref stringArray(const std::vector<std::u16string>& parts) {
  script::checkScriptAllocation(static_cast<int64_t>(parts.size() * sizeof(Ref)));
  auto array = script::makeObjectArray(parts.size(), script::ObjKind::String);
  for (size_t k = 0; k < parts.size(); ++k) array->items[k] = script::makeString(parts[k]);
  return array;
}

// The position is a parameter because the natives take their Graphics at different places:
// argument 0 for the triangle, 5 and 9 for the cell grids.
std::shared_ptr<Graphics> graphics(Call& c, size_t k) { return c.needHosted<Graphics>(k); }
std::shared_ptr<Font> font(Call& c, size_t k) { return c.needHosted<Font>(k); }

// ---- text and numbers ----

int32_t joinLines(Call& c) {
  std::vector<std::u16string> lines;
  for (const Ref& e : c.need<script::VectorObject>(0)->snapshot()) {
    // Null entries are dropped and leave no blank line, so a vector of "a", null, "b" is joined as
    // two lines. An entry that is not a string stops the whole call.
    if (!e) continue;
    auto* s = script::objectIf<script::StringObject>(e);
    if (!s) throw KindError("line: unexpected " + e->describe());
    lines.push_back(s->text);
  }
  return c.retString(gfx::TextRender::joinLines(lines));
}

int32_t wrapRich(Call& c) {
  const std::u16string text = c.needStr(0);
  const int32_t width = c.i(1);
  return c.ret(stringArray(gfx::TextRender::wrapRichText(text, width, *font(c, 2))));
}

// Scripts pass one word as both the top y and the wrap width; a4 is never read.
int32_t drawWrapped(Call& c) {
  auto g = graphics(c, 0);
  const std::u16string text = c.needStr(1);
  const int32_t x = c.i(2), y = c.i(3);
  auto f = font(c, 5);
  // With y 100 and a font height of 16, the text is wrapped to a width of 100 and its lines are
  // drawn at 100, 116 and 132.
  const std::vector<std::u16string> lines = gfx::TextRender::wrapPlainText(text, y, *f);
  for (size_t k = 0; k < lines.size(); ++k) {
    // Line positions use the wrapping helpers because overflow in plain signed arithmetic is
    // undefined in C++.
    g->drawString(lines[k], x, core::wrapAdd(y, core::wrapMul(static_cast<int32_t>(k), f->getHeight())), kTopLeft);
  }
  return 0;
}

// The two ints OR'ed, then sign-extended: what scripts have always been given (not the inverse of splitLong).
int32_t makeLong(Call& c) { return c.ret(std::make_shared<BoxedLong>(static_cast<int64_t>(c.i(0) | c.i(1)))); }

// Gives the low word first, then the high one: 0x0000000100000002 becomes 2, 1. A value from
// makeLong has a high word of 0 or -1 only, so makeLong of 1 and 2 holds 3 and splits into 3, 0.
int32_t splitLong(Call& c) {
  const int64_t v = c.need<BoxedLong>(0)->value;
  auto array = script::makeIntArray(2);
  array->data[0] = core::lowInt(v);
  // The shift works on a signed value and keeps its sign, so -1 gives -1 for the high word too.
  array->data[1] = core::lowInt(v >> 32);
  return c.ret(array);
}

int32_t squareRoot(Call& c) { return static_cast<int32_t>(core::GameUtil::isqrt(c.i(0))); }
// The smallest 32-bit integer has no positive counterpart, which makes std::abs undefined for it;
// hence the wrapping helper.
int32_t absolute(Call& c) { return core::wrapAbs(c.i(0)); }

// ---- window statics and widget tests ----

template <std::atomic<int32_t>& V>
int32_t setStatic(Call& c) {
  // V is fixed by the template argument at registration, so each window static gets a handler of
  // its own and the script passes only the value.
  V = c.i(0);
  return 0;
}
template <std::atomic<int32_t>& V>
int32_t getStatic(Call&) {
  return V.load();
}

int32_t setNoBackdrop(Call& c) {
  Window::noBackdrop = c.flag(0);
  return 0;
}

int32_t topUiProgram(Call& c) { return c.ret(script::VMGame::topUiProgram()); }

// A null widget is a failure here, whereas sideBarOf below answers 0 for one.
int32_t propsOf(Call& c) { return arrayHandle(c, c.need<Widget>(0).get()); }

int32_t refreshChildFocus(Call& c) {
  c.need<Window>(0)->refreshChildFocus();
  return 0;
}

int32_t setClampWidth(Call& c) {
  needWidget<Window>(c, 0)->clampWidth = c.flag(1);
  return 0;
}
int32_t clampWidth(Call& c) { return Call::retBool(needWidget<Window>(c, 0)->clampWidth); }

// The cast accepts classes derived from T as well, and a null widget casts to null, so the answer
// for it is false and not an error.
template <class T>
int32_t isKind(Call& c) {
  return Call::retBool(dynamic_cast<T*>(c.widget(0).get()) != nullptr);
}

int32_t sideBarOf(Call& c) {
  auto w = c.widget(0);
  // A null widget is answered with 0, but a widget that is no container is an error, so a script
  // can test for the kind with isContainer first.
  if (!w) return 0;
  auto container = std::dynamic_pointer_cast<WidgetContainer>(w);
  if (!container) throw KindError("argument 0: unexpected " + w->describe());
  return arrayHandle(c, container->sideBar().get());
}

int32_t setSideBarShown(Call& c) {
  needWidget<WidgetContainer>(c, 0)->setSideBarShown(c.flag(1));
  return 0;
}

// Gives 0 for a null widget, so a script has to check the result before it indexes the rectangle.
int32_t screenRect(Call& c) {
  auto w = c.widget(0);
  return w ? c.ret(w->screenRectArray()) : 0;
}

// What changes is the label's always-scroll switch, although scripts know the call as
// setHighlight.
int32_t setHighlight(Call& c) {
  needWidget<ui::TextLabel>(c, 0)->setAlwaysScroll(c.flag(1));
  return 0;
}
int32_t setTextHeight(Call& c) {
  needWidget<ui::TextLabel>(c, 0)->setTextHeight(c.i(1));
  return 0;
}
int32_t setKeptValue(Call& c) {
  needWidget<ui::TextArea>(c, 0)->setKeptValue(c.i(1));
  return 0;
}

// ---- drawing ----

int32_t fillTriangle(Call& c) {
  graphics(c, 0)->fillTriangle(c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6));
  return 0;
}

int32_t clipOf(Call& c) {
  // Uses hosted and not the graphics helper, so that a missing Graphics gives 0 here instead of
  // going through needHosted.
  auto g = c.hosted<Graphics>(0);
  if (!g) return 0;
  auto array = script::makeIntArray(4);
  // Scripts index this array by position: x, y, width, height.
  array->data = {g->getClipX(), g->getClipY(), g->getClipWidth(), g->getClipHeight()};
  return c.ret(array);
}

// The image set may be absent and is then passed on as null. Frames and transforms are read from
// arguments 1 and 2 by the same helper, and both are complete before the drawing starts.
int32_t cellGridAtOrigin(Call& c) {
  auto set = c.hosted<res::ImageSet>(0);
  const auto frames = cellRows(c, 1), transforms = cellRows(c, 2);
  gfx::DrawUtil::drawCellGridAtOrigin(set, frames, transforms, c.i(3), c.i(4), *graphics(c, 5));
  return 0;
}

// Differs from cellGridAtOrigin in taking six integers instead of two, which moves the Graphics
// from argument 5 to argument 9.
int32_t cellGridViewport(Call& c) {
  auto set = c.hosted<res::ImageSet>(0);
  const auto frames = cellRows(c, 1), transforms = cellRows(c, 2);
  gfx::DrawUtil::drawCellGridViewport(set, frames, transforms, c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8),
                                      *graphics(c, 9));
  return 0;
}

// ---- fonts ----

// The device profile's sizes (0 medium, 8 small, 16 large) and 12 pass; others go to the nearest of those three.
int32_t fontSize(int32_t size) {
  if (size == 0 || size == 8 || size == 12 || size == 16) return size;
  // Size 0 stands for medium and cannot be compared as a number, so the range 15 to 22 is mapped
  // to it: 10 gives 8, 20 gives 0 and 30 gives 16. Negative sizes fall into the first range and
  // give 8.
  if (size <= 14) return 8;
  if (size <= 22) return 0;
  return 16;
}

// The size passes through fontSize first, so Font::getFont is asked only for 0, 8, 12 or 16; the
// first two arguments go through unchanged.
int32_t getFont(Call& c) { return c.ret(script::wrap(Font::getFont(c.i(0), c.i(1), fontSize(c.i(2))), kFont)); }
int32_t fontHeight(Call& c) { return font(c, 0)->getHeight(); }
int32_t stringWidth(Call& c) {
  const auto text = c.str(0);
  // An absent text measures 0, and the font argument is then not looked at.
  return text ? font(c, 1)->stringWidth(*text) : 0;
}
int32_t setFont(Call& c) {
  // The font is fetched with hosted, not with the font helper, so an absent one is passed on as
  // null.
  graphics(c, 0)->setFont(c.hosted<Font>(1));
  return 0;
}
// The default is looked up at the time of the call, and the script passes no font.
int32_t setDefaultFont(Call& c) {
  graphics(c, 0)->setFont(gfx::TextSettings::defaultFont());
  return 0;
}
// The Graphics is the second word; the first is not read.
int32_t graphicsFont(Call& c) { return c.ret(script::wrap(graphics(c, 1)->getFont(), kFont)); }
int32_t setWidgetFont(Call& c) {
  needWidget(c, 0)->setFont(c.hosted<Font>(1));
  return 0;
}
int32_t widgetFont(Call& c) { return c.ret(script::wrap(needWidget(c, 0)->getFont(), kFont)); }

// ---- world and resources ----

int32_t setNpcMinimapIcon(Call& c) {
  auto world = world::GameWorld::instance();
  if (!world) return 0;
  // Nothing happens when no NPC of kind NPC_A has the key. An absent icon name is passed on as an
  // empty string.
  if (auto npc = world->findNpcByKey(world::Unit::NPC_A, c.i(0))) npc->setMinimapIcon(c.str(1).value_or(u""), c.i(2));
  return 0;
}

int32_t resourceBytes(Call& c) {
  const std::string name = core::toUtf8(c.needStr(0));
  // The name is checked before the resource manager is asked. A rejected name throws, while a
  // resource that is not found gives 0, so scripts can tell the two apart. The name is escaped
  // because it goes into the message text.
  if (!res::ResourceManager::isSafeName(name)) {
    throw ArgumentError("unsafe resource name: " + platform::Log::escape(name));
  }
  auto bytes = res::ResourceManager::current()->getResourceBytes(name);
  if (!bytes) return 0;
  // Script byte arrays are signed, so each byte is converted: 0xFF becomes -1.
  std::vector<int8_t> values(bytes->begin(), bytes->end());
  return c.ret(std::make_shared<script::ByteArray>(std::move(values)));
}

int32_t deviceImei(Call& c) { return c.retString(core::fromUtf8(core::GameUtil::deviceImei())); }

// ---- script flags ----

std::atomic<bool>& scriptFlag(int32_t which) { return ScriptFlags::flags[which == 0 ? 0 : 1]; }
// Flag number 0 picks the first flag and any other number the second, so 5 or -1 also sets flag 1
// and the index cannot leave the array.
int32_t setScriptFlag(Call& c) {
  scriptFlag(c.i(0)) = c.flag(1);
  return 0;
}
int32_t getScriptFlag(Call& c) { return Call::retBool(scriptFlag(c.i(0))); }

// ---- form items ----

std::shared_ptr<midp::Form> form(Call& c) { return c.needHosted<midp::Form>(0); }

int32_t appendString(Call& c) {
  form(c)->appendString(c.str(1));
  return 0;
}

int32_t setItemText(Call& c) {
  auto item = form(c)->get(c.i(1));
  auto text = c.str(2);
  // The item's class decides what the text replaces: the content of a string item or a text field,
  // the label of any other item. Where get gives no item, nothing changes.
  if (auto* s = dynamic_cast<midp::StringItem*>(item.get())) {
    s->setText(std::move(text));
  } else if (auto* f = dynamic_cast<midp::TextField*>(item.get())) {
    f->setString(std::move(text));
  } else if (item) {
    item->setLabel(std::move(text));
  }
  return 0;
}

int32_t deleteItem(Call& c) {
  form(c)->delete_(c.i(1));
  return 0;
}

// Both places are checked first, so that a bad one never loses the item.
int32_t moveItem(Call& c) {
  auto f = form(c);
  // The size is taken before the removal, so both places count the moved item, and to is where it
  // ends up. In A B C D, moving 0 to 2 leaves B C D, and inserting at 2 gives B C A D. Moving to
  // 3, the last place, inserts at the end of the three left.
  const int32_t from = c.i(1), to = c.i(2), size = f->size();
  for (int32_t i : {from, to}) {
    if (i < 0 || i >= size) {
      throw IndexError("item " + std::to_string(i) + " outside a form of " + std::to_string(size));
    }
  }
  // This pointer holds the item while it is in no form; it has to be taken before the delete,
  // after which the index means another item.
  auto item = f->get(from);
  f->delete_(from);
  f->insert(to, std::move(item));
  return 0;
}

}  // namespace

// Scripts find a handler by its id, so the order of the rows, which are grouped by subject, does
// not matter to them. The names may differ from the functions, as fontGetHeight and formMoveItem
// do.
void registerMixedUi(script::NativeRegistry& r) {
  r.add(0x5700, "joinLines", native<joinLines>);
  r.add(0x5753, "wrapRich", native<wrapRich>);
  r.add(0x5752, "drawWrapped", native<drawWrapped>);
  r.add(0x5703, "makeLong", native<makeLong>);
  r.add(0x5704, "splitLong", native<splitLong>);
  r.add(0x571b, "squareRoot", native<squareRoot>);
  r.add(0x571c, "absolute", native<absolute>);

  // The four setters and four getters share two templates; the static named in each row is all
  // that tells them apart, so a setter and its getter must name the same one.
  r.add(0x5705, "setWindowWidthLimit", native<setStatic<Window::widthLimit>>);
  r.add(0x5706, "setWindowScreenHeight", native<setStatic<Window::screenHeight>>);
  r.add(0x5707, "windowWidthLimit", native<getStatic<Window::widthLimit>>);
  r.add(0x5708, "windowScreenHeight", native<getStatic<Window::screenHeight>>);
  r.add(0x5709, "setWindowIntA", native<setStatic<Window::nativeIntA>>);
  r.add(0x570a, "setWindowIntB", native<setStatic<Window::nativeIntB>>);
  r.add(0x570b, "windowIntA", native<getStatic<Window::nativeIntA>>);
  r.add(0x570c, "windowIntB", native<getStatic<Window::nativeIntB>>);
  r.add(0x570d, "setNoBackdrop", native<setNoBackdrop>);
  r.add(0x570e, "topUiProgram", native<topUiProgram>);
  r.add(0x570f, "propsOf", native<propsOf>);
  r.add(0x5710, "refreshChildFocus", native<refreshChildFocus>);
  r.add(0x5711, "setClampWidth", native<setClampWidth>);
  r.add(0x5712, "clampWidth", native<clampWidth>);
  r.add(0x5718, "isContainer", native<isKind<WidgetContainer>>);
  r.add(0x5719, "isWindow", native<isKind<Window>>);
  r.add(0x5717, "sideBarOf", native<sideBarOf>);
  r.add(0x571f, "setSideBarShown", native<setSideBarShown>);
  r.add(0x571a, "screenRect", native<screenRect>);
  r.add(0x5713, "setHighlight", native<setHighlight>);
  r.add(0x5714, "setTextHeight", native<setTextHeight>);
  r.add(0x5715, "setKeptValue", native<setKeptValue>);

  r.add(0x571d, "fillTriangle", native<fillTriangle>);
  r.add(0x571e, "clipOf", native<clipOf>);
  r.add(0x5720, "cellGridAtOrigin", native<cellGridAtOrigin>);
  r.add(0x5721, "cellGridViewport", native<cellGridViewport>);

  r.add(0x5755, "getFont", native<getFont>);
  r.add(0x5750, "fontGetHeight", native<fontHeight>);
  r.add(0x5751, "fontStringWidth", native<stringWidth>);
  r.add(0x5754, "setFont", native<setFont>);
  r.add(0x5756, "setDefaultFont", native<setDefaultFont>);
  r.add(0x5759, "graphicsFont", native<graphicsFont>);
  r.add(0x5757, "setWidgetFont", native<setWidgetFont>);
  r.add(0x5758, "widgetFont", native<widgetFont>);

  r.add(0x5764, "setNpcMinimapIcon", native<setNpcMinimapIcon>);
  r.add(0x5723, "resourceBytes", native<resourceBytes>);
  r.add(0x5774, "deviceImei", native<deviceImei>);

  r.add(0x5724, "setScriptFlag", native<setScriptFlag>);
  r.add(0x5725, "getScriptFlag", native<getScriptFlag>);

  r.add(0x5784, "appendString", native<appendString>);
  r.add(0x5785, "setItemText", native<setItemText>);
  r.add(0x5786, "deleteItem", native<deleteItem>);
  r.add(0x5787, "formMoveItem", native<moveItem>);

  // the scene layer's and the quest texts' rows
  addMixedUiSceneRows(r);
}

}  // namespace qxn::natives
