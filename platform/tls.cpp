#include "platform/tls.h"

#include <mutex>

#include "platform/log.h"
#include "platform/tls_socket.h"

namespace qxn::platform {
namespace {
// Never destroyed: connect threads may still run their handshake while the process exits.
struct Hook {
  std::mutex mutex;
  std::shared_ptr<DatTen> hook;
};

Hook& slot() {
  static auto* s = new Hook();
  return *s;
}
}  // namespace

std::shared_ptr<DatTen> Tls::datTen() {
  std::lock_guard lock(slot().mutex);
  return slot().hook;
}

void Tls::setDatTen(std::shared_ptr<DatTen> hook) {
  std::lock_guard lock(slot().mutex);
  slot().hook = std::move(hook);
}

void Tls::truocKhiNoi(platform::Socket* socket, const std::string& host) {
  auto hook = datTen();
  if (!hook) return;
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
  if (auto* tls = dynamic_cast<platform::TlsSocket*>(socket)) {
    tls->setServerName(host);
    platform::Log::out().println("[tls] SNI " + host);
  } else if (socket->isSecure()) {
    platform::Log::out().println("[tls] " + socket->kindName() + " khong phai OpenSSLSocketImpl — KHONG dat duoc SNI cho " +
                                 host);
  }
}

}  // namespace qxn::platform
