/*
 * Carries a byte stream over a WebSocket connection. The constructor races the candidate
 * endpoints, performs the upgrade handshake on the winner and falls back to trying them one by
 * one; start() then builds a shared Core and a detached reader thread. That thread turns frames
 * into messages and puts them in a bounded queue, from which the input stream reads, while the
 * output stream gathers writes and sends them as one binary frame per flush. Core is owned jointly
 * by bridge, streams and reader, so closing or destroying the bridge leaves the others with valid
 * state.
 */
#include "net/ws_bridge.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <variant>

#include "midp/midlet.h"
#include "net/app_config.h"
#include "net/base64.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "platform/tls.h"
#include "platform/tls_socket.h"

namespace qxn::net {

using platform::Log;

namespace {

// The fixed string that the WebSocket protocol (RFC 6455) appends to the client's key before
// hashing; acceptFor() depends on it byte for byte.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The steady clock itself, not the process clock: racers and readers are detached threads that may still run
// while the process exits, and the race deadline must pass whatever clock a test installs.
int64_t monoMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Outside text in a log line: control characters escaped, so a server string cannot forge lines.
std::string logSafe(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // A line feed comes out as the four characters \x0a. Bytes from 0x80 up pass unchanged, so
    // UTF-8 text stays readable.
    if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

void secureRandom(uint8_t* out, size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw IoError("khong lay duoc so ngau nhien an toan");
}

// Complete received messages in arrival order, bounded by count and by bytes. Closing wakes every waiter: a put
// then fails, and takes return what is left, then nothing.
class ReceiveQueue {
 public:
  bool put(std::vector<uint8_t> message) {
    std::unique_lock lock(mutex_);
    const int64_t size = static_cast<int64_t>(message.size());
    // An empty queue takes a message of any size. Without that exception, one larger than the byte
    // limit would wait for room that could not appear.
    notFull_.wait(lock, [&] {
      return closed_ || (items_.size() < WsBridge::kReceiveQueueCapacity &&
                         (items_.empty() || bytes_ + size <= WsBridge::kReceiveQueueBytes));
    });
    if (closed_) return false;
    bytes_ += size;
    items_.push_back(std::move(message));
    notEmpty_.notify_one();
    return true;
  }
  std::optional<std::vector<uint8_t>> take() {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    // Reached with no items only after close(); messages queued before the close are still handed
    // out first.
    if (items_.empty()) return std::nullopt;
    std::vector<uint8_t> m = std::move(items_.front());
    items_.pop_front();
    bytes_ -= static_cast<int64_t>(m.size());
    // Taking one large message can make room for several smaller ones, so all waiting puts check
    // again.
    notFull_.notify_all();
    return m;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  int64_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<std::vector<uint8_t>> items_;
  int64_t bytes_ = 0;
  bool closed_ = false;
};

// Polls for the lock: a timed mutex's timed wait is not seen by the thread sanitizer.
bool tryLockFor(std::unique_lock<std::mutex>& lock, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Lets Core work on the WsTransport interface alone, so the same code runs over a socket or over a
// transport passed to the second constructor.
class SocketTransport : public WsTransport {
 public:
  explicit SocketTransport(std::shared_ptr<platform::Socket> socket) : socket_(std::move(socket)) {}
  size_t read(uint8_t* data, size_t size) override { return socket_->read(data, size); }
  void write(const uint8_t* data, size_t size) override { socket_->write(data, size); }
  void close() override { socket_->close(); }
  void setWriteTimeout(int ms) override { socket_->setWriteTimeout(ms); }

 private:
  std::shared_ptr<platform::Socket> socket_;
};

}  // namespace

// ---------------------------------------------------------------- the bridge's shared state

// Shared by the bridge, its streams and its reader thread, so that none of them outlives what it uses.
struct WsBridge::Core {
  std::string url;
  std::shared_ptr<WsTransport> transport;
  std::mutex sendLock;  // one frame at a time
  std::mutex closeMutex;
  std::atomic<bool> closed{false};
  ReceiveQueue queue;
  int64_t connectedAt = 0;  // monotonic ms of adoption, for the drop line

  // The caller holds sendLock. Builds the whole frame in memory and hands it over in one write, so
  // that header and payload of different frames cannot mix.
  void sendFrameLocked(int opcode, const std::vector<uint8_t>& payload) {
    const size_t n = payload.size();
    std::vector<uint8_t> frame;
    // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask.
    frame.reserve(n + 14);
    // The high bit marks a final frame, as outgoing messages are not fragmented: opcode 2 gives
    // 0x82.
    frame.push_back(static_cast<uint8_t>(0x80 | (opcode & 0x0F)));
    if (n <= 125) {
      // The high bit announces the mask: a payload of 5 bytes gives 0x85.
      frame.push_back(static_cast<uint8_t>(0x80 | n));
    } else if (n <= 65535) {
      // 0xFE is the mask bit plus 126, meaning that a 16-bit length follows: 300 bytes are written
      // as FE 01 2C.
      frame.push_back(0xFE);
      frame.push_back(static_cast<uint8_t>(n >> 8));
      frame.push_back(static_cast<uint8_t>(n));
    } else {
      // 0xFF is the mask bit plus 127, meaning that a 64-bit big-endian length follows.
      frame.push_back(0xFF);
      const uint64_t v = n;
      for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(v >> shift));
    }
    uint8_t mask[4];
    // The protocol requires a client to mask each frame with a fresh, unpredictable key; the key
    // itself travels in the header.
    secureRandom(mask, 4);
    frame.insert(frame.end(), mask, mask + 4);
    for (size_t i = 0; i < n; ++i) frame.push_back(payload[i] ^ mask[i & 3]);
    transport->write(frame.data(), frame.size());
  }

  void sendFrame(int opcode, const std::vector<uint8_t>& payload) {
    std::lock_guard lock(sendLock);
    sendFrameLocked(opcode, payload);
  }

  void close() {
    // Closes in turn, so a second close cannot shut the socket under the first one's close frame.
    std::lock_guard once(closeMutex);
    if (!closed.exchange(true)) {
      // Closed before waiting for sendLock, so a reader blocked in put() and a consumer blocked in
      // take() are released at once.
      queue.close();
      // A writer stuck on a peer that stopped reading holds the lock: then the close frame is skipped.
      std::unique_lock lock(sendLock, std::defer_lock);
      if (tryLockFor(lock, kCloseLockWaitMs)) {
        try {
          // Limits the close frame's own write too, so that a peer that reads nothing cannot hold
          // up close() after the lock was obtained.
          transport->setWriteTimeout(kCloseLockWaitMs);
          sendFrameLocked(8, {});
        } catch (...) {
        }
      }
    }
    // Also runs when readLoop() set closed first. In that case no close frame is sent, but the
    // transport still has to be shut here.
    queue.close();
    try {
      transport->close();
    } catch (...) {
    }
  }

  void readLoop() {
    // The reader takes its own reference to the transport, so transport must be set before this
    // loop starts.
    WsFrameReader reader([t = transport](uint8_t* d, size_t n) { return t->read(d, n); });
    try {
      while (!closed.load()) {
        WsFrameReader::Event ev = reader.next();
        switch (ev.kind) {
          case WsFrameReader::Kind::Message:
            if (ev.data.empty()) break;  // readers would skip it anyway
            // A full queue blocks here, which stops reading from the socket until a consumer
            // catches up.
            if (!queue.put(std::move(ev.data))) return;  // closed while waiting for room
            break;
          case WsFrameReader::Kind::Ping:
            // Opcode 10 is a pong and must return the ping's payload. It takes sendLock, so it
            // cannot land inside a frame that a flush is writing.
            sendFrame(10, ev.data);
            break;
          case WsFrameReader::Kind::Close:
            // Ends reception without touching the transport: messages already queued can still be
            // read, and close() shuts the transport later.
            closed = true;
            queue.close();
            return;
        }
      }
    } catch (...) {
      // The old value tells a connection that dropped from one whose pending read failed because
      // close() shut the transport.
      const bool wasClosed = closed.exchange(true);
      Log::out().println("[wsbridge] dut sau " + std::to_string(monoMillis() - connectedAt) +
                         " ms: " + logSafe(errorText(std::current_exception())) + (wasClosed ? " (ta tu dong)" : ""));
      queue.close();
    }
  }
};

namespace {

// Joins the queued messages into one continuous byte stream; the message boundaries are not
// visible to the caller except as short reads.
class MessageQueueInputStream : public InputStream {
 public:
  explicit MessageQueueInputStream(std::shared_ptr<WsBridge::Core> core) : core_(std::move(core)) {}
  using InputStream::read;
  int64_t read(uint8_t* buffer, size_t size) override {
    // Returns before the loop, so a zero-size read does not wait for a message.
    if (size == 0) return 0;
    std::lock_guard lock(mutex_);
    for (;;) {
      if (position_ < current_.size()) {
        // Serves from one message at a time. With a 10-byte message and a 4-byte buffer, three
        // calls return 4, 4 and 2, and the next one takes a new message.
        const size_t n = std::min(size, current_.size() - position_);
        std::memcpy(buffer, current_.data() + position_, n);
        position_ += n;
        return static_cast<int64_t>(n);
      }
      std::optional<std::vector<uint8_t>> next = core_->queue.take();
      // The queue is closed and drained, so this is the end of the stream.
      if (!next) return -1;
      current_ = std::move(*next);
      position_ = 0;
    }
  }
  int64_t available() override {
    std::lock_guard lock(mutex_);
    // Counts the unread rest of the current message plus everything queued, all of which can be
    // read without waiting for the network.
    return static_cast<int64_t>(current_.size() - position_) + core_->queue.bytes();
  }

 private:
  std::shared_ptr<WsBridge::Core> core_;
  std::mutex mutex_;  // one consumer at a time
  std::vector<uint8_t> current_;
  size_t position_ = 0;
};

// Nothing reaches the network until flush(), so a caller that writes without flushing sends
// nothing. The bytes gathered between two flushes form one message.
class FramePerFlushOutputStream : public OutputStream {
 public:
  explicit FramePerFlushOutputStream(std::shared_ptr<WsBridge::Core> core) : core_(std::move(core)) {}
  using OutputStream::write;
  void write(const uint8_t* data, size_t size) override {
    std::lock_guard lock(mutex_);
    buffer_.insert(buffer_.end(), data, data + size);
  }
  void flush() override {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard lock(mutex_);
      // A flush with nothing written sends no empty frame.
      if (buffer_.empty()) return;
      // Taken out under the lock and sent after its release, so a write arriving meanwhile goes
      // into the next frame.
      bytes.swap(buffer_);
    }
    core_->sendFrame(2, bytes);
  }

 private:
  std::shared_ptr<WsBridge::Core> core_;
  std::mutex mutex_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

// ---------------------------------------------------------------- frame reader

WsFrameReader::WsFrameReader(Source source) : source_(std::move(source)), buffer_(16384) {}

// Called only with the buffer used up, since it overwrites the contents from the start. A result
// of 0 is treated by the callers as the end of the connection.
size_t WsFrameReader::fill() {
  begin_ = 0;
  end_ = source_(buffer_.data(), buffer_.size());
  return end_;
}

uint8_t WsFrameReader::readByte() {
  if (begin_ == end_ && fill() == 0) throw IoError("socket dong");
  return buffer_[begin_++];
}

void WsFrameReader::readExactly(uint8_t* out, size_t n) {
  while (n > 0) {
    // Refills as often as needed, so a frame may be spread over many reads. With n at 0 the loop
    // is skipped, and an empty payload does not wait for data.
    if (begin_ == end_ && fill() == 0) throw IoError("socket dong giua frame");
    const size_t k = std::min(n, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, k);
    begin_ += k;
    out += k;
    n -= k;
  }
}

// Returns for a complete message, a ping or a close frame; any other frame is consumed whole and
// the loop goes on, which keeps the reader aligned on frame boundaries.
WsFrameReader::Event WsFrameReader::next() {
  for (;;) {
    const uint8_t b0 = readByte();
    const uint8_t b1 = readByte();
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0F;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t length = b1 & 0x7F;
    if (length == 126) {
      uint8_t ext[2];
      readExactly(ext, 2);
      // The bytes 01 2C give 256 + 44 = 300.
      length = (uint64_t{ext[0]} << 8) | ext[1];
    } else if (length == 127) {
      uint8_t ext[8];
      readExactly(ext, 8);
      length = 0;
      for (uint8_t b : ext) length = (length << 8) | b;
    }
    // A 64-bit length is never cut short: one past the cap (or with the sign bit set) ends the reader.
    if (length > static_cast<uint64_t>(WsBridge::kMaxMessageBytes))
      throw IoError("khung qua lon: " + std::to_string(length) + " byte");
    uint8_t key[4] = {0, 0, 0, 0};
    // Masked and unmasked frames are both accepted; the key is present in the stream only when the
    // mask bit is set, so it must be read only then.
    if (masked) readExactly(key, 4);
    // Allocated after the cap check, because the length comes from the peer.
    std::vector<uint8_t> data(static_cast<size_t>(length));
    readExactly(data.data(), data.size());
    if (masked)
      for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i & 3];
    switch (opcode) {
      case 1:
      case 2:
        if (fin) {
          fragments_.reset();
          return {Kind::Message, std::move(data)};
        }
        // Kept across calls to next(), because a ping may arrive between two fragments and is
        // returned on its own without disturbing the join.
        fragments_ = std::move(data);  // a message still being joined is dropped
        break;
      case 0:
        if (!fragments_) break;  // no message started
        if (static_cast<int64_t>(fragments_->size() + data.size()) > WsBridge::kMaxMessageBytes)
          throw IoError("tin nhan ghep qua lon");
        // The size check before this covers the joined total; the check on each frame's length
        // would let many small fragments grow without limit.
        fragments_->insert(fragments_->end(), data.begin(), data.end());
        if (fin) {
          Event ev{Kind::Message, std::move(*fragments_)};
          // Moving from the vector leaves the optional engaged, so without this reset a stray
          // continuation frame would count as part of a started message.
          fragments_.reset();
          return ev;
        }
        break;
      case 8:
        return {Kind::Close, {}};
      case 9:
        return {Kind::Ping, std::move(data)};
      default:
        break;  // pong and reserved opcodes
    }
  }
}

// ---------------------------------------------------------------- endpoints

namespace {
struct Endpoints {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::string> list;
};
Endpoints& endpointState() {
  static auto* e = new Endpoints;
  return *e;
}
}  // namespace

void WsBridge::loadEndpoints() {
  Endpoints& e = endpointState();
  std::lock_guard lock(e.mutex);
  // The list is read once per process; later changes of the property have no effect until
  // resetForTests().
  if (e.loaded) return;
  std::string value;
  if (auto props = midp::MIDlet::properties()) value = props->get(AppConfig::kEndpointsKey).value_or("");
  std::vector<std::string> list;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // Blank pieces are dropped: "a, ,b," yields a and b.
    std::string piece = trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) list.push_back(piece);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (list.empty()) {
    Log::out().println("[wsbridge] THIEU QXN-WS trong app.properties");
    // Keeps the list non-empty, which firstEndpoint() relies on when it calls front().
    list.push_back(kPlaceholderEndpoint);
  }
  std::string line = "[wsbridge] danh sach cua:";
  for (size_t i = 0; i < list.size(); ++i) line += " " + std::to_string(i) + "=" + logSafe(list[i]);
  Log::out().println(line);
  e.list = std::move(list);
  e.loaded = true;
}

std::vector<std::string> WsBridge::endpoints() {
  loadEndpoints();
  std::lock_guard lock(endpointState().mutex);
  return endpointState().list;
}

std::string WsBridge::firstEndpoint() { return endpoints().front(); }

void WsBridge::resetForTests() {
  std::lock_guard lock(endpointState().mutex);
  endpointState().loaded = false;
  endpointState().list.clear();
}

std::vector<std::string> WsBridge::candidates(const std::string& url, const std::vector<std::string>& endpoints) {
  std::vector<std::string> out;
  // The requested URL goes first and so gets the first start in the race. With url b and endpoints
  // a, b, c the result is b, a, c.
  if (!url.empty()) out.push_back(url);
  for (const std::string& e : endpoints)
    if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
  return out;
}

// ---------------------------------------------------------------- connecting

WsUrl WsBridge::parseUrl(const std::string& url) {
  WsUrl u;
  if (url.rfind("wss://", 0) == 0) u.secure = true;
  else if (url.rfind("ws://", 0) != 0) throw IoError("url khong phai ws/wss: " + url);
  const std::string rest = url.substr(u.secure ? 6 : 5);
  const size_t slash = rest.find('/');
  u.authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  u.port = u.secure ? 443 : 80;
  std::string portText;
  bool hasPort = false;
  if (!u.authority.empty() && u.authority[0] == '[') {
    // an IPv6 literal: the port follows "]:"
    const size_t close = u.authority.find(']');
    if (close == std::string::npos) throw IoError("dia chi IPv6 hong: " + url);
    u.host = u.authority.substr(1, close - 1);
    // In "[::1]:8080" the bracket closes at index 4, so the host is "::1" and the port text starts
    // at index 6. Anything but a colon after the bracket is refused.
    if (close + 1 < u.authority.size()) {
      if (u.authority[close + 1] != ':') throw IoError("dia chi IPv6 hong: " + url);
      hasPort = true;
      portText = u.authority.substr(close + 2);
    }
  } else {
    const size_t colon = u.authority.find(':');
    // Without a colon, find() gives npos and substr() takes the whole authority.
    u.host = u.authority.substr(0, colon);
    if (colon != std::string::npos) {
      hasPort = true;
      portText = u.authority.substr(colon + 1);
    }
  }
  if (hasPort) {
    bool ok = !portText.empty() && portText.size() <= 5 &&
              std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; });
    // At most five digits get here, so stoi() cannot overflow; values such as 99999 or 0 fail the
    // range test below, as does a colon with nothing after it.
    const int port = ok ? std::stoi(portText) : 0;
    if (port < 1 || port > 65535) throw IoError("cong khong hop le: " + url);
    u.port = port;
  }
  if (u.host.empty()) throw IoError("thieu ten may: " + url);
  return u;
}

