/*
 * Guards the two shared tables with one mutex. Callers get or replace a whole shared_ptr under the
 * lock, so a reader's copy stays alive after another thread installs a new one.
 */
#include "world/world_settings.h"

namespace qxn::world {
namespace {
std::mutex gMutex;
std::shared_ptr<WorldSettings::Templates> gTemplates;
std::shared_ptr<const WorldSettings::CellPath> gDebugPath;
}  // namespace

std::shared_ptr<WorldSettings::Templates> WorldSettings::effectTemplates() {
  std::lock_guard lock(gMutex);
  return gTemplates;
}

void WorldSettings::setEffectTemplates(std::shared_ptr<Templates> templates) {
  std::lock_guard lock(gMutex);
  gTemplates = std::move(templates);
}

std::shared_ptr<const WorldSettings::CellPath> WorldSettings::debugPath() {
  std::lock_guard lock(gMutex);
  return gDebugPath;
}

void WorldSettings::setDebugPath(std::shared_ptr<const CellPath> path) {
  std::lock_guard lock(gMutex);
  gDebugPath = std::move(path);
}

// The integers are stored one by one, so a concurrent reader can see a mix of old and new values.
// Each setter locks gMutex itself; holding it here would deadlock, as std::mutex is not recursive.
void WorldSettings::reset() {
  animationCountThreshold = targetDropDistance = reportDistance = reportIntervalMs = minReportIntervalMs = 0;
  forcedReportIntervalMs = otherPlayerTimeoutMs = popupLifetimeMs = popupSpacingTicks = 0;
  lookAheadDistance = idleIntervalTicks = loadMode = 0;
  sideProbeLimit = 10;
  sideProbeStep = 1;
  mapViewValue = 20;
  targetDistanceLimit = targetPriorityLimit = mapTargetLimit = 0;
  setEffectTemplates(nullptr);
  setDebugPath(nullptr);
}

}  // namespace qxn::world
