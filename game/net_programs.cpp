#include "game/net_programs.h"

#include "core/game_thread_tasks.h"
#include "net/net_manager.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {

namespace {

void disconnectedHere(net::NetPrograms::Program program) {
  std::shared_ptr<script::VMGame> p =
      script::VMGame::find(program == net::NetPrograms::Program::GameWorld ? u"game_world" : u"game_init_once");
  if (!p) return;
  std::shared_ptr<script::ScriptVMCalls> vm = p->vm();
  if (!vm) return;
  std::lock_guard lock(vm->monitor());
  vm->callByName(u"DisConnected", {});
}

}  // namespace

void GameNetPrograms::callDisconnected(Program program) {
  if (!script::VMGame::onGameThread()) {
    // Script code runs on the game thread: a network thread that took the VM's monitor here could meet a native
    // holding another program's monitor that waits for this one.
    core::GameThreadTasks::post([program] { disconnectedHere(program); });
    return;
  }
  disconnectedHere(program);
}

bool GameNetPrograms::hasOwnRole() {
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  return w && w->ownRoleUnit();
}

void GameNetPrograms::resume(const std::shared_ptr<script::ScriptVM>& vm, int32_t result) {
  if (vm) vm->resume(result);
}

void GameNetPrograms::install() { net::NetManager::setPrograms(std::make_shared<GameNetPrograms>()); }

}  // namespace qxn::game
