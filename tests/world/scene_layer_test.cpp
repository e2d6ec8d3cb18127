// The scene layer's items, groups, touch rectangles, timers, panels and its command channel to "game_panel".
#include <gtest/gtest.h>

#include "core/countdown_timer.h"
#include "platform/errors.h"
#include "script/host_objects.h"
#include "support/world_fixture.h"
#include "world/scene_layer.h"

namespace qxn::world {
namespace {

// Drives a SceneLayer through its public calls and checks the items, groups, touch rectangles,
// timers, panels and queued notices it ends up holding. Each test starts from a freshly
// initialised layer, and the class-wide state of the layer and of the countdown timers is reset
// before and after it. The fixture records the script calls made to "game_panel", so the timer and
// command tests read back what the layer sent. Ids are mostly compared relative to one another,
// because init already uses one up for the status item.
class SceneLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneLayer::resetForTests();
    // An empty pause lets the notice calls return without waiting.
    SceneLayer::setNoticePause([] {});
    core::CountdownTimer::resetForTests();
    layer = std::make_shared<SceneLayer>();
    layer->init();
  }
  void TearDown() override {
    SceneLayer::resetForTests();
    core::CountdownTimer::resetForTests();
  }
  static script::Ref intsOf(std::vector<int32_t> v) { return std::make_shared<script::IntArray>(std::move(v)); }
  static script::Ref objectsOf(std::vector<script::Ref> v) {
    // The size is read here, before v is moved from on the next line.
    auto a = script::makeObjectArray(v.size());
    a->items = std::move(v);
    return a;
  }
  // Ids come back in the list's present order; nothing here sorts, even when needsSort is set.
  std::vector<int32_t> drawIds() const {
    std::vector<int32_t> ids;
    for (const auto& item : layer->drawList()) ids.push_back(item->id);
    return ids;
  }

  // Declared before layer, so it is built first and destroyed last, and the script side outlives
  // the layer under test.
  test::WorldFixture fixture;
  std::shared_ptr<SceneLayer> layer;
};

