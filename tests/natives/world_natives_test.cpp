// The world natives through the real VM on a real world: icons, the live unit list, map names, distances, removal
// by uid, notifications to programs, random points, the map view rows without a view, the requests the rows send
// (105, 162, 174) and the quest swap.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game/game_screen.h"
#include "gfx/text_settings.h"
#include "natives/live_views.h"
#include "natives_fixture.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "script/vm_host.h"
#include "support/map_view_fixture.h"
#include "support/memory_connection.h"
#include "support/native_table.h"
#include "support/script_assembler.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/quest.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_sync.h"

namespace qxn::test {
namespace {

using NA = NativeArg;

// Each line of init must end with a newline, because RET is appended straight after it. The
// exported marker answers 42, which lets a test prove that a given program still runs.
std::vector<uint8_t> questProgram(int32_t globals, const std::string& init = "") {
  return assembleScript(".globals " + std::to_string(globals) + "\n.stack 64\n.func init\n" + init +
                        "RET\n.func cycle\nRET\n.func marker export\nLOAD8 42\nVRET\n");
}

// A quest's global written from outside goes to the server, as the client's own host sends it.
class SendingHost : public script::VmHost {
 public:
  // This is how a row's write to a quest global becomes a queued request that sent() can return.
  void reportQuestGlobal(int32_t quest, int32_t index, int32_t value) override {
    world::WorldSync::sendRequest162(quest, index, value);
  }
};

// Runs rows against a live world with a session whose queue the tests can read. The session, the
// host and the world fixture must exist before the world is created, and the teardown drops quests
// and world before the things they were built on.
class WorldNatives : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    net::NetManager::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::setSession(idleSession());
    world::Quest::resetForTests();
    script::VmHost::set(std::make_shared<SendingHost>());
    fixture.emplace();
    w = world::GameWorld::create();
    // Cleared after the world is created, so that a test counts only the program calls it causes
    // itself.
    fixture->clear();
  }
  void TearDown() override {
    world::Quest::resetForTests();
    w.reset();
    fixture.reset();
    net::NetSession::resetForTests();
    net::NetManager::resetForTests();
    NativesTest::TearDown();
  }
  // The commands queued for sending, taken off the queue.
  static std::vector<std::shared_ptr<net::NetMessage>> sent() {
    auto out = net::NetSession::queued();
    // The copy is taken before the reset empties the queue, so each call returns only what was
    // queued since the last one. Calling it and ignoring the result discards earlier traffic.
    net::NetSession::resetForTests();
    return out;
  }
  // The returned pointer keeps the unit alive after a row has removed it from the world.
  std::shared_ptr<TestUnit> addUnit(int8_t type, int32_t id, int32_t uid) {
    auto u = world::Unit::make<TestUnit>(type, id, uid);
    w->addUnit(u);
    return u;
  }

  std::optional<WorldFixture> fixture;
  std::shared_ptr<world::GameWorld> w;
};

TEST_F(WorldNatives, WithoutAWorldTheRowsThatNeedOneFailAndTheOthersDoNothing) {
  // The fixture still owns its world through w; only the current instance is taken away, which is
  // what the rows look up.
  world::GameWorld::setInstance(nullptr);
  NativeTable t(u"ui_rows");
  t.check({{0x5515, {}, 0, "ex=NullError"},
           {0x5538, {0, 0, 1, 2, 3}, 0, "ex=NullError"},
           {0x5544, {}, 0, "ex=NullError"},
           {0x5546, {}, 0},
           {0x5547, {}, 0},
           {0x5539, {33}, 0},
           {0x5545, {7, 2}, 0}});
  // These settings are statics, so their rows store the values even with no world to apply them
  // to.
  EXPECT_EQ(world::WorldSettings::mapViewValue.load(), 33);
  EXPECT_EQ(world::WorldSettings::sideProbeLimit.load(), 7);
  EXPECT_EQ(world::WorldSettings::sideProbeStep.load(), 2);
  EXPECT_TRUE(sent().empty());
}

