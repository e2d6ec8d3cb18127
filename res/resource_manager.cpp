// Stand-in for the resource manager and the asynchronous loader until they are built.
#include "res/resource_manager.h"

#include <mutex>

#include "core/resource_source.h"
#include "core/stand_in_trace.h"
#include "res/image_set.h"

namespace qxn::res {

void ResourceManager::loadResourceInfo() { core::StandInTrace::note("ResourceManager::loadResourceInfo"); }
void ResourceManager::advanceCheckTimer() { core::StandInTrace::note("ResourceManager::advanceCheckTimer"); }
void ResourceManager::flush() { core::StandInTrace::note("ResourceManager::flush"); }
void ResourceManager::onVersionList(net::NetMessage&) { core::StandInTrace::note("ResourceManager::onVersionList"); }
std::optional<std::vector<uint8_t>> ResourceManager::getResourceBytes(const std::string& name) {
  core::StandInTrace::note("ResourceManager::getResourceBytes");
  auto source = core::ResourceSourceHolder::installed();
  if (!source) return std::nullopt;
  return source->readResource(name);
}

std::shared_ptr<ImageSet> ResourceManager::getImageSet(const std::string& name, bool) {
  core::StandInTrace::note("ResourceManager::getImageSet");
  auto bytes = getResourceBytes(name);
  if (!bytes) return nullptr;
  try {
    auto set = std::make_shared<ImageSet>(*bytes);
    set->setName(name);
    return set;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void ResourceManager::requestAsync(const std::string&) { core::StandInTrace::note("ResourceManager::requestAsync"); }

namespace {
std::mutex& managerMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ResourceManager>& managerSlot() {
  static std::shared_ptr<ResourceManager> slot = std::make_shared<ResourceManager>();
  return slot;
}
}  // namespace

std::shared_ptr<ResourceManager> ResourceManager::current() {
  std::lock_guard lock(managerMutex());
  return managerSlot();
}

void ResourceManager::install(std::shared_ptr<ResourceManager> manager) {
  std::lock_guard lock(managerMutex());
  managerSlot() = manager ? std::move(manager) : std::make_shared<ResourceManager>();
}

void ResourceAsynLoader::flushAndClear() { core::StandInTrace::note("ResourceAsynLoader::flushAndClear"); }

}  // namespace qxn::res
