// Stand-in seam until the neighbours of the game screen are built: their stand-ins report each call here.
#pragma once
#include <functional>
#include <string_view>

namespace qxn::core {

class StandInTrace {
 public:
  // Called by a stand-in with the name of the operation it stands for ("GameWorld::update" ...).
  static void note(std::string_view call);
  // Tests: where the notes go (none: they are dropped). Not for use while notes are being written.
  static void setSink(std::function<void(std::string_view)> sink);
};

}  // namespace qxn::core
