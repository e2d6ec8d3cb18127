#pragma once
// The hook the WebSocket bridge calls before every TLS handshake; the launcher installs one that sets the server
// name (SNI) on the socket.
#include <memory>
#include <string>

namespace qxn::platform {
class Socket;
}

namespace qxn::platform {

class DatTen {
 public:
  virtual ~DatTen() = default;
  virtual void dat(platform::Socket* socket, const std::string& host) = 0;
};

// The launcher's hook: a TLS socket of our OpenSSL layer gets host as its server name.
class SniSetter : public DatTen {
 public:
  void dat(platform::Socket* socket, const std::string& host) override;
};

class Tls {
 public:
  // The installed hook, none until the launcher sets it.
  static std::shared_ptr<DatTen> datTen();
  static void setDatTen(std::shared_ptr<DatTen> hook);
  // With the connected (or about to connect), not yet handshaken socket and the endpoint's host: calls the hook
  // when one is set. Never throws.
  static void truocKhiNoi(platform::Socket* socket, const std::string& host);
};

}  // namespace qxn::platform
