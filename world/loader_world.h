#pragma once
// The world's side of the loader's jobs: the package slot, the map package and its area number, world creation,
// the own role and map entry. Map entry builds the view on the loader thread and hands the world's changes to the
// game thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "res/loader_world.h"

namespace qxn::net {
class NetMessage;
}

namespace qxn::world {

class GameWorld;

class WorldLoaderSeam : public res::LoaderWorld, public std::enable_shared_from_this<WorldLoaderSeam> {
 public:
  // storeWorld: where a new world goes besides the world's class instance (the game screen's world slot).
  explicit WorldLoaderSeam(std::function<void(std::shared_ptr<GameWorld>)> storeWorld = {});

  bool isLoading() override;
  void storePackageBytes(std::shared_ptr<const Bytes> bytes) override;
  std::shared_ptr<const Bytes> packageBytes() override;
  void clearPackageBytes() override;
  bool hasMapPackage() override;
  void installMapPackage(std::shared_ptr<res::MapPackage> package) override;
  void createWorld() override;
  res::RoleSetup takeRoleSetup() override;
  void setupRole(const res::RoleSetup& role) override;
  std::function<void()> prepareMapEntry() override;
  bool mapReady() override;

  // The world's data entry "game_role_create" (a role message a script stored).
  void storeRoleMessage(std::shared_ptr<net::NetMessage> m);

  std::shared_ptr<res::MapPackage> mapPackage();
  int32_t packageArea() const { return packageArea_.load(); }
  bool reloadObjectAnimations() const { return reloadObjectAnimations_.load(); }
  // Tests: the last role set up, and the threads that changed the world.
  res::RoleSetup lastRole();
  std::thread::id roleThread();
  std::thread::id entryThread();

 private:
  std::function<void(std::shared_ptr<GameWorld>)> storeWorld_;
  std::mutex mutex_;
  std::shared_ptr<const Bytes> packageBytes_;
  std::shared_ptr<res::MapPackage> mapPackage_;
  std::shared_ptr<net::NetMessage> roleMessage_;
  res::RoleSetup lastRole_;
  std::thread::id roleThread_;
  std::thread::id entryThread_;
  std::atomic<int32_t> packageArea_{0};
  std::atomic<bool> reloadObjectAnimations_{false};
};

}  // namespace qxn::world
