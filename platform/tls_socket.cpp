/*
 * Runs TCP and TLS client connections on non-blocking descriptors: an operation is tried first,
 * and when it would block, waitFor polls the descriptor together with an eventfd that close()
 * signals. The TLS class keeps that scheme by turning OpenSSL's want-read and want-write results
 * into the same waits. Its connect builds the SSL object, the server name may be set before or
 * after that, and the handshake runs on request or at the first read or write. All TLS sockets
 * share one context behind its own mutex, while a per-socket mutex guards the SSL object and is
 * released during waits.
 */
#include "platform/tls_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qxn::platform {
namespace {

using Steady = std::chrono::steady_clock;

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Drains the calling thread's whole OpenSSL error queue, so nothing is left to confuse a later
// call. The text for an empty queue doubles as a marker: startHandshake and read compare against
// it, so it must change in all three places together.
std::string sslErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof(buf));
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "loi TLS" : out;
}

// Never negative, because poll takes a negative time-out as no limit. Fractions are cut off, so
// 0.9 ms left already counts as expired.
int remainingMs(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// The one client context: system trust store, peer verification on.
struct Context {
  std::mutex mutex;
  SSL_CTX* ctx = nullptr;
};

// Built once, on first use, and never deleted, so it outlives sockets destroyed late in program
// exit. If the set-up throws, the next call tries it again.
Context& context() {
  static Context* c = [] {
    auto* made = new Context;
    made->ctx = SSL_CTX_new(TLS_client_method());
    if (!made->ctx) throw SocketError("TLS: khong tao duoc SSL_CTX: " + sslErrors());
    SSL_CTX_set_min_proto_version(made->ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(made->ctx);
    SSL_CTX_set_verify(made->ctx, SSL_VERIFY_PEER, nullptr);
    // With this option a connection ended without close_notify is reported as
    // SSL_ERROR_ZERO_RETURN, which read turns into 0, just like an orderly end.
    SSL_CTX_set_options(made->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    return made;
  }();
  return *c;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// ---------------------------------------------------------------- plain TCP

Socket::Socket() {
  // Nothing ever reads this counter, so once close() has written to it, it stays readable and
  // wakes every later poll as well.
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw SocketError(sysError("eventfd"));
}

Socket::~Socket() {
  close();
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Socket::checkOpen() const {
  if (closed_.load()) throw SocketError("Socket closed");
}

// A timeoutMs of 0 means no limit here, so a caller whose own deadline has run out must not pass
// the 0 it has left; connect and startHandshake test for that first.
bool Socket::waitFor(bool forWrite, int timeoutMs) {
  int fd = fd_.load();
  if (fd < 0) throw SocketError("Socket is not connected");
  auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    checkOpen();
    pollfd fds[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {wakeFd_, POLLIN, 0}};
    // Worked out anew on each round, so signals cannot stretch the wait: with 1000 ms given and an
    // interruption after 300, the next poll gets 700.
    int wait = timeoutMs > 0 ? remainingMs(deadline) : -1;
    int r = ::poll(fds, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw SocketError(sysError("poll"));
    }
    // close() also shuts the descriptor down, which makes it look ready; checking first reports
    // the close instead of a false success.
    checkOpen();
    if (r == 0) return false;
    // Errors and hang-ups count as ready too, and the caller's next system call then reports them.
    if (fds[0].revents != 0) return true;
  }
}

// Tries the resolved addresses in turn. A refused one leads to the next, but a time-out ends the
// whole attempt, because the addresses share one deadline that starts once the name is resolved.
void Socket::connect(const std::string& host, int port, int timeoutMs) {
  checkOpen();
  if (fd_.load() >= 0) throw SocketError("Socket is already connected");
  if (port < 1 || port > 65535) throw SocketError("port out of range: " + std::to_string(port));
  host_ = host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (gai != 0) throw SocketError("khong phan giai duoc " + host + ": " + gai_strerror(gai));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  std::string lastError = "no address";
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = sysError("socket");
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      fd_ = fd;
      return;
    }
    if (errno != EINPROGRESS) {
      // The message is built before the descriptor is closed, since closing may change errno.
      lastError = sysError("connect");
      ::close(fd);
      continue;
    }
    fd_ = fd;  // so that close() and waitFor see it
    bool ready;
    try {
      // With 5000 ms given and 3000 spent on the first address, the second gets 2000. Zero left is
      // treated as a time-out here, as waitFor would wait without limit.
      int left = timeoutMs > 0 ? remainingMs(deadline) : 0;
      if (timeoutMs > 0 && left == 0) ready = false;
      else ready = waitFor(true, left);
    } catch (...) {
      // Cleared before the descriptor is closed, so the destructor cannot close a number the
      // system has since given to something else.
      fd_ = -1;
      ::close(fd);
      throw;
    }
    if (!ready) {
      fd_ = -1;
      ::close(fd);
      throw SocketTimeoutError("connect timed out");
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof(err);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return;
    fd_ = -1;
    ::close(fd);
    errno = err;
    lastError = sysError("connect");
  }
  throw SocketError(lastError);
}

// Has no effect before the connection exists, and the wish is not remembered, so call it after
// connect.
void Socket::setNoDelay(bool on) {
  int v = on ? 1 : 0;
  int fd = fd_.load();
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v));
}

void Socket::setReadTimeout(int ms) { readTimeoutMs_ = ms < 0 ? 0 : ms; }

void Socket::setWriteTimeout(int ms) { writeTimeoutMs_ = ms < 0 ? 0 : ms; }

void Socket::waitToWrite() {
  if (!waitFor(true, writeTimeoutMs_.load())) throw SocketTimeoutError("Write timed out");
}

int Socket::localPort() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (fd_.load() < 0 || ::getsockname(fd_.load(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

// The time-out bounds each wait for data. A size of 0 also returns 0, which a caller cannot tell
// from the end of the stream.
size_t Socket::read(uint8_t* data, size_t size) {
  for (;;) {
    checkOpen();
    ssize_t n = ::recv(fd_.load(), data, size, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketError(sysError("read"));
    if (!waitFor(false, readTimeoutMs_.load())) throw SocketTimeoutError("Read timed out");
  }
}

// The kernel may take only a part: of 10000 bytes it may accept 4096, and the loop goes on with
// the remaining 5904. The write time-out restarts with each wait, so it does not bound the whole
// call, and after an exception some bytes may already have been sent.
void Socket::write(const uint8_t* data, size_t size) {
  while (size > 0) {
    checkOpen();
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would
    // end the process by default.
    ssize_t n = ::send(fd_.load(), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw SocketError(sysError("write"));
    waitToWrite();
  }
}

void Socket::close() {
  // The flag is set before the shutdown and the wake-up, so a thread they rouse finds it set in
  // checkOpen.
  if (closed_.exchange(true)) return;
  // The descriptor itself is closed by the destructor, so a thread still inside a call never sees it reused.
  int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  uint64_t one = 1;
  if (wakeFd_ >= 0) {
    [[maybe_unused]] ssize_t r = ::write(wakeFd_, &one, sizeof(one));
  }
}

// ---------------------------------------------------------------- TLS

TlsSocket::TlsSocket() { context(); }

// The SSL object goes first, while the descriptor is still open. SSL_set_fd does not take
// ownership, so the base destructor remains the one that closes it.
TlsSocket::~TlsSocket() {
  close();
  std::lock_guard lock(sslMutex_);
  if (ssl_) SSL_free(ssl_);
}

// The store belongs to the shared context, so sockets that exist but have not yet shaken hands use
// the added certificates too.
void TlsSocket::addTrustedCertificates(const std::string& pemFile) {
  Context& c = context();
  std::lock_guard lock(c.mutex);
  if (X509_STORE_load_file(SSL_CTX_get_cert_store(c.ctx), pemFile.c_str()) != 1)
    throw SocketError("TLS: khong nap duoc chung chi " + pemFile + ": " + sslErrors());
}

// The target must be a different context: adding locks its store, and the source store is already
// locked here.
void TlsSocket::shareTrust(SSL_CTX* target) {
  Context& c = context();
  std::lock_guard lock(c.mutex);
  X509_STORE* to = SSL_CTX_get_cert_store(target);
  X509_STORE* from = SSL_CTX_get_cert_store(c.ctx);
  X509_STORE_lock(from);  // verifications elsewhere may be adding certificates they looked up
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(from);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    // Null for entries that are not certificates, such as revocation lists; these are skipped.
    X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (cert) X509_STORE_add_cert(to, cert);  // a certificate it already holds is no error
  }
  X509_STORE_unlock(from);
  ERR_clear_error();
}

void TlsSocket::connect(const std::string& host, int port, int timeoutMs) {
  // A peer that accepts and stays silent must not hold the caller for ever.
  const int bound = timeoutMs > 0 ? timeoutMs : DEFAULT_HANDSHAKE_TIMEOUT_MS;
  // Kept for startHandshake, which starts its own clock: with timeoutMs 0 the connect may take
  // 5000 ms and the handshake up to 5000 more.
  handshakeTimeoutMs_ = bound;
  Socket::connect(host, port, bound);
  std::lock_guard lock(sslMutex_);
  ERR_clear_error();
  {
    Context& c = context();
    std::lock_guard ctxLock(c.mutex);
    ssl_ = SSL_new(c.ctx);
  }
  if (!ssl_) throw SocketError("TLS: SSL_new: " + sslErrors());
  SSL_set_fd(ssl_, fd());
  // the certificate must name the host we connected to, whatever server name is sent
  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is matched against the certificate's IP entries, a name against its DNS names.
  int ok = isIpLiteral(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str())
                             : SSL_set1_host(ssl_, host.c_str());
  if (ok != 1) throw SocketError("TLS: khong dat duoc ten can kiem " + host);
  // Applies a name given before connect; one given later is applied by setServerName itself.
  if (!serverName_.empty() && SSL_set_tlsext_host_name(ssl_, serverName_.c_str()) != 1)
    throw SocketError("TLS: khong dat duoc SNI " + serverName_);
  SSL_set_connect_state(ssl_);
}

void TlsSocket::setServerName(const std::string& name) {
  if (handshakeDone_) throw SocketError("TLS: SNI sau khi bat tay");
  std::lock_guard lock(sslMutex_);
  serverName_ = name;
  if (ssl_ && SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1) throw SocketError("TLS: khong dat duoc SNI " + name);
}

std::string TlsSocket::serverName() const {
  std::lock_guard lock(sslMutex_);
  return serverName_;
}

// The mutex lets a first read and a first write race: one thread shakes hands, the other waits and
// then finds it done.
void TlsSocket::startHandshake() {
  std::lock_guard once(handshakeMutex_);
  if (handshakeDone_) return;
  if (!ssl_) throw SocketError("Socket is not connected");
  // A read time-out set before the handshake bounds it as it bounds every read; without one, the connect's bound
  // does, so a silent peer can never hold the caller for ever.
  const int bound = readTimeout() > 0 ? readTimeout() : handshakeTimeoutMs_.load();
  auto deadline = Steady::now() + std::chrono::milliseconds(bound);
  for (;;) {
    checkOpen();
    int r, err;
    long verify;
    std::string errors;
    {
      std::lock_guard lock(sslMutex_);
      // SSL_get_error also looks at the thread's error queue, so leftovers would distort its
      // answer. Likewise errno is zeroed so that a non-zero value stems from this call.
      ERR_clear_error();
      errno = 0;
      r = SSL_do_handshake(ssl_);
      // Saved at once, before the calls below can overwrite it.
      const int cause = errno;
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      verify = SSL_get_verify_result(ssl_);
      if (r != 1 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
        errors = sslErrors();
        // An empty error queue says nothing: the cause is the system's, or the peer left
        if (errors == "loi TLS") {
          if (err == SSL_ERROR_SYSCALL && cause != 0) errors = std::strerror(cause);
          else if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN)
            errors = "ben kia dong ket noi giua bat tay";
          else errors = "loi TLS (SSL_get_error " + std::to_string(err) + ")";
        }
      }
    }
    if (r == 1) {
      std::lock_guard lock(sslMutex_);
      if (SSL_get_verify_result(ssl_) != X509_V_OK || !SSL_get0_peer_certificate(ssl_))
        throw TlsVerifyError("chung chi khong duoc chap nhan");
      handshakeDone_ = true;
      return;
    }
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      int left = remainingMs(deadline);
      if (left == 0 || !waitFor(err == SSL_ERROR_WANT_WRITE, left))
        throw SocketTimeoutError("TLS handshake timed out after " + std::to_string(bound) + " ms");
      continue;
    }
    // A close() from another thread also makes the handshake fail, and should surface as a closed
    // socket, not as a TLS error.
    checkOpen();
    if (verify != X509_V_OK)
      throw TlsVerifyError(std::string("chung chi bi tu choi: ") + X509_verify_cert_error_string(verify));
    throw SocketError("TLS handshake: " + errors);
  }
}

// Works after a failure because the SSL object lives until the destructor; before connect there is
// none and the answer is false.
bool TlsSocket::nameMismatch() const {
  std::lock_guard lock(sslMutex_);
  if (!ssl_) return false;
  const long v = SSL_get_verify_result(ssl_);
  return v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH;
}

void TlsSocket::ensureHandshake() {
  if (!handshakeDone_) startHandshake();
}

// Even a read of 0 bytes runs the handshake.
size_t TlsSocket::read(uint8_t* data, size_t size) {
  ensureHandshake();
  if (size == 0) return 0;
  for (;;) {
    checkOpen();
    int r, err;
    size_t got = 0;
    std::string errors;
    {
      std::lock_guard lock(sslMutex_);
      ERR_clear_error();
      r = SSL_read_ex(ssl_, data, size, &got);
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) errors = sslErrors();
    }
    if (r == 1) return got;
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    // The direction comes from OpenSSL, not from the call: a TLS read may first need to send
    // protocol data.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      if (!waitFor(err == SSL_ERROR_WANT_WRITE, readTimeout())) throw SocketTimeoutError("Read timed out");
      continue;
    }
    checkOpen();
    if (err == SSL_ERROR_SYSCALL && errors == "loi TLS") return 0;  // the peer went away without a word
    throw SocketError("TLS read: " + errors);
  }
}

void TlsSocket::write(const uint8_t* data, size_t size) {
  ensureHandshake();
  while (size > 0) {
    checkOpen();
    int r, err;
    size_t put = 0;
    std::string errors;
    {
      std::lock_guard lock(sslMutex_);
      ERR_clear_error();
      // After a want result OpenSSL expects the same buffer and length again, so data and size
      // move only on success.
      r = SSL_write_ex(ssl_, data, size, &put);
      err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL) errors = sslErrors();
    }
    if (r == 1) {
      data += put;
      size -= put;
      continue;
    }
    if (err == SSL_ERROR_WANT_WRITE) {
      waitToWrite();
      continue;
    }
    if (err == SSL_ERROR_WANT_READ) {
      waitFor(false, 0);
      continue;
    }
    checkOpen();
    throw SocketError("TLS write: " + errors);
  }
}

}  // namespace qxn::platform
