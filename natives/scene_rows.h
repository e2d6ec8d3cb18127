#pragma once
// The rows of the mixed-UI and world-utility families that drive the scene layer and the quests' texts: each
// family's registration adds them at its end.
#include "script/native_dispatch.h"

namespace qxn::natives {

// 0x5701, 0x5702, 0x5716, 0x5772, 0x575a.
void addMixedUiSceneRows(script::NativeRegistry& registry);
// 0x612c, 0x612e, 0x6187, 0x618a.
void addWorldUtilitySceneRows(script::NativeRegistry& registry);

}  // namespace qxn::natives
