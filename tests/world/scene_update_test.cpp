// The scene layer's tick: sorting by layer, the waiting command, cooldowns on their timers, the two notice slots and
// the status line.
#include <gtest/gtest.h>

#include <random>

#include "core/countdown_timer.h"
#include "core/screen_size.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "res/image_set.h"
#include "res/map_stage.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "support/world_fixture.h"
#include "world/own_role.h"
#include "world/scene_layer.h"
#include "world/unit_view.h"

namespace qxn::world {
namespace {

// Drives a scene layer by calling update() by hand, with no game loop running. The tests add items
// or queue notices, run a counted number of updates, then read the draw list, the item records,
// the notice slots or the script commands the world fixture recorded. Time passes in two ways:
// flashes and notices count updates, while cooldown timers follow `now`, which moves only when a
// test changes it. SceneLayer and CountdownTimer keep static state, so both are reset before and
// after a test to keep one from leaking into the next.
class SceneUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SceneLayer::resetForTests();
    SceneLayer::setNoticePause([] {});
    core::CountdownTimer::resetForTests();
    // The lambda captures the fixture and reads `now` at the moment of the call, so adding to
    // `now` is enough to age a running timer.
    core::CountdownTimer::setServerClock([this] { return now; });
    core::ScreenSize::width = 1520;
    core::ScreenSize::height = 720;
    layer = std::make_shared<SceneLayer>();
    layer->init();
  }
  void TearDown() override {
    core::CountdownTimer::resetForTests();
    SceneLayer::resetForTests();
  }
  // Reads the list in its present order, without sorting, so a test can tell whether an update has
  // sorted it yet.
  std::vector<int32_t> layers() const {
    std::vector<int32_t> out;
    for (const auto& item : layer->drawList()) out.push_back(item->layer);
    return out;
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (const auto& item : layer->drawList()) out.push_back(item->id);
    return out;
  }
  std::shared_ptr<res::ImageSet> png(int w, int h) {
    return std::make_shared<res::ImageSet>(test::pngOf(w, h, [](int, int) -> uint32_t { return 0xFFFFFFFFu; }));
  }

  test::WorldFixture fixture;
  std::shared_ptr<SceneLayer> layer;
  int32_t now = 1000;
};

TEST_F(SceneUpdateTest, TheListIsSortedByLayerInTheFirstUpdateAfterAChange) {
  layer->addItemKind4(5, 0, 0, 0, 1, 1);
  layer->addItemKind4(1, 0, 0, 0, 1, 1);
  layer->addItemKind4(0, 0, 0, 0, 1, 1);
  // Adding appends and leaves the sorting to the next update, so the list still has the order of
  // the calls.
  EXPECT_EQ(layers(), (std::vector<int32_t>{5, 1, 0}));
  layer->update();
  EXPECT_EQ(layers(), (std::vector<int32_t>{0, 1, 5}));
  EXPECT_FALSE(layer->needsSort);
  EXPECT_EQ(layer->frameCount, 1);
  // Writing the field directly does not set needsSort, so the 9 stays in front. The next added
  // item requests a sort, and only that one moves the 9 to the end.
  layer->drawList()[0]->layer = 9;  // no change the layer hears of
  layer->update();
  EXPECT_EQ(layers(), (std::vector<int32_t>{9, 1, 5}));
  layer->addItemKind4(3, 0, 0, 0, 1, 1);
  layer->update();
  EXPECT_EQ(layers(), (std::vector<int32_t>{1, 3, 5, 9}));
}

TEST_F(SceneUpdateTest, EqualLayersKeepTheShellSortsOrder) {
  // The gap-4 pass carries the first 1 past the second one: a stable sort would keep them in order.
  const int32_t a = layer->addItemKind4(1, 0, 0, 0, 1, 1);
  const int32_t b = layer->addItemKind4(1, 0, 0, 0, 1, 1);
  const int32_t c = layer->addItemKind4(2, 0, 0, 0, 1, 1);
  const int32_t d = layer->addItemKind4(2, 0, 0, 0, 1, 1);
  const int32_t e = layer->addItemKind4(0, 0, 0, 0, 1, 1);
  layer->update();
  // Traced: a1 b1 c2 d2 e0 becomes e0 b1 c2 d2 a1 when gap 4 compares the ends, then gap 1 moves a
  // back before c and d but not past its equal b. A gap-2 pass in between would swap c with a and
  // leave d ahead of c, so the result also pins the gaps.
  EXPECT_EQ(ids(), (std::vector<int32_t>{e, b, a, c, d}));

  layer->clearItems();
  // The fixed seed gives the same layers in every run. With 300 values for 20000 items there are
  // many equal layers, so only the order of layers is checked here, not that of ties.
  std::mt19937 random(3);
  for (int i = 0; i < 20000; ++i) layer->addItemKind4(static_cast<int32_t>(random() % 300), 0, 0, 0, 1, 1);
  layer->update();
  ASSERT_EQ(layer->drawList().size(), 20000u);
  EXPECT_TRUE(std::is_sorted(layer->drawList().begin(), layer->drawList().end(),
                             [](const auto& x, const auto& y) { return x->layer < y->layer; }));
}

