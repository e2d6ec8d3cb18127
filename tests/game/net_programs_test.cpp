// The network manager's programs as the game wires them: "DisConnected" goes to "game_world" and
// "game_init_once" with each VM's monitor held, and the own role is the world's.
#include <gtest/gtest.h>

#include <thread>

#include "game/net_programs.h"
#include "net/net_manager.h"
#include "script/script_vm_calls.h"
#include "script/vm_game.h"
#include "world/game_world.h"

namespace qxn::game {
namespace {

struct MonitorCheckingVm : script::ScriptVMCalls {
  int32_t callByName(const std::u16string& name, std::span<const int32_t> args) override {
    // Held by the caller: another thread cannot take it now.
    bool free = false;
    std::thread probe([&] {
      free = mutex.try_lock();
      if (free) mutex.unlock();
    });
    probe.join();
    calls.push_back(std::string(name.begin(), name.end()) + (free ? " without the monitor" : "") +
                    (args.empty() ? "" : " with arguments"));
    return 0;
  }
  std::recursive_mutex& monitor() override { return mutex; }
  std::recursive_mutex mutex;
  std::vector<std::string> calls;
};

class GameNetProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script::VMGame::destroyAll();
    net::NetManager::resetForTests();
    GameNetPrograms::install();
  }
  void TearDown() override {
    script::VMGame::destroyAll();
    world::GameWorld::setInstance(nullptr);
    net::NetManager::resetForTests();
  }
  std::shared_ptr<MonitorCheckingVm> add(const std::u16string& name) {
    auto p = std::make_shared<script::VMGame>(name);
    auto vm = std::make_shared<MonitorCheckingVm>();
    p->setVm(vm);
    script::VMGame::add(p);
    return vm;
  }
};

TEST_F(GameNetProgramsTest, DisconnectedReachesBothProgramsHoldingTheirMonitors) {
  auto world = add(u"game_world");
  auto once = add(u"game_init_once");
  auto other = add(u"game_panel");
  net::NetManager::raiseDisconnected();
  EXPECT_EQ(world->calls, std::vector<std::string>{"DisConnected"});
  EXPECT_EQ(once->calls, std::vector<std::string>{"DisConnected"});
  EXPECT_TRUE(other->calls.empty());
}

TEST_F(GameNetProgramsTest, MissingProgramsAndVmsAreSkipped) {
  auto p = std::make_shared<script::VMGame>(u"game_world");  // no VM
  script::VMGame::add(p);
  auto once = add(u"game_init_once");
  net::NetManager::raiseDisconnected();
  EXPECT_EQ(once->calls, std::vector<std::string>{"DisConnected"});
}

TEST_F(GameNetProgramsTest, OwnRoleIsTheWorlds) {
  GameNetPrograms programs;
  EXPECT_FALSE(programs.hasOwnRole());
  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  EXPECT_FALSE(programs.hasOwnRole());
  w->hasOwnRole = true;
  EXPECT_TRUE(programs.hasOwnRole());
}

}  // namespace
}  // namespace qxn::game
