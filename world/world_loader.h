#pragma once
// The world's side of the loader's jobs. The loader thread builds only what touches no world state (the package,
// the map view, the role message's fields); every change to the world runs on the game thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "res/loader_world.h"

namespace qxn::world {

class WorldLoader : public res::LoaderWorld, public std::enable_shared_from_this<WorldLoader> {
 public:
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

  // Tests: the threads that built the last view and entered it.
  std::thread::id viewThread();
  std::thread::id entryThread();

 private:
  std::mutex mutex_;
  std::thread::id viewThread_;
  std::thread::id entryThread_;
};

}  // namespace qxn::world
