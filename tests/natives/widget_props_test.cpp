// Widget, container and side bar properties through the real VM.
#include <gtest/gtest.h>

#include "net/net_manager.h"
#include "support/recording_graphics.h"
#include "ui/character_view.h"
#include "ui/image_widgets.h"
#include "ui/side_bar.h"
#include "ui/text_area.h"
#include "ui/text_label.h"
#include "widgets_fixture.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Rows of natives change a widget, and the getters or the widget's p() words show where each value
// went. There is no recording graphics by default; a test that paints installs its own.
class WidgetProps : public WidgetNativesTest {
 protected:
  // Runs for every test, including those that set neither; setting null again does no harm.
  void TearDown() override {
    net::NetManager::setCurrentGraphics(nullptr);
    ui::UnitTable::install(nullptr);
    WidgetNativesTest::TearDown();
  }
};

TEST_F(WidgetProps, GeometryAndPadding) {
  auto c = make<ui::WidgetContainer>();
  auto w = make();
  c->addChild(w);
  // 0x1284 and 0x1285 answer with the position including the parent's: x is 10 + 5 + 1 = 16 and y
  // is 20 + 6 + 1 = 27, from the container's origin, the widget's bounds and the move by 1, 1.
  t().check({{0x123a, {arg(w), 1, 2, 3, 4}},
             {0x1255, {arg(c), 10, 20}},
             {0x1239, {arg(w), 5, 6, 70, 80}},
             {0x128b, {arg(w), 1, 1}},
             {0x1284, {arg(w)}, 16},
             {0x1285, {arg(w)}, 27},
             {0x123a, {0, 1, 2, 3, 4}, 0, "ex=NullError"}});
  // The padding arguments aren't stored in their own order: 1 goes to p(10), 2 to p(12), 3 to p(9)
  // and 4 to p(11). Four different numbers make a swap visible.
  EXPECT_EQ(w->p(9), 3);
  EXPECT_EQ(w->p(10), 1);
  EXPECT_EQ(w->p(11), 4);
  EXPECT_EQ(w->p(12), 2);
  EXPECT_EQ(w->p(5), 70);
  EXPECT_EQ(w->p(6), 80);
}

TEST_F(WidgetProps, FlagsAndScriptValues) {
  auto w = make();
  t().check({{0x123d, {arg(w), 0}},
             {0x124a, {arg(w), 0}},
             {0x124e, {arg(w), 1}},
             {0x1288, {arg(w), 7, -8}},
             {0x1289, {arg(w)}, 7},
             {0x128a, {arg(w)}, -8},
             {0x12a8, {arg(w)}, 1},
             {0x12a9, {arg(w), 0}},
             {0x12a8, {arg(w)}, 0},
             {0x124d, {arg(w)}, 0}});
  EXPECT_FALSE(w->notifiesBounds());
  EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(w->spare());
  // A clone must take the spare flag over from its template.
  EXPECT_TRUE(w->cloneFor(t().program())->spare());
}

