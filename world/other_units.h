#pragma once
// The other unit kinds: other players (type 1), NPCs (types 3, 5 and 6) and map exits (type 99).
#include "world/map_exit.h"
#include "world/npc.h"
#include "world/other_player.h"
