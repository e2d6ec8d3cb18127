// Where named resources come from when neither the local databases nor the bundle have them; the download store
// implements it, and the host installs it once the game data is up to date.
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
  // None when nothing is installed or the source fails in any way; a failure is not logged (the caller goes on
  // as if the file were missing).
  static std::optional<std::vector<uint8_t>> readResource(const std::string& name) {
    std::shared_ptr<ResourceSource> source = installed();
    if (!source) return std::nullopt;
    try {
      return source->readResource(name);
    } catch (...) {
      return std::nullopt;
    }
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
