#pragma once
// The player's own unit (type 0): its target and the map view's layout values. Made by SETUP_ROLE.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "world/unit.h"

namespace qxn::world {

class OwnRole : public Unit, public MapOwnRole {
 public:
  explicit OwnRole(int32_t id);
  // The role with its name and the "game_role" program, after 10005 and 10010; StateError without the program.
  static std::shared_ptr<OwnRole> create(int32_t id, const std::u16string& name);

  std::shared_ptr<Unit> target() const { return target_.lock(); }
  virtual void setTarget(const std::shared_ptr<Unit>& target);
  void clearTarget() override;
  std::shared_ptr<MapUnit> currentTarget() const override;
  virtual void selectNearestTarget();
  int32_t rangeValue(int set, int index) const override;
  bool isFriend(const MapUnit& unit) const override;
  bool isSelectModeOff() const override;

  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return true; }

 protected:
  std::weak_ptr<Unit> target_;
};

}  // namespace qxn::world
