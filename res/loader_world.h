#pragma once
// What the asynchronous loader needs of the world, which lives on a higher floor: the loading flag, the package
// slot, the world's map package, world creation, the own role and map entry. The world implements it and the
// game screen installs it; without one the world jobs fail (and are dropped after their retries).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxn::res {

class MapPackage;

// The own role's fields from the role message a script stored.
struct RoleSetup {
  int32_t uid = 0;
  std::u16string name;
  int8_t camp = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t direction = 0;
  int32_t state = 0;
};

class LoaderWorld {
 public:
  using Bytes = std::vector<uint8_t>;
  virtual ~LoaderWorld() = default;

  // Database writes wait for this flag (the world shows its loading state).
  virtual bool isLoading() = 0;

  // A delivered map package's bytes wait here for the package job. Any thread.
  virtual void storePackageBytes(std::shared_ptr<const Bytes> bytes) = 0;
  virtual std::shared_ptr<const Bytes> packageBytes() = 0;
  virtual void clearPackageBytes() = 0;
  virtual bool hasMapPackage() = 0;
  // Loader thread: the built package becomes the world's, with its area number; the map view reloads its object
  // animations.
  virtual void installMapPackage(std::shared_ptr<MapPackage> package) = 0;

  // Game thread (the loader posts it): a new world, the world's instance.
  virtual void createWorld() = 0;
  // Loader thread: takes (and removes) the role message that a script stored as "game_role_create"; throws when
  // there is none or it is short.
  virtual RoleSetup takeRoleSetup() = 0;
  // Game thread: the own role from those fields, added to the world.
  virtual void setupRole(const RoleSetup& role) = 0;

  // Loader thread: builds the map view for the world's package (the slow part of map entry) and answers what the
  // game thread then applies to the world (old view and units dropped, exits replaced, view installed, own role
  // placed). None when there is no world or package to enter; a failure to build is logged and answers a task that
  // changes nothing, so the job still completes.
  virtual std::function<void()> prepareMapEntry() = 0;
  // Game thread: the entered map's view is there and laid out.
  virtual bool mapReady() = 0;

  static void install(std::shared_ptr<LoaderWorld> world) {
    std::lock_guard lock(mutex());
    slot() = std::move(world);
  }
  static std::shared_ptr<LoaderWorld> installed() {
    std::lock_guard lock(mutex());
    return slot();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<LoaderWorld>& slot() {
    static std::shared_ptr<LoaderWorld> s;
    return s;
  }
};

}  // namespace qxn::res
