// Windows and the widget tree through the real VM: each row a SYSCALL of a tiny program on a real VMGame's VM.
#include <gtest/gtest.h>

#include <algorithm>

#include "natives/live_views.h"
#include "natives/widget_args.h"
#include "script/handles.h"
#include "support/script_assembler.h"
#include "ui/text_label.h"
#include "widgets_fixture.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Rows of one run share a program, and NA::result(n) passes the answer of row n on to a later row.
// The o[n] read afterwards counts every row from 0, also those whose result was already checked.
class WidgetTree : public WidgetNativesTest {
 protected:
  // The VM's handle table is read under its monitor. The cast gives null when the handle names
  // something other than a ui::Widget, so callers assert the result before using it.
  std::shared_ptr<ui::Widget> widgetOf(int32_t handle) {
    std::lock_guard lock(t().vm().monitor());
    return std::dynamic_pointer_cast<ui::Widget>(t().vm().widgetOf(handle));
  }
  // Gives the children as plain pointers, in child order, for comparison by identity. They own
  // nothing, so the widgets must be kept alive elsewhere.
  std::vector<ui::Widget*> order(const ui::WidgetContainer& c) {
    std::vector<ui::Widget*> out;
    for (auto& w : c.childArray()) out.push_back(w.get());
    return out;
  }
};

TEST_F(WidgetTree, AWindowIsMadeHiddenAndShownInFront) {
  // 0x1281 answers 1 while the window is hidden: right after creation, 0 once 0x1232 has shown it,
  // and 1 again after 0x1236.
  auto o = t().run({{0x1230, {NA::object(props()), 1, NA::text(u"main")}, std::nullopt},
                    {0x1281, {NA::result(0)}, 1},
                    {0x1232, {NA::result(0)}, 0, "[SHOWGW] vm=ui_test gw=Window#"},
                    {0x1281, {NA::result(0)}, 0},
                    {0x1236, {NA::result(0)}},
                    {0x1281, {NA::result(0)}, 1}});
  auto w = std::dynamic_pointer_cast<ui::Window>(widgetOf(o[0].value));
  ASSERT_TRUE(w);
  // Word 33 of the properties holds the widget's own handle, the same one that the creation native
  // returned.
  EXPECT_EQ(w->p(33), o[0].value);
  EXPECT_TRUE(w->isModal());
  EXPECT_EQ(w->name(), u"main");
  // The id exists only after the run, so the row checks the start of the log line and the rest is
  // compared here.
  EXPECT_NE(o[2].out.find("gw=Window#" + std::to_string(w->id()) + "(main)"), std::string::npos) << o[2].out;
  EXPECT_EQ(t().program()->windows().size(), 1u);
  EXPECT_EQ(o[1].value, 1);
}

TEST_F(WidgetTree, HandlerNamesByKind) {
  auto w = window();
  struct Row {
    int32_t set, clear, kind;
  };
  // The kinds don't follow the order of the syscall numbers: 0x1214 sets kind 3 and 0x1216 sets
  // kind 2.
  for (Row r : {Row{0x1213, 0x1217, 1}, Row{0x1214, 0x1218, 3}, Row{0x1215, 0x1219, 4}, Row{0x1216, 0x1220, 2}}) {
    SCOPED_TRACE(r.kind);
    t().check({{r.set, {arg(w), NA::text(u"onKind")}}});
    // Looks at all four kinds, so a setter that writes to the wrong kind, or to more than one, is
    // caught as well.
    for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(w->handlerName(k).has_value(), k == r.kind) << k;
    EXPECT_EQ(w->handlerName(r.kind).value_or(u""), u"onKind");
    t().check({{r.clear, {arg(w)}}});
    for (int32_t k = 1; k <= 4; ++k) EXPECT_FALSE(w->handlerName(k).has_value()) << k;
  }
  // a handler name must be a text
  t().check({{0x1213, {arg(w), 0}, 0, "ex=NullError"}, {0x1213, {arg(make()), NA::text(u"f")}, 0, "ex=KindError"}});
}

