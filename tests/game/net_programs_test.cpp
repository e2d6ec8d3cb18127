// The network manager's programs as the game wires them: "DisConnected" goes to "game_world" and
// "game_init_once" with each VM's monitor held, and the own role is the world's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "game/net_programs.h"
#include "net/net_manager.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "support/script_assembler.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

// Programs whose "DisConnected" records, by program name, whether the caller held the VM's monitor.
class GameNetProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script::VMGame::resetForTests();
    net::NetManager::resetForTests();
    GameNetPrograms::install();
    script::NativeRegistry::instance().add(0x2E10, [this](script::ScriptVM& vm, int32_t, script::NativeArgs a) {
      // held by the caller: another thread cannot take it now
      bool free = false;
      std::thread probe([&] {
        free = vm.monitor().try_lock();
        if (free) vm.monitor().unlock();
      });
      probe.join();
      calls[vm.ownerName()].push_back(std::string("DisConnected") + (free ? " without the monitor" : "") +
                                      (a.argc ? " with arguments" : ""));
      return 0;
    });
  }
  void TearDown() override {
    script::VMGame::resetForTests();
    script::NativeRegistry::reset();
    world::GameWorld::setInstance(nullptr);
    net::NetManager::resetForTests();
  }
  std::shared_ptr<script::VMGame> add(const std::u16string& name) {
    static const std::vector<uint8_t> bytes = test::assembleScript(
        ".func a\nRET\n.func b\nRET\n.func c\nRET\n.func d\nRET\n.func e\nRET\n.func f\nRET\n"
        ".func DisConnected export\nSYSCALL 0x2E10 0 0\nRET\n");
    return script::VMGame::findById(script::VMGame::addProgram(name, bytes, script::VMGame::kPlain));
  }
  std::map<std::string, std::vector<std::string>> calls;
};

TEST_F(GameNetProgramsTest, DisconnectedReachesBothProgramsHoldingTheirMonitors) {
  add(u"game_world");
  add(u"game_init_once");
  add(u"game_panel");
  net::NetManager::raiseDisconnected();
  EXPECT_EQ(calls["game_world"], std::vector<std::string>{"DisConnected"});
  EXPECT_EQ(calls["game_init_once"], std::vector<std::string>{"DisConnected"});
  EXPECT_TRUE(calls["game_panel"].empty());
}

TEST_F(GameNetProgramsTest, MissingProgramsAndReleasedVmsAreSkipped) {
  add(u"game_world")->vm()->release();  // registered, but its VM can run nothing
  add(u"game_init_once");
  net::NetManager::raiseDisconnected();
  EXPECT_TRUE(calls["game_world"].empty());
  EXPECT_EQ(calls["game_init_once"], std::vector<std::string>{"DisConnected"});
  script::VMGame::destroyAll();
  net::NetManager::raiseDisconnected();  // no program at all
  EXPECT_EQ(calls["game_init_once"].size(), 1u);
}

TEST_F(GameNetProgramsTest, OwnRoleIsTheWorlds) {
  GameNetPrograms programs;
  EXPECT_FALSE(programs.hasOwnRole());
  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  EXPECT_FALSE(programs.hasOwnRole());
  w->setOwnRole(world::Unit::make<world::OwnRole>(1));
  EXPECT_TRUE(programs.hasOwnRole());
}

}  // namespace
}  // namespace qxn::game
