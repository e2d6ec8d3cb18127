// The scene natives through the real VM on the world's scene layer: item ids, narrowing, groups and their
// template indexes, the rows without a layer, frame info, timers, the notice pause, and the scene rows of the
// mixed-UI and world-utility families (panel key views, text items, links).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "natives/live_views.h"
#include "natives_fixture.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/world_fixture.h"
#include "ui/text_label.h"
#include "widgets_fixture.h"
#include "world/game_world.h"
#include "world/quest.h"
#include "world/scene_layer.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Drives the scene natives against a real world and its scene layer, then compares the returned
// ids and logs with what the layer itself holds. SetUp builds a fresh world, keeps its layer at
// hand and clears the calls recorded so far. The tests then run rows through a NativeTable and
// look at the layer's groups, draw list and notices, or at the calls the world fixture recorded.
// The layer has static state, so it is reset on both sides of each test.
class SceneNatives : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    world::SceneLayer::resetForTests();
    fixture.emplace();
    w = world::GameWorld::create();
    layer = w->sceneLayer();
    // Creating the world may already record calls. They are dropped so that a test counts just its
    // own.
    fixture->clear();
  }
  void TearDown() override {
    world::SceneLayer::resetForTests();
    // The test's own references to the layer and the world go before the fixture they were built
    // on.
    layer.reset();
    w.reset();
    fixture.reset();
    NativesTest::TearDown();
  }
  std::vector<int32_t> ints(const NativeTable& t, int32_t handle) const {
    return script::objectAs<script::IntArray>(t.object(handle)).data;
  }

  // Optional, so that SetUp and TearDown decide when it lives: built after the base setup and gone
  // before the base teardown.
  std::optional<WorldFixture> fixture;
  std::shared_ptr<world::GameWorld> w;
  std::shared_ptr<world::SceneLayer> layer;
};

TEST_F(SceneNatives, WithoutALayerOnlyTheTouchRectanglesAreQuiet) {
  // The test still holds the world and layer, but the natives look them up through the static
  // instance, which is now empty.
  world::GameWorld::setInstance(nullptr);
  NativeTable t(u"ui_rows");
  // The first two rows return 0 and log nothing. The others need the layer and report a NullError.
  t.check({{0x5644, {1, 0, 0, 10, 10, 0, 0, 0}, 0, ""},
           {0x5645, {1}, 0, ""},
           {0x5646, {1, 1}, 0, "ex=NullError"},
           {0x5605, {0, 1, 0, 0, 4, 4}, 0, "ex=NullError"},
           {0x5701, {}, 0, "ex=NullError"},
           {0x612c, {0, 0, 10, 10, 0, 0, 0, 12}, 0, "ex=NullError"},
           {0x5648, {}, 0, "ex=NullError"}});
}

TEST_F(SceneNatives, ItemsTakeConsecutiveIdsAndAFailedOneSpendsNone) {
  NativeTable t(u"ui_rows");
  // Zeros in the third row lead to a division by zero, before an id is taken. The later rows probe
  // unknown ids: two natives refuse them, while 0x5642 answers with an array.
  auto out = t.run({{0x5605, {0, 1, 0, 0, 4, 4}, std::nullopt},
                    {0x5605, {0, 1, 0, 0, 4, 4}, std::nullopt},
                    {0x5617, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0, "ex=ArithmeticError"},
                    {0x5608, {0, 0xFF, 0, 0, 4, 4}, std::nullopt},
                    {0x563B, {12345, 1, 1}, 0, "ex=IndexError"},
                    {0x5603, {99}, 0, "ex=IndexError"},
                    {0x5642, {12345}, std::nullopt}});
  EXPECT_EQ(out[1].value, out[0].value + 1);
  // With a first id of n, the good rows take n, n+1 and n+2, and the failed row between them
  // leaves no gap.
  EXPECT_EQ(out[3].value, out[1].value + 1);
  // Four times -1 is the answer for an unknown item, not an error.
  EXPECT_EQ(ints(t, out[6].value), (std::vector<int32_t>{-1, -1, -1, -1}));
}

TEST_F(SceneNatives, GroupsNarrowTheirTemplatesAndCheckEveryIndex) {
  NativeTable t(u"ui_rows");
  auto empty = script::makeIntArray(0);
  auto two = std::make_shared<script::IntArray>(std::vector<int32_t>{6, 7});
  // The group has no template at first, so 0x5638 gives -1. A negative template field such as -2
  // means "take argument ~(-2) = 1", which the empty array cannot supply.
  auto out = t.run({{0x5636, {}, std::nullopt},
                    {0x5638, {NA::result(0), 0, 0, 0, 0}, -1},
                    // x 70000, width from argument 1 (~1 = -2)
                    {0x5637, {NA::result(0), 3, 0, 0, 0, 70000, 0, -2, 4, 0, 0, 0, 0, 0, 0}},
                    {0x5638, {NA::result(0), 0, 0, NA::object(empty), 0}, 0, "ex=IndexError"},
                    {0x5638, {NA::result(0), 0, 0, NA::object(two), 0}, std::nullopt},
                    {0x5639, {NA::result(0), NA::result(4), 0, 0, NA::object(empty), 0}, 0, "ex=IndexError"}});
  const auto& group = layer->groups().at(out[0].value);
  ASSERT_EQ(group.templates.size(), 1u);
  // x is kept in 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(group.templates[0]->x, 4464);
  // the bad index made nothing; the good one made one item with its argument
  ASSERT_EQ(layer->drawList().size(), 1u);
  auto item = layer->findItem(out[4].value);
  ASSERT_TRUE(item);
  // Argument 1 of {6, 7} is 7. It lands in the item, whose x is the template's narrowed one.
  EXPECT_EQ(item->width, 7);
  EXPECT_EQ(item->x, 4464);
}

