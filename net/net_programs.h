#pragma once
// What the network manager needs of the script programs and the world, which sit on higher floors: the
// "DisConnected" calls, the world's own-role test and the resume of a script that waits for a network job. The
// application installs the implementation at start; without one nothing is called, there is no own role and no
// script is resumed.
#include <cstdint>
#include <memory>

namespace qxn::script {
class ScriptVM;
}

namespace qxn::net {

class NetPrograms {
 public:
  enum class Program { GameWorld, GameInitOnce };

  virtual ~NetPrograms() = default;
  // Calls the script function "DisConnected" of the program, holding its VM's monitor; nothing when the program or
  // its VM does not exist. May throw; the caller logs and ignores it.
  virtual void callDisconnected(Program program) = 0;
  // The world exists and has the player's own role.
  virtual bool hasOwnRole() = 0;
  // Resumes the suspended script with the job's result.
  virtual void resume(const std::shared_ptr<script::ScriptVM>& vm, int32_t result) = 0;
};

}  // namespace qxn::net
