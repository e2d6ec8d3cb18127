// "DisConnected" raised on a network thread while the game thread runs script code that takes a second program's
// monitor: the two programs call into each other (as 0x3080 and 0x1007 do), and neither may wait for the other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/game_thread_tasks.h"
#include "game/net_programs.h"
#include "natives/call.h"
#include "script/vm_game.h"
#include "support/script_assembler.h"
#include "support/wait.h"
#include "natives_fixture.h"

namespace qxn::test {
namespace {

std::atomic<int> disconnects{0}, pings{0};

// As 0x3080: a function of "ui_gamemenu" under its monitor.
int32_t intoGameMenu(natives::Call&) {
  auto menu = script::VMGame::find(u"ui_gamemenu");
  if (menu) menu->callFunction(u"OnNet", std::vector<script::Ref>{});
  ++disconnects;
  return 0;
}

// As 0x1007: a function of "game_world" under its monitor, inside the caller's.
int32_t intoGameWorld(natives::Call&) {
  auto world = script::VMGame::find(u"game_world");
  auto vm = world ? world->vm() : nullptr;
  if (!vm) return 0;
  std::lock_guard lock(vm->monitor());
  vm->callByName(u"Ping");
  ++pings;
  return 0;
}

std::string program(const std::string& more) {
  return ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
         ".func destroy\nRET\n" + more;
}

class DisconnectThreads : public NativesTest {};

TEST_F(DisconnectThreads, ANetworkThreadsDisconnectRunsOnTheGameThreadBesideItsScripts) {
  auto& natives = script::NativeRegistry::instance();
  natives.add(0x2D40, natives::native<intoGameMenu>);
  natives.add(0x2D41, natives::native<intoGameWorld>);
  ASSERT_NE(script::VMGame::addProgram(
                u"game_world",
                assembleScript(program(".func DisConnected export\nSYSCALL 0x2D40 0 0\nRET\n.func Ping export\nRET\n")),
                script::VMGame::kPlain),
            0);
  ASSERT_NE(script::VMGame::addProgram(
                u"ui_gamemenu",
                assembleScript(program(".func Menu export\nSYSCALL 0x2D41 0 0\nRET\n.func OnNet export\nRET\n")),
                script::VMGame::kPlain),
            0);
  auto menuVm = script::VMGame::find(u"ui_gamemenu")->vm();
  core::GameThreadTasks::clear();
  disconnects = 0;
  pings = 0;

  constexpr int kRaises = 20;
  std::atomic<bool> stop{false}, gameThreadSet{false};
  std::thread gameThread([&] {
    script::VMGame::setGameThread();
    gameThreadSet = true;
    while (!stop) {
      core::GameThreadTasks::runAll();
      std::lock_guard lock(menuVm->monitor());
      menuVm->callByName(u"Menu");
    }
    core::GameThreadTasks::runAll();
  });
  ASSERT_TRUE(waitFor([&] { return gameThreadSet.load(); }));
  std::thread network([&] {
    game::GameNetPrograms programs;
    for (int i = 0; i < kRaises; ++i) programs.callDisconnected(net::NetPrograms::Program::GameWorld);
  });
  const bool finished = waitFor([&] { return disconnects.load() == kRaises && pings.load() > kRaises; },
                                std::chrono::seconds(20));
  stop = true;
  if (!finished) {
    // deadlocked: the threads never return
    network.detach();
    gameThread.detach();
    FAIL() << disconnects.load() << " disconnects, " << pings.load() << " pings";
  }
  network.join();
  gameThread.join();
  core::GameThreadTasks::clear();
}

}  // namespace
}  // namespace qxn::test
