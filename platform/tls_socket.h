#pragma once
// TCP sockets with time-outs, and TLS client sockets on OpenSSL. A TLS socket always verifies the peer's
// certificate chain against the system trust store and the certificate's name against the host it connected to;
// the server name it sends (SNI) is set separately, before the handshake.
//
// close() may be called from any thread: it wakes a connect, read or write blocked in another thread, which then
// fails with SocketError("Socket closed").
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

typedef struct ssl_st SSL;
struct ssl_ctx_st;

namespace qxn::platform {

struct SocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SocketTimeoutError : SocketError {
  using SocketError::SocketError;
};
// The peer's certificate was not accepted (chain or name).
struct TlsVerifyError : SocketError {
  using SocketError::SocketError;
};

class Socket {
 public:
  Socket();
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Resolves host and connects to the first address that answers within timeoutMs (0 = no limit).
  virtual void connect(const std::string& host, int port, int timeoutMs);
  void setNoDelay(bool on);
  // Time-out of each read, 0 = none. A read that times out throws SocketTimeoutError.
  void setReadTimeout(int ms);
  int readTimeout() const { return readTimeoutMs_.load(); }
  // Bound on each write's wait for room, 0 = none. A write that times out throws SocketTimeoutError.
  void setWriteTimeout(int ms);
  // Up to size bytes; 0 at the end of the stream.
  virtual size_t read(uint8_t* data, size_t size);
  // All size bytes.
  virtual void write(const uint8_t* data, size_t size);
  void write(const std::string& text) { write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  // Any thread; idempotent.
  void close();
  bool isClosed() const { return closed_.load(); }
  bool isConnected() const { return fd_.load() >= 0 && !closed_.load(); }
  const std::string& host() const { return host_; }
  int localPort() const;

  virtual bool isSecure() const { return false; }
  // The kind of socket, for log lines.
  virtual std::string kindName() const { return "Socket"; }

 protected:
  // Waits until the descriptor is readable (or writable) or the socket is closed; false on time-out.
  bool waitFor(bool forWrite, int timeoutMs);
  // Waits for room to write within the write time-out.
  void waitToWrite();
  int fd() const { return fd_.load(); }
  void checkOpen() const;

 private:
  std::atomic<int> fd_{-1};
  int wakeFd_ = -1;
  std::atomic<bool> closed_{false};
  std::atomic<int> readTimeoutMs_{0};
  std::atomic<int> writeTimeoutMs_{0};
  std::string host_;
};

class TlsSocket : public Socket {
 public:
  TlsSocket();
  ~TlsSocket() override;

  // Bound of the connect and of the handshake when the caller gives none (0).
  static constexpr int DEFAULT_HANDSHAKE_TIMEOUT_MS = 5000;
  // Connects over TCP only; the handshake comes with startHandshake or the first read or write. The connect takes
  // at most timeoutMs (DEFAULT_HANDSHAKE_TIMEOUT_MS for 0); the handshake at most the read time-out when one is
  // set, else the connect's bound: it is never unbounded.
  void connect(const std::string& host, int port, int timeoutMs) override;
  // The server name of the ClientHello; must come before the handshake.
  void setServerName(const std::string& name);
  std::string serverName() const;
  // Runs the handshake, verifying the chain and that the certificate names the host given to connect.
  // Throws TlsVerifyError when the peer is not accepted, SocketError otherwise.
  void startHandshake();
  bool handshakeDone() const { return handshakeDone_.load(); }
  // After a failed handshake: the certificate was refused because it names another host.
  bool nameMismatch() const;

  size_t read(uint8_t* data, size_t size) override;
  void write(const uint8_t* data, size_t size) override;
  using Socket::write;
  bool isSecure() const override { return true; }
  std::string kindName() const override { return "TlsSocket"; }

  // Adds the certificates of a PEM file to the trust used by every TLS socket, beside the system store
  // (for tests that run their own CA). Verification itself is never switched off.
  static void addTrustedCertificates(const std::string& pemFile);
  // Adds what these sockets trust beyond the system store to another OpenSSL context (the HTTP client's).
  static void shareTrust(ssl_ctx_st* target);

 private:
  void ensureHandshake();

  mutable std::mutex sslMutex_;  // the SSL object is used by one call at a time; waits happen outside the lock
  SSL* ssl_ = nullptr;
  std::string serverName_;
  std::atomic<bool> handshakeDone_{false};
  std::atomic<int> handshakeTimeoutMs_{DEFAULT_HANDSHAKE_TIMEOUT_MS};
  std::mutex handshakeMutex_;
};

}  // namespace qxn::platform
