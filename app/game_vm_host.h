#pragma once
// The VMs' host in the running client: a quest's global writes go to the server as request 162; programs and
// widgets are found as the default host finds them.
#include "script/vm_host.h"

namespace qxn::app {

class GameVmHost : public script::VmHost {
 public:
  void reportQuestGlobal(int32_t questId, int32_t index, int32_t value) override;
};

}  // namespace qxn::app
