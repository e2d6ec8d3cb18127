#pragma once
// The debugger link: big-endian values over a byte-stream pair, plus close. Only an installed opener opens one;
// without it (the product) there is never a link.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "net/connection_streams.h"

namespace qxn::platform {
class Socket;
}

namespace qxn::script {

class DebugLink {
 public:
  static constexpr int kPort = 32167;
  static constexpr int32_t kMagic = 0x12345678;

  DebugLink(std::shared_ptr<net::InputStream> in, std::shared_ptr<net::OutputStream> out,
            std::function<void()> closeConnection = {});
  // A link over a connected socket (closing the link closes it).
  static std::shared_ptr<DebugLink> overSocket(std::shared_ptr<platform::Socket> socket);

  using Opener = std::function<std::shared_ptr<DebugLink>(const std::string& host, int port)>;
  static void installOpener(Opener opener);
  static void resetOpener();
  // The installed opener's link to the debugger on loopback, or null.
  static std::shared_ptr<DebugLink> open();

  // Reads: EofError at the end, IoError (or the stream's failure) otherwise.
  int32_t readInt();
  // A length-prefixed modified UTF-8 text.
  std::u16string readText();

  // One frame or handshake part at a time: the writer holds the lock across a whole frame.
  std::unique_lock<std::mutex> lockWriter() { return std::unique_lock(writeMutex_); }
  net::DataOutputStream& out() { return out_; }
  void flush() { out_.flush(); }
  // Closes input, output and connection, each step tolerating errors; idempotent.
  void close();
  bool isClosed() const;

 private:
  std::shared_ptr<net::InputStream> inStream_;
  net::DataInputStream in_;
  net::DataOutputStream out_;
  std::function<void()> closeConnection_;
  std::mutex writeMutex_;
  mutable std::mutex closeMutex_;
  bool closed_ = false;
};

}  // namespace qxn::script
