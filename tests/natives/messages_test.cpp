// The game message natives through the real VM: creation and sequence numbers, typed fields written and read
// back, the failures of a frozen or exhausted message, and delivery as if the server had sent it.
#include <gtest/gtest.h>

#include <vector>

#include "game/game_screen.h"
#include "midp/display.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "support/native_table.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

using net::NetManager;
using net::NetMessage;

class MessagesTest : public NativesTest {
 protected:
  // The sequence counter is process-wide; starting it at 0 is what lets the tests expect 1 and 2
  // as the first numbers handed out.
  void SetUp() override {
    NativesTest::SetUp();
    NetManager::resetForTests();
    net::SequenceCounter::resetForTests(0);
  }
  void TearDown() override {
    NetManager::resetForTests();
    game::GameScreen::resetForTests();
    midp::Display::resetForTests();
    NativesTest::TearDown();
  }
  // The one message on the received list.
  static std::shared_ptr<NetMessage> takeOne() {
    auto got = NetManager::takeReceived();
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? nullptr : got.front();
  }
  // Copies the payload into a vector so it can be compared whole. The first two bytes are the
  // command id, the fields follow.
  static std::vector<uint8_t> bytes(const NetMessage& m) {
    auto p = m.payload();
    return {p.begin(), p.end()};
  }
};

TEST_F(MessagesTest, CommandAndSequence) {
  NativeTable t;
  // NativeArg::result(k) passes on what row k returned. A second word of 1 takes the next sequence
  // number, while 2 leaves the message at -1; the messages made with 2 and 0 use up no number, so
  // the first one made with 1 gets 1. The command keeps 16 signed bits: 40000 - 65536 is -25536.
  t.check({{0x0071, {0x1234, 2}, std::nullopt},
           {0x008C, {NativeArg::result(0)}, -1},
           {0x0072, {NativeArg::result(0)}, 0x1234},
           {0x0071, {40000, 0}, std::nullopt},
           {0x0072, {NativeArg::result(3)}, -25536},
           {0x0071, {7, 1}, std::nullopt},
           {0x008C, {NativeArg::result(5)}, 1},
           {0x0071, {7, 1}, std::nullopt},
           {0x008C, {NativeArg::result(7)}, 2},
           {0x0072, {0}, 0, "[VMSYS-ERR] vm=game_world syscall=0x72 ex=NullError"}});
}