WsEndpoint WsBridge::connectEndpoint(const std::string& url,
                                     const std::function<bool(const std::shared_ptr<platform::Socket>&)>& beforeConnect) {
  const WsUrl u = parseUrl(url);
  std::shared_ptr<platform::Socket> socket;
  std::shared_ptr<platform::TlsSocket> tls;
  if (u.secure) {
    tls = std::make_shared<platform::TlsSocket>();
    socket = tls;
  } else {
    socket = std::make_shared<platform::Socket>();
  }
  try {
    // Runs before connecting, so that the race knows the socket and can close it while connect()
    // is still waiting.
    if (beforeConnect && !beforeConnect(socket)) throw IoError("cuoc dua da xong");
    platform::Tls::truocKhiNoi(socket.get(), u.host);
    socket->connect(u.host, u.port, kConnectTimeoutMs);
    socket->setNoDelay(true);
    socket->setReadTimeout(HANDSHAKE_READ_TIMEOUT_MS);
    // Performs the TLS handshake, after the read timeout has been set. A verification failure
    // throws, so a returned endpoint has passed it.
    if (tls) verifyHostname(*tls, u.host);
  } catch (...) {
    socket->close();
    throw;
  }
  // The connect time stays 0 here. EndpointRacer fills it in, whereas the constructor's fallback
  // loop leaves it, and the log then shows 0 ms.
  return WsEndpoint{socket, url, u.authority, u.path, 0};
}

