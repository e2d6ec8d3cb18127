#pragma once
// The VMs' host in the running client: a quest's global writes go to the server as request 162, a form's command
// brings the game screen back; programs and widgets are found as the default host finds them.
#include "script/vm_host.h"

namespace qxn::app {

class GameVmHost : public script::VmHost {
 public:
  void reportQuestGlobal(int32_t questId, int32_t index, int32_t value) override;
  // The game's canvas becomes the display's current displayable again.
  void showGameScreen() override;
};

}  // namespace qxn::app