TEST_F(WidgetTree, WindowFlags) {
  auto w = window();
  t().check({{0x1293, {arg(w), 1}},
             {0x12af, {arg(w), 1}},
             {0x12d3, {arg(w), 1}},
             {0x12d4, {arg(w)}, 1},
             {0x1292, {arg(w)}}});
  EXPECT_TRUE(w->isModal());
  EXPECT_TRUE(w->isCapturing());
  EXPECT_TRUE(w->dirty);
  // Only 1 turns capturing on: the 2 given to 0x12af ends it, so the argument can't be read as
  // "anything but zero".
  t().check({{0x1293, {arg(w), 0}}, {0x12af, {arg(w), 2}}, {0x12d3, {arg(w), 0}}, {0x12d4, {arg(w)}, 0}});
  EXPECT_FALSE(w->isModal());
  EXPECT_FALSE(w->isCapturing());
  // not a window
  t().check({{0x1293, {arg(make()), 1}, 0, "ex=KindError"}, {0x1281, {0}, 0, "ex=NullError"}});
}

TEST_F(WidgetTree, FocusAndLookups) {
  auto w = window();
  auto box = make<ui::WidgetContainer>(u"box");
  auto leaf = make(u"leaf");
  w->addChild(box);
  box->addChild(leaf);
  // With the tree w, box, leaf, 0x124c answers with the handle of the window above the leaf and
  // 0x125a with that of its direct parent. Both give 0 where there is none, as for a loose widget
  // or the window itself.
  auto o = t().run({{0x124b, {arg(w), arg(leaf)}},
                    {0x12a4, {arg(w)}, std::nullopt},
                    {0x12a5, {arg(w)}, std::nullopt},
                    {0x12a6, {arg(w), arg(box)}, 1},
                    {0x12a6, {arg(w), arg(make())}, 0},
                    {0x124c, {arg(leaf)}, w->p(33)},
                    {0x124c, {arg(make())}, 0},
                    {0x125a, {arg(leaf)}, box->p(33)},
                    {0x125a, {arg(w)}, 0},
                    {0x127c, {arg(w)}, std::nullopt},
                    {0x127c, {0}, 0},
                    {0x12cb, {arg(leaf)}, std::nullopt},
                    {0x12d1, {}, std::nullopt},
                    {0x12cc, {arg(leaf)}, std::nullopt},
                    {0x12ae, {arg(leaf)}, std::nullopt},
                    {0x124b, {arg(w), 0}},
                    {0x12a4, {arg(w)}, 0},
                    {0x12a5, {arg(w)}, 0}});
  // The focus can be read in two forms: 0x12a4 gives the property array of the focused widget,
  // 0x12a5 the widget object.
  EXPECT_EQ(t().object(o[1].value), leaf->properties());
  EXPECT_EQ(t().object(o[2].value), leaf);
  EXPECT_EQ(t().object(o[9].value), t().program());
  EXPECT_EQ(t().object(o[11].value), t().program());
  EXPECT_EQ(t().object(o[12].value), t().program());
  EXPECT_EQ(script::textForm(t().object(o[13].value)), u"leaf");
  EXPECT_EQ(t().object(o[14].value), leaf);
  // 0x1247 is the inverse of 0x12ae; a string is no widget
  auto back = t().run({{0x1247, {NA::object(leaf)}, std::nullopt},
                       {0x1247, {0}, 0},
                       {0x1247, {NA::text(u"x")}, 0, "ex=KindError"}});
  EXPECT_EQ(t().object(back[0].value), leaf->properties());
}

