#pragma once
// The world's units and icons as the widget toolkit's character view reaches them: units by (type, id) in the
// world's key index, icons made by UnitIcon::create (none for an object that is not a unit) and kept in the world's
// icon table. GameWorld::create installs it.
#include <memory>

#include "ui/character_view.h"

namespace qxn::world {

class WorldUnitTable : public ui::UnitTable {
 public:
  script::Ref findUnit(int32_t type, int32_t id) override;
  std::shared_ptr<ui::UnitIcon> createIcon(const script::Ref& unit, int32_t animation) override;
  void addIcon(const std::shared_ptr<ui::UnitIcon>& icon) override;
  void removeIcon(int32_t iconId) override;
};

}  // namespace qxn::world
