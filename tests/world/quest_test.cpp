// The quest list, its events, progress, globals and the quest natives.
#include "world/quest.h"

#include <gtest/gtest.h>

#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "platform/errors.h"
#include "quest_fixture.h"
#include "res/map_stage.h"
#include "support/capture_stream.h"
#include "support/map_view_fixture.h"
#include "support/memory_connection.h"
#include "world/own_role.h"
#include "world/unit_view.h"

namespace qxn::test {
namespace {

using world::Quest;

// The ids in list order, because the order decides which quest an update reaches first.
std::vector<int32_t> ids() {
  std::vector<int32_t> out;
  for (const auto& q : Quest::quests()) out.push_back(q->id());
  return out;
}

// Global 0 counts the runs of slot 1 in programs built by the fixture. An index outside the
// program's globals throws.
int32_t global(const std::shared_ptr<Quest>& q, int32_t i) { return q->vm()->globals().at(static_cast<size_t>(i)); }

// A fresh fixture is built for each test, so the quest list, recorded calls and scripted answers
// start empty.
class QuestTest : public ::testing::Test {
 protected:
  QuestFixture f;
};

// Slot 1 runs when the quest is active and its mask shares a bit with the pending events. The tick
// bit is there in all five updates, hence 5 runs; the move bit is raised after the third update
// and seen by the fourth only, hence 1.
TEST_F(QuestTest, TheMaskDecidesWhoseSlot1Runs) {
  auto every = QuestFixture::quest(1, Quest::EVENT_TICK);
  auto never = QuestFixture::quest(2, 0);
  auto moves = QuestFixture::quest(3, Quest::EVENT_MOVE);
  auto inactive = QuestFixture::quest(4, Quest::EVENT_TICK);
  inactive->setState(0);
  Quest::createWithoutScript(5, 0, 0, 0)->setState(1);  // active, no program: passed over
  Quest::find(5, true)->setEventMask(Quest::EVENT_TICK);
  for (int i = 0; i < 3; ++i) Quest::update();
  Quest::raiseEvent(Quest::EVENT_MOVE);
  Quest::update();
  Quest::update();
  EXPECT_EQ(global(every, 0), 5);
  EXPECT_EQ(global(never, 0), 0);
  EXPECT_EQ(global(moves, 0), 1);  // the raised bit lasts one update
  EXPECT_EQ(global(inactive, 0), 0);
  // An update ends by putting the pending events back to the tick bit alone.
  EXPECT_EQ(Quest::pendingEvents(), Quest::EVENT_TICK);
}

TEST_F(QuestTest, EventsRaisedInAnUpdateReachOnlyTheQuestsAfter) {
  // quest 1 raises bit 2 from its slot 1 (by setting its progress, which raises 0x40)
  script::NativeRegistry::instance().add(0x2E52, [](script::ScriptVM&, int32_t, script::NativeArgs) {
    Quest::raiseEvent(Quest::EVENT_MOVE);
    return 0;
  });
  auto before = QuestFixture::quest(1, Quest::EVENT_MOVE);
  auto raiser = QuestFixture::quest(2, Quest::EVENT_TICK, "SYSCALL 0x2E52 0 0\n");
  auto after = QuestFixture::quest(3, Quest::EVENT_MOVE);
  // The update reads the pending bits anew for each quest in list order. In both updates quest 2
  // raises the move bit after quest 1 was passed over and before quest 3 is looked at, and the bit
  // is dropped at the end, so quest 1 never sees it.
  Quest::update();
  Quest::update();
  EXPECT_EQ(global(before, 0), 0);
  EXPECT_EQ(global(raiser, 0), 2);
  EXPECT_EQ(global(after, 0), 2);
  // The registry is shared by the process, so a test native must be removed again.
  script::NativeRegistry::instance().remove(0x2E52);
}

// The world program decides whether a touch counts. Only the answer 1 stores the npc's id and uid
// and raises the touch event; the answer 2 changes nothing, which is why the uid is still 900
// after the touch with 901.
TEST_F(QuestTest, ATouchAnsweredOneIsSeenInThatTicksUpdateOnly) {
  // slot 1 keeps 0x400e(55) in global 4
  auto q = QuestFixture::quest(1, Quest::EVENT_TICK, "LOAD8 55\nSYSCALL 0x400e 1 1\nSAVEV 4\n");
  f.answer("QuestTouchNpc", 1);
  Quest::touchNpc(55, 900);
  EXPECT_EQ(Quest::pendingEvents() & Quest::EVENT_TOUCH, Quest::EVENT_TOUCH);
  ASSERT_EQ(f.calls("QuestTouchNpc").size(), 1u);
  EXPECT_EQ(f.calls("QuestTouchNpc")[0].args, (std::vector<int32_t>{55, 900}));
  // The quest runs because of its tick bit, so the second update runs it too and shows that the
  // touched id was cleared after the first.
  Quest::update();
  EXPECT_EQ(global(q, 4), 1);
  Quest::update();
  EXPECT_EQ(global(q, 4), 0);
  EXPECT_EQ(Quest::touchedNpcId(), -1);
  EXPECT_EQ(Quest::touchedNpcUid(), 900);  // the uid stays
  f.answer("QuestTouchNpc", 2);
  Quest::touchNpc(55, 901);
  EXPECT_EQ(Quest::pendingEvents() & Quest::EVENT_TOUCH, 0);
  Quest::update();
  EXPECT_EQ(global(q, 4), 0);
  EXPECT_EQ(Quest::touchedNpcUid(), 900);
  // With the programs gone there is no world program to ask, and the touch throws instead of being
  // ignored.
  script::VMGame::resetForTests();
  EXPECT_THROW(Quest::touchNpc(55, 900), StateError);
}

// Creating a quest with an id already in the list drops the old one and appends the new one, so
// creating 1, 2, 1 leaves 2, 1. Removing by kind takes just the first match: 7 goes and 8 stays.
TEST_F(QuestTest, TheListKeepsOneQuestPerIdAndFindsActiveOnes) {
  QuestFixture::quest(1);
  QuestFixture::quest(2);
  QuestFixture::quest(1);
  EXPECT_EQ(ids(), (std::vector<int32_t>{2, 1}));
  Quest::createWithoutScript(7, 1, 0, 0);
  Quest::createWithoutScript(8, 1, 0, 0);
  Quest::removeFirstKind1();
  EXPECT_EQ(ids(), (std::vector<int32_t>{2, 1, 8}));
  Quest::remove(2);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 8}));

  // a quest taken out and put back in place beside a newer one of its id: find(id, false) passes the inactive one
  auto place = Quest::takeOut(1);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->index, 0u);
  place->quest->setState(0);
  auto newer = QuestFixture::quest(1);
  // Putting back inserts at the remembered index and does not look for duplicates: the list is 8,
  // 1 at this point and becomes 1, 8, 1. With true, find returns the first quest of the id in any
  // state; with false it skips inactive ones and reaches the newer quest.
  Quest::putBack(*place);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 8, 1}));
  EXPECT_EQ(Quest::find(1, true), place->quest);
  EXPECT_EQ(Quest::find(1, false), newer);
  EXPECT_EQ(Quest::find(8, false), nullptr);  // state 0 at creation
  EXPECT_FALSE(Quest::takeOut(99));

  Quest::reset();
  EXPECT_TRUE(ids().empty());
}