TEST_F(SceneLayerTest, CreatorsNumberItemsInTurnAndNarrowTheirFields) {
  EXPECT_EQ(layer->statusItem->id, 1);
  EXPECT_EQ(layer->statusItem->kind, 17);
  // Coordinates keep only their low 16 bits, read as signed: 70000 - 65536 = 4464, and -70000 +
  // 65536 = -4464.
  const int32_t a = layer->addItemKind3(5, 0xFF0000, 70000, -70000, 3, 4);
  const int32_t b = layer->addItemKind4(6, 0x00FF00, 1, 2, 3, 4);
  EXPECT_EQ(b, a + 1);
  auto item = layer->findItem(a);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->x, 4464);  // 70000 in 16 bits
  EXPECT_EQ(item->y, -4464);
  EXPECT_EQ(item->groupId, -1);
  EXPECT_FALSE(item->active);
  // The status item has id 1 but is kept out of the draw list, so only the two new items appear.
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{a, b}));
  EXPECT_TRUE(layer->needsSort);

  // The last two arguments are an end point, stored as a signed distance from the start: 4 - 10 =
  // -6 and 50 - 20 = 30.
  const int32_t line = layer->addItemKind5(0, 1, 10, 20, 4, 50);
  EXPECT_EQ(layer->findItem(line)->width, -6);
  EXPECT_EQ(layer->findItem(line)->height, 30);
  // A new bar starts full, and 10000 stands for the whole.
  EXPECT_EQ(layer->findItem(layer->addItemKind6(0, 1, 0, 0, 9, 9))->param2, 10000);
  auto number = layer->findItem(layer->addItemKind7(0, 2, 3, 0, 0, 300, 4, -42));
  EXPECT_EQ(number->transform, 44);  // 300 in a byte
  EXPECT_EQ(script::objectAs<script::StringObject>(number->obj1).text, u"-42");
  layer->setItemNumber(number->id, 7);
  EXPECT_EQ(script::objectAs<script::StringObject>(number->obj1).text, u"7");

  // The last five arguments go into an int array, while anchor and layer are set by the creator
  // itself.
  auto indicator = layer->findItem(layer->addItemKind10(1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(indicator->anchor, 24);
  EXPECT_EQ(indicator->layer, 0);
  EXPECT_EQ(script::objectAs<script::IntArray>(indicator->obj1).data, (std::vector<int32_t>{4, 5, 6, 7, 8}));
  auto frames = script::makeIntArray(2);
  auto animation = layer->findItem(layer->addItemKind9(1, 0, 0, 0, 0, 0, 3, frames));
  EXPECT_TRUE(animation->active);
  EXPECT_NE(animation->obj1, frames);  // a copy
  EXPECT_THROW(layer->addItemKind9(1, 0, 0, 0, 0, 0, 3, nullptr), NullError);
  EXPECT_THROW(layer->addItemKind9(1, 0, 0, 0, 0, 0, 3, script::makeString(u"x")), KindError);
}

TEST_F(SceneLayerTest, RemovalAndProgressAndPositionChanges) {
  const int32_t a = layer->addItemKind4(0, 0, 0, 0, 10, 10);
  const int32_t b = layer->addItemKind4(0, 0, 0, 0, 10, 10);
  // Cleared by hand so that the check below proves the removal itself asks for a new sort.
  layer->needsSort = false;
  layer->removeItem(a);
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{b}));
  EXPECT_EQ(layer->findItem(a), nullptr);
  EXPECT_TRUE(layer->needsSort);
  layer->removeItem(12345);  // nothing to remove
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{b}));

  const int32_t bar = layer->addItemKind6(0, 0, 0, 0, 100, 4);
  struct Case {
    // Rows share one bar, so their order matters. The result is value * 10000 / max, capped at
    // 10000: 5/4 is cut to 10000 and 1/4 gives 2500. A max of zero or less leaves the 2500 from
    // the row before. The largest int over itself must still give 10000, though the product does
    // not fit in 32 bits. There is no lower cap, and -1/3 truncates to -3333.
    int32_t value, max, expected;
  } cases[] = {{5, 4, 10000}, {1, 4, 2500}, {1, 0, 2500}, {3, -1, 2500}, {2147483647, 2147483647, 10000},
               {-1, 3, -3333}};
  for (const Case& c : cases) {
    layer->setItemProgress(bar, c.value, c.max);
    EXPECT_EQ(layer->findItem(bar)->param2, c.expected) << c.value << "/" << c.max;
  }
  layer->setItemProgress(777, 1, 2);  // absent: nothing

  layer->moveItem(b, 7, 8, 3, -4);
  EXPECT_EQ(layer->findItem(b)->param1, 7);
  EXPECT_EQ(layer->findItem(b)->x, 3);
  EXPECT_EQ(layer->findItem(b)->y, -4);
  layer->setItemPosition(b, 40, 50);
  EXPECT_EQ(layer->findItem(b)->x, 40);
  // Item a was removed above. Setting a position on a missing id throws, whereas setting progress
  // or removing one is silently ignored.
  EXPECT_THROW(layer->setItemPosition(a, 1, 1), IndexError);

  layer->addItemKind10(1, 0, 0, 0, 0, 0, 0, 0);
  layer->setKind10Value(9);
  for (const auto& item : layer->drawList())
    if (item->kind == 10) {
      EXPECT_EQ(item->param1, 9);
    }

  // Clearing empties both the draw list and the lookup by id, but the status item survives.
  layer->clearItems();
  EXPECT_TRUE(layer->drawList().empty());
  EXPECT_EQ(layer->findItem(b), nullptr);
  EXPECT_TRUE(layer->statusItem);
}

