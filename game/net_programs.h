#pragma once
// The network manager's view of the script programs and the world: "DisConnected" in "game_world" and
// "game_init_once", the own-role test, and the resume of a script that waits for a network job.
#include "net/net_programs.h"

namespace qxn::game {

class GameNetPrograms : public net::NetPrograms {
 public:
  void callDisconnected(Program program) override;
  bool hasOwnRole() override;
  void resume(const std::shared_ptr<script::ScriptVM>& vm, int32_t result) override;
  // Makes this the network manager's programs.
  static void install();
};

}  // namespace qxn::game
