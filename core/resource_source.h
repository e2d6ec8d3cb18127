// Stand-in for the resource source until the resources are built; the download store implements it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxn::core {

class ResourceSource {
 public:
  virtual ~ResourceSource() = default;
  // The bytes of the named resource, or none when this source does not have it.
  virtual std::optional<std::vector<uint8_t>> readResource(const std::string& name) = 0;
};

// The source of last resort for named resources, installed once the game data is up to date.
class ResourceSourceHolder {
 public:
  static void install(std::shared_ptr<ResourceSource> source) {
    std::lock_guard lock(mutex());
    slot() = std::move(source);
  }
  static std::shared_ptr<ResourceSource> installed() {
    std::lock_guard lock(mutex());
    return slot();
  }
  static void resetForTests() { install(nullptr); }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<ResourceSource>& slot() {
    static std::shared_ptr<ResourceSource> s;
    return s;
  }
};

}  // namespace qxn::core