// Quest calls throw on failure, while the world's operations turn the same failures into -1. A
// failed creation leaves no quest in the list.
TEST_F(QuestTest, CreationAndAttachmentReportTheirFailures) {
  // bytes that do not load, a library that is not there, a slot 0 that fails
  EXPECT_ANY_THROW(Quest::create(3, 0, 0, 0, std::vector<uint8_t>{1, 2, 3}));
  EXPECT_THROW(Quest::create(3, 0, 0, 0, assembleScript(".lib \"nope\"\n.func init\nRET\n")), StateError);
  // Loads correctly but divides 1 by 0 in slot 0, so the failure comes from running the program
  // rather than from reading it.
  const auto failing = assembleScript(".func init\nLOAD8 1\nLOAD8 0\nDIV\nRET\n");
  EXPECT_THROW(Quest::create(3, 0, 0, 0, failing), StateError);
  EXPECT_EQ(Quest::find(3, true), nullptr);
  // the world's operation gives -1 and logs it
  EXPECT_EQ(f.recordingWorld->createQuestWithScript(3, 0, 0, 0, failing), -1);

  auto q = QuestFixture::quest(3, Quest::EVENT_TICK);
  auto program = q->vm();
  // The new program's slot 0 must succeed before the quest changes over; otherwise a failed
  // attachment would leave it without a working program.
  EXPECT_THROW(Quest::attachScript(3, failing), StateError);
  EXPECT_EQ(q->vm(), program);  // the old program stays
  Quest::attachScript(99, failing);  // no such quest: nothing
  Quest::attachScript(3, QuestFixture::questProgram(0));
  EXPECT_NE(q->vm(), program);
  EXPECT_EQ(q->eventMask(), 0);  // the new slot 0 ran
  EXPECT_EQ(f.recordingWorld->attachQuestScript(3, failing), -1);
  EXPECT_EQ(f.recordingWorld->attachQuestScript(3, QuestFixture::questProgram(1)), 1);
}

