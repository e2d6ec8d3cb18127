/*
 * Keeps the process-wide application properties, link handler and URI opener, and ends the
 * process. All three sit in one state object behind a single mutex. A link given to
 * platformRequest goes only to the handler; openUri is the separate step that uses the opener.
 */
#include "midp/midlet.h"

#include <cstdlib>
#include <mutex>

#include "platform/app.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/open_uri.h"

namespace qxn::midp {

using platform::Log;

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const platform::Properties> properties;
  MIDlet::UriOpener opener = [](const std::string& link) { return platform::openUri(link); };
  MIDlet::LinkHandler linkHandler;
};

State& state() {
  // Never destroyed: the game thread and the script natives may still reach it while the process exits.
  static auto* s = new State();
  return *s;
}

}  // namespace

void MIDlet::notifyDestroyed() { exitApplication(); }

void MIDlet::exitApplication() {
  Log::out().println("[qxn] thoat app");
  Log::out().flush();
  // Only a desktop application object leaves through the framework. No application, another type
  // or an exception all fall through to the immediate process end below.
  try {
    auto app = platform::Application::current();
    if (app && app->getType() == platform::ApplicationType::Desktop) {
      app->exit();
      return;
    }
  } catch (...) {
  }
  Log::out().flush();
  // Threads may still wait on process-wide objects: end without running their destructors.
  std::_Exit(0);
}

std::optional<std::string> MIDlet::getAppProperty(const std::string& key) const {
  std::shared_ptr<const platform::Properties> p = properties();
  if (!p) return std::nullopt;
  return p->get(key);
}

bool MIDlet::platformRequest(const std::string& url) {
  LinkHandler handler;
  {
    std::lock_guard lock(state().mutex);
    // The handler is copied here and called after the lock is gone, because the mutex is not
    // recursive and a handler that calls openUri would otherwise lock it twice.
    handler = state().linkHandler;
  }
  if (!handler) return false;
  try {
    return handler(url);
  } catch (...) {
    return false;
  }
}

void MIDlet::setLinkHandler(LinkHandler handler) {
  std::lock_guard lock(state().mutex);
  state().linkHandler = std::move(handler);
}

bool MIDlet::openUri(const std::string& link) {
  UriOpener opener;
  {
    std::lock_guard lock(state().mutex);
    opener = state().opener;
  }
  return opener && opener(link);
}

void MIDlet::setProperties(std::shared_ptr<const platform::Properties> properties) {
  std::lock_guard lock(state().mutex);
  state().properties = std::move(properties);
}

std::shared_ptr<const platform::Properties> MIDlet::properties() {
  std::lock_guard lock(state().mutex);
  // The returned shared pointer keeps the caller's set alive even if setProperties swaps in
  // another.
  return state().properties;
}

void MIDlet::setUriOpener(UriOpener opener) {
  std::lock_guard lock(state().mutex);
  state().opener = std::move(opener);
}

void MIDlet::resetUriOpener() {
  setUriOpener([](const std::string& link) { return platform::openUri(link); });
}

}  // namespace qxn::midp
