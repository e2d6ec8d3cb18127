#pragma once
// Values scripts set (the client set-up's tuning array and a few natives) that the world, its units and the map
// view read. The game screen keeps references under its own names. Ints are atomic: the map view reads some of them
// while drawing.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qxn::res {
class AnimationPlayer;
}

namespace qxn::world {

struct WorldSettings {
  // Tuning [3]: an animation player meets the count when its set holds at least this many animations.
  static inline std::atomic<int32_t> animationCountThreshold{0};
  // Tuning [6]: the own role drops a target farther than this (px).
  static inline std::atomic<int32_t> targetDropDistance{0};
  // Tuning [7], [8], [9], [14]: the own role's position reports (distance px, interval ms, minimum interval ms,
  // forced interval ms).
  static inline std::atomic<int32_t> reportDistance{0};
  static inline std::atomic<int32_t> reportIntervalMs{0};
  static inline std::atomic<int32_t> minReportIntervalMs{0};
  static inline std::atomic<int32_t> forcedReportIntervalMs{0};
  // Tuning [10]: an other player not updated for this long leaves (ms).
  static inline std::atomic<int32_t> otherPlayerTimeoutMs{0};
  // Tuning [11], [12]: floating texts' lifetime (ms) and the spacing between them (ticks).
  static inline std::atomic<int32_t> popupLifetimeMs{0};
  static inline std::atomic<int32_t> popupSpacingTicks{0};
  // Tuning [16]: how far a predicted move looks ahead (px; 0 turns prediction off).
  static inline std::atomic<int32_t> lookAheadDistance{0};
  // Tuning [18]: idle ticks before a unit's rest action is due.
  static inline std::atomic<int32_t> idleIntervalTicks{0};

  // Free walking around obstacles: how many side probes, and by how much each grows.
  static inline std::atomic<int32_t> sideProbeLimit{10};
  static inline std::atomic<int32_t> sideProbeStep{1};
  // At 1 a map entry performs the animation registry's pending releases (nothing in the client changes it).
  static inline std::atomic<int32_t> loadMode{0};

  // The map view's numbers of target choice: the other-player drawing limit, the target search radius, the
  // target slack and the focus distance of the automatic check.
  static inline std::atomic<int32_t> mapViewValue{20};
  static inline std::atomic<int32_t> targetDistanceLimit{0};
  static inline std::atomic<int32_t> targetPriorityLimit{0};
  static inline std::atomic<int32_t> mapTargetLimit{0};

  // Unit state effects copy an element of this table and play the copy on a unit.
  using Templates = std::vector<std::shared_ptr<res::AnimationPlayer>>;
  static std::shared_ptr<Templates> effectTemplates();
  static void setEffectTemplates(std::shared_ptr<Templates> templates);

  // The last planned cell path, {column, row} each, for drawing while debugging; none when no path runs.
  using CellPath = std::vector<std::array<int16_t, 2>>;
  static std::shared_ptr<const CellPath> debugPath();
  static void setDebugPath(std::shared_ptr<const CellPath> path);

  // Tests and client reset: every value back to its start.
  static void reset();
};

}  // namespace qxn::world