TEST_F(WidgetTree, IndexOfChildLooksAtTheWidgetFirst) {
  auto c = make<ui::WidgetContainer>();
  auto a = make(), b = make();
  c->addChild(a);
  // With a null widget the answer is -1 even if the container is an unknown handle or a string.
  // Once the widget is real, the same unknown handle raises NullError.
  t().check({{0x12d0, {12345, 0}, -1},
             {0x12d0, {NA::text(u"no container"), 0}, -1},
             {0x12d0, {arg(c), arg(a)}, 0},
             {0x12d0, {arg(c), arg(b)}, -1},
             {0x12d0, {12345, arg(a)}, 0, "ex=NullError"}});
}

TEST_F(WidgetTree, SameObject) {
  auto a = script::makeIntArray(3);
  // Objects are compared by identity: two arrays of the same length are different, while null
  // equals null.
  t().check({{0x1249, {NA::object(a), NA::object(a)}, 1},
             {0x1249, {0, 0}, 1},
             {0x1249, {NA::object(a), NA::object(script::makeIntArray(3))}, 0},
             {0x1249, {NA::object(a), 0}, 0}});
}

TEST_F(WidgetTree, MarkedSlotsKeepADestroyedWidget) {
  auto a = make(u"a"), b = make(u"b");
  // Two separate slots are filled, one with a and one with b, and a is destroyed before they are
  // read. The slot must still give both its property array and its object.
  auto o = t().run({{0x127b, {arg(a)}},
                    {0x129a, {arg(b)}},
                    {0x12ad, {arg(a)}},
                    {0x1272, {}, std::nullopt},
                    {0x127e, {}, std::nullopt},
                    {0x1298, {}, b->p(33)},
                    {0x1299, {}, std::nullopt},
                    {0x1295, {1}},
                    {0x1294, {}, 1}});
  EXPECT_TRUE(a->isDestroyed());
  EXPECT_EQ(t().object(o[3].value), a->properties());
  EXPECT_EQ(t().object(o[4].value), a);
  EXPECT_EQ(t().object(o[6].value), b);
  // Marking null empties the slot, and its readers then answer 0.
  t().check({{0x127b, {0}}, {0x1272, {}, 0}, {0x127e, {}, 0}, {0x1295, {0}}, {0x1294, {}, 0}});
}

TEST_F(WidgetTree, AProgramNameWithALineFeedPrintsOneEscapedLine) {
  // Comes first, so that the widgets below are made in the program with this name.
  t(u"ui\nbad");
  auto w = window(u"w\nx");
  auto c = make<ui::WidgetContainer>(u"c");
  auto o = t().run({{0x1232, {arg(w)}, 0, std::nullopt}, {0x1234, {arg(w), arg(c)}, 0, std::nullopt}});
  for (const auto& out : {o[0].out, o[1].out}) {
    // The single line feed allowed is the one that ends the entry. Those inside the names must
    // appear as a backslash and an n, or one entry would spread over several lines of the log.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find("vm=ui\\nbad "), std::string::npos) << out;
  }
  EXPECT_NE(o[0].out.find("gw=Window#" + std::to_string(w->id()) + "(w\\nx)"), std::string::npos) << o[0].out;
  EXPECT_NE(o[1].out.find(" c=WidgetContainer#" + std::to_string(c->id()) + "(c)"), std::string::npos) << o[1].out;
}

TEST_F(WidgetTree, CreationOfEveryKind) {
  const std::vector<std::pair<int32_t, const char*>> kinds = {
      {0x1233, "WidgetContainer"}, {0x1237, "Widget"}, {0x123e, "ImagePanel"},  {0x1241, "IconSlot"},
      {0x1243, "TextLabel"},       {0x1256, "SideBar"}, {0x1262, "TextArea"},   {0x1273, "NumberLabel"},
      {0x128c, "CharacterView"}};
  std::vector<NativeRow> rows;
  for (auto [id, kind] : kinds) rows.push_back({id, {NA::object(props()), NA::text(u"k")}, std::nullopt});
  auto o = t().run(rows);
  for (size_t i = 0; i < kinds.size(); ++i) {
    auto w = widgetOf(o[i].value);
    ASSERT_TRUE(w) << kinds[i].second;
    // The text form is the kind, the id and the name, such as TextLabel#12(k) for a label with id
    // 12.
    EXPECT_EQ(natives::textForm(w.get()), std::string(kinds[i].second) + "#" + std::to_string(w->id()) + "(k)");
    EXPECT_EQ(w->owner(), t().program());
  }
  EXPECT_EQ(t().program()->widgetCount(), kinds.size());
}

