/*
 * Holds the process-wide network state behind static functions and runs the jobs that scripts
 * start. connect publishes one session and starts it; sendMessage queues on it, and received
 * messages wait in a list until takeReceived empties it. A job goes from start through run on its
 * own thread to finish, which publishes the state before it resumes the script. Server time is
 * worked out from the last sample and the monotonic clock. Shared fields are read and swapped
 * under short locks, while sessions are closed and programs called after the state lock is
 * released.
 */
#include "net/net_manager.h"

#include <optional>

#include "core/countdown_timer.h"
#include "core/int32_ops.h"
#include "core/utf.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "midp/midlet.h"
#include "net/app_config.h"
#include "net/connection.h"
#include "net/net_session.h"
#include "net/ws_bridge.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "platform/threads.h"

namespace qxn::net {

using platform::Log;

namespace {

// Stands in for the proxy of the HTTP proxy form; no connection is ever opened to it.
constexpr char kHttpProxyAuthority[] = "127.0.0.1:8118";

// mutex guards the fields down to drift, and received has a lock of its own. connect takes
// connectMutex first and mutex inside it; the reverse order could deadlock.
struct State {
  std::mutex mutex;
  std::shared_ptr<midp::Display> display;
  std::shared_ptr<midp::Canvas> canvas;
  std::shared_ptr<NetSession> session;
  std::shared_ptr<NetPrograms> programs;
  std::shared_ptr<gfx::Graphics> currentGraphics;
  std::optional<int64_t> startMono;
  // Server clock samples: the first one anchors the pair, the last one is what serverTime runs on.
  bool sampled = false;
  int64_t firstLocal = 0, lastLocal = 0;
  int32_t firstServer = 0, lastServer = 0;
  bool drift = false;
  std::mutex receivedMutex;
  std::vector<std::shared_ptr<NetMessage>> received;
  // Held by a connect from its check to its new session, so that a concurrent connect finds that session.
  std::mutex connectMutex;
};

State& shared() {
  static auto* s = new State();  // never destroyed: workers and job threads may outlive the exit handlers
  return *s;
}

int64_t mono() { return platform::Clock::get().monotonicMillis(); }

// Hands out a copy of the pointer, so the caller uses the programs without the lock and they stay
// alive even if setPrograms replaces them meanwhile.
std::shared_ptr<NetPrograms> programs() {
  std::lock_guard lock(shared().mutex);
  return shared().programs;
}

// The default font and the values measured on it, fixed at first use.
// The width of one CJK glyph in the default font, measured once.
struct CjkWidth {
  int32_t width = -1;
  std::mutex mutex;
};
CjkWidth& cjk() {
  static auto* c = new CjkWidth;
  return *c;
}

// "http://host/rest" through the placeholder proxy: the URL with the proxy's authority, and the host it replaced.
std::pair<std::string, std::string> throughProxy(const std::string& url) {
  const std::string scheme = "http://";
  if (url.rfind(scheme, 0) != 0) throw IoError("url khong phai http: " + url);
  // The search starts past the scheme, whose own slashes would match otherwise. Without a path the
  // whole rest is the host, and nothing follows the proxy's authority.
  const size_t slash = url.find('/', scheme.size());
  const std::string host = url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
  return {scheme + kHttpProxyAuthority + (slash == std::string::npos ? "" : url.substr(slash)), host};
}

}  // namespace

// ---------------------------------------------------------------- shared values

// The text settings are gfx's: these names are the network manager's view of them.
std::shared_ptr<gfx::Font> NetManager::defaultFont() { return gfx::TextSettings::defaultFont(); }
int32_t NetManager::defaultFontHeight() { return gfx::TextSettings::defaultFontHeight(); }
int32_t NetManager::textLineHeight() { return gfx::TextSettings::defaultFontHeight(); }
int32_t NetManager::textYShift() { return gfx::TextSettings::textYShift.load(); }
void NetManager::setTextYShift(int32_t v) { gfx::TextSettings::textYShift = v; }

int32_t NetManager::cjkGlyphWidth() {
  CjkWidth& c = cjk();
  std::lock_guard lock(c.mutex);
  if (c.width < 0) c.width = defaultFont()->stringWidth(u"\u56FD");
  return c.width;
}

std::shared_ptr<gfx::Graphics> NetManager::currentGraphics() {
  std::lock_guard lock(shared().mutex);
  return shared().currentGraphics;
}

void NetManager::setCurrentGraphics(std::shared_ptr<gfx::Graphics> g) {
  std::lock_guard lock(shared().mutex);
  shared().currentGraphics = std::move(g);
}

void NetManager::attachDisplay(std::shared_ptr<midp::Display> display, std::shared_ptr<midp::Canvas> canvas) {
  installServerClock();
  std::lock_guard lock(shared().mutex);
  shared().display = std::move(display);
  shared().canvas = std::move(canvas);
}

std::shared_ptr<midp::Display> NetManager::display() {
  std::lock_guard lock(shared().mutex);
  return shared().display;
}

std::shared_ptr<midp::Canvas> NetManager::canvas() {
  std::lock_guard lock(shared().mutex);
  return shared().canvas;
}

void NetManager::setPrograms(std::shared_ptr<NetPrograms> p) {
  std::lock_guard lock(shared().mutex);
  shared().programs = std::move(p);
}

// ---------------------------------------------------------------- the connection

void NetManager::connect(const std::string&) {
  std::lock_guard connecting(shared().connectMutex);
  if (session()) return;
  std::string endpoint;
  // Only the exact value "socket" selects this branch; an unset property goes to the bridge. An
  // empty "talvor.proxy" counts as unset.
  if (platform::ProcessProperties::get("talvor.transport") == std::optional<std::string>("socket")) {
    std::optional<std::string> proxy = platform::ProcessProperties::get("talvor.proxy");
    endpoint = proxy && !proxy->empty() ? *proxy : kLocalSocketProxy;
  } else {
    endpoint = WsBridge::firstEndpoint();
  }
  Log::out().println("url = " + endpoint);
  auto s = std::make_shared<NetSession>(endpoint);
  // Cleared before the workers start, so that a failure of this connection is reported for it.
  disconnectRaised = false;
  suppressDisconnect = false;
  {
    // Published before start, so that a worker failing at once finds its session as the current
    // one in dropSession and can remove it.
    std::lock_guard lock(shared().mutex);
    shared().session = s;
  }
  s->start();
}

std::shared_ptr<NetSession> NetManager::session() {
  std::lock_guard lock(shared().mutex);
  return shared().session;
}

void NetManager::setSession(std::shared_ptr<NetSession> s) {
  std::lock_guard lock(shared().mutex);
  shared().session = std::move(s);
}

// The swap empties the shared pointer under the lock, so of two concurrent calls only one gets the
// session. close then runs without the lock, and its failure is logged instead of reaching the
// caller.
void NetManager::closeSession() {
  std::shared_ptr<NetSession> s;
  {
    std::lock_guard lock(shared().mutex);
    s.swap(shared().session);
  }
  if (!s) return;
  try {
    s->close();
  } catch (...) {
    Log::err().println("[net] loi dong ket noi: " + errorText(std::current_exception()));
  }
}

void NetManager::dropSession() { closeSession(); }

// A newer session is left in place, but which is closed either way. keep holds the manager's
// reference until close returns; when which is no longer current, the caller must keep it alive.
// Unlike in closeSession, an exception from close gets out.
void NetManager::dropSession(NetSession* which) {
  std::shared_ptr<NetSession> keep;
  {
    std::lock_guard lock(shared().mutex);
    if (shared().session.get() == which) keep.swap(shared().session);
  }
  if (which) which->close();
}

void NetManager::callDisconnected() {
  std::shared_ptr<NetPrograms> p = programs();
  if (!p) return;
  for (NetPrograms::Program program : {NetPrograms::Program::GameWorld, NetPrograms::Program::GameInitOnce}) {
    try {
      p->callDisconnected(program);
    } catch (...) {
      Log::err().println("[net] DisConnected loi: " + errorText(std::current_exception()));
    }
  }
}

void NetManager::raiseDisconnected() {
  // exchange tests and sets in one step, so two workers failing together cause one event. The flag
  // is set even when no programs are wired yet.
  if (disconnectRaised.exchange(true)) return;
  callDisconnected();
}

int32_t NetManager::sendMessage(std::shared_ptr<NetMessage> m) {
  if (!m) return -1;
  // Fixed here, on the caller's thread: the sender only writes what is finished.
  m->finish();
  // Read before m is moved into the queue. The number is also returned when nothing was sent, so
  // it does not tell the caller that the message left.
  const int32_t seq = m->sequence();
  if (std::shared_ptr<NetSession> s = session()) {
    NetSession::enqueue(std::move(m));
    return seq;
  }
  Log::out().println("==============warning: connection is null. request not sent");
  if (!disconnectRaised && !suppressDisconnect) {
    std::shared_ptr<NetPrograms> p = programs();
    bool ownRole = false;
    // The event is raised only for a player with a role of their own; a failing hasOwnRole counts
    // as having none.
    try {
      ownRole = p && p->hasOwnRole();
    } catch (...) {
    }
    if (ownRole) raiseDisconnected();
  }
  return seq;
}

void NetManager::onMessageReceived(std::shared_ptr<NetMessage> m) {
  std::lock_guard lock(shared().receivedMutex);
  shared().received.push_back(std::move(m));
}

std::vector<std::shared_ptr<NetMessage>> NetManager::takeReceived() {
  std::lock_guard lock(shared().receivedMutex);
  std::vector<std::shared_ptr<NetMessage>> out;
  // The swap hands over the whole list in arrival order and holds the receiver up only briefly;
  // later messages wait for the next call.
  out.swap(shared().received);
  return out;
}

// ---------------------------------------------------------------- clocks

void NetManager::installServerClock() { core::CountdownTimer::setServerClock([] { return serverTime(); }); }

int64_t NetManager::nowMillis() { return platform::Clock::get().wallMillis(); }

int32_t NetManager::uptimeMillis() {
  const int64_t now = mono();
  std::lock_guard lock(shared().mutex);
  if (!shared().startMono) shared().startMono = now;
  // Cut to the low 32 bits: past 2147483647 ms, about 24.8 days, the result turns negative.
  return static_cast<int32_t>(static_cast<uint32_t>(now - *shared().startMono));
}

int32_t NetManager::serverTime() {
  const int64_t now = mono();
  std::lock_guard lock(shared().mutex);
  State& s = shared();
  // Before any sample the server clock counts from 0 at the manager's start.
  if (!s.sampled && !s.startMono) s.startMono = now;
  // With a sample of 5000 taken at local time 100000, a call at 100250 gives 5250. Without a
  // sample lastServer is 0, so the result is the time since startMono, which uptimeMillis shares.
  const int64_t since = s.sampled ? s.lastLocal : *s.startMono;
  return core::wrapAdd(s.lastServer, static_cast<int32_t>(static_cast<uint32_t>(now - since)));
}

void NetManager::sampleServerTime(int32_t serverMs) {
  const int64_t now = mono();
  std::lock_guard lock(shared().mutex);
  State& s = shared();
  if (!s.sampled) {
    s.sampled = true;
    s.firstLocal = now;
    s.firstServer = serverMs;
  }
  s.lastLocal = now;
  s.lastServer = serverMs;
  // Both spans run from the first sample. If local time advanced 51000 ms and the server's 10000,
  // the difference of 41000 sets drift. A server running ahead gives a negative difference and
  // sets nothing. Once set, drift stays until resetForTests.
  const int64_t serverElapsed = static_cast<int64_t>(serverMs) - s.firstServer;
  if ((now - s.firstLocal) - serverElapsed > 40000) s.drift = true;
}

bool NetManager::clockDriftSeen() {
  std::lock_guard lock(shared().mutex);
  return shared().drift;
}

std::vector<uint8_t> NetManager::readAll(InputStream& stream) {
  std::vector<uint8_t> out;
  uint8_t chunk[64];
  for (;;) {
    const int64_t n = stream.read(chunk, sizeof chunk);
    // Only a negative count ends the loop; a read of 0 bytes appends nothing and tries again.
    if (n < 0) return out;
    out.insert(out.end(), chunk, chunk + n);
  }
}

void NetManager::resetForTests() {
  quitRequested = false;
  disconnectRaised = false;
  suppressDisconnect = false;
  // Taken out under the lock and closed after it. The measured glyph width and the count of
  // running jobs are not reset.
  std::shared_ptr<NetSession> old;
  {
    std::lock_guard lock(shared().mutex);
    State& s = shared();
    s.display.reset();
    s.canvas.reset();
    old.swap(s.session);
    s.programs.reset();
    s.currentGraphics.reset();
    s.startMono.reset();
    s.sampled = false;
    s.firstLocal = s.lastLocal = 0;
    s.firstServer = s.lastServer = 0;
    s.drift = false;
    gfx::TextSettings::textYShift = 0;
  }
  if (old) old->close();
  NetSession::resetForTests();
  std::lock_guard lock(shared().receivedMutex);
  shared().received.clear();
}

// ---------------------------------------------------------------- jobs

NetManager::NetManager(const std::string& url, int32_t kind, const std::shared_ptr<script::ScriptVM>& vm,
                       bool noCallback)
    : url_(url), kind_(kind), vm_(vm), noCallback_(noCallback) {
  // Replaces what url() and the log show for this job; connect itself ignores the URL. Without
  // properties or without the key the script's URL stays.
  if (kind_ == KIND_CONNECT && url_.rfind("socket:", 0) == 0) {
    if (auto props = midp::MIDlet::properties()) {
      if (std::optional<std::string> server = props->get(AppConfig::kPrivateServerKey)) url_ = *server;
    }
  }
}

std::vector<uint8_t> NetManager::response() const {
  std::lock_guard lock(responseMutex_);
  return response_;
}

void NetManager::start(const std::shared_ptr<NetManager>& job) {
  // fetch_add returns the count before this job: with 8 running the ninth sees 8, gives its place
  // back and fails. Reserving before the check keeps two callers from both taking the last place.
  // On this path, and when no thread starts, finish runs on the caller's thread, so the script may
  // be resumed inside start.
  if (running_.fetch_add(1) >= kMaxRunningJobs) {
    running_.fetch_sub(1);
    Log::err().println("[net] qua nhieu viec mang, bo viec: " + Log::escape(job->url_));
    job->finish(0);
    return;
  }
  try {
    platform::startThread("net-job", [job] {
      job->run();
      // Counted down after run has returned, so a job started during the resume still finds this
      // one counted.
      running_.fetch_sub(1);
    }).detach();
  } catch (...) {
    running_.fetch_sub(1);
    Log::err().println("[net] khong chay duoc viec mang: " + errorText(std::current_exception()));
    job->finish(0);
  }
}

void NetManager::run() {
  int32_t result = 1;
  try {
    switch (kind_) {
      case KIND_CONNECT: connect(url_); break;
      case KIND_HTTP: httpRequest(); break;
      case KIND_SMS: sendSms(); break;
      default: throw ArgumentError("loai viec mang la: " + std::to_string(kind_));
    }
  } catch (...) {
    Log::err().println("[net] viec mang hong (" + Log::escape(url_) + "): " + errorText(std::current_exception()));
    result = 0;
    // Called directly, so disconnectRaised is neither read nor set, and before finish, so the
    // programs hear of the failure before the waiting script is resumed with 0.
    if (kind_ == KIND_CONNECT) callDisconnected();  // whatever the flag says
  }
  finish(result);
}

void NetManager::finish(int32_t result) {
  // the response was written before: release publishes it with the state
  state_.store(result == 1 ? STATE_DONE : STATE_FAILED, std::memory_order_release);
  // Held through the resume, which makes a concurrent detach wait for it. The mutex is not
  // recursive, so resume must not call detach on this job from the same thread. The locked vm
  // pointer keeps the VM alive until resume returns.
  std::lock_guard lock(vmMutex_);
  if (detached_ || noCallback_) return;
  std::shared_ptr<script::ScriptVM> vm = vm_.lock();
  if (!vm) return;
  if (std::shared_ptr<NetPrograms> p = programs()) {
    try {
      p->resume(vm, result);
    } catch (...) {
      Log::err().println("[net] khong danh thuc duoc kich ban: " + errorText(std::current_exception()));
    }
  }
}

void NetManager::detach() {
  std::lock_guard lock(vmMutex_);
  detached_ = true;
  vm_.reset();
}

void NetManager::httpRequest() {
  // A leading 'p' marks the proxy form and is cut off; the URL opened then names the placeholder,
  // and the real host travels in a request header.
  const bool proxied = !url_.empty() && url_[0] == 'p';
  std::string target = proxied ? url_.substr(1) : url_;
  std::string openUrl = target;
  std::string replacedHost;
  if (proxied) std::tie(openUrl, replacedHost) = throughProxy(target);
  auto http = std::dynamic_pointer_cast<HttpConnection>(Connector::open(openUrl, Connector::READ_WRITE, true));
  if (!http) throw IoError("khong mo duoc ket noi: " + openUrl);
  // Closes the connection on every way out, the throws below included. Errors of close are
  // swallowed because an exception leaving a destructor would end the process.
  struct Closer {
    std::shared_ptr<HttpConnection>& c;
    ~Closer() {
      try {
        c->close();
      } catch (...) {
      }
    }
  } closer{http};
  // The presence of a body decides, so an empty one still makes a POST.
  http->setRequestMethod(std::string(requestBody_ ? HttpConnection::POST : HttpConnection::GET));
  if (proxied) http->setRequestProperty("X-Khong-Dung", replacedHost);
  if (headers_) {
    auto keys = headers_->keys();
    for (const std::string& k : *keys) http->setRequestProperty(k, headers_->get(k));
  }
  if (requestBody_) {
    auto out = http->openOutputStream();
    out->write(requestBody_->data(), requestBody_->size());
    out->flush();
  }
  // a redirect is not followed: it could lead a script's request to any host
  const int32_t code = http->getResponseCode();
  if (code < 200 || code > 299) throw IoError("HTTP " + std::to_string(code));
  // Read in full before the lock is taken, so response() does not wait for the network and a read
  // that fails leaves the response empty.
  std::vector<uint8_t> body = readAll(*http->openInputStream());
  std::lock_guard lock(responseMutex_);
  response_ = std::move(body);
}

// run catches the exception, so a job of this kind ends in STATE_FAILED and resumes its script
// with 0.
void NetManager::sendSms() {
  // a script may not send paid messages from the player's phone
  throw IoError("khong gui tin nhan SMS");
}

}  // namespace qxn::net
