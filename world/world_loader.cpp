/*
 * Carries the loader's jobs over to the current world, which each call looks up afresh because it
 * can be absent or replaced. Package bytes are stored first, then the built package is installed,
 * and map entry draws its area from that package. Queries answer false or null without a world,
 * while installing a package or handling the own role throws. Map entry is split in two: the view
 * is built at once, and the returned function changes the world later.
 */
#include "world/world_loader.h"

#include "net/net_message.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/unit_view.h"

namespace qxn::world {

bool WorldLoader::isLoading() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  return w && w->isLoading();
}

void WorldLoader::storePackageBytes(std::shared_ptr<const Bytes> bytes) {
  if (std::shared_ptr<GameWorld> w = GameWorld::instance())
    w->setPendingPackageBytes(std::move(bytes));
  else
    platform::Log::out().println("[WORLD] map package without a world: dropped");
}

std::shared_ptr<const res::LoaderWorld::Bytes> WorldLoader::packageBytes() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  return w ? w->pendingPackageBytes() : nullptr;
}

void WorldLoader::clearPackageBytes() {
  if (std::shared_ptr<GameWorld> w = GameWorld::instance()) w->setPendingPackageBytes(nullptr);
}

bool WorldLoader::hasMapPackage() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  return w && w->mapPackage();
}

void WorldLoader::installMapPackage(std::shared_ptr<res::MapPackage> package) {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w) throw StateError("no world for the map package");
  w->setMapPackage(std::move(package));
  MapView::reloadObjectAnimations = true;
}

void WorldLoader::createWorld() { GameWorld::create(); }

res::RoleSetup WorldLoader::takeRoleSetup() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w) throw StateError("no world for the own role");
  // Only a message counts; anything else a script stored there stays where it is.
  script::Ref stored = w->dataTable().get(u"game_role_create");
  auto* hosted = script::objectIf<script::Hosted<net::NetMessage>>(stored);
  std::shared_ptr<net::NetMessage> m = hosted ? hosted->get() : nullptr;
  if (!m) throw NullError("no role message");
  // Taken out before the fields are read, so a message that fails halfway is not found again by a
  // later call.
  w->dataTable().remove(u"game_role_create");
  m->rewind();
  // The reads follow the message's field order, so they cannot be rearranged: each one starts
  // where the last ended.
  res::RoleSetup r;
  r.uid = m->readInt();
  r.name = m->readString();
  r.camp = m->readByte();
  r.x = m->readInt();
  r.y = m->readInt();
  r.direction = m->readInt();
  r.state = m->readInt();
  return r;
}

void WorldLoader::setupRole(const res::RoleSetup& role) {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w) throw StateError("no world for the own role");
  std::shared_ptr<OwnRole> own = OwnRole::create(role.uid, role.name);
  own->setCamp(role.camp);
  own->view().setPosition(role.x, role.y);
  own->view().setDirection(role.direction);
  // Read back from the view rather than from the role, so both fields hold the same narrowed byte:
  // a direction of 200 is stored as -56 in each.
  own->view().setFacing(own->view().direction());
  own->setStateWord(role.state);
  // The role is filled in completely before the world gets to see it.
  w->setOwnRole(own);
  w->addUnit(own);
}

std::function<void()> WorldLoader::prepareMapEntry() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  std::shared_ptr<res::MapPackage> package = w ? w->mapPackage() : nullptr;
  // An empty function means there was nothing to enter, unlike the callable that does nothing,
  // returned below when building fails.
  if (!package) return {};
  // The enter values are read once: a 134 arriving meanwhile belongs to the next entry.
  const std::array<int32_t, 4> enter = GameWorld::mapEnterParams();
  std::shared_ptr<res::MapStageData> stage;
  std::shared_ptr<MapView> view;
  try {
    // The low four bits of the first enter value choose the area: 0x23 gives area 3.
    stage = package->areaData(enter[0] & 0xF);
    if (!stage) throw NullError("no area " + std::to_string(enter[0] & 0xF) + " in the map package");
    view = std::make_shared<MapView>(stage, [](const std::string& name) -> std::optional<std::vector<uint8_t>> {
      // The manager is looked up on each read, so the view holds no reference to it; without one
      // the resource counts as not found.
      auto manager = res::ResourceManager::current();
      if (!manager) return std::nullopt;
      return manager->getResourceBytes(name);
    });
    // The view has what it needs of the package.
    stage->package.reset();
  } catch (...) {
    // Nothing of the world changed: the job still completes, so no script waits for it.
    GameWorld::logFailure("enterMap", std::current_exception());
    return [] {};
  }
  {
    std::lock_guard lock(mutex_);
    viewThread_ = std::this_thread::get_id();
  }
  // Held weakly, so a waiting job does not keep the loader alive; if the loader is gone the map is
  // still entered and only the thread goes unrecorded. The world is captured strongly, so its
  // address cannot be reused and the comparison below cannot mistake a new world for it.
  std::weak_ptr<WorldLoader> self = weak_from_this();
  return [self, w, stage, view, enter] {
    // A world reset since the view was built is not entered.
    if (GameWorld::instance() != w) return;
    w->enterMap(stage, view, enter);
    if (auto loader = self.lock()) {
      std::lock_guard lock(loader->mutex_);
      loader->entryThread_ = std::this_thread::get_id();
    }
  };
}

bool WorldLoader::mapReady() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  // A view alone is not enough: its half cell width must also be nonzero.
  return w && w->mapView() != nullptr && w->mapView()->halfCellWidth() != 0;
}

std::thread::id WorldLoader::viewThread() {
  std::lock_guard lock(mutex_);
  return viewThread_;
}

std::thread::id WorldLoader::entryThread() {
  std::lock_guard lock(mutex_);
  return entryThread_;
}

}  // namespace qxn::world