TEST_F(SceneLayerTest, MotionRecordAndItsDivisionByZero) {
  auto item = layer->findItem(layer->addItemKind8(0, 0, 1, 100, 50, 0, 20, 0, 10, 4));
  EXPECT_EQ(script::objectAs<script::IntArray>(item->obj1).data, (std::vector<int32_t>{0, 5, 2, 10, 110, 0}));
  // With the eighth argument at 1, the current frame count ends up in the last slot of the record,
  // hence the 9 there.
  layer->frameCount = 9;
  item = layer->findItem(layer->addItemKind8(0, 0, 1, 100, 50, 0, 20, 1, 0, 3));
  EXPECT_EQ(script::objectAs<script::IntArray>(item->obj1).data, (std::vector<int32_t>{1, 0, 1, 0, 50, 9}));
  const size_t before = layer->drawList().size();
  // The zero divisor throws before the item reaches the draw list, so a failed creation leaves no
  // half-built item behind.
  EXPECT_THROW(layer->addItemKind8(0, 0, 1, 100, 50, 0, 20, 0, 0, 0), ArithmeticError);
  EXPECT_EQ(layer->drawList().size(), before);
}

TEST_F(SceneLayerTest, ImageSetTableAndFrameInfoCheckTheirIndexes) {
  EXPECT_EQ(layer->registerImageSet(nullptr), 0);
  EXPECT_EQ(layer->registerImageSet(nullptr), 1);
  // Releasing empties the slot but keeps its index: later use of set 1 fails as null, while 2 and
  // -1 are out of range.
  layer->releaseImageSet(1);
  EXPECT_THROW(layer->releaseImageSet(2), IndexError);
  EXPECT_THROW(layer->releaseImageSet(-1), IndexError);
  // This kind may name a set that does not exist; the lookup then answers with four -1 values.
  // Kind 11 is stricter and throws on creation.
  const int32_t frame = layer->addItemKind2(0, 5, 0, 1, 2, 0, 20);
  EXPECT_EQ(layer->itemFrameInfo(frame), (std::array<int32_t, 4>{-1, -1, -1, -1}));  // no set 5
  EXPECT_EQ(layer->itemFrameInfo(999), (std::array<int32_t, 4>{-1, -1, -1, -1}));
  EXPECT_THROW(layer->addItemKind11(0, 7, 0, 0, 0, 0, 1, 0, 0, 0), IndexError);
  EXPECT_THROW(layer->addItemKind11(0, 1, 0, 0, 0, 0, 1, 0, 0, 0), NullError);  // released
}

TEST_F(SceneLayerTest, GroupsInstantiateTheirTemplatesWithArguments) {
  const int32_t group = layer->newGroup();
  // width -1 takes the first int argument, height -3 the third; a boxed -2 object takes the second object.
  layer->addItem(group, 4, 2, 0, -2, 10, 20, -1, -3, 0x123, 0, nullptr, script::makeInt(-2), 0, 5);
  // Zero and positive fields are literal. A negative field -k stands for argument k - 1, so the -4
  // in the third template reads args[3], which is 9.
  layer->addItem(group, 3, 2, 0, 0, 1, 2, 3, 4, 5, 6, script::makeInt(7), nullptr, 0, 0);
  layer->addItem(group, 4, 2, 0, 0, 0, 0, 1, 1, -4, 0, nullptr, nullptr, 0, 0);
  auto text = script::makeString(u"t");
  const auto args = intsOf({30, 17, 40, 9});
  const auto objs = objectsOf({nullptr, text});
  layer->frameCount = 100;
  // Returns the id of the first item created; the rest of the set follows in template order. The
  // offsets 5 and 6 are added to each template's position, so 10, 20 becomes 15, 26. The first
  // template's final 5 is added to the frame count of 100, giving stamp 105.
  const int32_t n = layer->addItemArray(group, 5, 6, args, objs);
  const int32_t m = layer->addItemArray(group, 0, 0, args, objs);
  EXPECT_EQ(m, n + 3);
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{n, n + 1, n + 2, n + 3, n + 4, n + 5}));
  auto first = layer->findItem(n);
  EXPECT_EQ(first->groupId, group);
  EXPECT_EQ(first->kind, 4);
  EXPECT_EQ(first->width, 30);
  EXPECT_EQ(first->height, 40);
  EXPECT_EQ(first->anchor, 17);
  EXPECT_EQ(first->x, 15);
  EXPECT_EQ(first->y, 26);
  EXPECT_EQ(first->obj2, text);
  EXPECT_EQ(first->stamp, 105);
  EXPECT_TRUE(first->active);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(layer->findItem(n + 1)->obj1).value, 7);  // kept as it is
  EXPECT_EQ(layer->findItem(n + 2)->param1, 9);

  // Refills the existing set that starts at id m, without creating items. x is worked out again
  // from the template, 10 + 100 = 110, not from the old position.
  layer->setItemArray(group, m, 100, 0, intsOf({1, 2, 3, 4}), objs);
  EXPECT_EQ(layer->findItem(m)->x, 110);
  EXPECT_EQ(layer->findItem(m)->width, 1);
  EXPECT_EQ(layer->findItem(n)->x, 15);  // the first set is not in the range

  // Naming the first id of a set removes all three of its items, from the draw list and from the
  // lookup.
  layer->removeFromGroup(group, n + 3);
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{n, n + 1, n + 2}));
  EXPECT_EQ(layer->findItem(n + 3), nullptr);

  // One past the arguments: the items filled before stay.
  const int32_t next = n + 6;
  // Three ints satisfy the first two templates, but the third needs args[3], so two items exist
  // when it throws. Their ids start at n + 6, as removed ids are not reused.
  EXPECT_THROW(layer->addItemArray(group, 0, 0, intsOf({1, 2, 3}), objs), IndexError);
  EXPECT_EQ(drawIds(), (std::vector<int32_t>{n, n + 1, n + 2, next, next + 1}));
  EXPECT_THROW(layer->addItemArray(group, 0, 0, intsOf({1, 2, 3, 4}), objectsOf({nullptr})), IndexError);
  EXPECT_THROW(layer->addItemArray(group, 0, 0, script::makeString(u"x"), objs), KindError);

  // The group entry stays but loses its templates. Instantiating it then returns -1, just as for
  // an unknown group id.
  layer->clearGroup(group, n);
  EXPECT_TRUE(layer->groups().at(group).templates.empty());
  EXPECT_EQ(layer->addItemArray(group, 0, 0, args, objs), -1);
  EXPECT_EQ(layer->addItemArray(4242, 0, 0, args, objs), -1);
}

