/*
 * Tests how the game world takes server messages and which requests go back. A test writes a
 * payload as hex, received() puts the command id in front, and the message usually goes through
 * GameWorld::dispatchMessage; the world-view records 193, 194 and 195 are queued there and take
 * effect once applyWorldView gets them. Results are read from the units, from script calls
 * recorded by the world fixture and by three natives of the test class, and from the outgoing
 * queue, which takeSent() empties. Sessions, queues and the cache of detail replies are reached
 * through static calls and outlast a fixture, so SetUp and TearDown clear them. A derived fixture
 * adds an effect template for the state-effect tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ordered_map.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "res/resource_asyn_loader.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/memory_connection.h"
#include "support/world_fixture.h"
#include "unit_fixture.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit_state_effect.h"
#include "world/unit_view.h"
#include "world/world_settings.h"
#include "world/world_sync.h"

namespace qxn::world {
namespace {

using net::NetMessage;

// "00 68 0A" -> bytes.
std::vector<uint8_t> bytesOf(const std::string& hex) {
  // Spaces are skipped between pairs, so fields can be grouped by width: "00000007 0002" gives the
  // six bytes 00 00 00 07 00 02. Digits are taken two at a time, so a field needs an even number
  // of them.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string hexOf(std::span<const uint8_t> bytes) {
  std::string out;
  // Room for a space, two hex digits and the terminating zero. The first byte is written without
  // the space, so the result has no blank at either end and compares directly with the literals in
  // the tests.
  char cell[4];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", b);
    out += cell;
  }
  return out;
}

// A received message of the id with the payload after it.
std::shared_ptr<NetMessage> received(int16_t id, const std::string& payload) {
  // The id goes in front as two bytes, high byte first: 300 becomes 01 2C. The cast to uint16_t
  // comes before the shift so that a negative id keeps its bit pattern, -1 becoming FF FF.
  std::vector<uint8_t> bytes{static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8), static_cast<uint8_t>(id)};
  for (uint8_t b : bytesOf(payload)) bytes.push_back(b);
  return std::make_shared<NetMessage>(std::move(bytes));
}

// What was queued for sending, as hex with the command id; taken off the queue. None may carry a sequence number.
std::vector<std::string> takeSent() {
  std::vector<std::string> out;
  for (const auto& m : net::NetSession::queued()) {
    EXPECT_EQ(m->sequence(), -1);
    out.push_back(hexOf(m->payload()));
  }
  // Emptying the queue here makes the next call return what was sent since this one, so a test can
  // check its steps one after another.
  net::NetSession::resetForTests();
  return out;
}

// Units whose server moves are recorded.
struct MoveCall {
  // The fields stand in the order of moveTo's parameters, which the brace initialisation in
  // MovingNpc relies on. The defaulted comparison lets a test compare whole lists of moves.
  int32_t x, y, walk, idle;
  bool predict;
  int32_t angle, start, speed, end;
  bool operator==(const MoveCall&) const = default;
};
// Replaces moveTo with a recorder that does not call the base class, so a server move leaves the
// view where it was and shows up in `moves` instead.
class MovingNpc : public Npc {
 public:
  MovingNpc(int8_t type, int32_t id, int32_t uid) : Npc(type, id, uid) {}
  void moveTo(int32_t x, int32_t y, int32_t walk, int32_t idle, bool predict, int32_t angle, int32_t start,
              int32_t speed, int32_t end) override {
    moves.push_back({x, y, walk, idle, predict, angle, start, speed, end});
  }
  // Sets the inherited path flag directly, so a test can pretend the unit is walking a path
  // without building one.
  void setPathActive(bool v) { pathActive_ = v; }
  std::vector<MoveCall> moves;
};

// A named program call's arguments: the message and unit handles resolved, then the ints after them.
struct ProgramCall {
  std::string function;
  // The references are kept after the call, which lets a test check later that the message handle
  // no longer leads to a NetMessage. That is also why the command id is copied into messageId
  // during the call.
  script::Ref message, unit;
  int16_t messageId = 0;
  std::vector<int32_t> ints;
};

// Gives a test a fresh world whose script programs report their calls, plus helpers that put units
// in it and feed it messages. Calls of GameCommand are read through commands(), those of the three
// natives below through programCalls.
class WorldMessagesTest : public ::testing::Test {
 protected:
  // These numbers are repeated in the SYSCALL lines of addProgram's script text, so both places
  // have to change together.
  static constexpr uint16_t kPanelNative = 0x2E42, kForthNative = 0x2E43, kFifthNative = 0x2E44;

  void SetUp() override {
    // Leftovers of earlier tests are cleared first and the idle session is set after the reset.
    // The natives and programs are registered before the world is created, and fixture.clear()
    // comes last, so calls recorded during that setup do not count in a test.
    net::NetManager::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::setSession(test::idleSession());
    net::NetManager::takeReceived();
    res::ResourceAsynLoader::clearMessages();
    WorldSync::clearCachedDetails();
    recordAs(kPanelNative, "RefreshTeamPanel");
    recordAs(kForthNative, "UnitMoveForthChanged");
    recordAs(kFifthNative, "UnitMoveFifthChanged");
    for (const auto& name : test::WorldFixture::kPrograms) addProgram(name);
    w = GameWorld::create();
    fixture.clear();
  }
  void TearDown() override {
    // The registered natives capture `this`, so they are removed before the fixture is destroyed;
    // a later script call would otherwise run with a dangling pointer.
    for (uint16_t id : {kPanelNative, kForthNative, kFifthNative}) script::NativeRegistry::instance().remove(id);
    WorldSync::clearCachedDetails();
    res::ResourceAsynLoader::clearMessages();
    net::NetManager::takeReceived();
    net::NetSession::resetForTests();
    net::NetManager::resetForTests();
  }

  // Registers a native that stores its arguments under the given function name. Arguments 0 and 1
  // are handles and are resolved at once; those from 2 on are kept as plain ints, so a function
  // with seven arguments yields five ints.
  void recordAs(uint16_t native, std::string function) {
    script::NativeRegistry::instance().add(native, [this, function](script::ScriptVM& vm, int32_t,
                                                                    script::NativeArgs a) {
      ProgramCall call{function, vm.resolveHandle(a[0]), vm.resolveHandle(a[1]), 0, {}};
      // Read while the call runs, because the message is lent for the handler's duration and can't
      // be reached through its handle afterwards. An argument that is no NetMessage leaves
      // messageId at 0.
      if (auto m = script::hostedObject<NetMessage>(call.message)) call.messageId = m->commandId();
      for (int32_t i = 2; i < a.argc; ++i) call.ints.push_back(a[static_cast<size_t>(i)]);
      programCalls.push_back(std::move(call));
      return 0;
    });
  }

  // The world fixture's kind program with the named functions the world-view handler calls.
  static void addProgram(const std::u16string& name) {
    // Assembled once and shared by the programs that are added. The functions pass their arguments
    // on unchanged to a native; the args count, the number of LOADVS lines and the count after the
    // SYSCALL number have to agree, for example 7, 7 and 7 for RefreshTeamPanel.
    static const std::vector<uint8_t> bytes = test::assembleScript(
        ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
        ".func destroy\nRET\n"
        ".func GameCommand args=3 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nSYSCALL 0x2E40 3 1\nVRET\n"
        ".func GameNotify args=2 export\nLOADVS 0\nLOADVS 1\nSYSCALL 0x2E41 2 1\nVRET\n"
        ".func RefreshTeamPanel args=7 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\nLOADVS 4\nLOADVS 5\n"
        "LOADVS 6\nSYSCALL 0x2E42 7 1\nVRET\n"
        ".func UnitMoveForthChanged args=6 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\nLOADVS 4\nLOADVS 5\n"
        "SYSCALL 0x2E43 6 1\nVRET\n"
        ".func UnitMoveFifthChanged args=5 export\nLOADVS 0\nLOADVS 1\nLOADVS 2\nLOADVS 3\nLOADVS 4\n"
        "SYSCALL 0x2E44 5 1\nVRET\n");
    script::VMGame::addProgram(name, bytes, script::VMGame::kPlain);
  }

  // Makes the own role with uid 1. It is registered twice, as the world's own role and as an
  // ordinary unit, so that it is found both ways.
  std::shared_ptr<OwnRole> ownRole(int32_t map, int32_t layer) {
    auto own = Unit::make<OwnRole>(1);
    own->view().setMapId(map);
    own->view().setLayer(layer);
    w->setOwnRole(own);
    w->addUnit(own);
    return own;
  }
  // The unit is bound to the "game_npc" program before it joins the world, so commands sent to it
  // appear under that name in commands(). Kind can be replaced by another class with the same
  // constructor arguments.
  template <class Kind = MovingNpc>
  std::shared_ptr<Kind> npc(int8_t type, int32_t id, int32_t uid) {
    auto unit = Unit::make<Kind>(type, id, uid);
    unit->bindVm(script::VMGame::find(u"game_npc")->vm());
    w->addUnit(unit);
    return unit;
  }
  // Takes the id first and the uid second; most lookups in the tests use the uid, so player(20,
  // 21) is found as 21.
  std::shared_ptr<OtherPlayer> player(int32_t id, int32_t uid) {
    auto p = Unit::make<OtherPlayer>(id, uid);
    p->bindVm(script::VMGame::find(u"game_netplayer")->vm());
    w->addUnit(p);
    return p;
  }
  // A world-view record through the dispatch and the drain, as the game loop takes it.
  bool apply(int16_t id, const std::string& payload) {
    // Returns whether applying marked the message handled. The dispatch must leave it unmarked and
    // queue it; a record that fails while being applied comes back as false, since applyWorldView
    // logs the error instead of throwing it on.
    auto m = received(id, payload);
    w->dispatchMessage(*m);
    EXPECT_FALSE(m->handled());
    auto queued = w->takeWorldView();
    EXPECT_NE(queued, nullptr);
    if (!queued) return false;
    w->applyWorldView(*queued);
    return queued->handled();
  }
  // The game commands of one program as (command, int array or boxed int).
  std::vector<std::pair<int32_t, std::vector<int32_t>>> commands(const std::u16string& program) {
    // An int array gives its elements and a boxed int a list of one. Another kind of argument, or
    // none, gives an empty list, which is how {14020, {}} arises. Calls add up until
    // fixture.clear(), in the order they were made.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> out;
    for (const auto& c : fixture.calls()) {
      if (c.program != program || c.function != "GameCommand") continue;
      std::vector<int32_t> values;
      if (auto* a = script::objectIf<script::IntArray>(c.argument)) values = a->data;
      if (auto* b = script::objectIf<script::BoxedInt>(c.argument)) values = {b->value};
      out.emplace_back(c.number, values);
    }
    return out;
  }

  test::WorldFixture fixture{false};
  std::shared_ptr<GameWorld> w;
  std::vector<ProgramCall> programCalls;
};

using Commands = std::vector<std::pair<int32_t, std::vector<int32_t>>>;

// ---- the dispatch ----

TEST_F(WorldMessagesTest, DispatchTableCallsUnitScriptsAndMarksWhatItHandles) {
  // One message with the commands the NPC's program should get, the expected handled flag and a
  // piece of the expected output.
  struct Row {
    int16_t id;
    std::string payload;
    Commands npcCommands;
    bool handled;
    std::string log;
  };
  // The NPC has type 3, id 4 and uid 7, so payloads starting with 00000007 mean it. In 187 the
  // bytes FF 80 arrive signed, as -1 and -128. In 336 the shorts FFFD and 0032 are -3 and 50 and
  // arrive doubled as -6 and 100, the byte FF stays 255, and the last field, 9, moves ahead of
  // them. In 104 the logged length 5 includes the two bytes of the command id.
  const std::vector<Row> rows = {
      {136, "05 00000007 00000003 FFFFFFFF", {{10130, {1, 5, 7, 3, -1}}}, false, ""},
      {186, "00000007 00000002 00000003", {{10060, {1, 7, 2, 3, 0}}}, false, ""},
      {297, "00000007 00000002 00000003", {{10061, {1, 7, 2, 3, 0}}}, false, ""},
      {187, "00000007 00000002 00000003 FF 80 00000004 00000005", {{10070, {1, 7, 2, 3, -1, -128, 4, 5}}}, false,
       ""},
      {336, "00000007 00000002 FFFD 0032 FF 0009", {{10150, {1, 7, 2, 9, -6, 100, 255}}}, true, ""},
      // events for a uid that no unit has are ignored
      {186, "00000063 00000002 00000003", {}, false, ""},
      {336, "00000063 00000002 FFFD 0032 FF 0009", {}, true, ""},
      // 115 for an NPC's uid removes nothing; 114 marks the message handled either way
      {115, "00000007", {}, false, ""},
      {114, "00000007", {}, true, ""},
      {134, "00000009 00000002 00000064 000000C8", {}, true, ""},
      // the server's text has its control characters escaped
      {-1, "00000001 0002 0004 610A6221", {}, false, std::string(WorldSync::kServerError) + "a\\nb!"},
      {104, "0A FF 00", {}, false, "length=5\n0x0,0x68,0xa,0xff,0x0,\n"},
      {999, "01 02", {}, false, ""},
      {3287, "00000007 00000001", {}, true, ""},  // the state effect takes it
  };
  auto unit = npc(3, 4, 7);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    fixture.clear();
    test::StdioCapture log;
    auto m = received(row.id, row.payload);
    w->dispatchMessage(*m);
    EXPECT_EQ(commands(u"game_npc"), row.npcCommands);
    EXPECT_EQ(m->handled(), row.handled);
    // An empty log text means that the output is not checked for this row, not that it has to be
    // empty.
    if (!row.log.empty()) {
      EXPECT_NE(log.out().find(row.log), std::string::npos) << log.out();
    }
  }
  // Checked after the whole table: 115 left the NPC in place, and the values of 134 were stored,
  // 0x64 and 0xC8 being 100 and 200. None of the messages caused a request.
  EXPECT_EQ(w->findUnit(7), unit);
  EXPECT_TRUE(w->pendingRemovals().empty());
  EXPECT_EQ(GameWorld::mapEnterParams(), (std::array<int32_t, 4>{9, 2, 100, 200}));
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(WorldMessagesTest, DispatchQueuesRecordsAndHandsChunksAndPlayersOn) {
  auto p = player(20, 21);
  // One byte is no complete record, yet the dispatch accepts it, because the fields are not read
  // until the record is applied. The queue hands records out oldest first, so 193 comes back
  // before 194 and 195.
  for (int16_t id : {193, 194, 195}) w->dispatchMessage(*received(id, "01"));
  ASSERT_EQ(w->worldViewCount(), 3u);
  EXPECT_EQ(w->takeWorldView()->commandId(), 193);
  w->dispatchMessage(*received(2382, "0001 61 00000001 00000000 00000000 00000000"));
  EXPECT_EQ(res::ResourceAsynLoader::queuedMessages(), 1u);
  // 0x15 is 21, the player's uid. Unlike the NPC in the table test, a player is put on the list of
  // pending removals.
  w->dispatchMessage(*received(115, "00000015"));
  EXPECT_EQ(w->pendingRemovals(), GameWorld::Units{p});

  // A short message fails at the field it lacks.
  EXPECT_THROW(w->dispatchMessage(*received(186, "00000015 0002")), IndexError);

  // Map-entry values outlast a missing world: the screen hands 134 over itself.
  w->reset();
  // After the reset the message goes straight to WorldSync::onMapEnter, a static call that takes
  // no world. The four values are stored in the order they are read.
  auto m = received(134, "00000001 00000002 00000003 00000004");
  WorldSync::onMapEnter(*m);
  EXPECT_TRUE(m->handled());
  EXPECT_EQ(GameWorld::mapEnterParams(), (std::array<int32_t, 4>{1, 2, 3, 4}));
}

// ---- world-view records ----

TEST_F(WorldMessagesTest, NpcRecordsEnterOnceAndLeaveWithTheirLogLines) {
  test::StdioCapture log;
  // The fields are the kind, the id, the uid and, for an entering NPC, a short with its resource
  // number. Entering queues request 196, which is 00 C4, with the uid.
  EXPECT_TRUE(apply(193, "03 00000004 00000009 0039"));
  auto entered = w->findNpc(9);
  ASSERT_NE(entered, nullptr);
  EXPECT_EQ(entered->type(), 3);
  EXPECT_EQ(entered->id(), 4);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"00 C4 00 00 00 09"}));
  EXPECT_NE(log.out().find("--------- 走入视野:id=4\n"), std::string::npos);

  // The kind differs from the first record but the uid is the same, and the uid decides. The
  // record still counts as handled.
  EXPECT_TRUE(apply(193, "05 00000004 00000009 0039"));  // a uid already seen: nothing
  EXPECT_EQ(w->findNpc(9), entered);
  EXPECT_TRUE(takeSent().empty());

  // The top bit of the first byte means leaving: 83 is 80 plus kind 3. A leaving record ends after
  // the uid, without the resource number.
  EXPECT_TRUE(apply(193, "83 00000004 00000009"));
  EXPECT_EQ(w->findNpc(9), nullptr);
  EXPECT_NE(log.out().find("--------- 走出视野:id=4\n"), std::string::npos);
  EXPECT_TRUE(apply(193, "02 00000004 00000009"));  // a kind the world does not know
  EXPECT_EQ(w->unitList().size(), 0u);
}

// Uid 21 is 0x15 in the records. When a known player enters again, its unit is kept and parked at
// x -1000 with y unchanged, where it waits for an update with a position. Its details are not
// requested again, so 3286 goes out without 196.
TEST_F(WorldMessagesTest, PlayerRecordsParkKnownPlayersAndKeepPinnedOnes) {
  auto p = player(20, 21);
  p->view().setPosition(300, 40);
  EXPECT_TRUE(apply(193, "01 00000014 00000015"));
  EXPECT_EQ(w->findOtherPlayer(21), p);
  EXPECT_EQ(w->unitList().size(), 1u);
  EXPECT_EQ(p->view().x(), -1000);
  EXPECT_EQ(p->view().y(), 40);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"0C D6 00 00 00 15"}));  // 3286 only

  // A new player is registered and its details asked for.
  EXPECT_TRUE(apply(193, "01 00000016 00000017"));
  auto q = w->findOtherPlayer(0x17);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->id(), 0x16);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"00 C4 00 00 00 17", "0C D6 00 00 00 17"}));

  // Leaving: pinned by its flag (the world hears of it), listed by the scripts, or gone.
  p->setPinned(true);
  // A pinned player stays in the world, marked as out of view, and "game_world" gets 14040 with
  // its uid; coming back clears the mark and sends 14041. The recorded calls are not cleared in
  // between, so the second check lists both.
  EXPECT_TRUE(apply(193, "81 00000014 00000015"));
  EXPECT_TRUE(p->isOutOfView());
  EXPECT_EQ(w->findOtherPlayer(21), p);
  EXPECT_EQ(commands(u"game_world"), (Commands{{14040, {21}}}));
  EXPECT_TRUE(apply(193, "01 00000014 00000015"));
  EXPECT_FALSE(p->isOutOfView());
  EXPECT_EQ(commands(u"game_world"), (Commands{{14040, {21}}, {14041, {21}}}));

  // The scripts' list is keyed by the boxed uid. With 0x17 in it the player outlasts a leaving
  // record; once the list is null, the same record removes it.
  auto pinned = std::make_shared<script::MapObject>();
  pinned->map.put(script::ScriptKey(script::makeInt(0x17)), script::makeInt(1));
  w->setPinnedPlayers(pinned);
  EXPECT_TRUE(apply(193, "81 00000016 00000017"));
  EXPECT_EQ(w->findOtherPlayer(0x17), q);
  w->setPinnedPlayers(nullptr);
  EXPECT_TRUE(apply(193, "81 00000016 00000017"));
  EXPECT_EQ(w->findOtherPlayer(0x17), nullptr);
  EXPECT_TRUE(apply(193, "81 00000016 00000017"));  // no such player: nothing
}

// The first byte of 194 is the number of records, and they follow without separators. A record
// read with the wrong length would shift those after it, so the skipped kind 02 stands in front of
// the NPC that must be found.
TEST_F(WorldMessagesTest, ListAppliesRecordsInOrderAndAFailureKeepsTheOnesBefore) {
  // A skipped kind consumes its nine bytes; a player leaving that nobody knows changes nothing.
  EXPECT_TRUE(apply(194, "03 02 00000001 00000002 03 00000005 00000006 0039 81 0000000A 0000000B"));
  ASSERT_NE(w->findNpc(6), nullptr);
  EXPECT_EQ(w->unitList().size(), 1u);
  takeSent();

  test::StdioCapture log;
  // The count says two, but the second record stops in the middle of its uid. The first NPC is
  // already in the world and stays there; the error is logged and the message is left unhandled.
  EXPECT_FALSE(apply(194, "02 05 00000007 00000008 0001 05 00000009 0000"));
  EXPECT_NE(w->findNpc(8), nullptr);
  EXPECT_EQ(w->unitList().size(), 2u);
  EXPECT_NE(log.err().find("[EXC@GameWorld:applyWorldView]"), std::string::npos);
}

// ---- the unit update ----

TEST_F(WorldMessagesTest, UpdateOfANewPlayerCreatesAndPlacesItAndAnnouncesItOnce) {
  // In 81 the low bits give kind 1, a player, and 80 announces a map word and a position. The top
  // bit of 8005 says that a layer follows, so the map is 5 and the layer 2. Positions travel
  // halved: 0x64 and 0x32 are 100 and 50 and become 200 and 100.
  EXPECT_TRUE(apply(195, "81 000001F4 8005 00000002 0064 0032"));
  auto p = w->findOtherPlayer(500);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id(), 500);
  EXPECT_EQ(p->view().mapId(), 5);
  EXPECT_EQ(p->view().layer(), 2);
  EXPECT_EQ(p->view().x(), 200);
  EXPECT_EQ(p->view().y(), 100);
  // The new player causes 196, 3286 and 348, in that order. The next update of the same player
  // queues nothing.
  EXPECT_EQ(takeSent(),
            (std::vector<std::string>{"00 C4 00 00 01 F4", "0C D6 00 00 01 F4", "01 5C 00 00 01 F4"}));
  fixture.clock->mono = 777;
  // A placed view on the same map is left to its moves; no layer in the map word is layer -1.
  EXPECT_TRUE(apply(195, "81 000001F4 0005 0010 0010"));
  EXPECT_EQ(p->view().x(), 200);
  EXPECT_EQ(p->view().layer(), -1);
  EXPECT_EQ(p->lastSeen(), 777);
  EXPECT_TRUE(takeSent().empty());
  // A new map places it.
  EXPECT_TRUE(apply(195, "81 000001F4 0006 0010 0010"));
  EXPECT_EQ(p->view().x(), 32);
}

// The group bits of the first byte used here are 10 for the state word, 20 for the two bar bytes
// and 08 for the single byte passed to UnitMoveFifthChanged. They are added to kind 1, so 29
// carries the bars and that byte.
TEST_F(WorldMessagesTest, UpdateStateBarsAndFifthReachTheirPrograms) {
  auto own = ownRole(5, 2);
  auto p = player(30, 31);
  p->setStateWord(1);
  // Bit 0 alone is no change worth telling; the word is stored anyway.
  EXPECT_TRUE(apply(195, "11 0000001F 0000"));
  EXPECT_TRUE(programCalls.empty());
  EXPECT_EQ(p->stateWord(), 0);
  p->setStateWord(1);
  // From 1 to 3 bit 1 changes as well, so the program is told, whereas the change from 1 to 0
  // above touched bit 0 alone. The reference to the unit and the id 195 show that both handles
  // were usable during the call.
  EXPECT_TRUE(apply(195, "11 0000001F 0003"));
  ASSERT_EQ(programCalls.size(), 1u);
  EXPECT_EQ(programCalls[0].function, "UnitMoveForthChanged");
  EXPECT_EQ(programCalls[0].messageId, 195);
  EXPECT_EQ(programCalls[0].unit, p);
  EXPECT_EQ(programCalls[0].ints, (std::vector<int32_t>{1, 31, 3, 1}));
  EXPECT_EQ(p->stateWord(), 3);

  // Bars: stored before the target's command; the team panel only while the own role is in a team.
  programCalls.clear();
  own->setTarget(p);
  // Starts at a value no bar byte can give, so the check fails if the command does not arrive. The
  // hook runs during the command and therefore sees the hp the script would see.
  int32_t hpAtCommand = -1;
  fixture.onCall = [&](const test::WorldCall& c) {
    if (c.number == GameWorld::CMD_TARGET_BARS) hpAtCommand = p->hp();
  };
  EXPECT_TRUE(apply(195, "21 0000001F 96 14"));
  EXPECT_EQ(hpAtCommand, 150);
  EXPECT_EQ(p->hpMax(), 200);
  EXPECT_EQ(p->mp(), 20);
  EXPECT_EQ(p->mpMax(), 200);
  EXPECT_TRUE(programCalls.empty());
  own->setInTeam(true);
  // 64, 0A and 07 are 100, 10 and 7. The panel gets the uid, then maximum and current hp and
  // maximum and current mp; the last byte goes to the second program afterwards. The target's
  // command is sent with or without a team, hence two of them below.
  EXPECT_TRUE(apply(195, "29 0000001F 64 0A 07"));
  ASSERT_EQ(programCalls.size(), 2u);
  EXPECT_EQ(programCalls[0].function, "RefreshTeamPanel");
  EXPECT_EQ(programCalls[0].unit, p);
  EXPECT_EQ(programCalls[0].ints, (std::vector<int32_t>{31, 200, 100, 200, 10}));
  EXPECT_EQ(programCalls[1].function, "UnitMoveFifthChanged");
  EXPECT_EQ(programCalls[1].ints, (std::vector<int32_t>{1, 31, 7}));
  // The lent message is gone once the handler is done with it.
  EXPECT_EQ(script::hostedObject<NetMessage>(programCalls[1].message), nullptr);
  EXPECT_EQ(commands(u"game_world"), (Commands{{14020, {}}, {14020, {}}}));

  // Without "game_panel" the update fails there: nothing after it is applied, the message not handled.
  script::VMGame::resetForTests();
  // The reset removed the programs, so the game thread is set again and "game_world" alone is put
  // back. The bars are stored before the panel is called, so hp becomes 50, while the state word 5
  // behind them in the message is not applied and stays 3.
  script::VMGame::setGameThread();
  addProgram(u"game_world");
  test::StdioCapture log;
  EXPECT_FALSE(apply(195, "31 0000001F 32 32 0005"));
  EXPECT_EQ(p->hp(), 50);
  EXPECT_EQ(p->stateWord(), 3);
  EXPECT_NE(log.err().find("RefreshTeamPanel"), std::string::npos);
}

TEST_F(WorldMessagesTest, ServerMoveNeedsPositionMoveAndStateOnTheOwnMapAndLayer) {
  auto own = ownRole(5, 2);
  auto n = npc(3, 4, 7);
  // The first two values, 11 and 12, come back as the walk and idle arguments of the recorded
  // move. The unit starts at (10, 10), away from the target, since a unit standing on it is not
  // moved.
  n->setMoveParams(11, 12, 0, 0, 0, 0);
  n->view().setPosition(10, 10);
  n->view().setMapId(5);
  // D3 is kind 3 with the groups 80, 40 and 10: position, move and state. The position doubles to
  // (200, 100), the angle 2D from 45 to 90 and the speed 04 to 8, while the start 0x1000 and the
  // end 0x00640032 are passed on unchanged.
  const std::string full = "D3 00000007 0005 0064 0032 2D 00001000 04 00640032 0001";
  EXPECT_TRUE(apply(195, full));
  EXPECT_EQ(n->view().layer(), 2);  // an NPC takes the own role's layer
  EXPECT_EQ(n->moves, (std::vector<MoveCall>{{200, 100, 11, 12, true, 90, 0x1000, 8, 0x00640032}}));
  EXPECT_EQ(n->stateWord(), 1);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string payload;
  };
  // These are the ways an update may leave the NPC without a move although it is applied and
  // handled. C3 is D3 without the state group, and the second payload names map 6 instead of 5.
  // The case without an own role has to stay last, because the layer check after the loop reads
  // what it leaves behind.
  const std::vector<Case> none = {
      {"no state group", [] {}, "C3 00000007 0005 0064 0032 2D 00001000 04 00640032"},
      {"another map", [] {}, "D3 00000007 0006 0064 0032 2D 00001000 04 00640032 0001"},
      {"a path of its own", [&] { n->setPathActive(true); }, full},
      {"a lock", [&] { n->addLock(3); }, full},
      {"no own role", [&] { w->setOwnRole(nullptr); }, full},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.name);
    // What an earlier case may have changed is put back before arrange() runs; in the other order
    // the reset would undo the condition the case sets up.
    n->moves.clear();
    n->setPathActive(false);
    n->clearLocks();
    n->view().setMapId(5);
    w->setOwnRole(own);
    c.arrange();
    EXPECT_TRUE(apply(195, c.payload));
    EXPECT_TRUE(n->moves.empty());
  }
  EXPECT_EQ(n->view().layer(), -1);  // no own role: no layer to take

  // Standing at the target already: placed there again, no move.
  w->setOwnRole(own);
  n->moves.clear();
  n->view().setMapId(5);
  n->view().setPosition(200, 100);
  EXPECT_TRUE(apply(195, full));
  EXPECT_TRUE(n->moves.empty());
  EXPECT_EQ(n->view().x(), 200);

  // An unknown NPC uid changes nothing; the groups it carries are read past.
  const size_t units = w->unitList().size();
  EXPECT_TRUE(apply(195, "F3 00000063 0005 0064 0032 2D 00001000 04 00640032 0001 10 10"));
  EXPECT_EQ(w->unitList().size(), units);
  EXPECT_TRUE(programCalls.empty());
}

// ---- requests ----

TEST_F(WorldMessagesTest, RequestsCarryTheirFieldsAndNoSequenceNumber) {
  // This is the server time that follows the command id in the first three requests, as 01 02 03
  // 04.
  fixture.clock->server = 0x01020304;
  // Positions are halved for sending, rounding down: 1001 becomes 500 or 01 F4, and -3 becomes -2
  // or FF FE, not -1. The first argument follows the position as one byte.
  WorldSync::sendMove(3, 1001, -3, 5);
  // The flag chooses the command, 107 for true and 108 for false; the fields are the same. The
  // first argument is sent last, as a single byte.
  WorldSync::sendState(2, 1001, 40, true);
  WorldSync::sendState(2, 1001, 40, false);
  WorldSync::sendRequest162(4, 3, 5);
  WorldSync::sendQuestProgress(6, 8, 7, 9);
  WorldSync::requestUnitDetail(*w, 0x55);
  WorldSync::sendKnownPlayer(0x66);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{
                            "00 69 01 02 03 04 01 F4 FF FE 03 00 05",
                            "00 6B 01 02 03 04 00 00 03 E9 00 00 00 28 02",
                            "00 6C 01 02 03 04 00 00 03 E9 00 00 00 28 02",
                            "00 A2 00 00 00 04 00 00 00 03 00 00 00 05",
                            "00 AE 00 00 00 06 08 07 09",
                            "00 C4 00 00 00 55",
                            "01 5C 00 00 00 66",
                        }));
}

// ---- the unit-detail cache ----

TEST_F(WorldMessagesTest, CachedRepliesAreReplayedWithTheUidAndStayAsStored) {
  // The reply is stored under type 3 and id 17, and its uid 0x63 belongs to neither unit below.
  // The entering NPC has id 0x11, which is 17, so the stored reply answers for it and no request
  // is queued.
  auto reply = received(300, "00000063 AABB");
  WorldSync::storeCachedDetail(3, 17, *reply);
  EXPECT_TRUE(apply(193, "03 00000011 000001F4 0039"));
  ASSERT_NE(w->findNpc(500), nullptr);
  EXPECT_TRUE(takeSent().empty());
  // A second unit of the same key before any drain: each replay keeps its own uid.
  auto twin = npc(3, 17, 501);
  WorldSync::requestUnitDetail(*w, 501);
  // Replays arrive in the queue of received messages, like replies from the server. They have the
  // uid field overwritten with 500 (01 F4) and 501 (01 F5), the cursor behind the command id and
  // the handled flag clear. They must be copies, since both wait in the queue together and the
  // stored reply still reads 63.
  auto replays = net::NetManager::takeReceived();
  ASSERT_EQ(replays.size(), 2u);
  EXPECT_EQ(hexOf(replays[0]->payload()), "01 2C 00 00 01 F4 AA BB");
  EXPECT_EQ(hexOf(replays[1]->payload()), "01 2C 00 00 01 F5 AA BB");
  EXPECT_EQ(replays[0]->cursor(), 2);
  EXPECT_FALSE(replays[0]->handled());
  EXPECT_EQ(hexOf(reply->payload()), "01 2C 00 00 00 63 AA BB");

  // A reply too short for the uid is dropped, and the details are asked for.
  test::StdioCapture log;
  // Storing under the same type and id replaces the earlier reply. This one holds nothing but the
  // command id, so writing the uid fails; the entry is dropped, which leaves the cache empty, and
  // request 196 goes out instead.
  WorldSync::storeCachedDetail(3, 17, *received(300, ""));
  WorldSync::requestUnitDetail(*w, 501);
  EXPECT_TRUE(net::NetManager::takeReceived().empty());
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"00 C4 00 00 01 F5"}));
  EXPECT_EQ(WorldSync::cachedDetailCount(), 0u);
  EXPECT_NE(log.err().find("[EXC@GameWorld:requestUnitDetail]"), std::string::npos);
}

TEST_F(WorldMessagesTest, CacheKeysKeepTypesApartAndResetEmptiesIt) {
  auto reply = received(300, "00000000");
  for (auto [type, id] : std::vector<std::pair<int32_t, int32_t>>{{1, 17}, {3, 17}, {3, -1}, {5, -1}})
    WorldSync::storeCachedDetail(type, id, *reply);
  EXPECT_EQ(WorldSync::cachedDetailCount(), 4u);  // (3, -1) and (5, -1) are two keys
  // Removes (3, 17) and (3, -1) together and leaves (1, 17) and (5, -1). Dropping (5, -1) by its
  // exact key then leaves one.
  WorldSync::dropCachedDetails(3);
  EXPECT_EQ(WorldSync::cachedDetailCount(), 2u);
  WorldSync::dropCachedDetail(5, -1);
  EXPECT_EQ(WorldSync::cachedDetailCount(), 1u);
  // The survivor is type 1's.
  auto p = player(17, 40);
  // The player has id 17 and is looked up as type 1, so the single replay proves that the
  // remaining entry is (1, 17) and not the NPC's with the same id.
  WorldSync::requestUnitDetail(*w, 40);
  EXPECT_EQ(net::NetManager::takeReceived().size(), 1u);
  w->reset();
  EXPECT_EQ(WorldSync::cachedDetailCount(), 0u);
}


// ---- the other units and their state effect, through the real pieces ----

TEST_F(WorldMessagesTest, EnteringNpcsGetTheirResourceAskForDetailsAndKind6IsReadyAtOnce) {
  struct Row {
    std::string record;
    int8_t kind;
    std::string resource;
    Commands npcCommands;
  };
  // The last short of a record is the resource number, read as unsigned: 0039 gives "57.ctn" and
  // FFFF gives "65535.ctn", not "-1.ctn". Kind 6 gets the ready command right after the created
  // one; the other two kinds do not get it on entering.
  const std::vector<Row> rows = {
      {"03 00000004 00000009 0039", 3, "57.ctn", {{Unit::CMD_CREATED, {9}}}},
      {"05 00000005 0000000A 0008", 5, "8.ctn", {{Unit::CMD_CREATED, {10}}}},
      {"06 00000006 0000000B FFFF", 6, "65535.ctn", {{Unit::CMD_CREATED, {11}}, {Unit::CMD_READY, {11}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.record);
    fixture.clear();
    test::StdioCapture log;
    EXPECT_TRUE(apply(193, row.record));
    // The id and the uid are cut out of the row's own text, at offsets 3 and 12 with eight digits
    // each, so a record has to keep this layout.
    const int32_t id = static_cast<int32_t>(std::stoul(row.record.substr(3, 8), nullptr, 16));
    const int32_t uid = static_cast<int32_t>(std::stoul(row.record.substr(12, 8), nullptr, 16));
    auto entered = w->findNpc(uid);
    ASSERT_NE(entered, nullptr);
    EXPECT_EQ(entered->type(), row.kind);
    EXPECT_EQ(entered->resourceName(), row.resource);
    EXPECT_EQ(commands(u"game_npc"), row.npcCommands);
    char detail[32];
    // The uids in the table are below 256, so the last byte alone changes in the expected request.
    std::snprintf(detail, sizeof detail, "00 C4 00 00 00 %02X", uid);
    EXPECT_EQ(takeSent(), (std::vector<std::string>{detail}));
    EXPECT_NE(log.out().find("--------- 走入视野:id=" + std::to_string(id) + "\n"), std::string::npos);
  }
  // setResource renames and tells the unit again
  fixture.clear();
  // Here the ready command carries no int, unlike the one kind 6 gets on entering, which carries
  // the uid.
  w->findNpc(9)->setResource(8);
  EXPECT_EQ(w->findNpc(9)->resourceName(), "8.ctn");
  EXPECT_EQ(commands(u"game_npc"), (Commands{{Unit::CMD_READY, {}}}));
}

// A player whose frame has a height, so that its state effect can play.
class FramedPlayer : public OtherPlayer {
 public:
  using OtherPlayer::OtherPlayer;
  MapRect frameBounds() const override { return {-10, -40, 20, 40}; }
};

// Adds the effect template that the state effects need, on top of the world and helpers of the
// base fixture.
class WorldMessagesEffectTest : public WorldMessagesTest {
 protected:
  void SetUp() override {
    WorldMessagesTest::SetUp();
    // Seventeen entries make index 16 valid, the one slot that is filled. The table is installed
    // after the base setup and taken out before the base teardown, because the setting is static
    // and would reach into later tests.
    auto table = std::make_shared<WorldSettings::Templates>(17);
    (*table)[16] = test::boundPlayer("mark", 5, 2);
    WorldSettings::setEffectTemplates(table);
  }
  void TearDown() override {
    WorldSettings::setEffectTemplates(nullptr);
    WorldMessagesTest::TearDown();
  }
  // 3287 through the world-sync dispatch, as the network handler hands it over.
  void reply(const std::string& payload) {
    // Calls WorldSync::dispatch directly, without GameWorld::dispatchMessage. The payload is the
    // unit's uid and its state, four bytes each.
    auto m = received(UnitStateEffect::REPLY_COMMAND, payload);
    WorldSync::dispatch(*m);
    EXPECT_TRUE(m->handled());
  }
};

// State 0 is a real state with an effect, not the absence of one, while state 2 has none and
// removes what was there. A reply reaches the unit of its uid alone, so the own role still has no
// effect after the NPC's reply.
TEST_F(WorldMessagesEffectTest, A3287ThroughTheDispatchReachesTheUnitsStateEffect) {
  auto n = npc(3, 4, 7);
  auto own = ownRole(5, 2);
  reply("00000007 00000001");
  ASSERT_NE(n->stateEffect(), nullptr);
  EXPECT_EQ(n->stateEffect()->state(), 1);
  EXPECT_EQ(own->stateEffect(), nullptr);
  reply("00000001 00000000");  // the own role's uid
  ASSERT_NE(own->stateEffect(), nullptr);
  EXPECT_EQ(own->stateEffect()->state(), 0);
  reply("00000063 00000001");  // nobody's: ignored
  reply("00000007 00000002");  // a state without an effect removes it
  EXPECT_EQ(n->stateEffect(), nullptr);
  // a short reply fails there and changes nothing
  EXPECT_THROW(WorldSync::dispatch(*received(UnitStateEffect::REPLY_COMMAND, "00000001 0000")), IndexError);
  // The short reply holds the whole uid but half of the state, so the reading fails before the
  // effect is touched.
  EXPECT_EQ(own->stateEffect()->state(), 0);
  EXPECT_TRUE(takeSent().empty());
}

TEST_F(WorldMessagesEffectTest, AKnownPlayerReparkedAsksForItsStateAndItsEffectWaitsUntilPlaced) {
  // Built by hand, because player() makes a plain OtherPlayer without the frame height. The
  // program is bound before the unit is added, as in that helper.
  auto p = Unit::make<FramedPlayer>(20, 21);
  p->bindVm(script::VMGame::find(u"game_netplayer")->vm());
  w->addUnit(p);
  p->view().setMapId(5);
  p->view().setPosition(300, 40);
  reply("00000015 00000000");
  ASSERT_NE(p->stateEffect(), nullptr);

  EXPECT_TRUE(apply(193, "01 00000014 00000015"));
  EXPECT_EQ(p->view().x(), -1000);
  EXPECT_EQ(takeSent(), (std::vector<std::string>{"0C D6 00 00 00 15"}));
  // The effect object exists since the reply, but updating a parked unit does not give it a player
  // to run.
  p->update();
  EXPECT_EQ(p->stateEffect()->player(), nullptr) << "parked: not placed yet";

  // its next update with a position places it, and the effect's run starts
  EXPECT_TRUE(apply(195, "81 00000015 0005 0064 0032"));
  EXPECT_EQ(p->view().x(), 200);
  EXPECT_EQ(p->view().y(), 100);
  p->update();
  ASSERT_NE(p->stateEffect()->player(), nullptr);
  EXPECT_TRUE(p->stateEffect()->player()->isPlaying());
}

}  // namespace
}  // namespace qxn::world
