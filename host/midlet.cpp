// Stand-in for the MIDlet and the game MIDlet until they are built.
#include "host/midlet.h"

#include <mutex>

#include "host/ung_dung.h"

namespace qxn::host {
namespace {
std::mutex gMutex;
std::shared_ptr<const platform::Properties> gProperties;
}  // namespace

void MIDlet::notifyDestroyed() { UngDung::thoat(); }

std::optional<std::string> MIDlet::getAppProperty(const std::string& key) const {
  std::shared_ptr<const platform::Properties> p = properties();
  if (!p) return std::nullopt;
  return p->get(key);
}

void MIDlet::setProperties(std::shared_ptr<const platform::Properties> properties) {
  std::lock_guard lock(gMutex);
  gProperties = std::move(properties);
}

std::shared_ptr<const platform::Properties> MIDlet::properties() {
  std::lock_guard lock(gMutex);
  return gProperties;
}

// The game screen and its thread come with the game; nothing is made current yet.
void TalvorMIDlet::startApp() { running = true; }

}  // namespace qxn::host
