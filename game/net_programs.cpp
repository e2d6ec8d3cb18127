#include "game/net_programs.h"

#include "net/net_manager.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::game {

void GameNetPrograms::callDisconnected(Program program) {
  std::shared_ptr<script::VMGame> p =
      script::VMGame::find(program == Program::GameWorld ? u"game_world" : u"game_init_once");
  if (!p) return;
  std::shared_ptr<script::ScriptVMCalls> vm = p->vm();
  if (!vm) return;
  // Never inside another thread's call into the same VM.
  std::lock_guard lock(vm->monitor());
  vm->callByName(u"DisConnected", {});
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
