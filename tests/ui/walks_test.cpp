// Event walks and hit tests: cycle and message entries, ticking, content painting and the two hit tests.
#include "ui/widget_kinds.h"
#include "ui_fixture.h"

namespace qxn::test {
namespace {

using ui::SideBar;
using ui::Widget;

// A widget that can both tick and paint content but only counts the calls. It starts out running,
// so a walk ticks it until a test clears the flag.
struct Ticker : Widget, ui::TickingWidget, ui::ContentPainter {
  using Widget::Widget;
  bool isRunning() const override { return running; }
  void setRunning(bool v) override { running = v; }
  void tick() override { ++ticks; }
  void setTickParam(int32_t) override {}
  void paintContent() override { ++paints; }
  bool running = true;
  int ticks = 0, paints = 0;
};

class WalksTest : public UiTest {
 protected:
  // Runs one walk and formats its two parallel lists as "name:handler". A walk of kind 1 also
  // ticks widgets on its way, so tests call this for that effect alone and drop the result.
  std::vector<std::string> entries(ui::WidgetContainer& c, int kind) {
    std::vector<std::shared_ptr<Widget>> widgets;
    std::vector<int32_t> handlers;
    c.collectEntries(kind, widgets, handlers);
    std::vector<std::string> out;
    for (size_t i = 0; i < widgets.size(); ++i)
      out.push_back(script::toUtf8(widgets[i]->name()) + ":" + std::to_string(handlers[i]));
    return out;
  }
};

TEST_F(WalksTest, CycleAndMessageEntries) {
  auto root = box("root", {{18, 1}, {21, 1}});
  auto shown = make("shown", {{18, 11}, {21, 12}});
  auto hidden = box("hidden", {{18, 21}, {21, 22}});
  auto inner = make<Ticker>("inner", {{18, 31}, {21, 32}});
  auto out = make("out", {{18, 41}, {21, -1}});
  root->addChild(shown);
  root->addChild(hidden);
  hidden->addChild(inner);
  root->addChild(out);
  hidden->setVisible(false);
  out->setExcluded(true);
  // The root does not list itself. Hiding a container cuts its whole subtree out of the cycle
  // walk, so inner is neither listed nor ticked although it is visible itself.
  EXPECT_EQ(entries(*root, 1), (std::vector<std::string>{"shown:11"}));
  EXPECT_EQ(inner->ticks, 0);
  // The message walk ignores visibility, so hidden and inner both appear; out is excluded and its
  // message cell is -1.
  EXPECT_EQ(entries(*root, 2), (std::vector<std::string>{"shown:12", "hidden:22", "inner:32"}));
  EXPECT_TRUE(entries(*root, 3).empty());
  hidden->setVisible(true);
  // Now that its parent is visible, inner is reached and ticks once per walk.
  entries(*root, 1);
  EXPECT_EQ(inner->ticks, 1);
  inner->running = false;
  // The walk asks isRunning before ticking, so the count stays at 1.
  entries(*root, 1);
  EXPECT_EQ(inner->ticks, 1);
}

TEST_F(WalksTest, ShownSideBarTicksEveryCycle) {
  auto root = box("root");
  auto list = box("list");
  root->addChild(list);
  auto bar = make<SideBar>("bar", {{18, 5}});
  list->setSideBar(bar);
  entries(*root, 1);
  // Attaching a side bar does not show it, and a bar that is not shown is not ticked.
  EXPECT_EQ(bar->getTicks(), 0);
  list->setSideBarShown(true);
  EXPECT_EQ(entries(*root, 1), (std::vector<std::string>{}));  // ticked, no entry
  // Hiding the bar itself changes nothing: the list's shown flag decides, so the two walks since
  // it was set give 2 ticks.
  bar->setVisible(false);
  entries(*root, 1);
  EXPECT_EQ(bar->getTicks(), 2);
}

TEST_F(WalksTest, BlockContentSkipsExcludedChildren) {
  auto root = box("root");
  auto a = make<Ticker>("a"), b = make<Ticker>("b"), c = make<Ticker>("c");
  auto sub = box("sub");
  root->addChild(a);
  root->addChild(b);
  root->addChild(sub);
  sub->addChild(c);
  b->setExcluded(true);
  c->setVisible(false);  // visibility is not tested
  // The walk goes down into containers, so c is painted through sub, while the excluded b is
  // passed over.
  root->paintBlockContent();
  EXPECT_EQ((std::vector<int>{a->paints, b->paints, c->paints}), (std::vector<int>{1, 0, 1}));
}

TEST_F(WalksTest, HitTestsTopmostAndFirst) {
  auto root = box("root");
  root->setBounds(0, 0, 300, 300);
  auto a = make("a", {{27, 1}}), b = make("b", {{28, 1}}), plain = make("plain");
  root->addChild(a);
  root->addChild(b);
  root->addChild(plain);
  a->setBounds(10, 10, 50, 50);
  b->setBounds(30, 30, 50, 50);
  plain->setBounds(200, 200, 10, 10);
  // The point lies in both boxes, a covering 10 to 60 and b 30 to 80. hitTest takes the child
  // added last, which is on top, and hitTestEnabled the one added first.
  EXPECT_EQ(root->hitTest(40, 40), b);
  EXPECT_EQ(root->hitTestEnabled(40, 40), a);
  // b starts at 30 and is 50 wide, so 80 is its edge and still hits, while 81 is outside.
  EXPECT_EQ(root->hitTest(80, 80), b) << "the right and bottom edges hit";
  EXPECT_EQ(root->hitTest(81, 80), nullptr);
  EXPECT_EQ(root->hitTest(205, 205), nullptr) << "no touch flags";
  // This search does not need the touch flags in cells 27 and 28, so plain is found here though
  // hitTest passes it over.
  EXPECT_EQ(root->hitTestEnabled(205, 205), plain);
  b->setExcluded(true);
  // An excluded widget is out of the search, which lets the one beneath it be hit.
  EXPECT_EQ(root->hitTest(40, 40), a);
  a->setVisible(false);
  EXPECT_EQ(root->hitTest(40, 40), nullptr);
  EXPECT_EQ(root->hitTestEnabled(40, 40), a) << "plain children's visibility is not tested";
}

TEST_F(WalksTest, HitTestsSearchZeroSizedContainersAndSideBars) {
  auto root = box("root");
  root->setBounds(0, 0, 300, 300);
  auto zero = box("zero");  // width 0: searched anyway
  root->addChild(zero);
  auto leaf = make("leaf", {{27, 1}});
  zero->addChild(leaf);
  leaf->setBounds(100, 100, 20, 20);
  // The leaf lies outside its parent's empty box, so a search that first tested the container's
  // bounds would miss it.
  EXPECT_EQ(root->hitTest(110, 110), leaf);
  EXPECT_EQ(root->hitTestEnabled(110, 110), leaf);
  auto list = box("list");
  root->addChild(list);
  list->setBounds(0, 200, 100, 50);
  auto bar = make<SideBar>("bar", {{14, 10}, {27, 1}});
  bar->setPlacement(SideBar::kRightEdge);
  list->setSideBar(bar);
  list->setBounds(0, 200, 100, 50);
  // The bar is attached but not shown yet, so its touch flag has no effect.
  EXPECT_EQ(root->hitTest(95, 210), nullptr);
  EXPECT_EQ(root->hitTestEnabled(50, 210), nullptr);
  list->setSideBarShown(true);
  // The list spans x 0 to 100 and the bar sits on its right edge, so 95 falls on the bar and 50
  // beside it.
  EXPECT_EQ(root->hitTest(95, 210), bar);
  EXPECT_EQ(root->hitTestEnabled(95, 210), bar);
  // With the bar shown the list itself becomes a hit for points beside the bar; before, the same
  // point gave null.
  EXPECT_EQ(root->hitTestEnabled(50, 210), list);
  list->setVisible(false);
  // Hiding the list takes the bar out of the search along with it.
  EXPECT_EQ(root->hitTest(95, 210), nullptr);
  // A container is no hit on its own behalf, so one without children gives null even at its
  // origin.
  EXPECT_EQ(box("empty")->hitTest(0, 0), nullptr);
}

}  // namespace
}  // namespace qxn::test