TEST_F(WidgetTree, ACreationThatCannotAnswerRegistersNothing) {
  // Makes the program before its widgets are counted.
  t();
  const size_t before = t().program()->widgetCount();
  // The property array must reach index 33, where the handle is stored, so 33 words, indexes 0 to
  // 32, are one too few. The byte array is long enough but has the wrong element type.
  t().check({{0x1237, {NA::object(props(33)), NA::text(u"short")}, 0, "ex=IndexError"},
             {0x1230, {NA::object(props(33)), 0, NA::text(u"short")}, 0, "ex=IndexError"},
             {0x1237, {0, NA::text(u"none")}, 0, "ex=NullError"},
             {0x1237, {NA::object(script::makeString(u"x")), NA::text(u"s")}, 0, "ex=KindError"},
             {0x1243, {NA::object(script::makeByteArray(40)), NA::text(u"b")}, 0, "ex=KindError"}});
  EXPECT_EQ(t().program()->widgetCount(), before);
  EXPECT_TRUE(t().program()->windows().empty());
}

TEST_F(WidgetTree, DestroyInPlaceWithoutAHandler) {
  auto c = make<ui::WidgetContainer>();
  auto w = make();
  c->addChild(w);
  const int32_t id = w->id();
  t().check({{0x12ad, {arg(w)}}, {0x12ad, {0}}});
  EXPECT_TRUE(w->isDestroyed());
  EXPECT_EQ(script::VMGame::widgetById(id), nullptr);
  // Destroying in place takes the widget out of the lookup by id but not out of its parent's list,
  // so code that walks the children has to expect destroyed ones.
  EXPECT_EQ(order(*c), std::vector<ui::Widget*>{w.get()});
}

TEST_F(WidgetTree, DestroyInPlaceCallsItsHandlerOnceWithItsHandle) {
  std::vector<int32_t> seen;
  // Notes the handle that the destroy handler receives. The value -7 comes from the row's own turn
  // in the run and is left out, so seen holds handler calls only.
  script::NativeRegistry::instance().add(0x2E00, [&](script::ScriptVM&, int32_t, script::NativeArgs a) {
    if (a[0] != -7) seen.push_back(a[0]);
    return 0;
  });
  auto w = window();
  auto p = props();
  p->data[22] = 1;  // the destroy handler: function 1, the recording row
  // The order of the rows matters: the first is there so that the recording row becomes function
  // 1, the number stored in word 22. The last two rows destroy the same widget twice, yet its
  // handler may run only once.
  auto o = t().run({{0x1294, {}},
                    {0x2E00, {-7}},
                    {0x1237, {NA::object(p), NA::text(u"d")}, std::nullopt},
                    {0x1234, {arg(w), NA::result(2)}, 0, std::nullopt},
                    {0x124b, {arg(w), NA::result(2)}},
                    {0x12ad, {NA::result(2)}},
                    {0x12ad, {NA::result(2)}}});
  auto d = std::dynamic_pointer_cast<ui::Widget>(w->childAt(0));
  ASSERT_TRUE(d);
  EXPECT_EQ(seen, std::vector<int32_t>{o[2].value});
  EXPECT_TRUE(d->isDestroyed());
  // Destruction also drops the window's focus from the widget, though it is still the window's
  // child.
  EXPECT_EQ(w->focusedWidget(), nullptr);
  EXPECT_EQ(w->childCount(), 1u);
  EXPECT_EQ(script::VMGame::widgetById(d->id()), nullptr);
}

