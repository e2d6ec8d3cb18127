// Stand-in: holds the root; the marker comes with the flag proper.
#include "net/store_repair_flag.h"

#include <mutex>

namespace qxn::net {
namespace {
std::mutex gMutex;
std::optional<std::filesystem::path> gRoot;
}  // namespace

void StoreRepairFlag::setStoreRoot(const std::filesystem::path& root) {
  std::lock_guard lock(gMutex);
  gRoot = root;
}

std::optional<std::filesystem::path> StoreRepairFlag::storeRoot() {
  std::lock_guard lock(gMutex);
  return gRoot;
}

void StoreRepairFlag::set() {}

void StoreRepairFlag::resetForTests() {
  std::lock_guard lock(gMutex);
  gRoot.reset();
}

}  // namespace qxn::net