void WsBridge::verifyHostname(platform::TlsSocket& socket, const std::string& host) {
  try {
    socket.startHandshake();
  } catch (const platform::TlsVerifyError&) {
    // Replaces the general verification error with one naming the host; other verification
    // failures pass through unchanged.
    if (socket.nameMismatch()) throw platform::TlsVerifyError("chung chi khong khop ten " + host);
    throw;
  }
}

void WsBridge::closeEndpoint(const std::optional<WsEndpoint>& endpoint) {
  if (!endpoint || !endpoint->socket) return;
  try {
    endpoint->socket->close();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- handshake

std::string WsBridge::acceptFor(const std::string& key) {
  const std::string text = key + kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr) != 1)
    throw IoError("khong tinh duoc SHA-1");
  // A SHA-1 digest has 20 bytes, so the encoded text has 28 characters.
  return Base64Encoder::encode(std::span<const uint8_t>(digest, len));
}

std::string WsBridge::readHandshakeReply(const std::function<size_t(uint8_t*, size_t)>& read) {
  std::string reply;
  int s = 0;
  while (s < 4) {
    // Reads one byte at a time so as to stop exactly at the blank line. Bytes beyond it belong to
    // the first frame and must be left for WsFrameReader.
    uint8_t b;
    if (read(&b, 1) == 0) throw IoError("server dong ket noi giua luc bat tay");
    // the byte that would end the header counts against the cap as well
    if (reply.size() >= kMaxHandshakeReply) throw IoError("header bat tay qua dai");
    reply.push_back(static_cast<char>(b));
    // s counts how much of CR LF CR LF has matched: even states expect CR, odd ones LF. A CR out
    // of place restarts at 1, so CR CR LF CR LF runs through 1, 1, 2, 3, 4 and still ends the
    // header.
    if (((s & 1) == 0 && b == '\r') || ((s & 1) == 1 && b == '\n')) s += 1;
    else s = b == '\r' ? 1 : 0;
  }
  return reply;
}

