#pragma once
// A unit's periodic state effect; the own role's is asked of the server on map entry (message 3286).
#include <memory>

namespace qxn::world {

class UnitStateEffect {
 public:
  virtual ~UnitStateEffect() = default;
  virtual void update() {}
  // Asks the server for the own role's state effect.
  static void requestOwn();
};

}  // namespace qxn::world
