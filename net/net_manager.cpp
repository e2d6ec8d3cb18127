// Stand-in for the network manager until it is built.
#include "net/net_manager.h"

#include <optional>

#include "core/countdown_timer.h"
#include "core/int32_ops.h"
#include "core/stand_in_trace.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace qxn::net {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<midp::Display> display;
  std::shared_ptr<midp::Canvas> canvas;
  std::shared_ptr<NetSession> session;
  std::optional<int64_t> startMono;
  // Server clock samples: the first one anchors the pair, the last one is what serverTime runs on.
  bool sampled = false;
  int64_t firstLocal = 0, lastLocal = 0;
  int32_t firstServer = 0, lastServer = 0;
  bool drift = false;
  std::mutex receivedMutex;
  std::vector<std::shared_ptr<NetMessage>> received;
};

State& state() {
  static State s;
  return s;
}

int64_t mono() { return platform::Clock::get().monotonicMillis(); }

}  // namespace

void NetSession::send(std::shared_ptr<NetMessage> m) {
  std::lock_guard lock(mutex_);
  sent_.push_back(std::move(m));
}

std::vector<std::shared_ptr<NetMessage>> NetSession::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void NetManager::attachDisplay(std::shared_ptr<midp::Display> display, std::shared_ptr<midp::Canvas> canvas) {
  installServerClock();
  std::lock_guard lock(state().mutex);
  state().display = std::move(display);
  state().canvas = std::move(canvas);
}

std::shared_ptr<midp::Display> NetManager::display() {
  std::lock_guard lock(state().mutex);
  return state().display;
}

std::shared_ptr<midp::Canvas> NetManager::canvas() {
  std::lock_guard lock(state().mutex);
  return state().canvas;
}

void NetManager::installServerClock() { core::CountdownTimer::setServerClock([] { return serverTime(); }); }

void NetManager::closeSession() {
  std::lock_guard lock(state().mutex);
  state().session.reset();
}

std::shared_ptr<NetSession> NetManager::session() {
  std::lock_guard lock(state().mutex);
  return state().session;
}

void NetManager::setSession(std::shared_ptr<NetSession> session) {
  std::lock_guard lock(state().mutex);
  state().session = std::move(session);
}

int64_t NetManager::nowMillis() { return platform::Clock::get().wallMillis(); }

int64_t NetManager::uptimeMillis() {
  const int64_t now = mono();
  std::lock_guard lock(state().mutex);
  if (!state().startMono) state().startMono = now;
  return now - *state().startMono;
}

int32_t NetManager::serverTime() {
  const int64_t now = mono();
  std::lock_guard lock(state().mutex);
  State& s = state();
  // Before any sample the server clock counts from 0 at the manager's start.
  if (!s.sampled && !s.startMono) s.startMono = now;
  const int64_t since = s.sampled ? s.lastLocal : *s.startMono;
  return core::wrapAdd(s.lastServer, static_cast<int32_t>(static_cast<uint32_t>(now - since)));
}

void NetManager::sampleServerTime(int32_t serverMs) {
  const int64_t now = mono();
  std::lock_guard lock(state().mutex);
  State& s = state();
  if (!s.sampled) {
    s.sampled = true;
    s.firstLocal = now;
    s.firstServer = serverMs;
  }
  s.lastLocal = now;
  s.lastServer = serverMs;
  const int64_t serverElapsed = static_cast<int64_t>(serverMs) - s.firstServer;
  if ((now - s.firstLocal) - serverElapsed > 40000) s.drift = true;
}

bool NetManager::clockDriftSeen() {
  std::lock_guard lock(state().mutex);
  return state().drift;
}

int32_t NetManager::sendMessage(std::shared_ptr<NetMessage> m) {
  core::StandInTrace::note("NetManager::sendMessage");
  if (!m) return -1;
  m->finish();
  const int32_t seq = m->sequence();
  std::shared_ptr<NetSession> s = session();
  if (!s) {
    platform::Log::out().println("[net] khong co phien, bo tin " + std::to_string(m->commandId()));
    return seq;
  }
  s->send(std::move(m));
  return seq;
}

void NetManager::onMessageReceived(std::shared_ptr<NetMessage> m) {
  std::lock_guard lock(state().receivedMutex);
  state().received.push_back(std::move(m));
}

std::vector<std::shared_ptr<NetMessage>> NetManager::takeReceived() {
  std::lock_guard lock(state().receivedMutex);
  std::vector<std::shared_ptr<NetMessage>> out;
  out.swap(state().received);
  return out;
}

void NetManager::resetForTests() {
  quitRequested = false;
  {
    std::lock_guard lock(state().mutex);
    State& s = state();
    s.display.reset();
    s.canvas.reset();
    s.session.reset();
    s.startMono.reset();
    s.sampled = false;
    s.firstLocal = s.lastLocal = 0;
    s.firstServer = s.lastServer = 0;
    s.drift = false;
  }
  std::lock_guard lock(state().receivedMutex);
  state().received.clear();
}

}  // namespace qxn::net
