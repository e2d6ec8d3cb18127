#include "app/game_vm_host.h"

#include "world/world_sync.h"

namespace qxn::app {

void GameVmHost::reportQuestGlobal(int32_t questId, int32_t index, int32_t value) {
  world::WorldSync::sendRequest162(questId, index, value);
}

}  // namespace qxn::app