void WsBridge::checkHandshakeReply(const std::string& reply, const std::string& key) {
  if (reply.rfind("HTTP/1.1 101", 0) != 0) throw IoError("bat tay bi tu choi: " + reply.substr(0, 80));
  const std::optional<std::string> accept = findHeader(reply, "sec-websocket-accept");
  // The match shows that the server processed this very key, so a canned or unrelated 101 reply is
  // refused.
  if (!accept || *accept != acceptFor(key)) throw IoError("Sec-WebSocket-Accept sai");
}

std::optional<std::string> WsBridge::findHeader(const std::string& reply, const std::string& name) {
  size_t start = 0;
  // A last line without CR LF is still examined: end becomes the size, and start then moves past
  // it and ends the loop.
  while (start <= reply.size()) {
    size_t end = reply.find("\r\n", start);
    if (end == std::string::npos) end = reply.size();
    const std::string line = reply.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon >= 1) {
      std::string key = trim(line.substr(0, colon));
      std::transform(key.begin(), key.end(), key.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      // The reply's header name was lowered but the argument was not, so callers must pass name in
      // lower case. The first match wins.
      if (key == name) return trim(line.substr(colon + 1));
    }
    start = end + 2;
  }
  return std::nullopt;
}

void WsBridge::handshake(platform::Socket& socket, const std::string& authority, const std::string& path) {
  uint8_t raw[16];
  secureRandom(raw, sizeof raw);
  // The 16 random bytes encode to 24 characters, and a new key is made for each attempt.
  const std::string key = Base64Encoder::encode(raw);
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: " + tenClient + "\r\n\r\n";
  socket.write(request);
  const std::string reply = readHandshakeReply([&](uint8_t* d, size_t n) { return socket.read(d, n); });
  checkHandshakeReply(reply, key);
}

