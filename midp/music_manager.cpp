// Stand-in for the music manager until it is built.
#include "midp/music_manager.h"

#include <mutex>

namespace qxn::midp {
namespace {
std::mutex gMutex;
bool gSuspended = false;
std::shared_ptr<core::ResourceSource> gSource;
}  // namespace

void MusicManager::setSuspended(bool suspended) {
  std::lock_guard lock(gMutex);
  gSuspended = suspended;
}

bool MusicManager::isSuspended() {
  std::lock_guard lock(gMutex);
  return gSuspended;
}

void MusicManager::setByteSource(std::shared_ptr<core::ResourceSource> source) {
  std::lock_guard lock(gMutex);
  gSource = std::move(source);
}

std::shared_ptr<core::ResourceSource> MusicManager::byteSource() {
  std::lock_guard lock(gMutex);
  return gSource;
}

}  // namespace qxn::midp