TEST_F(WidgetTree, NoWalkCallsADestroyedWidgetsHandlers) {
  auto w = window();
  auto a = make(u"a"), b = make(u"b");
  for (auto& x : {a, b}) {
    // Both widgets get the same handler words, so only the destruction of a can explain why the
    // lists below contain b alone.
    x->p(18) = 5, x->p(21) = 6, x->p(26) = 7;
    w->addChild(x);
  }
  t().check({{0x12ad, {arg(a)}}});
  for (int32_t kind : {1, 2}) {
    std::vector<std::shared_ptr<ui::Widget>> widgets;
    std::vector<int32_t> handlers;
    w->buildList(kind, 0, widgets, handlers);
    EXPECT_EQ(widgets, std::vector<std::shared_ptr<ui::Widget>>{b}) << kind;
  }
  // A direct call must be refused too: it answers 0 and runs no script.
  EXPECT_EQ(a->callHandler(7, {}), 0);
}

TEST_F(WidgetTree, ChildIndexesAreCheckedBeforeAnyChange) {
  auto c = make<ui::WidgetContainer>();
  auto a = make(u"a"), b = make(u"b"), x = make(u"x");
  c->addChild(a);
  c->addChild(b);
  const auto before = order(*c);
  // With two children, indexes 0 and 1 name a child, while an insertion also accepts 2, the place
  // after the last. An index of 3 or -1 fails before x gets a parent.
  t().check({{0x1271, {arg(c), -1}, 0, "ex=IndexError"},
             {0x1271, {arg(c), 2}, 0, "ex=IndexError"},
             {0x12cf, {arg(c), -1}, 0, "ex=IndexError"},
             {0x12cf, {arg(c), 2}, 0, "ex=IndexError"},
             {0x129d, {arg(c), 2}, 0, "ex=IndexError"},
             {0x12a3, {arg(c), -1}, 0, "ex=IndexError"},
             {0x1238, {arg(c), arg(x), -1}, 0, "ex=IndexError"},
             {0x1238, {arg(c), arg(x), 3}, 0, "ex=IndexError"},
             {0x1234, {arg(c), 999}, 0, "ex=NullError"}});
  EXPECT_EQ(order(*c), before);
  EXPECT_EQ(x->parent(), nullptr);
  // The insertion gives a, b, x. 0x1271 then takes index 0 to the end, giving b, x, a, and 0x12cf
  // takes index 1 to the start, giving x, b, a.
  t().check({{0x1238, {arg(c), arg(x), 2}}, {0x129e, {arg(c)}, 3}, {0x1271, {arg(c), 0}}, {0x12cf, {arg(c), 1}}});
  EXPECT_EQ(order(*c), (std::vector<ui::Widget*>{x.get(), b.get(), a.get()}));
  // p(17) is the depth in the tree, one more than that of the container, and must be kept up to
  // date when a child is added.
  EXPECT_EQ(x->p(17), c->p(17) + 1);
}