// ---------------------------------------------------------------- the race

namespace {

// One race, shared by the racing thread and its racers: whoever finishes last frees it, and a late racer only
// ever touches this, never the bridge.
struct EndpointRace {
  using Result = std::variant<WsEndpoint, std::string>;

  // Each racer posts at most one result, an endpoint or an error text, so n + 1 exceeds what they
  // can post.
  explicit EndpointRace(size_t n) : results(n + 1) {}

  // Succeeds once per race. Racers claim before delivering, and raceEndpoints() claims for itself
  // when giving up, so that no later racer can win.
  bool claimWin() {
    std::lock_guard lock(mutex);
    if (raceWon) return false;
    raceWon = true;
    return true;
  }
  // A racer's socket before it connects; refused (and so failed) once the race is over.
  bool enter(const std::shared_ptr<platform::Socket>& socket) {
    // Shares the mutex with finish(): a socket is either listed in time to be closed there, or
    // refused here because the race is over.
    std::lock_guard lock(mutex);
    if (over) return false;
    sockets.push_back(socket);
    return true;
  }
  void leave(const std::shared_ptr<platform::Socket>& socket) {
    std::lock_guard lock(mutex);
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  }
  // The claimant's endpoint: queued for the racing thread, or closed when nobody waits for it any more.
  void deliver(WsEndpoint endpoint) {
    {
      std::lock_guard lock(mutex);
      if (!over) {
        // Offered while the lock is held, so finish() cannot set over in between; whatever is
        // queued before that is found by its draining loop.
        results.offer(std::move(endpoint));
        return;
      }
    }
    WsBridge::closeEndpoint(endpoint);
  }
  // Decided (winner) or given up (none): every other socket is closed, so no racer stays connecting.
  void finish(const std::shared_ptr<platform::Socket>& winner) {
    std::vector<std::shared_ptr<platform::Socket>> others;
    {
      std::lock_guard lock(mutex);
      over = true;
      // Swapped out so that the closes happen without the lock. A racer whose connect fails
      // through such a close calls leave(), which needs the mutex.
      others.swap(sockets);
    }
    for (auto& s : others)
      if (s != winner) s->close();
    // An endpoint may have been delivered after the racing thread stopped polling; it is closed
    // here, or its connection would stay open unused.
    while (std::optional<Result> r = results.poll()) {
      if (auto* ep = std::get_if<WsEndpoint>(&*r); ep && ep->socket != winner) WsBridge::closeEndpoint(*ep);
    }
  }