TEST_F(WorldNatives, UnitsIconsListsAndRemoval) {
  NativeTable t(u"ui_rows");
  auto a = addUnit(world::Unit::OTHER_PLAYER, 3, 77);
  auto out = t.run({{0x5501, {world::Unit::OTHER_PLAYER, 3, 0}, 0, ""},
                    {0x5503, {0, 0}, 0, ""},
                    {0x5514, {}, std::nullopt},
                    {0x5508, {}, std::nullopt},
                    {0x5508, {}, std::nullopt},
                    {0x5521, {NA::object(a), 0}, -1, ""}});
  // After the 0x5501 and 0x5503 pair no icon remains in the world.
  EXPECT_TRUE(w->icons().empty());
  auto view = std::dynamic_pointer_cast<natives::ListView>(t.object(out[2].value));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), 1);
  // Row 0x5508 hands out a new object on each call, unlike 0x5514, whose view is the same object
  // again further down.
  EXPECT_NE(t.object(out[3].value), t.object(out[4].value));
  auto b = addUnit(world::Unit::OTHER_PLAYER, 4, 78);
  // the same view, which sees the unit added since; a write through it is refused
  auto again = t.run({{0x5514, {}, std::nullopt}, {0x0093, {NA::result(0), NA::object(b)}, 0, "ex=KindError"}});
  EXPECT_EQ(t.object(again[0].value), view);
  EXPECT_EQ(view->size(), 2);
  // The refused write added nothing: the two units are the ones added through addUnit.
  EXPECT_EQ(w->unitList().size(), 2u);

  // Removal goes by uid. 77 matches the first unit, while 999 matches none and passes without an
  // error. The view taken earlier then shrinks from two to one because it reads the world's list
  // and holds no copy.
  t.check({{0x5522, {5, 77, 0}, 0, ""}, {0x5522, {5, 999, 0}, 0, ""}});
  EXPECT_EQ(w->findUnit(77), nullptr);
  EXPECT_EQ(w->findUnit(78), b);
  EXPECT_EQ(view->size(), 1);
}

TEST_F(WorldNatives, MapNameStopsAtTheBar) {
  NativeTable t(u"ui_rows");
  auto name = [&] {
    auto o = t.call(0x5518);
    return script::objectAs<script::StringObject>(t.object(o.value)).text;
  };
  // No map has been entered yet, so the name is an empty string object and not a null handle.
  EXPECT_EQ(name(), u"");
  // With a bar the name is cut just before it, so "Town|1" gives "Town"; without one the whole
  // stage name is returned.
  for (const auto& [stage, want] : std::vector<std::pair<std::u16string, std::u16string>>{{u"Town|1", u"Town"},
                                                                                          {u"Town", u"Town"}}) {
    MapLayout m;
    m.grid = gridOf(4, 4, 0);
    auto s = stageOf(m);
    s->stageName = stage;
    w->enterMap(s, nullptr, {0, 2, 0, 0});
    EXPECT_EQ(name(), want);
  }
}

TEST_F(WorldNatives, NotificationsReachTheLoadedProgramsInOrder) {
  NativeTable t(u"ui_rows");
  auto names = std::make_shared<script::ObjectArray>(3);
  names->items = {script::makeString(u"game_npc"), script::makeString(u"nobody"), script::makeString(u"game_role")};
  // The first row takes its program names as text split at newlines, the second as an array of
  // string objects. Each list holds one name that is not loaded, which is skipped without stopping
  // the rest.
  t.check({{0x5536, {9, 0, NA::text(u"game_role\nmissing\ngame_npc"), NA::text(u"GameNotify")}, 0, ""},
           {0x5537, {11, NA::object(script::makeInt(5)), NA::object(names), NA::text(u"GameNotify")}, 0, ""}});
  const auto calls = fixture->calls();
  // Two loaded names from each of the two rows make four calls, in the order the names were
  // listed: role then npc, and npc then role.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].program, u"game_role");
  EXPECT_EQ(calls[1].program, u"game_npc");
  EXPECT_EQ(calls[0].number, 9);
  EXPECT_EQ(calls[2].program, u"game_npc");
  EXPECT_EQ(calls[3].program, u"game_role");
  EXPECT_EQ(calls[3].number, 11);
}

TEST_F(WorldNatives, RandomPointsAndTheirCountLimits) {
  NativeTable t(u"ui_rows");
  // Equal bounds of 10 leave the random offset no choice, so the three points around 100, 200 are
  // all 110, 210 and the result can be compared exactly. A count of 0 gives an empty array, while
  // -1 and 4097 lie outside the accepted range and raise IndexError.
  auto out = t.run({{0x5538, {100, 200, 10, 10, 3}, std::nullopt},
                    {0x5538, {100, 200, 0, 5, 0}, std::nullopt},
                    {0x5538, {0, 0, 0, 5, -1}, 0, "ex=IndexError"},
                    {0x5538, {0, 0, 0, 5, 4097}, 0, "ex=IndexError"}});
  EXPECT_EQ(script::objectAs<script::IntArray>(t.object(out[0].value)).data,
            (std::vector<int32_t>{110, 210, 110, 210, 110, 210}));
  EXPECT_EQ(script::objectAs<script::IntArray>(t.object(out[1].value)).size(), 0u);
}

