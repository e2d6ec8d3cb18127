#pragma once
// The game's tunnel to its server: one WebSocket connection carrying two plain byte streams. Building a bridge
// races TCP (and TLS) connections to the configured endpoints, 250 ms apart, makes the opening handshake on the
// first that connects and falls back to the others one by one when that fails. Once open, every flushed write goes
// out as one masked binary frame, and a reader thread queues every complete server message for the input stream.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/framing.h"

namespace qxn::platform {
class Socket;
class TlsSocket;
}  // namespace qxn::platform

namespace qxn::net {

// A ws:// or wss:// URL taken apart.
struct WsUrl {
  bool secure = false;
  std::string host;       // without the brackets of an IPv6 literal
  int port = 0;
  std::string authority;  // host and optional ":port" exactly as written (the Host header)
  std::string path;       // from the first "/" on (query kept), "/" when there is none
};

// One connected endpoint.
struct WsEndpoint {
  std::shared_ptr<platform::Socket> socket;
  std::string url;
  std::string authority;
  std::string path;
  int64_t connectMs = 0;  // the socket connect and TLS set-up
};

// What the bridge reads its frames from and writes them to: the adopted socket, or a test's stand-in.
class WsTransport {
 public:
  virtual ~WsTransport() = default;
  // Up to size bytes; 0 at the end of the stream. Failures throw.
  virtual size_t read(uint8_t* data, size_t size) = 0;
  virtual void write(const uint8_t* data, size_t size) = 0;
  // Any thread: wakes a blocked read or write, which then fails.
  virtual void close() = 0;
  // Bounds each later write's wait for room (the close frame must not hang on a peer that stopped reading).
  virtual void setWriteTimeout(int /*ms*/) {}
};

// Cuts the server's frames out of a byte source. Text and binary messages are plain bytes; fragments are joined;
// pings are reported for the pong; a close frame ends the stream.
class WsFrameReader {
 public:
  // Up to size bytes; 0 at the end of the stream.
  using Source = std::function<size_t(uint8_t* data, size_t size)>;
  enum class Kind { Message, Ping, Close };
  struct Event {
    Kind kind;
    std::vector<uint8_t> data;
  };

  explicit WsFrameReader(Source source);
  // Reads frames until one gives an event. IoError "socket dong" at the end of the stream between frames, "socket
  // dong giua frame" inside one, and IoError for a frame or joined message above WsBridge::kMaxMessageBytes.
  Event next();

 private:
  uint8_t readByte();
  void readExactly(uint8_t* out, size_t n);
  size_t fill();

  Source source_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  std::optional<std::vector<uint8_t>> fragments_;
};

class WsBridge : public StreamConnection {
 public:
  // Socket read time-out while connecting and handshaking.
  static constexpr int HANDSHAKE_READ_TIMEOUT_MS = 20000;
  static constexpr int kStaggerMs = 250;
  static constexpr int kRaceDeadlineMs = 60000;
  static constexpr int kClaimGraceMs = 3000;
  static constexpr int kConnectTimeoutMs = 15000;
  static constexpr size_t kMaxHandshakeReply = 16384;
  static constexpr size_t kReceiveQueueCapacity = 256;
  // One received frame, and one joined message, may hold a whole game frame of the largest accepted payload.
  static constexpr int64_t kMaxMessageBytes = int64_t{Framing::kMaxIncomingPayload} + 1024;
  // The receive queue also waits for room past this many bytes, so 256 large messages cannot pin gigabytes.
  static constexpr int64_t kReceiveQueueBytes = 4 * kMaxMessageBytes;
  // How long close waits for a frame being written before it skips the close frame.
  static constexpr int kCloseLockWaitMs = 200;
  // Stands in for a missing "QXN-WS": a wss URL that resolves nowhere.
  static constexpr const char* kPlaceholderEndpoint = "wss://thieu-qxn-ws.invalid/";

  // The client name sent as User-Agent; set once by the launcher before any connection.
  static inline std::string tenClient = "QXN-Android";

  // Races the candidates (url, then every configured endpoint not already listed), handshakes and adopts one.
  // Returns only with an open bridge and a running reader; IoError otherwise, with no socket left open.
  explicit WsBridge(const std::string& url);
  // A bridge over an already open transport (tests): the reader starts at once.
  WsBridge(std::shared_ptr<WsTransport> transport, const std::string& url);
  ~WsBridge() override;

  std::shared_ptr<InputStream> openInputStream() override;
  std::shared_ptr<OutputStream> openOutputStream() override;
  // Any thread, idempotent: one close frame (skipped when a write is stuck), then the socket is closed and readers
  // see the end of the stream once the messages queued before have been read. Never blocks for long.
  void close() override;
  bool isClosed() const;
  // The adopted endpoint's URL.
  const std::string& url() const { return url_; }

  // Writes one frame (FIN, masked) in one write; serialised with every other frame of the bridge.
  void sendFrame(int opcode, const std::vector<uint8_t>& payload);

  // ---- the configured endpoints ----
  // Loads "QXN-WS" from the application properties once per process.
  static void loadEndpoints();
  static std::vector<std::string> endpoints();
  static std::string firstEndpoint();
  // Tests: the endpoints are loaded again at the next use.
  static void resetForTests();
  // url first (when not empty), then each endpoint not already in the list.
  static std::vector<std::string> candidates(const std::string& url, const std::vector<std::string>& endpoints);

  // ---- set-up steps ----
  // IoError "url khong phai ws/wss: " + url, or for a port that is not 1..65535.
  static WsUrl parseUrl(const std::string& url);
  // Staggered race; the winner or none. Racers still connecting when it is decided are closed.
  static std::optional<WsEndpoint> raceEndpoints(const std::vector<std::string>& urls);
  // One socket to one endpoint, connected (TLS verified for wss). beforeConnect sees the unconnected socket first
  // and may refuse it (false), which fails the connect.
  static WsEndpoint connectEndpoint(
      const std::string& url,
      const std::function<bool(const std::shared_ptr<platform::Socket>&)>& beforeConnect = {});
  // Completes the TLS handshake; a certificate for another name is TlsVerifyError "chung chi khong khop ten " + host.
  static void verifyHostname(platform::TlsSocket& socket, const std::string& host);
  // The opening handshake; IoError with the failure's text.
  static void handshake(platform::Socket& socket, const std::string& authority, const std::string& path);
  // Reads a handshake reply byte by byte up to and including CR LF CR LF, never past it.
  static std::string readHandshakeReply(const std::function<size_t(uint8_t*, size_t)>& read);
  // Checks a reply against the request's key.
  static void checkHandshakeReply(const std::string& reply, const std::string& key);
  static std::string acceptFor(const std::string& key);
  // The trimmed value of the first header named name (lower case), none without one.
  static std::optional<std::string> findHeader(const std::string& reply, const std::string& name);
  static void closeEndpoint(const std::optional<WsEndpoint>& endpoint);

  struct Core;

 private:
  void useEndpoint(WsEndpoint endpoint);
  void start(std::shared_ptr<WsTransport> transport);

  std::string url_;
  std::shared_ptr<Core> core_;
  std::shared_ptr<InputStream> input_;
  std::shared_ptr<OutputStream> output_;
};

}  // namespace qxn::net