  std::mutex mutex;
  bool raceWon = false;
  bool over = false;
  std::vector<std::shared_ptr<platform::Socket>> sockets;
  platform::BlockingQueue<Result> results;
};

// The task of one racer thread.
struct EndpointRacer {
  std::shared_ptr<EndpointRace> race;
  std::string url;

  void operator()() const {
    const int64_t t0 = monoMillis();
    std::shared_ptr<platform::Socket> entered;
    try {
      WsEndpoint endpoint = WsBridge::connectEndpoint(url, [&](const std::shared_ptr<platform::Socket>& s) {
        if (!race->enter(s)) return false;
        entered = s;
        return true;
      });
      endpoint.connectMs = monoMillis() - t0;
      // Off the list before claiming: from here the racer owns the socket and passes it on through
      // deliver() or closes it itself.
      race->leave(entered);
      if (race->claimWin()) {
        race->deliver(std::move(endpoint));
      } else {
        Log::out().println("[wsbridge] " + logSafe(url) + " noi xong sau (" + std::to_string(endpoint.connectMs) +
                           " ms) nhung da co cua thang, dong lai");
        WsBridge::closeEndpoint(endpoint);
      }
    } catch (...) {
      if (entered) race->leave(entered);
      const std::string error = errorText(std::current_exception());
      Log::out().println("[wsbridge] cua hong " + logSafe(url) + ": " + logSafe(error));
      // Failures are posted without a claim, so that raceEndpoints() can count them and stop early
      // when every racer has failed.
      race->results.offer(error);
    }
  }
};

}  // namespace