TEST_F(SceneNatives, TimersTellThePanelAndTheNoticePauses) {
  int pauses = 0;
  world::SceneLayer::setNoticePause([&] { ++pauses; });
  NativeTable t(u"ui_rows");
  // Timer 40 is started and then stopped, while 41 was not started. The point (5,5) against {0, 0,
  // 5, 5} gives 1, so the far edge counts as inside. An array of three numbers is too short for a
  // rectangle.
  t.check({{0x5622, {40, 0, 1000}},
           {0x5634, {40}},
           {0x5634, {41}},
           {0x5624, {0, 0, 0xFFFFFF, NA::text(u"hello"), 3}},
           {0x5643, {5, 5, NA::object(std::make_shared<script::IntArray>(std::vector<int32_t>{0, 0, 5, 5}))}, 1},
           {0x5643, {5, 5, NA::object(script::makeIntArray(3))}, 0, "ex=IndexError"},
           {0x5643, {5, 5, 0}, 0, "ex=NullError"}});
  // The single 0x5624 row caused one pause and left one queued notice.
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(layer->queuedTextNotices().size(), 1u);
  std::vector<WorldCall> stops;
  for (const auto& c : fixture->calls())
    if (c.program == u"game_panel" && c.number == world::SceneLayer::CMD_TIMER_STOPPED) stops.push_back(c);
  // Just one stop reaches the panel program, carrying id 40. Stopping the unknown 41 sends
  // nothing.
  ASSERT_EQ(stops.size(), 1u);
  auto* ids = script::objectIf<script::IntArray>(stops[0].argument);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->data, (std::vector<int32_t>{40}));
}

TEST_F(SceneNatives, PanelKeyViewsAreLiveAndTheMixedRowsReachTheLayer) {
  NativeTable t(u"ui_rows");
  // The view is fetched in the second row, before the first text is added, so a copy taken at that
  // moment would be empty.
  auto out = t.run({{0x5628, {0, 100, 200, 40, 0, 0, 0}, std::nullopt},
                    {0x5701, {}, std::nullopt},
                    {0x5631, {NA::result(0), NA::text(u"first"), 0xFF, 10}},
                    {0x612e, {0}, 1},
                    {0x612c, {0, 0, 200, 20, 0, 0, 0, 268}, std::nullopt},  // kind 268 narrows to 12
                    {0x5772, {0, 0, 0xFF, NA::text(u"notice"), 2, 0, 0, 5}},
                    {0x575a, {NA::text(u"rich"), 1, 2, 0, 0, 0, 0, 0, 0, 4}, std::nullopt}});
  auto view = std::dynamic_pointer_cast<natives::MapView>(t.object(out[1].value));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), 1);
  t.check({{0x5631, {out[0].value, NA::text(u"second"), 0xFF, 10}}});
  // The second text arrives through a separate run, and the view already held grows with it, in
  // the order added.
  EXPECT_EQ(view->size(), 2);
  EXPECT_EQ(script::objectAs<script::StringObject>(view->values()[1]).text, u"second");
  EXPECT_EQ(layer->findItem(out[4].value)->kind, 12);
  // 0x575a takes no kind argument, and the item it makes has kind 18.
  EXPECT_EQ(layer->findItem(out[6].value)->kind, 18);
  EXPECT_EQ(layer->queuedTextNotices().size(), 1u);
}

TEST_F(SceneNatives, TextLinksRefuseShortParamsAndANullTargetListIsNothing) {
  NativeTable t(u"ui_rows");
  auto list = std::make_shared<script::VectorObject>();
  list->add(script::makeInt(1));
  // Seven parameters are one too few and eight are enough. A null list in the last row is accepted
  // without a log entry.
  t.check({{0x6187, {NA::object(script::makeIntArray(7)), NA::text(u"x"), NA::object(list)}, 0, "ex=ArgumentError"},
           {0x6187, {NA::object(script::makeIntArray(8)), NA::text(u"plain"), NA::object(list)}, 0, ""},
           {0x618a, {0}, 0, ""}});
  // The list keeps its one starting element, since text without links adds nothing.
  EXPECT_EQ(list->size(), 1);
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

class SceneWidgetRows : public WidgetNativesTest {};

TEST_F(SceneWidgetRows, MarqueeLoopTakesOnlyALabel) {
  auto label = make<ui::TextLabel>();
  auto plain = make<ui::Widget>();
  // A plain Widget is refused by kind and a null by NullError, although both rows ask for the loop
  // to be turned on.
  t().check({{0x5640, {arg(label), 0}, 0, ""},
             {0x5640, {arg(plain), 1}, 0, "ex=KindError"},
             {0x5640, {0, 1}, 0, "ex=NullError"}});
  // The refused rows left the label's own flag alone.
  EXPECT_FALSE(label->isMarqueeLoop());
  t().check({{0x5640, {arg(label), 1}, 0, ""}});
  EXPECT_TRUE(label->isMarqueeLoop());
}

}  // namespace
}  // namespace qxn::test