TEST_F(SceneLayerTest, HotRectanglesAreAnchoredByTheTable) {
  // With a 40 by 30 rectangle at 100, 200, bit 1 moves x left by half the width (20) and bit 8 by
  // all of it (40). Bit 2 moves y up by half the height (15) and bit 32 by all of it (30). Anchor
  // 10 is 8 + 2, giving 60, 185; bits 4, 16 and 64 move nothing.
  struct Case {
    int32_t anchor, x, y;
  } cases[] = {{20, 100, 200}, {0, 100, 200}, {1, 80, 200},  {17, 80, 200}, {2, 100, 185}, {6, 100, 185},
               {3, 80, 185},   {8, 60, 200},  {24, 60, 200}, {10, 60, 185}, {32, 100, 170}, {36, 100, 170},
               {33, 80, 170},  {40, 60, 170}, {64, 100, 200}};
  for (const Case& c : cases) {
    layer->clearHotRects();
    layer->addHotRect(9, 100, 200, 40, 30, true, 77, c.anchor);
    ASSERT_EQ(layer->hotRects().size(), 1u);
    const HotRect& r = layer->hotRects()[0];
    EXPECT_EQ(r.x, c.x) << "anchor " << c.anchor;
    EXPECT_EQ(r.y, c.y) << "anchor " << c.anchor;
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.followPanels);
    EXPECT_EQ(r.extra, 77);
  }
  // Half of -5 is -2, and 0 - (-2) gives 2; rounding down would give 3. The false is the
  // followPanels flag: rectangles start enabled, as the check on index 1 shows.
  layer->addHotRect(3, 0, 0, -5, -5, false, 0, 3);  // halves truncate toward zero
  EXPECT_EQ(layer->hotRects().back().x, 2);
  layer->addHotRect(9, 0, 0, 1, 1, false, 0, 0);
  // Owner 9 now has two rectangles, at index 0 and 2, around owner 3's. Enabling and removing act
  // on an owner's rectangles, not on an index.
  layer->enableHotRects(9, false);
  EXPECT_FALSE(layer->hotRects()[0].enabled);
  EXPECT_TRUE(layer->hotRects()[1].enabled);
  layer->removeHotRects(9);
  ASSERT_EQ(layer->hotRects().size(), 1u);
  EXPECT_EQ(layer->hotRects()[0].ownerId, 3);
}