std::optional<WsEndpoint> WsBridge::raceEndpoints(const std::vector<std::string>& urls) {
  const size_t n = urls.size();
  auto race = std::make_shared<EndpointRace>(n);
  const int64_t deadline = monoMillis() + kRaceDeadlineMs;
  size_t started = 0, failed = 0;
  std::optional<WsEndpoint> winner;
  while (!winner) {
    if (started < n) {
      platform::startThread("WsBridge-dua", EndpointRacer{race, urls[started]}).detach();
      ++started;
    }
    // While endpoints remain unstarted the wait is one stagger step, and a failure cuts it short,
    // so the next endpoint starts at once. After the last start, the rest of the deadline is used.
    const int64_t wait = started < n ? kStaggerMs : deadline - monoMillis();
    if (wait <= 0) break;
    std::optional<EndpointRace::Result> r = race->results.poll(std::chrono::milliseconds(wait));
    // A timeout is not the end: the loop either starts the next endpoint or finds the deadline
    // passed.
    if (!r) continue;
    if (auto* ep = std::get_if<WsEndpoint>(&*r)) {
      winner = std::move(*ep);
    } else if (++failed >= n && started >= n) {
      break;
    }
  }
  // Claiming the win itself shuts out racers that finish later. When the claim fails, some racer
  // already holds it, and its endpoint is worth a short wait.
  if (!winner && !race->claimWin()) {
    // A racer has claimed the win but not delivered it yet.
    const int64_t until = monoMillis() + kClaimGraceMs;
    for (int64_t left = kClaimGraceMs; !winner && left > 0; left = until - monoMillis()) {
      std::optional<EndpointRace::Result> r = race->results.poll(std::chrono::milliseconds(left));
      if (!r) break;
      // Error texts from other racers may sit ahead of the endpoint in the queue; they are
      // skipped, and left shrinks so the whole wait stays within the grace time.
      if (auto* ep = std::get_if<WsEndpoint>(&*r)) winner = std::move(*ep);
    }
  }
  // Needed on both outcomes: with null, every socket still connecting is closed.
  race->finish(winner ? winner->socket : nullptr);
  return winner;
}

