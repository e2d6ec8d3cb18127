// The resource, timer, array, program and string-buffer natives, through the real VM.
#include <memory>

#include "core/countdown_timer.h"
#include "game/game_screen.h"
#include "game/reset_hold_guard.h"
#include "natives/live_views.h"
#include "natives_fixture.h"
#include "net/net_message.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/script_assembler.h"
#include "world/other_units.h"
#include "world/quest.h"
#include "world/world_sync.h"

namespace qxn::test {
namespace {

// Runs native calls by number through a script VM and checks three things: the returned value, the
// logged text and the host state behind the call. A test makes a NativeTable. Its check compares
// rows with an expected value and log text, while call and run hand back outcomes whose handles
// t.object turns into script objects. Rows run in order on one VM, so a later row sees what an
// earlier one changed. Timers, screen flags, quests and the detail cache are static state, which
// the tests or TearDown reset by hand.
class ResourcesPrograms : public NativesTest {
 protected:
  void TearDown() override {
    // Both keep static state that outlives the test, so they are reset before the base fixture
    // goes down.
    core::CountdownTimer::resetForTests();
    game::ResetHoldGuard::clear();
    NativesTest::TearDown();
  }
};

std::shared_ptr<script::IntArray> ints(std::vector<int32_t> v) { return std::make_shared<script::IntArray>(v); }

TEST_F(ResourcesPrograms, IntCopy) {
  NativeTable t;
  auto a = ints({1, 2, 3, 4, 5});
  auto b = ints({0, 0, 0});
  auto s = [](const script::Ref& r) { return NativeArg::object(r); };
  // The arguments are source, source position, destination, destination position and length. In
  // the INT32_MAX row, position plus length would overflow 32 bits, and it must still end as an
  // IndexError.
  t.check({
      // a length below 1 looks at nothing else
      {0x3070, {0, -9, s(script::makeString(u"x")), 99, 0}},
      {0x3070, {s(a), 100, 0, -1, -3}},
      // an overlapping copy within one array
      {0x3070, {s(a), 0, s(a), 1, 3}},
      {0x3070, {s(a), 3, s(b), 1, 2}},
      // a destination of another kind, positions outside, a source that is not an int array
      {0x3070, {s(a), 0, s(script::makeByteArray(5)), 0, 1}, 0, "KindError"},
      {0x3070, {s(a), 4, s(b), 0, 2}, 0, "IndexError"},
      {0x3070, {s(a), 0, s(b), 2, 2}, 0, "IndexError"},
      {0x3070, {s(a), INT32_MAX, s(b), 0, INT32_MAX}, 0, "IndexError"},
      {0x3070, {s(a), -1, s(b), 0, 1}, 0, "IndexError"},
      {0x3070, {s(script::makeByteArray(5)), 0, s(b), 0, 1}, 0, "[VMSYS-ERR]"},
  });
  // The overlapping row moves {1, 2, 3} to position 1 as if through a buffer. A plain forward loop
  // would smear the first element and give {1, 1, 1, 1, 5}.
  EXPECT_EQ(a->data, (std::vector<int32_t>{1, 1, 2, 3, 5}));
  // The next row copies {3, 5} from positions 3 and 4 of the changed array. The refused rows after
  // it must leave both arrays alone, with no partial copy.
  EXPECT_EQ(b->data, (std::vector<int32_t>{0, 3, 5}));
}

TEST_F(ResourcesPrograms, MessageTimerOverALoginScreenIsLonger) {
  core::CountdownTimer::setServerClock([] { return 1000; });  // server time stands still
  {
    NativeTable t(u"ui_message");
    // The screen is noted before the message, which is how the guard learns that the message
    // opened over it.
    game::ResetHoldGuard::noteScreen(u"ui_mainmenu");
    game::ResetHoldGuard::noteMessageOpened(u"ui_message");
    auto o = t.call(0x3060, {3000});
    // The delay of 3000 comes out doubled. The clock is frozen, so the remainder can be compared
    // exactly.
    EXPECT_EQ(core::CountdownTimer::remainingMs(o.value), 6000);
    // 0x3062 reads milliseconds and 0x3061 whole seconds, so 6000 and 6. After 0x3063 the handle
    // is no longer known and reads -1.
    t.check({{0x3062, {o.value}, 6000}, {0x3061, {o.value}, 6}, {0x3063, {o.value}}, {0x3062, {o.value}, -1}});
  }
  // The guard still holds its notes here, but this VM has another name, so its delay stays at
  // 3000.
  NativeTable t(u"game_world");
  auto plain = t.call(0x3060, {3000});
  EXPECT_EQ(core::CountdownTimer::remainingMs(plain.value), 3000);
  // a delay of 0 or less runs on the wall clock, which moves
  auto wall = t.call(0x3060, {-500000});
  // The size of the negative delay is the duration, so -500000 leaves at most 500000 ms. The lower
  // bound gives a slow run 100 seconds of slack.
  const int32_t left = core::CountdownTimer::remainingMs(wall.value);
  EXPECT_LE(left, 500000);
  EXPECT_GT(left, 400000);
  // 0x3064 takes no handle, yet the timer made earlier reads -1 afterwards.
  t.check({{0x3064, {}}, {0x3061, {plain.value}, -1}});
}

TEST_F(ResourcesPrograms, StringBuffers) {
  NativeTable t;
  // Every result(0) is the buffer made by the first row. Length 4 pads "ab" with two NULs, length
  // 1 then cuts it to "a", and -1 is refused.
  auto rows = t.run({{0x3091},
                     {0x3092, {NativeArg::result(0), NativeArg::text(u"ab")}},
                     {0x3093, {NativeArg::result(0), 4}},
                     {0x3094, {NativeArg::result(0)}},
                     {0x3093, {NativeArg::result(0), 1}},
                     {0x3094, {NativeArg::result(0)}},
                     {0x3093, {NativeArg::result(0), -1}},
                     {0x3092, {0, NativeArg::text(u"x")}}});
  auto textOf = [&](int32_t h) { return script::objectAs<script::StringObject>(t.object(h)).text; };
  // The explicit count of 4 keeps the NULs, which would otherwise end the literal at "ab". This
  // text is read after the buffer was cut to one character, so 0x3094 must have made its own copy.
  EXPECT_EQ(textOf(rows[3].value), std::u16string(u"ab\0\0", 4));
  EXPECT_EQ(textOf(rows[5].value), u"a");
  EXPECT_NE(rows[6].out.find("IndexError"), std::string::npos) << rows[6].out;
  EXPECT_NE(rows[7].out.find("[VMSYS-ERR]"), std::string::npos) << rows[7].out;
}

TEST_F(ResourcesPrograms, ArraysAndGzip) {
  NativeTable t;
  const std::vector<uint8_t> plain = {'h', 'e', 'l', 'l', 'o'};
  const std::vector<uint8_t> gz = gzipBytes(plain);
  auto bytes = script::makeByteArray(gz.size());
  // Script byte arrays hold signed bytes, so the second gzip byte 0x8B is stored as -117.
  for (size_t k = 0; k < gz.size(); ++k) bytes->data[k] = static_cast<int8_t>(gz[k]);
  auto o = t.call(0x3051, {NativeArg::object(bytes)});
  auto& out = script::objectAs<script::ByteArray>(t.object(o.value));
  EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.end()), plain);
  // Bytes that are not gzip fail with a message of their own. A negative or huge array length must
  // end as an IndexError before memory is asked for.
  t.check({{0x3051, {NativeArg::object(script::makeByteArray(12))}, 0, "Invalid GZIP format"},
           {0x3040, {-1}, 0, "IndexError"},
           {0x3041, {-1}, 0, "IndexError"},
           {0x3040, {INT32_MAX}, 0, "IndexError"}});
  auto arr = t.call(0x3040, {3});
  EXPECT_EQ(script::objectAs<script::ObjectArray>(t.object(arr.value)).size(), 3u);
}