TEST_F(SceneUpdateTest, AWaitingLayerAsksItsScriptEveryTickAndDrawsNoListItem) {
  layer->addItemKind4(0, 0, 1, 2, 3, 4);
  layer->setState(SceneLayer::stateWaiting);
  for (int i = 0; i < 3; ++i) layer->update();
  EXPECT_EQ(fixture.numbers(u"game_panel"),
            (std::vector<int32_t>{SceneLayer::CMD_PREPARE, SceneLayer::CMD_PREPARE, SceneLayer::CMD_PREPARE}));
  EXPECT_EQ(fixture.calls()[0].argument, nullptr);
  test::RecordingGraphics g;
  layer->draw(g, 0, 999);
  EXPECT_EQ(g.count("fillRect"), 0u);
  layer->setState(SceneLayer::stateRunning);
  layer->update();
  EXPECT_EQ(fixture.numbers(u"game_panel").size(), 3u);
  layer->setState(0);
  layer->update();
  EXPECT_EQ(fixture.numbers(u"game_panel").size(), 3u);
  // Three waiting updates, one running and one in state 0: the frame counter advances in every one
  // of these states, while the command goes out only in the waiting one.
  EXPECT_EQ(layer->frameCount, 5);
}

TEST_F(SceneUpdateTest, ACooldownCoversByItsTimerThenFlashesAndWaits) {
  const int32_t set = layer->registerImageSet(png(20, 40));
  auto item = layer->findItem(layer->addItemKind11(0, set, 0, 0, 0, 20, 7, 0, 0, 0x40000000));
  // A reference into the item's record, so it shows what each update wrote: s[1] is the phase (0
  // idle, 1 covering, 2 flashing) and s[2] the height of the cover. It is valid only while obj1
  // keeps this record.
  auto& s = script::objectAs<script::IntArray>(item->obj1).data;
  layer->setState(SceneLayer::stateRunning);
  layer->update();
  EXPECT_EQ(s[1], 0);  // no timer yet
  layer->startTimer(7, now, 10000);
  layer->update();
  EXPECT_EQ(s[1], 1);
  layer->update();
  // The cover is the image's height times the share of time left: 40 at the start, and 20 once
  // 5000 of 10000 have passed.
  EXPECT_EQ(s[2], 40);  // 0 %: the full height
  now += 5000;
  layer->update();
  EXPECT_EQ(s[2], 20);  // 50 %: half
  now += 5000;
  // `now` is 11000, exactly start plus duration, which already counts as expired. Purging sends no
  // command by itself; the layer's next update notices the end, starts the flash and tells the
  // script.
  core::CountdownTimer::purgeExpired();
  EXPECT_TRUE(fixture.calls().empty());
  layer->update();
  EXPECT_EQ(s[1], 2);
  EXPECT_EQ(fixture.numbers(u"game_panel"), (std::vector<int32_t>{SceneLayer::CMD_TIMER_STOPPED}));
  EXPECT_EQ(layer->timerOf(7), -1);
  // Starts at 1 because the update above already entered phase 2. The limit of 50 keeps a flash
  // that never ends from hanging the test.
  int flashTicks = 1;
  while (s[1] == 2 && flashTicks < 50) {
    layer->update();
    ++flashTicks;
  }
  EXPECT_EQ(flashTicks, 9);  // the tick that ended the timer, then eight ticks of flash
  EXPECT_EQ(s[1], 0);
  layer->update();
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(fixture.numbers(u"game_panel").size(), 1u);  // sent once

  // A timer of no duration counts as run out.
  layer->startTimer(7, now, 0);
  layer->update();
  layer->update();
  // A share of a zero duration would mean dividing by zero; the cover gets height 0 instead, and
  // the failure count below shows that no update has failed so far.
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(SceneLayer::updateFailureCount(), 0);

  // A state record too short fails the tick's update, every tick, without throwing out of it.
  item->obj1 = std::make_shared<script::IntArray>(std::vector<int32_t>{7, 1});
  // The new record says phase 1 but has no third element for the height. From here on `s` must not
  // be read, as it referred to the replaced record.
  layer->update();
  layer->update();
  EXPECT_EQ(SceneLayer::updateFailureCount(), 2);
}