// ---------------------------------------------------------------- the bridge

WsBridge::WsBridge(const std::string& url) {
  std::vector<std::string> list = candidates(url, endpoints());
  std::optional<WsEndpoint> winner = raceEndpoints(list);
  if (winner) {
    try {
      // The race covers connecting and TLS, not the upgrade; a server that accepts the connection
      // but refuses the upgrade is caught here and leads to the fallback.
      handshake(*winner->socket, winner->authority, winner->path);
      useEndpoint(std::move(*winner));
      return;
    } catch (...) {
      Log::out().println("[wsbridge] bat tay hong tren " + logSafe(winner->url) + ": " +
                         logSafe(errorText(std::current_exception())));
      closeEndpoint(winner);
    }
    auto it = std::find(list.begin(), list.end(), winner->url);
    if (it != list.end()) {
      list.erase(it);
      // The endpoint that just failed is tried last: with a, b, c and a failed handshake on a, the
      // order becomes b, c, a.
      list.push_back(winner->url);
    }
  }
  std::string lastError = "khong co cua nao";
  // Tries the endpoints one after another, each with the full connect timeout and no race
  // deadline, so a slow endpoint that lost the race gets another chance.
  for (const std::string& candidate : list) {
    std::optional<WsEndpoint> endpoint;
    try {
      endpoint = connectEndpoint(candidate);
      handshake(*endpoint->socket, endpoint->authority, endpoint->path);
      useEndpoint(std::move(*endpoint));
      return;
    } catch (...) {
      closeEndpoint(endpoint);
      lastError = errorText(std::current_exception());
      Log::out().println("[wsbridge] duong lui, cua hong " + logSafe(candidate) + ": " + logSafe(lastError));
    }
  }
  // Carries the error of the last candidate tried; the earlier ones are in the log.
  throw IoError(lastError);
}

// Takes a transport on which the upgrade is already done: reading starts at once and expects
// frames.
WsBridge::WsBridge(std::shared_ptr<WsTransport> transport, const std::string& url) : url_(url) {
  start(std::move(transport));
}

WsBridge::~WsBridge() {
  if (core_) core_->close();
}

void WsBridge::useEndpoint(WsEndpoint endpoint) {
  // The handshake's read limit must not carry over, since readLoop() takes any read error as the
  // end of the connection and a quiet server would trigger it.
  endpoint.socket->setReadTimeout(0);
  url_ = endpoint.url;
  Log::out().println("[wsbridge] dung cua " + logSafe(endpoint.url) + " (noi xong trong " +
                     std::to_string(endpoint.connectMs) + " ms)");
  if (endpoint.url.rfind("ws://", 0) == 0)
    Log::out().println("[wsbridge] CANH BAO: " + logSafe(endpoint.url) + " khong ma hoa, dang nhap di dang ro");
  start(std::make_shared<SocketTransport>(std::move(endpoint.socket)));
}

void WsBridge::start(std::shared_ptr<WsTransport> transport) {
  core_ = std::make_shared<Core>();
  core_->url = url_;
  core_->transport = std::move(transport);
  core_->connectedAt = monoMillis();
  input_ = std::make_shared<MessageQueueInputStream>(core_);
  output_ = std::make_shared<FramePerFlushOutputStream>(core_);
  // Comes last, because the loop uses transport and connectedAt immediately. The thread holds core
  // and not the bridge, so the bridge may be destroyed while it runs.
  platform::startThread("WsBridge-doc", [core = core_] { core->readLoop(); }).detach();
}

// Every call returns the same stream, so all callers share one read position.
std::shared_ptr<InputStream> WsBridge::openInputStream() { return input_; }
std::shared_ptr<OutputStream> WsBridge::openOutputStream() { return output_; }

void WsBridge::close() {
  if (core_) core_->close();
}

// Also true after the server closed or the connection dropped, when close() has yet to be called
// here.
bool WsBridge::isClosed() const { return core_ && core_->closed.load(); }

void WsBridge::sendFrame(int opcode, const std::vector<uint8_t>& payload) { core_->sendFrame(opcode, payload); }

}  // namespace qxn::net
