#include "app/game_vm_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "script/script_vm.h"
#include "support/memory_connection.h"
#include "support/script_assembler.h"

namespace qxn::app {
namespace {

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
  script::ScriptVM plain(nullptr);
  plain.load(test::assembleScript(".globals 10\n.func main\nLOAD8 3\nSAVEV 7\nRET\n"));
  plain.execute(0);
  plain.storeWord(3, 5);
  EXPECT_TRUE(net::NetSession::queued().empty());
}

}  // namespace
}  // namespace qxn::app