TEST_F(MessagesTest, FieldsWrittenReadBackInOrder) {
  NativeTable t;
  auto ints = script::makeIntArray(2);
  ints->data = {-1, 0x01020304};
  auto shorts = std::make_shared<script::ShortArray>(std::vector<int16_t>{-2, 300});
  auto bytesIn = std::make_shared<script::ByteArray>(std::vector<int8_t>{-1, 5});
  auto flags = std::make_shared<script::BoolArray>(std::vector<uint8_t>{1, 0, 1});
  auto texts = script::makeObjectArray(2);
  texts->items = {script::makeString(u"ab"), script::makeString(u"\u1ea0")};
  const NativeArg m = NativeArg::result(0);
  // Rows 1 to 11 write the fields, row 12 finishes and delivers the message, and rows 13 to 23
  // read the fields back in the order of writing. The fields carry no names, so a new write row
  // needs its read row at the same place, and the out[] indices below move with it.
  auto out = t.run({{0x0071, {9, 0}},
                    {0x0079, {m, -7}},
                    {0x007A, {m, 0x18001}},
                    {0x007C, {m, 0x1FF}},
                    {0x007D, {m, -1}},
                    {0x007B, {m, NativeArg::text(u"x\u00e9")}},
                    {0x007B, {m, 0}},
                    {0x0083, {m, NativeArg::object(ints)}},
                    {0x0084, {m, NativeArg::object(shorts)}},
                    {0x0087, {m, NativeArg::object(bytesIn)}},
                    {0x0086, {m, NativeArg::object(flags)}},
                    {0x0085, {m, NativeArg::object(texts)}},
                    {0x008B, {m}},
                    // read back the delivered message
                    {0x0074, {m}},
                    {0x0075, {m}},
                    {0x0076, {m}},
                    {0x0077, {m}},
                    {0x0078, {m}},
                    {0x0078, {m}},
                    {0x007E, {m}},
                    {0x007F, {m}},
                    {0x0080, {m}},
                    {0x0081, {m}},
                    {0x0082, {m}},
                    {0x0073, {m}},
                    {0x008E, {m}},
                    {0x008F, {m}}});
  // A failed native also returns a value, 0, so the empty output is what shows that each row
  // really worked.
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].out, "") << k;
  EXPECT_EQ(out[13].value, -7);
  EXPECT_EQ(out[14].value, -32767);  // the low 16 bits of 0x18001
  // 0x1FF keeps its low byte 0xFF, which reads back as the signed byte -1.
  EXPECT_EQ(out[15].value, -1);
  EXPECT_EQ(out[16].value, 1);  // -1 is true
  // the results are read right away: later rows' temporaries do not reach this far in the ring
  EXPECT_EQ(script::objectAs<script::StringObject>(t.object(out[17].value)).text, u"x\u00e9");
  EXPECT_EQ(script::objectAs<script::StringObject>(t.object(out[18].value)).text, u"");  // null wrote ""
  EXPECT_EQ(script::objectAs<script::IntArray>(t.object(out[19].value)).data, ints->data);
  EXPECT_EQ(script::objectAs<script::ShortArray>(t.object(out[20].value)).data, shorts->data);
  EXPECT_EQ(script::objectAs<script::ByteArray>(t.object(out[21].value)).data, bytesIn->data);
  EXPECT_EQ(script::objectAs<script::BoolArray>(t.object(out[22].value)).data, flags->data);
  auto& read = script::objectAs<script::ObjectArray>(t.object(out[23].value));
  // Stops the test here if the array came back short, since the next line indexes item 1.
  ASSERT_EQ(read.size(), 2u);
  // A character outside Latin-1 shows that the text survives the trip through bytes.
  EXPECT_EQ(script::objectAs<script::StringObject>(read.items[1]).text, u"\u1ea0");
  // rewound: the int -7 reads back as its first byte and then its next two
  EXPECT_EQ(out[25].value, 0xFF);
  EXPECT_EQ(out[26].value, 0xFFFF);

  auto delivered = takeOne();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->commandId(), 9);
  // Big-endian: command 9 in two bytes, -7 in four, 0x8001 in two, then the byte 0xFF and the
  // boolean 1, ten bytes in all.
  const std::vector<uint8_t> head = {0, 9, 0xFF, 0xFF, 0xFF, 0xF9, 0x80, 0x01, 0xFF, 0x01};
  const std::vector<uint8_t> all = bytes(*delivered);
  // The ten-byte slice below would run past the end of a shorter payload.
  ASSERT_GE(all.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 10), head);
}

TEST_F(MessagesTest, FrozenAndExhaustedMessagesFailAndStayIntact) {
  NativeTable t;
  const NativeArg m = NativeArg::result(0);
  auto boxed = script::makeObjectArray(2);
  // The bad item comes second on purpose: a writer that checked items while writing would already
  // have put the count and "a" into the message.
  boxed->items = {script::makeString(u"a"), script::makeInt(3)};
  auto withNull = script::makeObjectArray(2);
  withNull->items = {script::makeString(u"a"), nullptr};
  // The message holds one boolean byte. After 0x8B a write fails as frozen, and an int read fails
  // because four bytes are not there. 0x73 goes back to the start, so 0x77 gets the boolean and
  // the next read finds nothing left.
  t.check({{0x0071, {5, 0}, std::nullopt},
           {0x007D, {m, 1}},
           {0x0085, {m, NativeArg::object(boxed)}, 0, "syscall=0x85 ex=KindError"},
           {0x0085, {m, NativeArg::object(withNull)}, 0, "syscall=0x85 ex=NullError"},
           {0x0083, {m, 0}, 0, "syscall=0x83 ex=NullError"},
           {0x0074, {m}, 0, "syscall=0x74 ex=NullError"},  // not finished: nothing to read yet
           {0x008B, {m}},
           {0x0079, {m, 7}, 0, "[VMSYS-ERR] vm=game_world syscall=0x79 ex=NullError"},
           {0x0074, {m}, 0, "syscall=0x74 ex=IndexError"},
           {0x0073, {m}},
           {0x0077, {m}, 1},
           {0x0076, {m}, 0, "syscall=0x76 ex=IndexError"},
           {0x008A, {m, 2}},
           {0x008D, {m, 1}}});
  auto delivered = takeOne();
  ASSERT_TRUE(delivered);
  // Command 5 and the boolean 1 are all there is: none of the failed writes left a byte behind.
  EXPECT_EQ(bytes(*delivered), (std::vector<uint8_t>{0, 5, 1}));
  EXPECT_FALSE(delivered->handled());  // only 1 marks it
  EXPECT_TRUE(delivered->flag2());
}