TEST_F(SceneUpdateTest, TextNoticesFlashShowAndSlideOutOneAfterTheOther) {
  const int32_t set = layer->registerImageSet(png(20, 20));
  layer->addItemKind13(0, 600, 400, 56, 0, 0, 0);
  layer->setState(SceneLayer::stateRunning);
  layer->addTextItemShort(set, 0, 0xFFFFFF, u"first", 0);
  layer->addTextItemShort(set, 0, 0xFFFFFF, u"second", 0);
  layer->update();
  auto first = layer->textNoticeSlot;
  ASSERT_TRUE(first);
  const int32_t width = 20 + gfx::TextSettings::defaultFont()->stringWidth(u"first");
  // Right-aligned: the width is the 20-pixel icon plus the text, and the notice ends at the
  // screen's edge.
  EXPECT_EQ(first->x, 1520 - width);
  EXPECT_EQ(first->height, gfx::TextSettings::defaultFontHeight() + 2);
  test::RecordingGraphics g;
  std::vector<int64_t> whiteTicks;
  // Drawing comes before the update, so `tick` equals the counter the draw sees: the white flash
  // covers counters 0 and 1, and the counter stands at 30 after the loop.
  for (int tick = 0; tick < 30; ++tick) {
    g.clear();
    layer->draw(g, 0, 999);
    if (g.count("fillRect") == 1) whiteTicks.push_back(tick);
    layer->update();
  }
  EXPECT_EQ(whiteTicks, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(first->counter, 30);
  EXPECT_EQ(first->x, 1520 - width);
  layer->update();  // tick 31: the slide starts
  EXPECT_EQ(first->x, 1520 - width + 6);
  int ticks = 0;
  // Comparing with `first` would also end the loop if the second notice took the slot at once; the
  // null check after it proves that the slot stays empty until the next update.
  while (layer->textNoticeSlot == first && ticks < 1000) {
    layer->update();
    ++ticks;
  }
  EXPECT_EQ(layer->textNoticeSlot, nullptr);  // emptied in the tick it was past the edge
  EXPECT_GE(first->x, 1520);
  layer->update();
  ASSERT_TRUE(layer->textNoticeSlot);
  EXPECT_EQ(script::objectAs<script::StringObject>(layer->textNoticeSlot->obj1).text, u"second");
}

TEST_F(SceneUpdateTest, ANumberNoticeShowsThirtyOneTicks) {
  const int32_t icon = layer->registerImageSet(png(20, 20));
  const int32_t glyphs = layer->registerImageSet(std::make_shared<res::ImageSet>(test::rebuildZib([] {
    test::RebuildZibDesc d;
    // Twelve glyphs of 8 x 10 side by side, which fill the 96-pixel image exactly.
    for (int f = 0; f < 12; ++f) d.frames.push_back({f * 8, 0, 8, 10});
    d.pngs = {test::pngOf(96, 10, [](int, int) -> uint32_t { return 0xFFFFFFFFu; })};
    return d;
  }())));
  layer->setState(SceneLayer::stateRunning);
  layer->addItemKind16(icon, 0, glyphs, 0, -45, 0);
  layer->addItemKind16(icon, 0, glyphs, 0, 7, 0);
  layer->update();
  auto first = layer->numberNoticeSlot;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->x, 1520 - (8 * 3 + 8 + 20));  // "-45", the sign glyph, the icon
  // Counts the update that filled the slot. The one that empties it is not counted, so the notice
  // survives 30 further updates and goes in the next.
  int shown = 1;
  while (layer->numberNoticeSlot == first && shown < 100) {
    layer->update();
    if (layer->numberNoticeSlot == first) ++shown;
  }
  EXPECT_EQ(shown, 31);
  EXPECT_EQ(layer->numberNoticeSlot, nullptr);  // not refilled in the tick that emptied it
  layer->update();
  ASSERT_TRUE(layer->numberNoticeSlot);
  // One digit, the extra glyph and the icon make 36, so x is 1484 against 1468 for -45. The extra
  // glyph takes its 8 pixels for positive and negative numbers alike.
  EXPECT_EQ(layer->numberNoticeSlot->x, 1520 - (8 + 8 + 20));
}

TEST_F(SceneUpdateTest, TheStatusLineNamesTheAreaAndTheOwnRolesCell) {
  auto w = GameWorld::create();
  auto own = Unit::make<OwnRole>(5);
  w->setOwnRole(own);
  // This layer is not the one the world owns, so entering the map below does not take it out of
  // the running state.
  layer->setState(SceneLayer::stateRunning);
  layer->update();
  EXPECT_EQ(script::objectAs<script::StringObject>(layer->statusItem->obj1).text, u"");  // no area
  test::MapLayout m;
  m.grid = test::gridOf(2, 2);
  auto stage = test::stageOf(m);
  stage->stageName = u"Town|1";
  w->enterMap(stage, nullptr, {0, 0, 40, -17});
  layer->update();
  // The name is cut at the bar, and the position 40, -17 appears as the cell 2, -1.
  EXPECT_EQ(script::objectAs<script::StringObject>(layer->statusItem->obj1).text, u"Town(2,-1)");
  // Holding the old text keeps it alive, so a newly made string could not land at the same address
  // and pass the comparison by chance.
  const script::Ref kept = layer->statusItem->obj1;
  layer->update();
  EXPECT_EQ(layer->statusItem->obj1, kept);  // unchanged text, the same object
  EXPECT_EQ(w->sceneLayer()->state, SceneLayer::stateWaiting);  // the world's own layer waits after the entry
}

}  // namespace
}  // namespace qxn::world
