#pragma once
// What the map view needs of the world it shows: the units, exits and paths' units it sorts and draws, the own
// role it measures targets from, the exits it hands over, and the script-set numbers of target choice. The world
// implements these; the view keeps only a weak link to it, so a view without a world draws and answers nothing
// about units.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxn::gfx {
class Graphics;
}

namespace qxn::world {

using MapRect = std::array<int32_t, 4>;

// A unit as the map view sees it, through its unit view. Exits are units too.
class MapUnit {
 public:
  virtual ~MapUnit() = default;
  virtual int32_t type() const = 0;
  virtual int32_t uid() const { return 0; }
  // Foot point on the map.
  virtual int32_t x() const = 0;
  virtual int32_t y() const = 0;
  // Small rectangle around the foot point, and the frame the unit draws in (map coordinates).
  virtual MapRect pickRect() const = 0;
  virtual MapRect frameBounds() const = 0;
  virtual int32_t mapId() const { return 0; }
  virtual int32_t layer() const { return 0; }
  // Type 6 (pets): whether its owner is the own role.
  virtual bool ownedByOwnRole() const { return true; }
  virtual void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) = 0;
  // Other players beyond the drawing limit carry this flag for the scripts.
  virtual void setOverLimit(bool) {}
  virtual bool isTargetLocked() const { return false; }
  // Selectable flag set by scripts.
  virtual bool scriptFlag() const { return false; }
  virtual bool viewOff() const { return false; }
  // NPCs: -2 never a target, -1 always, else a quest id.
  virtual int32_t npcValue() const { return -1; }
  // NPCs that stop movement.
  virtual bool blocking() const { return false; }
  virtual void setVisible(bool) {}
  virtual void gameCommand(int32_t) {}
  // Exits: the own role stands in the exit's area.
  virtual bool inside() const { return false; }
  virtual void setInside(bool) {}
  // Minimap marker: flag, one colour per blink phase, and an icon (a global variable holding an image set; empty
  // name for none) with its frame.
  virtual bool minimapMarker() const { return false; }
  virtual std::vector<int32_t> minimapColours() const { return {}; }
  virtual std::u16string minimapIconName() const { return {}; }
  virtual int32_t minimapIconFrame() const { return 0; }
};

class MapOwnRole : public virtual MapUnit {
 public:
  // Ten range values: set 0 and set 1, five each.
  virtual int32_t rangeValue(int set, int index) const = 0;
  virtual bool isFriend(const MapUnit& unit) const = 0;
  virtual bool isSelectModeOff() const = 0;
  virtual void clearTarget() = 0;
  virtual std::shared_ptr<MapUnit> currentTarget() const = 0;
};

// One entry of the stage's exit table, for the world to make its exit from.
struct MapExitEntry {
  std::u16string name;
  int32_t param1 = 0, param2 = 0, index = 0;
};

class MapViewWorld {
 public:
  virtual ~MapViewWorld() = default;
  using UnitList = std::vector<std::shared_ptr<MapUnit>>;
  virtual const UnitList& units() const = 0;
  virtual const UnitList& exits() const = 0;
  // Units that live while they walk a path.
  virtual const UnitList& transientUnits() const = 0;
  virtual std::shared_ptr<MapOwnRole> ownRole() const = 0;
  // Empties the exit list and makes one exit per entry, in order (game thread).
  virtual void replaceExits(const std::vector<MapExitEntry>& entries) = 0;
  virtual bool isPinned(int32_t uid) const = 0;
  // State of the quest with that id, none when there is no such quest.
  virtual std::optional<int32_t> questState(int32_t id) const = 0;
  // Focusing of the automatic target check.
  virtual bool focusing() const = 0;
  // Script-set numbers of the game screen: the other-player drawing limit (0 or less: none), the target search
  // radius, the target slack and the focus distance of the automatic check.
  virtual int32_t otherPlayerLimit() const = 0;
  virtual int32_t targetSearchRadius() const = 0;
  virtual int32_t targetSlack() const = 0;
  virtual int32_t focusDistance() const = 0;
};

// A floating number popup as the overlay pass moves and draws it.
class MapPopup {
 public:
  virtual ~MapPopup() = default;
  virtual bool moving() const = 0;
  virtual int32_t age() const = 0;
  virtual int32_t riseLength() const = 0;
  virtual int32_t riseStep() const = 0;
  virtual int32_t driftFactor() const = 0;
  virtual int32_t holdLength() const = 0;
  virtual int32_t lateStep() const = 0;
  virtual int32_t lifetime() const = 0;
  virtual int32_t number() const = 0;
  virtual int32_t secondValue() const = 0;
  virtual int32_t thirdValue() const = 0;
  virtual void draw(gfx::Graphics& g, int32_t x, int32_t y, int32_t number, int32_t second, int32_t third,
                    int32_t progress, int32_t step) = 0;
};

}  // namespace qxn::world