TEST_F(ResourcesPrograms, GameMenuCallbackAndPrograms) {
  NativeTable t;
  // without the menu: -1
  t.check({{0x3080, {NativeArg::text(u"OnPick"), 7, 0}, -1, "[GMENU-CB] fn=OnPick"}});
  // OnPick returns its first argument plus 1, so the 7 passed below comes back as 8. The other
  // functions do nothing.
  const auto menu = assembleScript(
      ".globals 2\n.func init\nRET\n.func cycle\nRET\n.func msg\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n.func OnPick export args=2\nLOADVS 0\nLOAD8 1\nADD\nVRET\n");
  ASSERT_GT(script::VMGame::addProgram(u"ui_gamemenu", menu, script::VMGame::kUi), 0);
  // The same call that gave -1 now finds the function in the loaded program. The 0x3090 row runs
  // while no quest exists and gives 0.
  t.check({{0x3080, {NativeArg::text(u"OnPick"), 7, 0}, 8, "[GMENU-CB] fn=OnPick"},
           {0x3090, {1, 0}, 0},
           {0x3083, {-12345}, 0}});
  // 0x3090 asks an active quest's "target<index>"
  auto quest = world::Quest::create(1, 0, 0, 0,
                                    assembleScript(".func init\nRET\n.func target0 export\nLOAD8 1\nVRET\n"));
  t.check({{0x3090, {1, 0}, 0}});  // inactive
  quest->setState(1);
  // Quest 1 is active and its target0 returns 1. Index 1 has no target1 function and quest 2 does
  // not exist, and both give 0 without an error.
  t.check({{0x3090, {1, 0}, 1}, {0x3090, {1, 1}, 0}, {0x3090, {2, 0}, 0}});
  world::Quest::resetForTests();
  auto player = t.call(0x3084, {42});
  auto* other = dynamic_cast<world::OtherPlayer*>(t.object(player.value).get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->id(), 42);
  EXPECT_EQ(other->uid(), 0);
}

