/*
 * Connects the game's application object to the rest of the process. One mutex-guarded State holds
 * the properties, link opener, current MIDlet, display and game thread. startApp builds the
 * display and screen, publishes them, then runs the screen's loop on its own thread; exitGame
 * closes the network session, ends the application and drops the instance. platformRequest offers
 * a link to the donation dialog first, then filters it before opening. The mutex is not recursive,
 * so calls that may come back here are made without it.
 */
#include "host/midlet.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "donation/donation_dialog.h"
#include "donation/safe_link_filter.h"
#include "game/game_screen.h"
#include "host/display.h"
#include "host/ung_dung.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/open_uri.h"

namespace qxn::host {

using platform::Log;

namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const platform::Properties> properties;
  MIDlet::UriOpener opener = [](const std::string& link) { return platform::openUri(link); };
  std::shared_ptr<TalvorMIDlet> instance;
  std::shared_ptr<Display> display;
  std::thread gameThread;
};

State& state() {
  // Never destroyed: the game thread and the script natives may still reach it while the process exits.
  static auto* s = new State();
  return *s;
}

// What a donation link looks like when the dialog's own check cannot say.
bool looksLikeDonation(const std::string& url) {
  std::string lower = url;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The text is already lower case, so "STK%3D123" matches the last mark, where %3d is an encoded
  // equals sign.
  for (const char* mark : {"nhan-nguyen-bao", "stk=", "stk%3d"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

}  // namespace

void MIDlet::notifyDestroyed() { UngDung::thoat(); }

std::optional<std::string> MIDlet::getAppProperty(const std::string& key) const {
  // Holding a copy keeps this property set alive during the lookup, even if setProperties replaces
  // it meanwhile.
  std::shared_ptr<const platform::Properties> p = properties();
  if (!p) return std::nullopt;
  return p->get(key);
}

bool MIDlet::platformRequest(const std::string& url) {
  bool taken;
  try {
    taken = donation::DonationDialog::offerLink(url);
  } catch (...) {
    // If the dialog throws, the text check decides, so a recognisable donation link still does not
    // go on to the browser.
    taken = looksLikeDonation(url);
  }
  if (taken) return false;

  std::optional<std::string> safe;
  try {
    safe = donation::SafeLinkFilter::filter(url);
  } catch (...) {
    // A filter that throws counts as a refusal and takes the same path as a rejected link.
    safe.reset();
  }
  if (!safe) {
    Log::out().println("[web] bo link: " + url);
    return false;
  }
  try {
    UriOpener opener;
    {
      // Copied out so the opener runs unlocked and may itself call setUriOpener.
      std::lock_guard lock(state().mutex);
      opener = state().opener;
    }
    const bool ok = opener && opener(*safe);
    Log::out().println("[web] mo " + *safe + (ok ? "" : " (khong mo duoc)"));
    return ok;
  } catch (...) {
    Log::out().println("[web] khong mo duoc " + *safe + ": " + errorText(std::current_exception()));
    return false;
  }
}

void MIDlet::setProperties(std::shared_ptr<const platform::Properties> properties) {
  std::lock_guard lock(state().mutex);
  state().properties = std::move(properties);
}

std::shared_ptr<const platform::Properties> MIDlet::properties() {
  std::lock_guard lock(state().mutex);
  return state().properties;
}

void MIDlet::setUriOpener(UriOpener opener) {
  std::lock_guard lock(state().mutex);
  state().opener = std::move(opener);
}

void MIDlet::resetUriOpener() {
  setUriOpener([](const std::string& link) { return platform::openUri(link); });
}

std::shared_ptr<TalvorMIDlet> TalvorMIDlet::create() {
  auto midlet = std::make_shared<TalvorMIDlet>();
  std::lock_guard lock(state().mutex);
  state().instance = midlet;
  return midlet;
}

std::shared_ptr<TalvorMIDlet> TalvorMIDlet::instance() {
  std::lock_guard lock(state().mutex);
  return state().instance;
}

std::shared_ptr<Display> TalvorMIDlet::display() {
  std::lock_guard lock(state().mutex);
  return state().display;
}

std::shared_ptr<game::GameScreen> TalvorMIDlet::screen() const {
  std::lock_guard lock(state().mutex);
  return screen_;
}

void TalvorMIDlet::startApp() {
  // The exchange lets one caller through; further starts return until running is cleared.
  if (running.exchange(true)) return;
  // Null when no shared_ptr owns this object; the registered instance then stays as it was.
  if (auto self = std::dynamic_pointer_cast<TalvorMIDlet>(weak_from_this().lock())) {
    std::lock_guard lock(state().mutex);
    state().instance = self;
  }
  std::shared_ptr<Display> d = Display::getDisplay(this);
  std::shared_ptr<game::GameScreen> s = game::GameScreen::create(d);
  {
    std::lock_guard lock(state().mutex);
    state().display = d;
    screen_ = s;
  }
  net::NetManager::attachDisplay(d, s);
  d->setCurrent(s);
  // The lambda owns a reference to the screen, so the screen lives as long as its loop.
  std::thread t([s] {
    // a failure that leaves the loop ends this thread, never the process
    try {
      s->run();
    } catch (...) {
      Log::err().println("[qxn] vong game nem loi: " + errorText(std::current_exception()));
    }
  });
  std::lock_guard lock(state().mutex);
  // Assigning over a joinable std::thread terminates the process, so a thread left from an earlier
  // run is detached first.
  if (state().gameThread.joinable()) state().gameThread.detach();
  state().gameThread = std::move(t);
}

void TalvorMIDlet::destroyApp(bool) {
  running = false;
  net::NetManager::closeSession();
}

void TalvorMIDlet::exitGame() {
  try {
    net::NetManager::quitRequested = false;
    std::shared_ptr<TalvorMIDlet> midlet = instance();
    if (midlet) {
      midlet->destroyApp(true);
      midlet->notifyDestroyed();
    }
    // Taken only now because instance() above locks the same mutex.
    std::lock_guard lock(state().mutex);
    state().instance.reset();
  } catch (...) {
    Log::err().println("[qxn] exitGame: " + errorText(std::current_exception()));
  }
}

void TalvorMIDlet::resetForTests() {
  std::thread t;
  {
    std::lock_guard lock(state().mutex);
    // Moved out so the join happens unlocked; the game thread may need this mutex to finish, as
    // exitGame does.
    t = std::move(state().gameThread);
    state().instance.reset();
    state().display.reset();
  }
  if (t.joinable()) {
    // A thread cannot join itself.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  running = false;
}

}  // namespace qxn::host