TEST_F(SceneLayerTest, TimersTellTheScriptWhenStopped) {
  // Stopping a number that has no timer is silent: no command reaches the script.
  layer->stopTimer(4);
  EXPECT_TRUE(fixture.calls().empty());
  EXPECT_EQ(layer->timerOf(4), -1);
  layer->startTimer(4, 1000, 5000);
  const int32_t t = layer->timerOf(4);
  EXPECT_NE(t, -1);
  layer->startTimer(4, 2000, 5000);  // the same timer, restarted
  EXPECT_EQ(layer->timerOf(4), t);
  layer->stopTimer(4);
  EXPECT_EQ(layer->timerOf(4), -1);
  EXPECT_EQ(core::CountdownTimer::remainingMs(t), -1);
  auto calls = fixture.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].program, u"game_panel");
  EXPECT_EQ(calls[0].number, SceneLayer::CMD_TIMER_STOPPED);
  EXPECT_EQ(calls[0].self, layer);
  // The script is told its own timer number, 4, not the countdown timer's id t.
  EXPECT_EQ(script::objectAs<script::IntArray>(calls[0].argument).data, (std::vector<int32_t>{4}));
}

TEST_F(SceneLayerTest, CommandsWaitForAGamePanelStillOnItsWay) {
  // Without the program, init finds no VM and the layer must look for it again on a later command.
  // The first command is dropped, not queued, so just one arrives.
  script::VMGame::destroyByName(u"game_panel");
  auto late = std::make_shared<SceneLayer>();
  late->init();
  EXPECT_EQ(late->vm(), nullptr);
  late->gameCommand(SceneLayer::CMD_PREPARE, nullptr);  // skipped
  EXPECT_TRUE(fixture.numbers(u"game_panel").empty());
  test::WorldFixture::addProgram(u"game_panel");
  late->gameCommand(SceneLayer::CMD_PREPARE, nullptr);
  EXPECT_EQ(fixture.numbers(u"game_panel"), (std::vector<int32_t>{SceneLayer::CMD_PREPARE}));
}

TEST_F(SceneLayerTest, PanelsReBaseOnAProgramLineWithAndWithoutLines) {
  EXPECT_EQ(layer->baseOffset(), 0);  // no panel B
  const int32_t a = layer->addItemOfKindDefault(0, 600, 400, 30, 0, 0, 0x80000000);
  // The panel's bottom edge goes on the line: 700 - 30 = 670.
  layer->onProgramLoaded(700);  // only A: it sits on the line
  EXPECT_EQ(layer->panelA->y, 670);
  const int32_t b = layer->addItemKind13(0, 650, 400, 56, 0, 0, 0x80000000);
  EXPECT_EQ(layer->panelAId, a);
  EXPECT_EQ(layer->panelBId, b);
  // The offset is the bottom of panel B as created: 650 + 56 = 706.
  EXPECT_EQ(layer->baseOffset(), 706);
  // B goes to 720 - 56 = 664. As B has no lines yet, A may cover it and gets 720 - 30 = 690. Once
  // B has a line, A moves above it to 664 - 30 = 634.
  layer->onProgramLoaded(720);
  EXPECT_EQ(layer->panelB->y, 664);
  EXPECT_EQ(layer->panelA->y, 690);  // B empty: on B's bottom
  layer->appendTextN(b, u"hello", 0xFFFFFF, 5);
  EXPECT_EQ(layer->panelLineCountB(), 1);
  layer->onProgramLoaded(720);
  EXPECT_EQ(layer->panelA->y, 634);  // above B's lines
  EXPECT_EQ(layer->baseOffset(), 706);  // from B's first place

  layer->appendTextM(a, u"news", 0x00FF00, 3);
  layer->appendTextM(a, u"news", 0x00FF00, 3);  // the same text once
  EXPECT_EQ(layer->panelLineCountA(), 1);
  EXPECT_EQ(layer->topChildCount(1), 1);
  EXPECT_EQ(layer->topChildCount(0), 1);
  auto& bKeys = script::objectAs<script::MapObject>(layer->topListB()).map;
  EXPECT_EQ(bKeys.size(), 2);  // B's own text and A's, under its 32-bit key
  auto aKey = script::objectAs<PanelKeys>(layer->panelA->obj3).keys.at(0);
  // The mask drops the low byte, where the small item id is merged into the colour.
  EXPECT_EQ(aKey->value & 0xFFFF00, 0x00FF00);  // colour OR id in 32 bits
  EXPECT_EQ(aKey->value >> 32, 0);
  auto bKey = script::objectAs<PanelKeys>(layer->panelB->obj3).keys.at(0);
  // B's keys hold the colour in the upper 32 bits instead.
  EXPECT_EQ(bKey->value >> 32, 0xFFFFFF);

  // The last argument is the line limit, and A already holds one line.
  layer->appendTextM(a, u"two", 0, 1);  // A is full
  EXPECT_EQ(layer->panelLineCountA(), 1);
  EXPECT_THROW(layer->appendTextN(layer->addItemKind3(0, 0, 0, 0, 1, 1), u"x", 0, 5), NullError);  // no panel
  EXPECT_EQ(layer->panelB->id, b);
  layer->appendTextN(4242, u"x", 0, 5);  // absent: nothing
  EXPECT_EQ(layer->panelB->id, b);
  EXPECT_EQ(layer->topListA(), layer->panelA->obj4);
}

