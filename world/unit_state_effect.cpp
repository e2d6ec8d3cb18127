#include "world/unit_state_effect.h"

namespace qxn::world {

void UnitStateEffect::requestOwn() {}

}  // namespace qxn::world
