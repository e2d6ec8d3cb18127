#include "platform/tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>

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

// A server name is a host name: an address literal is never sent as one (RFC 6066, section 3).
bool isAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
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
    if (isAddressLiteral(host)) return;  // the certificate is still checked against its addresses
    tls->setServerName(host);
    platform::Log::out().println("[tls] SNI " + host);
  } else if (socket->isSecure()) {
    platform::Log::out().println("[tls] " + socket->kindName() + " khong phai OpenSSLSocketImpl — KHONG dat duoc SNI cho " +
                                 host);
  }
}

}  // namespace qxn::platform
