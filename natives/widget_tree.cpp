// Windows and the widget tree: creation over script property arrays, children, clones, focus, handler names and
// the window statics. Every row resolves all its arguments before it changes anything.
#include <mutex>

#include "natives/live_views.h"
#include "natives/natives.h"
#include "natives/widget_args.h"
#include "platform/log.h"
#include "script/handles.h"
#include "script/vm_game.h"
#include "ui/character_view.h"
#include "ui/image_widgets.h"
#include "ui/side_bar.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "ui/widget_container.h"
#include "ui/window.h"

namespace qxn::natives {

namespace {
using script::Ref;
using ui::Widget;
using ui::WidgetContainer;
using ui::Window;

// The first match wins, and dynamic_cast also succeeds for a base class, so a class has to be
// tested before its bases. Moving WidgetContainer to the top would give that name to any kind
// derived from it. "Widget" is the answer for whatever matches none of the tests.
const char* kindOf(const Widget* w) {
  if (dynamic_cast<const Window*>(w)) return "Window";
  if (dynamic_cast<const ui::TextArea*>(w)) return "TextArea";
  if (dynamic_cast<const ui::ImagePanel*>(w)) return "ImagePanel";
  if (dynamic_cast<const WidgetContainer*>(w)) return "WidgetContainer";
  if (dynamic_cast<const ui::TextLabel*>(w)) return "TextLabel";
  if (dynamic_cast<const ui::IconSlot*>(w)) return "IconSlot";
  if (dynamic_cast<const ui::NumberLabel*>(w)) return "NumberLabel";
  if (dynamic_cast<const ui::SideBar*>(w)) return "SideBar";
  if (dynamic_cast<const ui::CharacterView*>(w)) return "CharacterView";
  return "Widget";
}
}  // namespace

// Builds the log form of a widget: a TextLabel with id 12 and the name ok gives TextLabel#12(ok),
// and a null pointer gives null. It sits outside the unnamed namespace, so other files can link to
// it.
std::string textForm(const Widget* w) {
  if (!w) return "null";
  return std::string(kindOf(w)) + "#" + std::to_string(w->id()) + "(" +
         platform::Log::escape(script::toUtf8(w->name())) + ")";
}

namespace {

// Guards the making of the live views (the natives may run on the game and the GL thread).
std::mutex& viewsMutex() {
  // A function-local static is built on first use, and the language lets only one thread build it.
  // This one mutex serves windowTable and childList for every program and container.
  static std::mutex m;
  return m;
}

// The depth of the widget in its tree (its ancestors) and the levels of its subtree; bounded by the cap, so a
// corrupt or cyclic tree cannot run these walks away.
int32_t ancestors(const Widget& w) {
  // A root has 0 ancestors. The loop runs while n is at most the cap, so an endless parent chain
  // stops with n at kMaxTreeDepth + 1, a value checkDepth then rejects.
  int32_t n = 0;
  for (auto p = w.parent(); p && n <= kMaxTreeDepth; p = p->parent()) ++n;
  return n;
}
// A leaf or an empty container counts 1, a container holding one label 2. With a budget of b the
// result is at most b + 1, so the walk ends even in a cycle. A side bar adds one level and is not
// walked into.
int32_t levels(const Widget& w, int32_t budget) {
  auto* c = dynamic_cast<const WidgetContainer*>(&w);
  if (!c || budget <= 0) return 1;
  int32_t most = 0;
  for (const auto& child : c->childArray()) most = std::max(most, levels(*child, budget - 1));
  auto bar = c->sideBar();
  if (bar) most = std::max(most, 1);
  return 1 + most;
}
// ArgumentError when the child under the container would sit deeper than the walks allow.
void checkDepth(const WidgetContainer& container, const Widget& child) {
  // A leaf put under a root gives 0 + 1 = 1; a container with 2 ancestors and a child of 3 levels
  // give 5. The budget of cap + 1 lets levels return values above the cap, so a subtree too deep
  // by itself is still recognised. Only a sum above the cap throws; a sum equal to it passes.
  const int32_t deepest = ancestors(container) + levels(child, kMaxTreeDepth + 1);
  if (deepest > kMaxTreeDepth)
    throw ArgumentError("the tree would nest " + std::to_string(deepest) + " levels (at most " +
                        std::to_string(kMaxTreeDepth) + ")");
}

// Clones hold heap slots of the VM (their permanent handles): never more than it can address.
void checkCloneCount(int32_t n) {
  // Both ends of the range pass: 0 clones are allowed, and so are exactly kMaxSlots. Callers run
  // this before the first clone is made.
  constexpr int32_t kMaxClones = script::handle::kMaxSlots;
  if (n < 0 || n > kMaxClones)
    throw IndexError("clone count " + std::to_string(n) + " outside 0.." + std::to_string(kMaxClones));
}

std::string programName(Call& c) {
  // owner keeps the program alive while the raw pointer game is in use. An owner that is missing
  // or is not a VMGame gives "?" instead of an error, since the name only goes into log lines.
  auto owner = c.vm().owner();
  auto* game = dynamic_cast<script::VMGame*>(owner.get());
  return game ? platform::Log::escape(script::toUtf8(game->name())) : "?";
}


// ---- windows ----

int32_t createWindow(Call& c) {
  // Argument 0 is read twice, once as the array object and once as the raw integer, because the
  // program's createWindow takes both. A missing name becomes an empty one.
  auto program = c.program();
  auto props = c.obj<script::IntArray>(0);
  const bool modal = c.flag(1);
  auto name = c.str(2).value_or(u"");
  auto window = program->createWindow(c.i(0), std::move(props), modal, name);
  auto* w = dynamic_cast<Widget*>(window.get());
  if (!w) throw KindError("the toolkit made no widget window");
  // Creation answers with element 33 of the property array, as create and cloneOne do, and not
  // with an object through c.ret.
  return w->p(33);
}

int32_t closeWindow(Call& c) {
  auto w = needWidget<Window>(c, 0);
  c.program()->closeWindow(w);
  return 0;
}

int32_t showWindow(Call& c) {
  auto w = needWidget<Window>(c, 0);
  auto program = c.program();
  platform::Log::out().println("[SHOWGW] vm=" + programName(c) + " gw=" + textForm(w.get()));
  program->bringWindowToFront(w);
  return 0;
}

int32_t hideWindow(Call& c) {
  auto w = needWidget<Window>(c, 0);
  c.program()->hideWindow(w);
  return 0;
}

// The kind is a template argument, so each kind is a native with its own id and script passes no
// kind. The name is read with needStr, while the creation natives accept a missing one; removing a
// handler is the job of clearHandler.
template <int32_t Kind>
int32_t setHandler(Call& c) {
  auto w = needWidget<Window>(c, 0);
  auto name = c.needStr(1);
  c.program()->setWindowHandler(Kind, w, name);
  return 0;
}

template <int32_t Kind>
int32_t clearHandler(Call& c) {
  auto w = needWidget<Window>(c, 0);
  c.program()->clearWindowHandler(Kind, w);
  return 0;
}

int32_t setFocus(Call& c) {
  auto w = needWidget<Window>(c, 0);
  w->setFocus(c.widget(1));
  return 0;
}

int32_t findWindow(Call& c) { return widgetHandle(needWidget(c, 0)->findWindow()); }

// Both helpers return a raw pointer, null when the object is missing or is not a Widget. Callers
// that pass in a temporary use the result within the same expression; keeping the pointer for a
// later line could leave it dangling.
Widget* widgetIn(const Ref& r) { return dynamic_cast<Widget*>(r.get()); }
Widget* windowWidget(const std::shared_ptr<script::ScriptWindow>& w) { return dynamic_cast<Widget*>(w.get()); }

int32_t topWindow(Call& c) { return arrayHandle(c, windowWidget(script::VMGame::topWindow())); }

int32_t widgetInWindowAt(Call& c) {
  auto w = needWidget<Window>(c, 0);
  return arrayHandle(c, widgetIn(script::VMGame::widgetInWindowAt(w, c.i(1), c.i(2))));
}

int32_t widgetAt(Call& c) { return arrayHandle(c, widgetIn(script::VMGame::widgetAt(c.i(0), c.i(1)))); }

int32_t windowAt(Call& c) { return arrayHandle(c, windowWidget(script::VMGame::windowAt(c.i(0), c.i(1)))); }

// Null is accepted here, unlike in the natives built on needWidget: no widget gives 0, a widget
// that is not a Window gives a KindError, and a Window gives its owner.
int32_t windowOwner(Call& c) {
  auto w = c.widget(0);
  if (!w) return 0;
  auto window = std::dynamic_pointer_cast<Window>(w);
  if (!window) throw KindError("argument 0: unexpected " + w->describe());
  return c.ret(window->getOwner());
}

int32_t windowTable(Call& c) {
  auto program = c.need<script::VMGame>(0);
  // The lock covers both the test and the making, so two threads calling at once get one view and
  // not two. The view is kept in the program, and later calls return the same one.
  std::lock_guard lock(viewsMutex());
  if (!program->windowsView) {
    // The program owns the view and the view holds this function, so a strong pointer captured
    // here would form a cycle and neither would be freed. Once the program is gone, lock() gives
    // null and the list comes out empty.
    std::weak_ptr<script::VMGame> weak = program;
    program->windowsView = std::make_shared<MapView>([weak] {
      std::vector<Ref> out;
      if (auto p = weak.lock())
        for (const auto& w : p->windows())
          if (auto* widget = windowWidget(w)) out.push_back(widget->shared_from_this());
      return out;
    });
  }
  return c.ret(program->windowsView);
}

int32_t isHidden(Call& c) { return Call::retBool(!needWidget<Window>(c, 0)->isVisible()); }

int32_t invalidateWindow(Call& c) {
  needWidget<Window>(c, 0)->invalidate();
  return 0;
}

int32_t setModal(Call& c) {
  auto w = needWidget<Window>(c, 0);
  w->setModal(c.flag(1));
  return 0;
}

int32_t setCapture(Call& c) {
  auto w = needWidget<Window>(c, 0);
  w->setCapture(c.flag(1));
  return 0;
}

int32_t setUiWhileSuspended(Call& c) {
  auto w = needWidget<Window>(c, 0);
  w->uiWhileSuspended = c.flag(1);
  return 0;
}

int32_t uiWhileSuspended(Call& c) { return Call::retBool(needWidget<Window>(c, 0)->uiWhileSuspended); }

int32_t focusedProps(Call& c) { return arrayHandle(c, needWidget<Window>(c, 0)->focusedWidget().get()); }

int32_t focusedObject(Call& c) { return c.ret(needWidget<Window>(c, 0)->focusedWidget()); }

int32_t hasFocus(Call& c) {
  auto w = needWidget<Window>(c, 0);
  return Call::retBool(w->hasFocus(c.widget(1).get()));
}

int32_t topUiProgramName(Call& c) {
  auto name = script::VMGame::topUiProgramName();
  return name ? c.retString(*name) : 0;
}

// ---- window statics ----

template <int32_t Slot>
int32_t markWidget(Call& c) {
  // The slot is fixed at compile time, and slots 0 and 1 are registered. The marks belong to the
  // Window class, not to one window, so every caller shares them. A null argument is passed on as
  // it is.
  Window::setNativeWidget(Slot, c.widget(0));
  return 0;
}

int32_t markedProps0(Call& c) { return arrayHandle(c, Window::nativeWidget(0).get()); }
int32_t markedObject0(Call& c) { return c.ret(Window::nativeWidget(0)); }
int32_t markedHandle1(Call&) { return widgetHandle(Window::nativeWidget(1).get()); }
int32_t markedObject1(Call& c) { return c.ret(Window::nativeWidget(1)); }

int32_t setNativeFlag(Call& c) {
  Window::nativeFlag = c.flag(0);
  return 0;
}
int32_t nativeFlag(Call&) { return Call::retBool(Window::nativeFlag); }

// ---- creation and clones ----

template <class T>
int32_t create(Call& c) {
  auto program = c.program();
  auto props = c.obj<script::IntArray>(0);
  auto name = c.str(1).value_or(u"");
  // the constructor refuses an array without element 33 before it takes an id or registers anything
  auto w = Widget::create<T>(program, c.i(0), std::move(props), std::move(name));
  return w->p(33);
}

// The clone is made for the calling program, which need not be the owner of the template.
int32_t cloneOne(Call& c) {
  auto templ = needWidget(c, 0);
  return templ->cloneFor(c.program())->p(33);
}

int32_t cloneMany(Call& c) {
  auto templ = needWidget(c, 0);
  const int32_t n = c.i(1);
  checkCloneCount(n);
  return c.ret(Widget::cloneMany(c.program(), *templ, n));
}

// Both checks come before the first clone. The clones would all hang at the same level, so one
// depth check with the template stands for all n; it runs even when n is 0.
int32_t addClones(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  auto templ = needWidget(c, 1);
  const int32_t n = c.i(2);
  checkCloneCount(n);
  checkDepth(*container, *templ);
  container->addClones(*templ, n);
  return 0;
}

// ---- the tree ----

int32_t addChild(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  auto child = needWidget(c, 1);
  auto program = c.program();
  // The line is written before checkDepth, so an add refused for its depth leaves a [GADD] entry
  // as well.
  platform::Log::out().println("[GADD] vm=" + programName(c) + " p=" + textForm(container.get()) +
                               " c=" + textForm(child.get()));
  checkDepth(*container, *child);
  program->addChild(container, child);
  return 0;
}

int32_t insertChild(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  auto child = needWidget(c, 1);
  const int32_t index = c.i(2);
  auto program = c.program();
  checkDepth(*container, *child);
  program->insertChild(container, child, index);
  return 0;
}

// Goes straight to the container, whereas addChild and insertChild go through the program. The
// depth check belongs in all three, since each of them can deepen the tree.
int32_t addChildTagged(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  auto child = needWidget(c, 1);
  const int32_t tag = c.i(2);
  checkDepth(*container, *child);
  container->addChildTagged(child, tag);
  return 0;
}

int32_t removeChild(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  auto child = needWidget(c, 1);
  c.program()->removeChild(container, child);
  return 0;
}

int32_t removeAllChildren(Call& c) {
  needWidget<WidgetContainer>(c, 0)->removeAllChildren();
  return 0;
}

int32_t destroyWidget(Call& c) {
  auto w = c.widget(0);
  if (!w) return 0;
  WidgetContainer::destroyInPlace(*w, c.program(), c.vm());
  return 0;
}

// Argument 1 is an integer here and in moveToStart, not a child widget as in removeChild.
int32_t moveToEnd(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  container->moveChildToEnd(c.i(1));
  return 0;
}

int32_t moveToStart(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  container->moveChildToStart(c.i(1));
  return 0;
}

int32_t childProps(Call& c) { return c.ret(needWidget<WidgetContainer>(c, 0)->childPropertyArrays()); }

int32_t childObjects(Call& c) {
  auto children = needWidget<WidgetContainer>(c, 0)->childArray();
  auto out = script::makeObjectArray(children.size());
  for (size_t i = 0; i < children.size(); ++i) out->items[i] = children[i];
  return c.ret(out);
}

int32_t childPropsAt(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  return c.ret(container->childPropsAt(c.i(1)));
}

int32_t childAt(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  return c.ret(container->childAt(c.i(1)));
}

int32_t childCount(Call& c) {
  // The count is a size_t; clamping it to INT32_MAX keeps the cast from turning a larger count
  // into a negative result.
  return static_cast<int32_t>(std::min<size_t>(needWidget<WidgetContainer>(c, 0)->childCount(), INT32_MAX));
}

int32_t childList(Call& c) {
  auto container = needWidget<WidgetContainer>(c, 0);
  std::lock_guard lock(viewsMutex());
  // Same scheme as windowTable: one cached view per container, made under the shared mutex, with a
  // weak pointer because the container holds the view. The function reads childArray() anew on
  // each run, so it reports the children of that moment.
  if (!container->childView) {
    std::weak_ptr<WidgetContainer> weak = container;
    container->childView = std::make_shared<ListView>([weak] {
      std::vector<Ref> out;
      if (auto p = weak.lock())
        for (const auto& w : p->childArray()) out.push_back(w);
      return out;
    });
  }
  return c.ret(container->childView);
}

// Without a child the answer is -1 before the container is resolved, so a bad argument 0 raises no
// error in that case.
int32_t indexOfChild(Call& c) {
  auto child = c.widget(1);
  if (!child) return -1;
  return needWidget<WidgetContainer>(c, 0)->indexOfChild(child.get());
}

int32_t parentOf(Call& c) { return widgetHandle(needWidget(c, 0)->parent().get()); }

int32_t widgetObject(Call& c) { return c.ret(needWidget(c, 0)); }

int32_t propsOfObject(Call& c) { return arrayHandle(c, c.obj<Widget>(0).get()); }

// Compares identity, not content: two separate arrays with equal elements are different objects,
// while two null references count as the same.
int32_t sameObject(Call& c) { return Call::retBool(c.ref(0) == c.ref(1)); }

int32_t widgetOwner(Call& c) { return c.ret(needWidget(c, 0)->owner()); }

int32_t widgetName(Call& c) { return c.retString(needWidget(c, 0)->name()); }

int32_t currentProgram(Call& c) { return c.ret(c.program()); }

}  // namespace

void registerWidgetTree(script::NativeRegistry& r) {
  r.add(0x1230, "createWindow", native<createWindow>);
  r.add(0x1231, "closeWindow", native<closeWindow>);
  r.add(0x1232, "showWindow", native<showWindow>);
  r.add(0x1236, "hideWindow", native<hideWindow>);
  // Id order is not kind order: 0x1213 is kind 1, 0x1214 kind 3, 0x1215 kind 4 and 0x1216 kind 2.
  // The clear rows repeat this pattern, but their ids jump from 0x1219 to 0x1220.
  r.add(0x1213, "setHandler1", native<setHandler<1>>);
  r.add(0x1214, "setHandler3", native<setHandler<3>>);
  r.add(0x1215, "setHandler4", native<setHandler<4>>);
  r.add(0x1216, "setHandler2", native<setHandler<2>>);
  r.add(0x1217, "clearHandler1", native<clearHandler<1>>);
  r.add(0x1218, "clearHandler3", native<clearHandler<3>>);
  r.add(0x1219, "clearHandler4", native<clearHandler<4>>);
  r.add(0x1220, "clearHandler2", native<clearHandler<2>>);
  r.add(0x124b, "setFocus", native<setFocus>);
  r.add(0x124c, "findWindow", native<findWindow>);
  r.add(0x1278, "topWindow", native<topWindow>);
  r.add(0x1279, "widgetInWindowAt", native<widgetInWindowAt>);
  r.add(0x127a, "widgetAt", native<widgetAt>);
  r.add(0x12b3, "windowAt", native<windowAt>);
  r.add(0x127c, "windowOwner", native<windowOwner>);
  r.add(0x1280, "windowTable", native<windowTable>);
  r.add(0x1281, "isHidden", native<isHidden>);
  r.add(0x1292, "invalidateWindow", native<invalidateWindow>);
  r.add(0x1293, "setWindowModal", native<setModal>);
  r.add(0x12af, "setCapture", native<setCapture>);
  r.add(0x12d3, "setUiWhileSuspended", native<setUiWhileSuspended>);
  r.add(0x12d4, "uiWhileSuspended", native<uiWhileSuspended>);
  r.add(0x12a4, "focusedProps", native<focusedProps>);
  r.add(0x12a5, "focusedObject", native<focusedObject>);
  r.add(0x12a6, "hasFocus", native<hasFocus>);
  r.add(0x12a7, "topUiProgramName", native<topUiProgramName>);

  r.add(0x127b, "markWidget0", native<markWidget<0>>);
  r.add(0x1272, "markedProps0", native<markedProps0>);
  r.add(0x127e, "markedObject0", native<markedObject0>);
  r.add(0x129a, "markWidget1", native<markWidget<1>>);
  r.add(0x1298, "markedHandle1", native<markedHandle1>);
  r.add(0x1299, "markedObject1", native<markedObject1>);
  r.add(0x1295, "setNativeFlag", native<setNativeFlag>);
  r.add(0x1294, "nativeFlag", native<nativeFlag>);

  // Each row instantiates create for one class. A new widget kind needs a row here and a test in
  // kindOf ahead of its bases, or the log lines show it under a base's name.
  r.add(0x1233, "createContainer", native<create<WidgetContainer>>);
  r.add(0x1237, "createWidget", native<create<Widget>>);
  r.add(0x123e, "createImagePanel", native<create<ui::ImagePanel>>);
  r.add(0x1241, "createIconSlot", native<create<ui::IconSlot>>);
  r.add(0x1243, "createTextLabel", native<create<ui::TextLabel>>);
  r.add(0x1256, "createSideBar", native<create<ui::SideBar>>);
  r.add(0x1262, "createTextArea", native<create<ui::TextArea>>);
  r.add(0x1273, "createNumberLabel", native<create<ui::NumberLabel>>);
  r.add(0x128c, "createCharacterView", native<create<ui::CharacterView>>);
  r.add(0x129b, "cloneOne", native<cloneOne>);
  r.add(0x12a1, "cloneMany", native<cloneMany>);
  r.add(0x129f, "addClones", native<addClones>);

  r.add(0x1234, "addChild", native<addChild>);
  r.add(0x1238, "insertChild", native<insertChild>);
  r.add(0x12b4, "addChildTagged", native<addChildTagged>);
  r.add(0x1235, "removeChild", native<removeChild>);
  r.add(0x1246, "removeAllChildren", native<removeAllChildren>);
  r.add(0x12ad, "destroyWidget", native<destroyWidget>);
  r.add(0x1271, "moveToEnd", native<moveToEnd>);
  r.add(0x12cf, "moveToStart", native<moveToStart>);
  r.add(0x129c, "childProps", native<childProps>);
  r.add(0x12a2, "childObjects", native<childObjects>);
  r.add(0x129d, "childPropsAt", native<childPropsAt>);
  r.add(0x12a3, "childAt", native<childAt>);
  r.add(0x129e, "childCount", native<childCount>);
  r.add(0x12a0, "childList", native<childList>);
  r.add(0x12d0, "indexOfChild", native<indexOfChild>);
  r.add(0x125a, "parentOf", native<parentOf>);
  r.add(0x12ae, "widgetObject", native<widgetObject>);
  r.add(0x1247, "propsOfObject", native<propsOfObject>);
  r.add(0x1249, "sameObject", native<sameObject>);
  r.add(0x12cb, "widgetOwner", native<widgetOwner>);
  r.add(0x12cc, "widgetName", native<widgetName>);
  r.add(0x12d1, "currentProgram", native<currentProgram>);
}

}  // namespace qxn::natives