TEST_F(SceneLayerTest, NamedDataAndArrayHelpers) {
  layer->putData(u"k", script::makeInt(3));
  EXPECT_EQ(script::objectAs<script::BoxedInt>(layer->getData(u"k")).value, 3);
  // Null values are refused, so a null from getData means the name is absent.
  EXPECT_THROW(layer->putData(u"k", nullptr), NullError);
  layer->removeData(u"k");
  EXPECT_EQ(layer->getData(u"k"), nullptr);

  // The array is x, y, width, height, and the far edges count as inside: 10 + 5 = 15 is a hit, 16
  // is not.
  auto rect = intsOf({10, 20, 5, 5});
  EXPECT_TRUE(SceneLayer::pointInRect(10, 20, rect));
  EXPECT_TRUE(SceneLayer::pointInRect(15, 25, rect));
  EXPECT_FALSE(SceneLayer::pointInRect(16, 25, rect));
  // The point is already left of x = 1, yet this throws: the array must have its fourth element
  // even when the first comparison would settle the answer.
  EXPECT_THROW(SceneLayer::pointInRect(0, 0, intsOf({1, 2, 3})), IndexError);
  EXPECT_THROW(SceneLayer::pointInRect(0, 0, nullptr), NullError);
  auto a = intsOf({1, 2, 3});
  SceneLayer::fillArray(a, -7);
  EXPECT_EQ(script::objectAs<script::IntArray>(a).data, (std::vector<int32_t>{-7, -7, -7}));
}

TEST_F(SceneLayerTest, NoticesQueueWithoutBeingRegistered) {
  // The short form leaves obj3 null; the long form packs its last three ints there. Both wait in
  // the text queue, apart from the number notices, and never enter the draw list.
  layer->addTextItemShort(1, 2, 0xFF00FF, u"hi", 3);
  layer->addTextItem(1, 2, 0xFF00FF, u"with", 3, 4, 5, 6);
  layer->addItemKind16(7, 8, 9, 10, 11, 12);
  EXPECT_TRUE(layer->drawList().empty());
  auto texts = layer->queuedTextNotices();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->kind, 15);
  EXPECT_EQ(texts[0]->obj3, nullptr);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(texts[0]->obj2).value, 0xFF00FF);
  EXPECT_EQ(script::objectAs<script::IntArray>(texts[1]->obj3).data, (std::vector<int32_t>{4, 5, 6}));
  auto numbers = layer->queuedNumberNotices();
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_EQ(numbers[0]->layer, 12);
  EXPECT_EQ(script::objectAs<script::IntArray>(numbers[0]->obj1).data, (std::vector<int32_t>{9, 10, 11}));
}

}  // namespace
}  // namespace qxn::world
