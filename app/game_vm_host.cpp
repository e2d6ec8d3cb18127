#include "app/game_vm_host.h"

#include "midp/canvas.h"
#include "midp/display.h"
#include "net/net_manager.h"
#include "world/world_sync.h"

namespace qxn::app {

void GameVmHost::reportQuestGlobal(int32_t questId, int32_t index, int32_t value) {
  world::WorldSync::sendRequest162(questId, index, value);
}

void GameVmHost::showGameScreen() {
  std::shared_ptr<midp::Display> display = net::NetManager::display();
  std::shared_ptr<midp::Canvas> canvas = net::NetManager::canvas();
  if (display && canvas) display->setCurrent(canvas);
}

}  // namespace qxn::app