TEST_F(WidgetProps, CellDataReadsEveryWordFirst) {
  auto w = make();
  t().check({{0x126e, {arg(w), 1, 2, 3, 4, 5, 6, 7, 8}}});
  // An ASSERT, since the next line dereferences the record and it may be absent.
  ASSERT_TRUE(w->cellData());
  EXPECT_EQ(*w->cellData(), (std::array<int32_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  // a bad widget leaves the record as it was
  t().check({{0x126e, {99, 9, 9, 9, 9, 9, 9, 9, 9}, 0, "ex=NullError"}});
  EXPECT_EQ((*w->cellData())[0], 1);
}

// The least an icon needs for a view to show it. The overlay starts visible, so hiding it is a
// change the test can see.
struct FakeIcon : ui::UnitIcon {
  void drawAnimation(gfx::Graphics&, int32_t, int32_t) override {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  int32_t iconId() const override { return 1; }
  void setPosition(int32_t, int32_t) override {}
  std::array<int32_t, 4> frameBounds() override { return {0, 0, 10, 20}; }
  void setOverlayVisible(bool v) override { overlay = v; }
  bool overlay = true;
};

// Finds a unit for whatever type and id it is asked, and gives out one shared icon whose overlay
// the test can then inspect.
struct FakeUnits : ui::UnitTable {
  script::Ref findUnit(int32_t, int32_t) override { return script::makeInt(1); }
  std::shared_ptr<ui::UnitIcon> createIcon(const script::Ref&, int32_t) override { return icon; }
  void addIcon(const std::shared_ptr<ui::UnitIcon>&) override {}
  void removeIcon(int32_t) override {}
  std::shared_ptr<FakeIcon> icon = std::make_shared<FakeIcon>();
};

TEST_F(WidgetProps, HidingACharacterViewHidesOnlyItsOverlay) {
  auto units = std::make_shared<FakeUnits>();
  ui::UnitTable::install(units);
  auto v = make<ui::CharacterView>();
  v->showUnitAt(1, 2, 0);
  // After hiding, 0x12a8 still answers 1 for a character view, where a plain widget answers 0.
  // Only the overlay of its icon is switched off.
  t().check({{0x12a9, {arg(v), 0}}, {0x12a8, {arg(v)}, 1}});
  EXPECT_FALSE(units->icon->overlay);
  t().check({{0x12a9, {arg(v), 1}}});
  EXPECT_TRUE(units->icon->overlay);
}

// 0x1240 paints a widget given as an object, not by its widget handle. A container marked as a
// block by 0x1268 paints its children too; without the mark, the text area and the image panel
// leave theirs out.
TEST_F(WidgetProps, PaintContentRules) {
  auto g = std::make_shared<RecordingGraphics>();
  net::NetManager::setCurrentGraphics(g);
  // Returns the texts drawn since the last call and clears the recording, so each expectation
  // covers only the rows run in between.
  auto texts = [&] {
    std::vector<std::u16string> out;
    for (const auto& call : g->calls())
      if (!call.text.empty()) out.push_back(call.text);
    g->clear();
    return out;
  };
  auto label = [&](const std::u16string& s) {
    auto l = make<ui::TextLabel>();
    l->setBounds(0, 0, 200, 30);
    l->setText(s);
    return l;
  };
  auto block = make<ui::WidgetContainer>();
  block->setBounds(0, 0, 300, 300);
  block->addChild(label(u"inBlock"));
  auto area = make<ui::TextArea>();
  area->setBounds(0, 0, 300, 300);
  area->setText(u"own");
  area->addChild(label(u"child"));
  auto panel = make<ui::ImagePanel>();
  panel->addChild(label(u"panelChild"));
  // Called only to empty the recording, in case building the widgets drew something.
  texts();
  t().check({{0x1268, {arg(block), 1}}, {0x1240, {NA::object(block)}}});
  EXPECT_EQ(texts(), std::vector<std::u16string>{u"inBlock"});
  t().check({{0x1240, {NA::object(area)}}, {0x1240, {NA::object(panel)}}});
  auto own = texts();
  EXPECT_EQ(std::count(own.begin(), own.end(), u"own"), 1);
  EXPECT_EQ(std::count(own.begin(), own.end(), u"child"), 0);
  EXPECT_EQ(std::count(own.begin(), own.end(), u"panelChild"), 0);
  // A plain widget has no content to paint and is accepted without drawing. A property array and a
  // string are no widgets and give KindError, and null gives NullError.
  t().check({{0x1240, {NA::object(make())}},
             {0x1240, {NA::object(block->properties())}, 0, "ex=KindError"},
             {0x1240, {NA::text(u"x")}, 0, "ex=KindError"},
             {0x1240, {0}, 0, "ex=NullError"}});
  EXPECT_TRUE(texts().empty());
  // a block container that is a content painter paints itself first
  t().check({{0x1268, {arg(area), 1}}, {0x1240, {NA::object(area)}}});
  // The first and last texts are enough to prove the order, however many draws each text takes.
  auto both = texts();
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both.front(), u"own");
  EXPECT_EQ(both.back(), u"child");
}

TEST_F(WidgetProps, TickingKindsOnly) {
  auto l = make<ui::TextLabel>();
  l->setBounds(0, 0, 20, 20);
  // The text must be wider than the label's 20 pixels, so that there is something to scroll when
  // the tick arrives.
  l->setText(u"a text far wider than its twenty pixels");
  t().check({{0x1251, {arg(l), 1}},
             {0x1252, {arg(l), 4}},
             {0x1245, {NA::object(l)}},
             {0x1245, {NA::object(make())}, 0, "ex=KindError"},
             {0x1251, {arg(make()), 1}, 0, "ex=KindError"},
             {0x1245, {NA::object(l->properties())}, 0, "ex=KindError"}});
  EXPECT_EQ(l->getScrollOffset(), -4);  // one step of the tick parameter
  auto bar = make<ui::SideBar>();
  // The bar's counter reads 2 after two ticks, so each tick moves it by one.
  t().check({{0x1251, {arg(bar), 1}}, {0x1245, {NA::object(bar)}}, {0x1245, {NA::object(bar)}}, {0x1259, {arg(bar)}, 2}});
}

TEST_F(WidgetProps, ContainersLayOutAndScroll) {
  auto c = make<ui::WidgetContainer>();
  c->setBounds(0, 0, 100, 100);
  // Four children of height 60 add up to 240 in a container 100 high, so the scrolling natives
  // have content beyond the edge to work with.
  for (int i = 0; i < 4; ++i) {
    auto w = make();
    w->setBounds(0, 0, 100, 60);
    c->addChild(w);
  }
  t().check({{0x123b, {arg(c), 1, 2, 3, 4, 5, 6}}});
  EXPECT_EQ(c->layoutParams(), (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
  // The short form sets the mode in slot 0 to 4 and puts its two arguments in slots 4 and 5,
  // replacing the 5 and 6 stored there before.
  t().check({{0x12b7, {arg(c), 2, 3}}});
  EXPECT_EQ(c->layoutParams()[0], 4);
  EXPECT_EQ(c->layoutParams()[4], 2);
  EXPECT_EQ(c->layoutParams()[5], 3);
  // Most of these rows check only that the call is accepted by a container with children. The last
  // one shows that a plain widget is refused.
  t().check({{0x12b5, {arg(c), 0, 0}},
             {0x123c, {arg(c)}},
             {0x1270, {arg(c)}},
             {0x126f, {arg(c)}},
             {0x1283, {arg(c)}},
             {0x1287, {arg(c), 1}},
             {0x126c, {arg(c), 0, -10}},
             {0x12dc, {arg(c)}, -1},
             {0x12dd, {arg(c)}, -1},
             {0x125c, {arg(c)}},
             {0x125d, {arg(c)}},
             {0x125e, {arg(c)}},
             {0x1265, {arg(c)}, 0},
             {0x123c, {arg(make())}, 0, "ex=KindError"}});
  EXPECT_TRUE(c->isPartialVisible());
  // The two natives run in turn on the same container, so the 16 checked below is what the second,
  // 0x12b9, left behind. The next loop works the same way, with 17 from 0x12ba.
  for (int32_t id : {0x12b6, 0x12b9}) t().check({{id, {arg(c), 7, 8}}});
  EXPECT_EQ(c->layoutParams()[0], 16);
  for (int32_t id : {0x12b8, 0x12ba}) t().check({{id, {arg(c), 1, 2, 3, 4}}});
  EXPECT_EQ(c->layoutParams()[0], 17);
}

TEST_F(WidgetProps, SideBars) {
  auto c = make<ui::WidgetContainer>();
  auto bar = make<ui::SideBar>();
  t().check({{0x1254, {arg(c), arg(bar)}},
             {0x125b, {arg(bar), 2}},
             {0x1266, {arg(bar), 300}},
             {0x1267, {arg(bar), 40}},
             {0x1257, {arg(bar)}, 300},
             {0x1258, {arg(bar)}, 40},
             {0x1259, {arg(bar)}, 0},
             {0x1254, {arg(c), arg(make())}, 0, "ex=KindError"},
             {0x1266, {arg(c), 1}, 0, "ex=KindError"}});
  // The failed attempt to attach a plain widget must leave the bar in place.
  EXPECT_EQ(c->sideBar(), bar);
  EXPECT_EQ(bar->placement(), ui::SideBar::kRightEdge);
  EXPECT_EQ(bar->parent(), c);
}

}  // namespace
}  // namespace qxn::test