// Replacing a quest is done by taking it out, creating the new one and putting the old one back if
// that throws. Index 1 is kept with the quest, so it returns between 1 and 3 rather than to the
// end.
TEST_F(QuestTest, AFailedSwapPutsTheOldQuestBackInPlace) {
  QuestFixture::quest(1);
  auto old = QuestFixture::quest(2);
  QuestFixture::quest(3);
  auto place = Quest::takeOut(2);
  EXPECT_ANY_THROW(Quest::create(2, 0, 0, 0, std::vector<uint8_t>{0}));
  Quest::putBack(*place);
  EXPECT_EQ(ids(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Quest::find(2, true), old);
}

// A shorter list overwrites the leading values and keeps the rest: {1} turns 7, 8, 9 into 1, 8, 9.
// Four values are refused before anything is stored.
TEST_F(QuestTest, ProgressTakesAtMostThreeValues) {
  auto q = QuestFixture::quest(4);
  q->setProgress(std::vector<int32_t>{7, 8, 9});
  EXPECT_EQ(q->progress(), (std::array<int32_t, 3>{7, 8, 9}));
  EXPECT_EQ(Quest::pendingEvents() & Quest::EVENT_PROGRESS, Quest::EVENT_PROGRESS);
  // Clears the progress event of the first call, so that the tick bit alone afterwards proves the
  // refused call raised nothing.
  Quest::update();
  EXPECT_THROW(q->setProgress(std::vector<int32_t>{1, 2, 3, 4}), ArgumentError);
  EXPECT_EQ(q->progress(), (std::array<int32_t, 3>{7, 8, 9}));
  EXPECT_EQ(Quest::pendingEvents(), Quest::EVENT_TICK);
  q->setProgress(std::vector<int32_t>{1});
  EXPECT_EQ(q->progress(), (std::array<int32_t, 3>{1, 8, 9}));
  f.recordingWorld->setQuestProgress(4, {5, 6});
  EXPECT_EQ(q->progress(), (std::array<int32_t, 3>{5, 6, 9}));
  EXPECT_THROW(f.recordingWorld->setQuestProgress(5, {1}), NullError);
}

// Stands in for the VM's host and keeps each reported store as quest id, global index and value.
class RecordingHost : public script::VmHost {
 public:
  void reportQuestGlobal(int32_t quest, int32_t index, int32_t value) override {
    reports.push_back({quest, index, value});
  }
  std::vector<std::vector<int32_t>> reports;
};

TEST_F(QuestTest, GlobalWritesAreReportedWithTheQuestsId) {
  auto host = std::make_shared<RecordingHost>();
  script::VmHost::set(host);
  auto q = QuestFixture::quest(6, Quest::EVENT_TICK, "LOAD8 5\nSAVEV 3\nLOAD8 5\nSAVEVS 0\n");
  // Drops whatever creating the quest may have reported, leaving just the stores of the update.
  host->reports.clear();
  Quest::update();
  // the store of global 3 (and slot 1's own count in global 0); the local store sends nothing
  EXPECT_EQ(host->reports, (std::vector<std::vector<int32_t>>{{6, 3, 5}, {6, 0, 1}}));
  Quest::setVmValue(6, 3, 9);
  EXPECT_EQ(global(q, 3), 9);
  EXPECT_EQ(q->vmGlobal(3), 9);
  EXPECT_THROW(Quest::setVmValue(60, 3, 5), NullError);
  // A quest without a program fails in the same way as the missing quest 60 above.
  Quest::createWithoutScript(61, 0, 0, 0);
  EXPECT_THROW(Quest::setVmValue(61, 3, 5), NullError);
  // The host is shared by the process; without this, later tests would go on reporting to this
  // one.
  script::VmHost::reset();
}

// Slot 1 removes its own quest in the middle of a run and then goes on to store global 5. The
// update therefore has to keep the program alive until the run returns, though the list no longer
// holds it.
TEST_F(QuestTest, AQuestRemovingItselfFromSlot1RunsOn) {
  script::NativeRegistry::instance().add(0x2E53, [](script::ScriptVM& vm, int32_t, script::NativeArgs) {
    Quest::remove(vm.owner()->questId());
    QuestFixture::quest(9, Quest::EVENT_TICK);  // and re-creates its id
    return 0;
  });
  auto self = QuestFixture::quest(8, Quest::EVENT_TICK, "SYSCALL 0x2E53 0 0\nLOAD8 1\nSAVEV 5\n");
  std::weak_ptr<script::ScriptVM> program = self->vm();
  // The test's own reference would keep the program alive and make the expiry check below fail.
  self.reset();
  Quest::update();
  EXPECT_EQ(ids(), (std::vector<int32_t>{9}));
  EXPECT_TRUE(program.expired());  // let go once its run ended
  script::NativeRegistry::instance().remove(0x2E53);
}

// ---- natives ----

class QuestNativesTest : public QuestTest {
 protected:
  // Quest 20 is active with progress 9, 3, 4, and no update runs here, so the progress event is
  // still pending when a test starts. Several expected results below come from these values.
  void SetUp() override {
    q = QuestFixture::quest(20);
    q->setProgress(std::vector<int32_t>{9, 3, 4});
  }
  // The native with the arguments in a buffer of the VM's size.
  int32_t call(int32_t id, std::initializer_list<int32_t> args) {
    // The buffer is padded with zeros to 20 values while the argument count stays as given. A
    // native that reads a missing argument must therefore be stopped by the count, not by the end
    // of the buffer.
    std::vector<int32_t> buffer(args);
    buffer.resize(std::max<size_t>(buffer.size(), 20));
    return q->callNative(id, script::NativeArgs(buffer, static_cast<int32_t>(args.size())));
  }
  // Gives the handle under which the quest's program knows the string, since natives take objects
  // as handles and not as pointers.
  int32_t text(const std::u16string& s) { return q->vm()->registerObject(script::makeString(s)); }
  // Enters a small stage with the given map key and places the own role at the pixel position,
  // which the map and place natives need.
  void placeOwnRole(int32_t map, int32_t x, int32_t y) {
    MapLayout layout;
    layout.key = map;
    layout.grid = gridOf(2, 2, 1);
    f.recordingWorld->enterMap(stageOf(layout), nullptr, {0, 2, 0, 0});
    auto own = world::Unit::make<world::OwnRole>(1);
    own->view().setPosition(x, y);
    f.recordingWorld->setOwnRole(own);
  }
  std::shared_ptr<Quest> q;
};

TEST_F(QuestNativesTest, Table) {
  placeOwnRole(5, 200, 100);
  f.answer("QuestGetItemCount", 12);
  Quest::createWithoutScript(21, 0, 0, 0);  // inactive
  struct Row {
    int32_t id;
    std::initializer_list<int32_t> args;
    int32_t result;
  };
  // The rows sit on both sides of each limit. With 12 items scripted, asking for 12 gives 1 and
  // for 13 gives 0. With the role at 200,100 on map 5, the point 140,90 passes, but x 141 or y 91
  // does not, and extreme coordinates must not wrap round into a match. 0x400e answers 1 for -1
  // because that is the touched id while no npc is touched. Ids without a native give 0.
  const Row rows[] = {
      {0x4001, {20}, 1}, {0x4001, {21}, 0}, {0x4001, {22}, 0},
      {0x4002, {}, 0},
      {0x4006, {}, 0},
      {0x400a, {7}, 12}, {0x400b, {7, 12}, 1}, {0x400b, {7, 13}, 0},
      {0x400c, {5, 100, 50}, 1}, {0x400c, {5, 141, 50}, 0}, {0x400c, {5, 140, 90}, 1}, {0x400c, {5, 140, 91}, 0},
      {0x400c, {6, 100, 50}, 0}, {0x400c, {5, INT32_MIN, INT32_MAX}, 0},
      {0x400d, {5}, 1}, {0x400d, {6}, 0},
      {0x400e, {-1}, 1}, {0x400e, {55}, 0},
      {0x400f, {}, 0}, {0x4010, {}, 0}, {0x4011, {}, 0},
      {0x4013, {3, 4}, 1}, {0x4013, {9, 3}, 0},
      {0x4017, {}, Quest::EVENT_TICK | Quest::EVENT_PROGRESS},
      {0x4000, {}, 0}, {0x4018, {}, 0}, {0x4FFF, {1, 2, 3}, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(call(r.id, r.args), r.result) << std::hex << r.id;
  EXPECT_EQ(f.calls("QuestGetItemCount")[0].args, (std::vector<int32_t>{7}));
  q->setState(2);
  EXPECT_EQ(call(0x4002, {}), 1);
  // This is the native that slot 0 of the fixture's quest programs uses to set the mask.
  EXPECT_EQ(call(0x4016, {0x24}), 0);
  EXPECT_EQ(q->eventMask(), 0x24);
  // missing arguments fail
  EXPECT_THROW(call(0x4001, {}), IndexError);
  EXPECT_THROW(call(0x400c, {5, 100}), IndexError);
  // without the world or "game_role"
  world::GameWorld::setInstance(nullptr);
  EXPECT_THROW(call(0x400d, {5}), NullError);
  // Must come last, because it removes the programs that the earlier calls rely on.
  script::VMGame::resetForTests();
  EXPECT_THROW(call(0x400a, {7}), StateError);
}

// The argument 3, equal to the second progress value, gives 1 and the argument 4 gives 0, yet both
// calls write their line.
TEST_F(QuestNativesTest, ClosingLinesAreLoggedWhateverTheyReturn) {
  CapturedLog log(platform::Log::out());
  EXPECT_EQ(call(0x4014, {3}), 1);
  EXPECT_EQ(call(0x4014, {4}), 0);
  EXPECT_EQ(call(0x4015, {-7}), 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Quest E_CloseChat : 3", "Quest E_CloseChat : 4",
                                                   "Quest E_CloseMessage : -7"}));
}

TEST_F(QuestNativesTest, DialogueGoesToTheWorldProgramWithExpandedTexts) {
  f.answer("QuestTouchNpc", 1);
  // The touch has to come first, because the chat call passes the uid of the last touched npc as
  // its fifth argument.
  Quest::touchNpc(55, 900);
  // Sets the value that ${v2} in the chat text is replaced with.
  q->vm()->globals()[2] = 42;
  EXPECT_EQ(call(0x4003, {1, text(u"hi ${v2}"), 3}), 0);
  EXPECT_EQ(call(0x4004, {text(u"<m>Sword</m>"), 4, 5}), 0);
  const int32_t a = text(u"Q?"), b = text(u"A");
  EXPECT_EQ(call(0x4005, {a, b, 6}), 0);
  auto chat = f.calls("QuestChat"), message = f.calls("QuestMessage"), question = f.calls("QuestQuestion");
  ASSERT_EQ(chat.size(), 1u);
  ASSERT_EQ(message.size(), 1u);
  ASSERT_EQ(question.size(), 1u);
  // Reads a recorded text, which the fixture resolved inside the receiving program, so these
  // checks cover the hand-over of objects between two programs.
  const auto textOf = [](const script::Ref& r) { return script::objectAs<script::StringObject>(r).text; };
  EXPECT_EQ(chat[0].objects[0], q);
  EXPECT_EQ(chat[0].args[1], 1);
  EXPECT_EQ(textOf(chat[0].objects[2]), u"hi 42");
  EXPECT_EQ(chat[0].args[3], 3);
  EXPECT_EQ(chat[0].args[4], 900);  // the touched uid
  EXPECT_EQ(message[0].objects[0], q);
  EXPECT_EQ(textOf(message[0].objects[1]), u"{#VarUIRes,43}<i>Sword</i>");
  EXPECT_EQ((std::vector<int32_t>{message[0].args[2], message[0].args[3]}), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(textOf(question[0].objects[1]), u"Q?");
  EXPECT_EQ(textOf(question[0].objects[2]), u"A");
  EXPECT_EQ(question[0].args[3], 6);
  // a text that is no string
  EXPECT_THROW(call(0x4004, {q->vm()->registerObject(script::makeInt(3)), 0, 0}), KindError);
  // Handle 0 stands for no object, which is reported differently from an object of the wrong kind.
  EXPECT_THROW(call(0x4004, {0, 0, 0}), NullError);
}

// The first three natives pass on their own id followed by their arguments, all under the one
// world command 14030. 0x4012 answers whether a program of that name is present.
TEST_F(QuestNativesTest, WorldCommandsAndPrograms) {
  EXPECT_EQ(call(0x4007, {11}), 0);
  EXPECT_EQ(call(0x4008, {1, 2, 3}), 0);
  EXPECT_EQ(call(0x4009, {}), 0);
  using Command = std::pair<int32_t, std::vector<int32_t>>;
  EXPECT_EQ(f.recordingWorld->commands,
            (std::vector<Command>{{14030, {0x4007, 11}}, {14030, {0x4008, 1, 2, 3}}, {14030, {0x4009}}}));
  EXPECT_EQ(call(0x4012, {text(u"game_role")}), 1);
  EXPECT_EQ(call(0x4012, {text(u"game_nope")}), 0);
  // the plain name: not expanded
  EXPECT_EQ(call(0x4012, {text(u"game_${_none}role")}), 0);
  EXPECT_THROW(call(0x4012, {q->vm()->registerObject(script::makeInt(1))}), KindError);
}

// Arguments are pushed in order, so 3 becomes the first and 4 the second, and they match the
// second and third progress values. The other call asks about quest 30 itself, which is active.
TEST_F(QuestNativesTest, ThroughTheQuestsOwnProgram) {
  // the VM hands 0x4xxx to its quest: slot 1 stores 0x4013(3, 4) and 0x4001(20) into globals 6 and 7
  auto p = QuestFixture::quest(30, Quest::EVENT_TICK,
                               "LOAD8 3\nLOAD8 4\nSYSCALL 0x4013 2 1\nSAVEV 6\nLOAD8 30\nSYSCALL 0x4001 1 1\nSAVEV 7\n");
  p->setProgress(std::vector<int32_t>{0, 3, 4});
  Quest::update();
  EXPECT_EQ(global(p, 6), 1);
  EXPECT_EQ(global(p, 7), 1);
}


// The payload holds the message number as two bytes (0x00AE is 174), the quest id as four bytes
// and one byte for each value. Progress 7, 8, 9 goes out as 8, 7, 9, an order the receiver depends
// on.
TEST_F(QuestTest, ProgressIsSentAs174WithTheSecondValueFirst) {
  net::NetManager::resetForTests();
  net::NetSession::resetForTests();
  // Gives the manager a session, so that the message stays in the queue where the test can read
  // it.
  net::NetManager::setSession(idleSession());
  auto q = QuestFixture::quest(4);
  q->setProgress(std::vector<int32_t>{7, 8, 9});
  ASSERT_EQ(net::NetSession::queued().size(), 1u);
  const auto m = net::NetSession::queued()[0];
  EXPECT_EQ(m->sequence(), -1);
  EXPECT_EQ(std::vector<uint8_t>(m->payload().begin(), m->payload().end()),
            (std::vector<uint8_t>{0x00, 0xAE, 0, 0, 0, 4, 0x08, 0x07, 0x09}));
  // four values: nothing sent
  net::NetSession::resetForTests();
  // The length is checked before anything is queued, so a refused progress sends no partial
  // message.
  EXPECT_THROW(q->setProgress(std::vector<int32_t>{1, 2, 3, 4}), ArgumentError);
  EXPECT_TRUE(net::NetSession::queued().empty());
  // Session and manager are shared by the process, and a leftover queue would show up in later
  // tests.
  net::NetSession::resetForTests();
  net::NetManager::resetForTests();
}

}  // namespace
}  // namespace qxn::test