TEST_F(WorldNatives, MapViewRowsWithoutAViewAndTheSettings) {
  NativeTable t(u"ui_rows");
  // With no view the width and height rows answer -1 and the minimap size is a pair of zeros,
  // while 0x5546 and 0x5547 do nothing. The last four rows write settings that need no view.
  auto out = t.run({{0x5546, {}, 0, ""},
                    {0x5547, {}, 0, ""},
                    {0x5525, {}, std::nullopt},
                    {0x5650, {}, -1},
                    {0x5651, {}, -1},
                    {0x5542, {2}},
                    {0x5548, {1}},
                    {0x5507, {1}},
                    {0x5524, {0}}});
  EXPECT_EQ(script::objectAs<script::IntArray>(t.object(out[2].value)).data, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(gfx::TextSettings::textEffectMode.load(), 2);
  EXPECT_TRUE(game::GameScreen::releaseMapWhenCovered.load());
  EXPECT_TRUE(world::MapView::minimapShown.load());
  EXPECT_FALSE(w->focusing());
  // These statics outlive the fixture, so they are put back by hand; otherwise later tests in the
  // same process would start with them changed.
  gfx::TextSettings::textEffectMode = 0;
  game::GameScreen::releaseMapWhenCovered = false;
  world::MapView::minimapShown = false;
}

TEST_F(WorldNatives, TheRowsSendTheirRequests) {
  NativeTable t(u"ui_rows");
  // A world exists here but has no own role yet, and that alone is enough for NullError.
  t.check({{0x5544, {}, 0, "ex=NullError"}});
  auto own = world::Unit::make<world::OwnRole>(1);
  own->view().setPosition(40, 60);
  w->setOwnRole(own);
  w->addUnit(own);
  // Drops whatever adding the role may have queued, so that the count below covers the row alone.
  sent();
  t.check({{0x5544, {}, 0, ""}});
  auto moves = sent();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0]->commandId(), world::WorldSync::MOVE);

  auto q = world::Quest::create(5, 0, 0, 0, questProgram(4));
  auto progress = std::make_shared<script::IntArray>(std::vector<int32_t>{7, 8, 9});
  auto tooLong = std::make_shared<script::IntArray>(std::vector<int32_t>{1, 2, 3, 4});
  // The quest has 4 globals, so index 4000 is refused, and quest 6 does not exist. Progress holds
  // exactly three values, so the array of four is refused too and the earlier 7, 8, 9 stay.
  t.check({{0x5531, {5, 4000, 1}, 0, "ex=IndexError"},
           {0x5531, {6, 0, 1}, 0, "ex=NullError"},
           {0x5531, {5, 2, 31}, 0, ""},
           {0x5502, {5, NA::object(progress)}, 0, ""},
           {0x5502, {5, NA::object(tooLong)}, 0, "ex=ArgumentError"}});
  EXPECT_EQ(q->vmGlobal(2), 31);
  EXPECT_EQ(q->progress(), (std::array<int32_t, 3>{7, 8, 9}));
  auto requests = sent();
  // Only the two accepted rows queue a request; the three refused ones must leave no trace on the
  // wire.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->commandId(), world::WorldSync::QUEST_GLOBAL);
  EXPECT_EQ(requests[1]->commandId(), world::WorldSync::QUEST_PROGRESS);
  requests[1]->rewind();
  EXPECT_EQ(requests[1]->readInt(), 5);
  // The first two progress values travel swapped: 7, 8, 9 is sent as 8, 7, 9 after the quest id.
  EXPECT_EQ(requests[1]->readByte(), 8);
  EXPECT_EQ(requests[1]->readByte(), 7);
  EXPECT_EQ(requests[1]->readByte(), 9);
}

