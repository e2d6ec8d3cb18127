#pragma once
// One exit of the current map (type 99), made from the stage's exit table when a map is laid out, bound to
// "game_exit".
#include <cstdint>
#include <memory>
#include <string>

#include "world/unit.h"

namespace qxn::world {

class MapExit : public Unit {
 public:
  MapExit(int32_t index, int32_t uid, const std::u16string& name, int32_t first, int32_t second);
  // The exit of the current stage's table entry `index` (id = index, uid = the entry's target), after 10005
  // with {first, second} and 10010. IndexError for an index outside the table (or no stage), nothing made.
  static std::shared_ptr<MapExit> create(const std::u16string& name, int32_t first, int32_t second, int32_t index);

  int32_t param1() const { return first_; }
  int32_t param2() const { return second_; }
  bool inside() const override { return inside_; }
  void setInside(bool v) override { inside_ = v; }
  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return false; }

 protected:
  int32_t first_ = 0, second_ = 0;
  bool inside_ = false;
};

}  // namespace qxn::world