TEST_F(WidgetTree, ChildrenAndTheirArrays) {
  auto c = make<ui::WidgetContainer>();
  auto a = make(u"a"), b = make(u"b"), d = make(u"d");
  // A plain widget can't take children, which is a KindError, while a container added to itself is
  // an ArgumentError. Label d comes and goes only after the arrays were read.
  auto o = t().run({{0x1234, {arg(c), arg(a)}, 0, "[GADD] vm=ui_test p=WidgetContainer#"},
                    {0x12b4, {arg(c), arg(b), 42}},
                    {0x129c, {arg(c)}, std::nullopt},
                    {0x12a2, {arg(c)}, std::nullopt},
                    {0x129d, {arg(c), 1}, std::nullopt},
                    {0x12a3, {arg(c), 0}, std::nullopt},
                    {0x1234, {arg(a), arg(c)}, 0, "ex=KindError"},
                    {0x1234, {arg(c), arg(c)}, 0, "ex=ArgumentError"},
                    {0x1234, {arg(c), arg(d)}, 0, std::nullopt},
                    {0x1235, {arg(c), arg(d)}}});
  EXPECT_EQ(b->tag(), 42);
  auto props = script::objectIf<script::ObjectArray>(t().object(o[2].value));
  ASSERT_TRUE(props);
  // Two entries, as a and b were the only children when row 2 ran. This array holds the property
  // arrays, the one from row 3 the widget objects.
  ASSERT_EQ(props->items.size(), 2u);
  EXPECT_EQ(props->items[1], b->properties());
  auto objects = script::objectIf<script::ObjectArray>(t().object(o[3].value));
  ASSERT_TRUE(objects);
  EXPECT_EQ(objects->items[0], a);
  EXPECT_EQ(t().object(o[4].value), b->properties());
  EXPECT_EQ(t().object(o[5].value), a);
  EXPECT_TRUE(d->isDestroyed());
  EXPECT_EQ(order(*c), (std::vector<ui::Widget*>{a.get(), b.get()}));
  // Emptying the container destroys its children instead of just detaching them.
  t().check({{0x1246, {arg(c)}}, {0x129e, {arg(c)}, 0}});
  EXPECT_TRUE(a->isDestroyed());
}

TEST_F(WidgetTree, ClonesWithinTheCount) {
  auto templ = make<ui::TextLabel>(u"tpl");
  templ->setSpare(true);
  auto c = make<ui::WidgetContainer>();
  const size_t before = t().program()->widgetCount();
  // The count is checked before the first clone is made. A negative one and 4097 are refused, and
  // so is 1 << 30, which would otherwise register widgets until memory ran out.
  t().check({{0x12a1, {arg(templ), -1}, 0, "ex=IndexError"},
             {0x12a1, {arg(templ), 4097}, 0, "ex=IndexError"},
             {0x129f, {arg(c), arg(templ), -1}, 0, "ex=IndexError"},
             {0x129f, {arg(c), arg(templ), 1 << 30}, 0, "ex=IndexError"}});
  EXPECT_EQ(t().program()->widgetCount(), before);
  EXPECT_EQ(c->childCount(), 0u);
  auto o = t().run({{0x129b, {arg(templ)}, std::nullopt},
                    {0x12a1, {arg(templ), 2}, std::nullopt},
                    {0x129f, {arg(c), arg(templ), 3}}});
  auto one = widgetOf(o[0].value);
  ASSERT_TRUE(one);
  EXPECT_NE(one, templ);
  EXPECT_TRUE(one->spare());
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::TextLabel>(one));
  auto many = script::objectIf<script::ObjectArray>(t().object(o[1].value));
  ASSERT_TRUE(many);
  EXPECT_EQ(many->items.size(), 2u);
  ASSERT_EQ(c->childCount(), 3u);
  // Word 30 of a clone holds its index within the call, so the third of three has 2.
  EXPECT_EQ(c->childAt(2)->p(30), 2);
  // One single clone, two in the array and three in the container make 1 + 2 + 3 = 6 new widgets.
  EXPECT_EQ(t().program()->widgetCount(), before + 6);
}

