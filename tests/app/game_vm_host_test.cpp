/*
 * Checks that writes to a quest's script globals are reported to the server as message 162, and
 * that the script host can bring the game screen back. A GameVmHost is installed as the
 * process-wide script host, scripts assembled from text run against an idle session, and the
 * messages are then read from the session's queue. Session, manager, quest and display state are
 * static, so the tests reset them before and after use, and also in the middle where a second step
 * needs an empty queue.
 */
#include "app/game_vm_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/displayable.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "script/script_vm.h"
#include "support/memory_connection.h"
#include "support/script_assembler.h"
#include "world/quest.h"

namespace qxn::app {
namespace {

// An owner that says it is quest 77; that id is the first number expected in the messages its
// script sends.
class QuestOwner : public script::ScriptOwner {
 public:
  Kind ownerKind() const override { return kQuest; }
  std::string ownerName() const override { return "quest"; }
  int32_t questId() const override { return 77; }
};

// Each queued 162 as {quest, address, value}.
std::vector<std::vector<int32_t>> sent162() {
  std::vector<std::vector<int32_t>> out;
  for (const auto& m : net::NetSession::queued()) {
    EXPECT_EQ(m->commandId(), 162);
    EXPECT_EQ(m->payload().size(), 14u);  // the id and three ints: no sequence number
    net::NetMessage copy(std::vector<uint8_t>(m->payload().begin(), m->payload().end()));
    // The values of a braced list are evaluated from left to right, so the three reads come in
    // message order. Reading starts after the two id bytes, and the 14 bytes of the payload are
    // those two plus three ints of four bytes.
    out.push_back({copy.readInt(), copy.readInt(), copy.readInt()});
  }
  return out;
}

class GameVmHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::NetManager::resetForTests();
    net::NetSession::resetForTests();
    net::NetManager::setSession(test::idleSession());
    // Set after the session is in place, so that a write reported by the host has a queue to go
    // to.
    script::VmHost::set(std::make_shared<GameVmHost>());
  }
  void TearDown() override {
    script::VmHost::reset();
    net::NetSession::resetForTests();
    net::NetManager::resetForTests();
  }
};

TEST_F(GameVmHostTest, EachGlobalWriteOfAQuestSendsOne162) {
  auto owner = std::make_shared<QuestOwner>();
  script::ScriptVM vm(owner);
  // SAVE takes both operands from the stack: 9, pushed first, is the value and 2 is the address,
  // which gives {77, 2, 9}. INCV sends the value after the increment, so 3 at address 7 is
  // followed by 4.
  vm.load(test::assembleScript(".globals 10\n.func main locals=1\n"
                               "LOAD8 3\nSAVEV 7\n"        // (7, 3)
                               "INCV 7\n"                  // (7, 4)
                               "LOAD8 9\nLOAD8 2\nSAVE\n"  // (2, 9)
                               "LOAD8 5\nSAVEVS 0\nINCVS 0\n"  // the frame's own: none
                               "RET\n"));
  vm.execute(0);
  vm.storeWord(3, 5);  // a write from outside the code, as the quest's value setter makes
  EXPECT_EQ(sent162(), (std::vector<std::vector<int32_t>>{{77, 7, 3}, {77, 7, 4}, {77, 2, 9}, {77, 3, 5}}));
  EXPECT_EQ(vm.loadWord(3), 5);

  // A program's writes send nothing.
  net::NetSession::resetForTests();
  // The same kind of write with no owner: there is no quest to name, so the queue must stay empty.
  script::ScriptVM plain(nullptr);
  plain.load(test::assembleScript(".globals 10\n.func main\nLOAD8 3\nSAVEV 7\nRET\n"));
  plain.execute(0);
  plain.storeWord(3, 5);
  EXPECT_TRUE(net::NetSession::queued().empty());
}


TEST_F(GameVmHostTest, AQuestsGlobalStoreAndItsValueSetterEachSendOne162) {
  world::Quest::resetForTests();
  // slot 1: global 3 := 5, then a local := 5
  auto q = world::Quest::create(
      41, 0, 0, 0,
      test::assembleScript(".globals 8\n.stack 64\n.func init\nRET\n.func cycle locals=1\n"
                           "LOAD8 5\nSAVEV 3\nLOAD8 5\nSAVEVS 0\nRET\n"));
  EXPECT_TRUE(net::NetSession::queued().empty()) << "slot 0 writes nothing";
  // State 1 selects the second function, cycle, and the tick mask lets update() run it. Of its two
  // stores only the global one may send.
  q->setState(1);
  q->setEventMask(world::Quest::EVENT_TICK);
  world::Quest::update();
  ASSERT_EQ(net::NetSession::queued().size(), 1u);
  const auto m = net::NetSession::queued()[0];
  // The numbers are big-endian: 0x00A2 is 162, followed by quest 41, address 3 and value 5.
  EXPECT_EQ(std::vector<uint8_t>(m->payload().begin(), m->payload().end()),
            (std::vector<uint8_t>{0x00, 0xA2, 0, 0, 0, 41, 0, 0, 0, 3, 0, 0, 0, 5}));
  // Empties the queue, so the next check sees nothing but the message of the value setter.
  net::NetSession::resetForTests();

  world::Quest::setVmValue(41, 3, 5);
  EXPECT_EQ(sent162(), (std::vector<std::vector<int32_t>>{{41, 3, 5}}));
  EXPECT_EQ(q->vmGlobal(3), 5);
  world::Quest::resetForTests();
}


struct GameCanvas : midp::Canvas {
  void paint(gfx::Graphics&) override {}
};
struct FormScreen : midp::Screen {};

TEST(GameVmHostScreen, AFormsCommandBringsTheGameScreenBack) {
  midp::Display::resetForTests();
  net::NetManager::resetForTests();
  GameVmHost host;
  host.showGameScreen();  // nothing attached: nothing to show, no failure
  auto display = midp::Display::getDisplay();
  auto game = std::make_shared<GameCanvas>();
  auto form = std::make_shared<FormScreen>();
  // showGameScreen has no arguments; it finds the display and the game canvas through what is
  // attached here.
  net::NetManager::attachDisplay(display, game);
  display->setCurrent(form);
  host.showGameScreen();
  EXPECT_EQ(display->getCurrent(), game);
  net::NetManager::resetForTests();
  midp::Display::resetForTests();
}

}  // namespace
}  // namespace qxn::app