TEST_F(MessagesTest, SendWithoutASessionGivesTheSequenceAndFreezesTheMessage) {
  NativeTable t;
  const NativeArg m = NativeArg::result(0);
  // The second word 1 gives the message sequence number 1, and 0x0088 returns that number even
  // with no session to send on. The write after it fails as it does on a delivered message.
  auto out = t.run({{0x0071, {11, 1}}, {0x0088, {m}}, {0x0079, {m, 1}}});
  EXPECT_EQ(out[1].value, 1);
  EXPECT_NE(out[2].out.find("ex=NullError"), std::string::npos) << out[2].out;
}

// A program whose message slot reports the command of the message being dispatched (0x2D40), and whose draw
// slot reports what 0x0089 gives there (0x2D41).
std::vector<int32_t> reported;
// Serves both ids and tells them apart by the offset: 777 from the message slot stays 777, while a
// 0 from the draw slot becomes 1000000.
int32_t report(script::ScriptVM&, int32_t id, script::NativeArgs a) {
  reported.push_back((id == 0x2D41 ? 1000000 : 0) + a[0]);
  return 0;
}

// The table's VM belongs to no program, so that the drain offers the message to the listener alone.
struct Holder : script::ScriptOwner {
  std::string ownerName() const override { return "holder"; }
};

TEST_F(MessagesTest, DeliveredMessageReachesAProgramsMessageSlotOnTheNextDrain) {
  reported.clear();
  NativeTable t(std::make_shared<Holder>());
  script::NativeRegistry::instance().add(0x2D40, report);
  script::NativeRegistry::instance().add(0x2D41, report);
  // The message slot asks 0x0089 for the current message, turns it into its command with 0x0072
  // and reports that. The draw slot reports the raw result of 0x0089, so a null message shows up
  // as 0.
  static const std::vector<uint8_t> listener = assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n"
      ".func message\nSYSCALL 0x0089 0 1\nSYSCALL 0x0072 1 1\nSYSCALL 0x2D40 1 0\nRET\n.func ui\nRET\n"
      ".func draw\nSYSCALL 0x0089 0 1\nSYSCALL 0x2D41 1 0\nRET\n.func destroy\nRET\n");
  auto program = script::VMGame::findById(script::VMGame::addProgram(u"game_panel", listener, script::VMGame::kPlain));
  ASSERT_TRUE(program);
  auto screen = game::GameScreen::create(midp::Display::getDisplay());

  const NativeArg m = NativeArg::result(0);
  // 0x008B only puts the message on the received list; no message is being dispatched yet, so
  // 0x0089 still gives 0.
  t.check({{0x0071, {777, 0}, std::nullopt}, {0x0079, {m, 5}}, {0x008B, {m}}, {0x0089, {}, 0}});
  EXPECT_TRUE(reported.empty());  // nothing before the drain
  screen->drainNetworkMessages();
  EXPECT_EQ(reported, (std::vector<int32_t>{777}));
  // The current message exists only during the dispatch, so the drain must have cleared it by now.
  EXPECT_EQ(screen->currentMessage(), nullptr);

  reported.clear();
  {
    // The local pointer keeps the VM alive while its monitor is held; declared before the lock, it
    // is released after it.
    auto vm = program->vm();
    std::lock_guard lock(vm->monitor());
    vm->callSlot(script::ScriptVM::kSlotDraw);
  }
  // 1000000 + 0: outside a drain the draw slot gets no message from 0x0089.
  EXPECT_EQ(reported, (std::vector<int32_t>{1000000}));
}

}  // namespace
}  // namespace qxn::test
