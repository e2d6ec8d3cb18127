#pragma once
// What the other players, NPCs and map exits share: their program's VM, their draw around the view, and the own
// role's target notice when their lock flag changes.
#include <cstdint>
#include <string>

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

class Unit;

namespace unit_kinds {
// Binds the named program's VM when the program is loaded; without it the unit's commands are skipped.
void bindProgram(Unit& unit, const std::u16string& program);
// The effects' first pass, the view (body, name plate, bars), the effects' second pass.
void draw(Unit& unit, gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
// 10100 with 1 when the unit is the own role's current target, whatever the new flag.
void noticeTargetLock(Unit& unit);
}  // namespace unit_kinds

}  // namespace qxn::world