// The registry is handed out as itself: a program loaded later shows, keys match by value, writes are refused.
TEST_F(ResourcesPrograms, TheProgramListIsTheLiveRegistry) {
  NativeTable t;
  auto first = t.call(0x3085);
  auto view = std::dynamic_pointer_cast<natives::MapView>(t.object(first.value));
  ASSERT_TRUE(view);
  // The view is deliberately not a MapObject, which is why the writing natives below answer with
  // KindError.
  EXPECT_EQ(dynamic_cast<script::MapObject*>(view.get()), nullptr);
  const int32_t before = view->size();
  const int32_t id = script::VMGame::addProgram(u"ui_later", assembleScript(".func init\nRET\n"), script::VMGame::kPlain);
  ASSERT_GT(id, 0);
  EXPECT_EQ(view->size(), before + 1);
  const auto later = script::VMGame::findById(id);
  // makeInt builds a new key object, so this lookup succeeds only if keys are compared by value.
  EXPECT_EQ(view->get(script::makeInt(id)), later);
  EXPECT_EQ(view->values().back(), later);
  EXPECT_EQ(view->get(script::makeInt(-7)), nullptr);
  auto again = t.call(0x3085);
  // A second call names the very same view object, not a new wrapper.
  EXPECT_EQ(t.object(again.value), view);
  t.check({{0x00A2, {NativeArg::object(view), NativeArg::object(script::makeInt(99)),
                     NativeArg::object(script::makeString(u"not a program"))}, 0, "ex=KindError"},
           {0x00A0, {NativeArg::object(view)}, 0, "ex=KindError"}});
  // Neither the refused put nor the refused 0x00A0 changed the registry.
  EXPECT_EQ(view->size(), before + 1);
}

TEST_F(ResourcesPrograms, ResetAndDetailCache) {
  NativeTable t(u"ui_login");
  // Cleared first, so that the flag checked below can only come from the native.
  game::GameScreen::resetRequested = false;
  t.check({{0x3005, {2}, 0, "[qxn] reset vm=ui_login kieu=2"}, {0x3008, {}, 2}});
  EXPECT_TRUE(game::GameScreen::resetRequested.load());
  EXPECT_EQ(game::GameScreen::resetRequester, u"ui_login");
  // The fixture's TearDown does not touch these static fields, so the test puts them back itself.
  game::GameScreen::resetRequested = false;
  game::GameScreen::resetType = 0;
  game::GameScreen::resetRequester.reset();
  auto reply = std::make_shared<net::NetMessage>(std::vector<uint8_t>{0x01, 0x2C, 0, 0, 0, 9});
  // A string and a null are refused and store nothing. The last three rows store one reply under
  // (1,2), (3,2) and (3,-1), which makes three entries.
  t.check({{0x300A, {1, 2, NativeArg::object(script::makeString(u"no"))}, 0, "KindError"},
           {0x300A, {1, 2, NativeArg::object(nullptr)}, 0, "NullError"},
           {0x300A, {1, 2, NativeArg::object(script::wrap(reply, "NetMessage"))}, 0},
           {0x300A, {3, 2, NativeArg::object(script::wrap(reply, "NetMessage"))}, 0},
           {0x300A, {3, -1, NativeArg::object(script::wrap(reply, "NetMessage"))}, 0}});
  EXPECT_EQ(world::WorldSync::cachedDetailCount(), 3u);
  // 0x300C removes the one pair (1,2). 0x300B removes both entries whose first number is 3, so 3 -
  // 1 - 2 = 0 remain.
  t.check({{0x300C, {1, 2}, 0}, {0x300B, {3}, 0}});
  EXPECT_EQ(world::WorldSync::cachedDetailCount(), 0u);
  t.check({{0x300A, {5, 5, NativeArg::object(script::wrap(reply, "NetMessage"))}, 0},
           {0x300D, {}, 0},
           {0x3003, {1}, 0},
           {0x3004, {NativeArg::text(u"../x")}, 0, "[VMSYS-ERR]"}});
  EXPECT_EQ(world::WorldSync::cachedDetailCount(), 0u);
  // This flag is static too, and leaving it set would hold back world updates in later tests.
  game::GameScreen::setWorldUpdateSuspended(false);
}

}  // namespace
}  // namespace qxn::test