TEST_F(WidgetTree, NestingIsCapped) {
  auto root = window();
  std::shared_ptr<ui::WidgetContainer> last = root;
  // Starts at 1 because the window itself is at depth 0. The containers are linked by addChild
  // directly, without going through the natives that check the depth.
  for (int i = 1; i < natives::kMaxTreeDepth; ++i) {
    auto c = make<ui::WidgetContainer>();
    last->addChild(c);
    last = c;
  }
  // last sits at depth 255: a child there is level 256, one more is the 257th
  auto x = make<ui::WidgetContainer>(u"x");
  auto y = make(u"y");
  // The limit holds for each native that adds a child: appending, inserting at an index and adding
  // with a tag.
  t().check({{0x1234, {arg(last), arg(x)}, 0, std::nullopt},
             {0x1234, {arg(x), arg(y)}, 0, "ex=ArgumentError"},
             {0x1238, {arg(x), arg(y), 0}, 0, "ex=ArgumentError"},
             {0x12b4, {arg(x), arg(y), 1}, 0, "ex=ArgumentError"}});
  EXPECT_EQ(x->parent(), last);
  EXPECT_EQ(x->childCount(), 0u);
  // a deep subtree is measured as a whole
  x->addChild(make());  // not through the natives
  auto z = make<ui::WidgetContainer>(u"z");
  // z is at depth 0 itself, so the refusal can't come from where it stands; the levels below root
  // count as well.
  t().check({{0x1234, {arg(z), arg(root)}, 0, "ex=ArgumentError"}});
}

TEST_F(WidgetTree, LiveChildListIsOneReadOnlyObject) {
  auto c = make<ui::WidgetContainer>();
  auto a = make();
  // The list is fetched before and after a child is added. Both handles must lead to one object,
  // and the one fetched while empty must show the new child.
  auto o = t().run({{0x12a0, {arg(c)}, std::nullopt}, {0x1234, {arg(c), arg(a)}, 0, std::nullopt},
                    {0x12a0, {arg(c)}, std::nullopt}});
  auto first = t().object(o[0].value), second = t().object(o[2].value);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  auto* view = dynamic_cast<natives::ListView*>(first.get());
  ASSERT_TRUE(view);
  ASSERT_EQ(view->size(), 1);
  EXPECT_EQ(view->at(0), a);
  // Index 1 is just past the only child and throws instead of giving null.
  EXPECT_THROW(view->at(1), IndexError);
  // the collection natives write only into their own vectors
  EXPECT_EQ(dynamic_cast<script::VectorObject*>(first.get()), nullptr);
}

TEST_F(WidgetTree, LiveWindowTableIsOneReadOnlyObject) {
  auto o = t().run({{0x1230, {NA::object(props()), 0, NA::text(u"one")}, std::nullopt},
                    {0x1280, {NA::object(t().program())}, std::nullopt},
                    {0x1230, {NA::object(props()), 0, NA::text(u"two")}, std::nullopt},
                    {0x1280, {NA::object(t().program())}, std::nullopt},
                    {0x1280, {NA::text(u"no program")}, 0, "ex=KindError"}});
  auto first = t().object(o[1].value);
  EXPECT_EQ(first, t().object(o[3].value));
  auto* view = dynamic_cast<natives::MapView*>(first.get());
  ASSERT_TRUE(view);
  auto keys = view->keys();
  ASSERT_EQ(keys.size(), 2u);
  // The keys come in the order of creation, so the second is the window made by row 2. Each window
  // is stored under itself, which makes key and value the same object.
  EXPECT_EQ(keys[1], widgetOf(o[2].value));
  EXPECT_EQ(view->get(keys[0]), keys[0]);
  EXPECT_EQ(dynamic_cast<script::MapObject*>(first.get()), nullptr);
}

TEST_F(WidgetTree, CollectionWritesRefuseTheLiveViews) {
  // The vector natives are registered elsewhere. Without 0x0093 the call would fail for another
  // reason than the one tested, so the test is skipped.
  if (!script::NativeRegistry::instance().table()->count(0x0093)) GTEST_SKIP() << "no vector natives registered";
  auto c = make<ui::WidgetContainer>();
  auto o = t().run({{0x12a0, {arg(c)}, std::nullopt},
                    {0x0093, {NA::result(0), NA::object(make())}, 0, "ex=KindError"}});
  EXPECT_EQ(c->childCount(), 0u);
}

