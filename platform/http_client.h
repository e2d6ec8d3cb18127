#pragma once
// One HTTP or HTTPS GET on libcurl, in two steps: open() sends the request and waits for the status and the
// headers, then read() pulls the body. Redirects are never followed and nothing is cached. HTTPS always verifies
// the peer's chain and name, against the system store and whatever TlsSocket trusts.
//
// disconnect() may be called from any thread: an open() or read() blocked in another thread then throws
// HttpError. The object itself is driven by one thread at a time (it may change hands between calls).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qxn::platform {

struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct HttpTimeoutError : HttpError {
  using HttpError::HttpError;
};

class HttpClient {
 public:
  explicit HttpClient(std::string url);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Before open(). The connect time-out covers name resolution, TCP and the TLS handshake; the read time-out is
  // the longest wait for the next bytes of the head or the body. 0 = no limit.
  void setConnectTimeout(int ms);
  void setReadTimeout(int ms);
  void setHeader(const std::string& name, const std::string& value);

  // Sends the request and waits for the final response head; returns its status. Later calls return the same.
  int open();
  int status() const;
  // The body's declared length, or -1 when the head gives none (chunked or ended by the close).
  int64_t contentLength() const;
  // The last value of a response header, by name in any case.
  std::optional<std::string> header(std::string_view name) const;
  // Up to size bytes of the body; 0 at its end. A body that ends early (shorter than declared, a cut chunk)
  // throws HttpError once the bytes that did arrive are read.
  size_t read(uint8_t* data, size_t size);

  // Any thread; idempotent. The connection is dropped and every later call fails.
  void disconnect();
  bool isDisconnected() const;
  const std::string& url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qxn::platform
