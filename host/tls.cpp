/*
 * Runs a replaceable, process-wide hook on a socket and its host name. truocKhiNoi copies the hook
 * under the lock and calls it unlocked, so replacing it meanwhile does not destroy the one in use.
 * SniSetter::dat gives a TLS socket its server name.
 */
#include "host/tls.h"

#include <mutex>

#include "platform/log.h"
#include "platform/tls_socket.h"

namespace qxn::host {
namespace {
std::mutex gMutex;
std::shared_ptr<DatTen> gHook;
}  // namespace

std::shared_ptr<DatTen> Tls::datTen() {
  std::lock_guard lock(gMutex);
  return gHook;
}

void Tls::setDatTen(std::shared_ptr<DatTen> hook) {
  std::lock_guard lock(gMutex);
  gHook = std::move(hook);
}

void Tls::truocKhiNoi(platform::Socket* socket, const std::string& host) {
  auto hook = datTen();
  if (!hook) return;
  // A failing hook is logged and goes no further, so the caller carries on.
  try {
    hook->dat(socket, host);
  } catch (const std::exception& e) {
    platform::Log::out().println("[tls] khong dat duoc SNI cho " + host + ": " + e.what());
  } catch (...) {
    platform::Log::out().println("[tls] khong dat duoc SNI cho " + host);
  }
}

void SniSetter::dat(platform::Socket* socket, const std::string& host) {
  if (!socket) return;
  // Other secure sockets only get a log line; plain ones pass silently.
  if (auto* tls = dynamic_cast<platform::TlsSocket*>(socket)) {
    tls->setServerName(host);
    platform::Log::out().println("[tls] SNI " + host);
  } else if (socket->isSecure()) {
    platform::Log::out().println("[tls] " + socket->kindName() + " khong phai OpenSSLSocketImpl — KHONG dat duoc SNI cho " +
                                 host);
  }
}

}  // namespace qxn::host
