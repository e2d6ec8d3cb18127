/*
 * Connects the map loader to the one GameWorld. Package bytes, the built package and the role
 * message wait in slots guarded by one mutex, so the loading steps may run on different threads. A
 * world must exist before the role is set up, and both a world and a package before a map entry
 * can be prepared. That last step builds the view at once and returns the world changes as a
 * closure for the game thread.
 */
#include "world/loader_world.h"

#include <stdexcept>

#include "net/net_message.h"
#include "res/animation_registry.h"
#include "res/map_package.h"
#include "res/map_stage.h"
#include "res/resource_manager.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"

namespace qxn::world {

WorldLoaderSeam::WorldLoaderSeam(std::function<void(std::shared_ptr<GameWorld>)> storeWorld)
    : storeWorld_(std::move(storeWorld)) {}

bool WorldLoaderSeam::isLoading() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  return w && w->isLoading();
}

void WorldLoaderSeam::storePackageBytes(std::shared_ptr<const Bytes> bytes) {
  std::lock_guard lock(mutex_);
  packageBytes_ = std::move(bytes);
}

std::shared_ptr<const res::LoaderWorld::Bytes> WorldLoaderSeam::packageBytes() {
  std::lock_guard lock(mutex_);
  return packageBytes_;
}

void WorldLoaderSeam::clearPackageBytes() {
  std::lock_guard lock(mutex_);
  packageBytes_.reset();
}

bool WorldLoaderSeam::hasMapPackage() {
  std::lock_guard lock(mutex_);
  return mapPackage_ != nullptr;
}

std::shared_ptr<res::MapPackage> WorldLoaderSeam::mapPackage() {
  std::lock_guard lock(mutex_);
  return mapPackage_;
}

void WorldLoaderSeam::installMapPackage(std::shared_ptr<res::MapPackage> package) {
  // The area is read before the move below empties the pointer; a null package gives area 0.
  const int32_t area = package ? package->areaId : 0;
  {
    std::lock_guard lock(mutex_);
    mapPackage_ = std::move(package);
  }
  packageArea_ = area;
  reloadObjectAnimations_ = true;
}

void WorldLoaderSeam::createWorld() {
  auto w = GameWorld::create();
  if (storeWorld_) storeWorld_(w);
}

void WorldLoaderSeam::storeRoleMessage(std::shared_ptr<net::NetMessage> m) {
  std::lock_guard lock(mutex_);
  roleMessage_ = std::move(m);
}

// Moving the message out under the lock makes it single use: a second call without a new message
// throws. Parsing then runs unlocked, and the reads must keep this order because each one advances
// the message's read position.
res::RoleSetup WorldLoaderSeam::takeRoleSetup() {
  std::shared_ptr<net::NetMessage> m;
  {
    std::lock_guard lock(mutex_);
    m = std::move(roleMessage_);
    roleMessage_.reset();
  }
  if (!m) throw std::runtime_error("no role message");
  m->rewind();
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

// Throws when there is no world instance, so createWorld has to come first.
void WorldLoaderSeam::setupRole(const res::RoleSetup& role) {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w) throw std::runtime_error("no world for the own role");
  w->setOwnRole(Unit::make<OwnRole>(role.uid));
  std::lock_guard lock(mutex_);
  lastRole_ = role;
  roleThread_ = std::this_thread::get_id();
}

std::function<void()> WorldLoaderSeam::prepareMapEntry() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  std::shared_ptr<res::MapPackage> package = mapPackage();
  // An empty function means there is nothing to enter; the caller must test for it, since invoking
  // it throws std::bad_function_call.
  if (!w || !package) return {};
  // The view is built here, off the game thread; the world changes wait for the game thread. The stand-in world
  // keeps no enter values, so the first area is entered.
  std::shared_ptr<const res::MapStageData> stage = package->areaData(0);
  if (!stage) throw std::runtime_error("the map package has no area 0");
  auto view = std::make_shared<MapView>(stage, [](const std::string& name) {
    return res::ResourceManager::current()->getResourceBytes(name);
  });
  // the package is spent once its stage has a view
  {
    std::lock_guard lock(mutex_);
    // The lock was free while the view was built, so another package may have been installed
    // meanwhile; the comparison keeps that one in the slot.
    if (mapPackage_ == package) mapPackage_.reset();
  }
  // The closure holds a strong reference, so this object outlives the wait for the game thread. It
  // must already be owned by a shared_ptr, or shared_from_this throws.
  std::shared_ptr<WorldLoaderSeam> self = shared_from_this();
  return [self, w, view] {
    w->enterMap(view->stage(), view);
    res::AnimationRegistry::performPendingReleases();
    std::lock_guard lock(self->mutex_);
    self->entryThread_ = std::this_thread::get_id();
  };
}

bool WorldLoaderSeam::mapReady() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  // A view whose half cell width is still 0 counts as not ready.
  return w && w->mapView() != nullptr && w->mapView()->halfCellWidth() != 0;
}

res::RoleSetup WorldLoaderSeam::lastRole() {
  std::lock_guard lock(mutex_);
  return lastRole_;
}

std::thread::id WorldLoaderSeam::roleThread() {
  std::lock_guard lock(mutex_);
  return roleThread_;
}

std::thread::id WorldLoaderSeam::entryThread() {
  std::lock_guard lock(mutex_);
  return entryThread_;
}

}  // namespace qxn::world
