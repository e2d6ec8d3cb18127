#pragma once
// An in-memory transport for the WebSocket bridge: the test feeds the server's bytes (handed out at most maxChunk
// per read) and reads back the client's frames, unmasked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/ws_bridge.h"
#include "platform/threads.h"
#include "platform/tls_socket.h"

namespace qxn::test {

// A closed bridge's reader ends on its own thread, shortly after. The process waits for those threads before it
// exits, so that their per-thread state (OpenSSL's random generator) is freed rather than reported as leaked.
class BridgeReadersEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      bool running = false;
      for (const auto& t : platform::liveThreads()) running = running || t.name.rfind("WsBridge-", 0) == 0;
      if (!running) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};
inline ::testing::Environment* const kBridgeReadersEnd = ::testing::AddGlobalTestEnvironment(new BridgeReadersEnd);

struct ClientFrame {
  int opcode;
  bool fin;
  bool masked;
  std::vector<uint8_t> payload;  // unmasked
};

// Parses what a client wrote; stops at an incomplete frame.
inline std::vector<ClientFrame> parseClientFrames(const std::vector<uint8_t>& bytes) {
  std::vector<ClientFrame> out;
  size_t p = 0;
  while (p + 2 <= bytes.size()) {
    const uint8_t b0 = bytes[p], b1 = bytes[p + 1];
    size_t q = p + 2;
    uint64_t n = b1 & 0x7F;
    if (n == 126) {
      if (q + 2 > bytes.size()) break;
      n = (uint64_t{bytes[q]} << 8) | bytes[q + 1];
      q += 2;
    } else if (n == 127) {
      if (q + 8 > bytes.size()) break;
      n = 0;
      for (int i = 0; i < 8; ++i) n = (n << 8) | bytes[q + i];
      q += 8;
    }
    uint8_t key[4] = {0, 0, 0, 0};
    const bool masked = (b1 & 0x80) != 0;
    if (masked) {
      if (q + 4 > bytes.size()) break;
      for (int i = 0; i < 4; ++i) key[i] = bytes[q + i];
      q += 4;
    }
    if (q + n > bytes.size()) break;
    ClientFrame f{b0 & 0x0F, (b0 & 0x80) != 0, masked, {}};
    for (uint64_t i = 0; i < n; ++i) f.payload.push_back(bytes[q + i] ^ key[i & 3]);
    out.push_back(std::move(f));
    p = q + n;
  }
  return out;
}

class FakeTransport : public net::WsTransport {
 public:
  explicit FakeTransport(size_t maxChunk = 1 << 20) : maxChunk_(maxChunk) {}

  void feed(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    cv_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    eof_ = true;
    cv_.notify_all();
  }
  // Writes wait until the transport is closed, then fail: a peer that stopped reading.
  void blockWrites() {
    std::lock_guard lock(mutex_);
    blockWrites_ = true;
  }

  size_t read(uint8_t* data, size_t size) override {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || eof_ || pos_ < incoming_.size(); });
    if (closed_) throw platform::SocketError("Socket closed");
    if (pos_ == incoming_.size()) return 0;
    const size_t n = std::min({size, maxChunk_, incoming_.size() - pos_});
    std::copy(incoming_.begin() + static_cast<long>(pos_), incoming_.begin() + static_cast<long>(pos_ + n), data);
    pos_ += n;
    ++reads_;
    return n;
  }
  void write(const uint8_t* data, size_t size) override {
    std::unique_lock lock(mutex_);
    ++writes_;
    if (blockWrites_) {
      writeBlocked_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return closed_; });
    }
    if (closed_) throw platform::SocketError("Socket closed");
    written_.insert(written_.end(), data, data + size);
  }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  std::vector<uint8_t> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::vector<ClientFrame> frames() const { return parseClientFrames(written()); }
  size_t consumed() const {
    std::lock_guard lock(mutex_);
    return pos_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  bool writeBlocked() const {
    std::lock_guard lock(mutex_);
    return writeBlocked_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> incoming_, written_;
  size_t pos_ = 0, maxChunk_;
  int reads_ = 0, writes_ = 0;
  bool eof_ = false, closed_ = false, blockWrites_ = false, writeBlocked_ = false;
};

// A server frame: FIN as given, unmasked unless a key is given.
// form: 0 the shortest length field, 16 or 64 to force the 2- or 8-byte one.
inline std::vector<uint8_t> serverFrame(int opcode, const std::vector<uint8_t>& payload, bool fin = true,
                                        const uint8_t* key = nullptr, int form = 0) {
  std::vector<uint8_t> f;
  f.push_back(static_cast<uint8_t>((fin ? 0x80 : 0) | opcode));
  const uint8_t maskBit = key ? 0x80 : 0;
  const size_t n = payload.size();
  if (form == 0 && n <= 125) {
    f.push_back(static_cast<uint8_t>(maskBit | n));
  } else if (form != 64 && n <= 65535) {
    f.push_back(maskBit | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(maskBit | 127);
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<uint8_t>(static_cast<uint64_t>(n) >> s));
  }
  if (key) f.insert(f.end(), key, key + 4);
  for (size_t i = 0; i < n; ++i) f.push_back(key ? payload[i] ^ key[i & 3] : payload[i]);
  return f;
}

}  // namespace qxn::test