TEST_F(WorldNatives, AFailingQuestSwapKeepsTheOldQuest) {
  NativeTable t(u"ui_rows");
  // Quests 1 and 9 stand on either side of quest 5, so the order of ids shows whether it kept its
  // place or was replaced.
  world::Quest::createWithoutScript(1, 0, 0, 0);
  auto old = world::Quest::create(5, 2, 0, 0, questProgram(2));
  world::Quest::createWithoutScript(9, 0, 0, 0);
  auto bad = std::make_shared<script::ByteArray>(std::vector<int8_t>{1, 2, 3});
  const auto good = questProgram(2);
  auto goodBytes = std::make_shared<script::ByteArray>(std::vector<int8_t>(good.begin(), good.end()));
  // slot 0 of this one fails: a division by zero
  const auto failing = questProgram(2, "LOAD8 1\nLOAD8 0\nDIV\nSAVEV 1\n");
  auto failingBytes = std::make_shared<script::ByteArray>(std::vector<int8_t>(failing.begin(), failing.end()));
  auto ids = [] {
    std::vector<int32_t> out;
    for (const auto& q : world::Quest::quests()) out.push_back(q->id());
    return out;
  };
  // The two programs fail at different points: the three bytes do not load, while the other loads
  // and then fails when its init runs. In both cases the old quest must stay the same object, in
  // the same place, with kind 2.
  t.check({{0x5527, {5, 3, 0, 0, NA::object(bad)}, -1, std::nullopt},
           {0x5527, {5, 3, 0, 0, NA::object(failingBytes)}, -1, std::nullopt}});
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 5, 9}));
  EXPECT_EQ(world::Quest::find(5, true), old);
  EXPECT_EQ(old->kind(), 2);

  t.check({{0x5527, {5, 3, 0, 0, NA::object(goodBytes)}, 1, ""}});
  // A successful swap removes the old quest and appends the new one, so 1, 5, 9 becomes 1, 9, 5.
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 9, 5}));
  auto now = world::Quest::find(5, true);
  EXPECT_NE(now, old);
  EXPECT_EQ(now->kind(), 3);

  // a new program for a missing quest is no failure; bad bytes leave the old program answering
  auto program = now->vm();
  t.check({{0x5530, {77, NA::object(goodBytes)}, 1, ""}, {0x5530, {5, NA::object(bad)}, -1, std::nullopt}});
  EXPECT_EQ(now->vm(), program);
  // The program's monitor is held while calling into it directly, and is released at the end of
  // the test, before the teardown.
  std::lock_guard lock(program->monitor());
  EXPECT_EQ(program->callByName(u"marker"), 42);
}

TEST_F(WorldNatives, QuestStateAndText) {
  NativeTable t(u"ui_rows");
  world::Quest::createWithoutScript(4, 1, 0, 0);
  // The rows run in order on shared state: quest 4 reads 0, is set to 3 and reads 3. The missing
  // quest 8 reads -1 and ignores the write. After 0x5535 quest 4 is missing as well and reads -1.
  t.check({{0x5534, {4}, 0},
           {0x5533, {4, 3}},
           {0x5534, {4}, 3},
           {0x5534, {8}, -1},
           {0x5533, {8, 3}},
           {0x5535, {}},
           {0x5534, {4}, -1}});
}

}  // namespace
}  // namespace qxn::test

namespace qxn::test {
namespace {

TEST_F(WorldNatives, MapViewRowsOnTheCurrentView) {
  MapLayout m;
  m.grid = gridOf(4, 6, 0);
  auto view = std::make_shared<world::MapView>(stageOf(m));
  view->attach(w);
  w->setMapView(view);
  // The view is updated once before its minimap size is read and the rows use it.
  view->update(0, 0);
  NativeTable t(u"ui_rows");
  const auto size = view->minimapSize();
  auto out = t.run({{0x5650, {}, view->stage()->mapWidth},
                    {0x5651, {}, view->stage()->mapHeight},
                    {0x5525, {}, std::nullopt},
                    {0x5546, {}, 0, ""}});
  EXPECT_EQ(script::objectAs<script::IntArray>(t.object(out[2].value)).data,
            (std::vector<int32_t>{size[0], size[1]}));
  // Row 0x5546 has released the view; 0x5547 below brings the same view back.
  EXPECT_TRUE(view->isReleased());
  t.check({{0x5547, {}, 0, ""}, {0x5541, {1}, 0, ""}});
  EXPECT_FALSE(view->isReleased());
  EXPECT_TRUE(world::MapView::animateObjects.load());
  // The fixture's teardown does not reset the view's statics, so this test does it for itself.
  world::MapView::resetStaticsForTests();
}

}  // namespace
}  // namespace qxn::test