TEST_F(WidgetTree, WindowQueriesFindNothingAsZero) {
  // Runs before a window exists, so the queries have nothing to find and must answer 0 instead of
  // raising an error.
  t().check({{0x1278, {}, 0}, {0x127a, {5, 5}, 0, std::nullopt}, {0x12b3, {5, 5}, 0, std::nullopt}, {0x12a7, {}, std::nullopt}});
  auto w = window();
  w->setBounds(0, 0, 100, 100);
  // The point 500, 500 lies outside the window's 100 by 100, so there is no hit. 0x1231 then
  // destroys the window.
  t().check({{0x1279, {arg(w), 500, 500}, 0, std::nullopt}, {0x1231, {arg(w)}}});
  EXPECT_TRUE(w->isDestroyed());
}

// A whole script: a window, a container and two labels, shown.
TEST_F(WidgetTree, AnAssembledProgramBuildsAScreen) {
  // Gives the handle of the i-th .string line as a decimal operand: 0 is "screen", 1 "box", 2
  // "one" and 3 "two".
  auto text = [](int i) { return std::to_string(script::handle::makeStringHandle(0, i)); };
  // Each widget gets a fresh array of 36 words, enough to reach word 33, and its handle is kept in
  // one of the four locals: window, box, then the two labels. The box joins the window before the
  // labels join the box, and the window's handle is returned.
  const std::string source =
      ".stack 64\n.string \"screen\"\n.string \"box\"\n.string \"one\"\n.string \"two\"\n"
      ".func build locals=4\n"
      "LOAD8 36\nALLOC 3\nLOAD8 0\nLOAD32 " + text(0) + "\nSYSCALL 0x1230 3 1\nSAVEVS 0\n"
      "LOAD8 36\nALLOC 3\nLOAD32 " + text(1) + "\nSYSCALL 0x1233 2 1\nSAVEVS 1\n"
      "LOAD8 36\nALLOC 3\nLOAD32 " + text(2) + "\nSYSCALL 0x1243 2 1\nSAVEVS 2\n"
      "LOAD8 36\nALLOC 3\nLOAD32 " + text(3) + "\nSYSCALL 0x1243 2 1\nSAVEVS 3\n"
      "LOADVS 0\nLOADVS 1\nSYSCALL 0x1234 2 0\n"
      "LOADVS 1\nLOADVS 2\nSYSCALL 0x1234 2 0\n"
      "LOADVS 1\nLOADVS 3\nSYSCALL 0x1234 2 0\n"
      "LOADVS 0\nSYSCALL 0x1232 1 0\n"
      "LOADVS 0\nVRET\n";
  auto& vm = t().vm();
  // Held from loading to the last check, since the test uses the VM directly here and not through
  // the rows.
  std::lock_guard lock(vm.monitor());
  vm.load(assembleScript(source));
  CapturedLog out(platform::Log::out());
  // Function 0 is build, the only one in the source. Its return value is the window's handle.
  const int32_t handle = vm.callback(0, {});
  auto window = std::dynamic_pointer_cast<ui::Window>(vm.widgetOf(handle));
  ASSERT_TRUE(window) << out.text();
  EXPECT_TRUE(window->isVisible());
  // The program's list holds windows as ScriptWindow, so the pointer is cast to that base to
  // compare like with like.
  EXPECT_EQ(t().program()->windows().back().get(), static_cast<script::ScriptWindow*>(window.get()));
  ASSERT_EQ(window->childCount(), 1u);
  auto box = std::dynamic_pointer_cast<ui::WidgetContainer>(window->childAt(0));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->name(), u"box");
  ASSERT_EQ(box->childCount(), 2u);
  EXPECT_EQ(box->childAt(1)->name(), u"two");
  EXPECT_TRUE(std::dynamic_pointer_cast<ui::TextLabel>(box->childAt(0)));
  EXPECT_EQ(box->childAt(0)->p(17), box->p(17) + 1);
  const std::string log = out.text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;  // three [GADD] lines and one [SHOWGW]
  EXPECT_NE(log.find("[SHOWGW] vm=ui_test gw=Window#"), std::string::npos) << log;
}

}  // namespace
}  // namespace qxn::test
