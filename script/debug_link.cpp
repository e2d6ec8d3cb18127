/*
 * Carries the debugger link over a pair of byte streams and adapts a socket to that pair. open()
 * asks the installed opener for a link, and overSocket() can build one whose streams and close
 * callback share the same socket. Reads go through the data stream wrapped around the input, and
 * close() takes everything down once.
 */
#include "script/debug_link.h"

#include "platform/tls_socket.h"

namespace qxn::script {

namespace {
std::mutex openerMutex;
// Callers must hold openerMutex while they use the returned reference.
DebugLink::Opener& installed() {
  static DebugLink::Opener opener;
  return opener;
}

struct SocketInput : net::InputStream {
  explicit SocketInput(std::shared_ptr<platform::Socket> s) : socket(std::move(s)) {}
  using net::InputStream::read;
  int64_t read(uint8_t* buffer, size_t size) override {
    // An empty request is answered first, because a socket count of 0 is reported below as -1, the
    // end of the stream.
    if (size == 0) return 0;
    size_t n = socket->read(buffer, size);
    return n == 0 ? -1 : static_cast<int64_t>(n);
  }
  std::shared_ptr<platform::Socket> socket;
};

struct SocketOutput : net::OutputStream {
  explicit SocketOutput(std::shared_ptr<platform::Socket> s) : socket(std::move(s)) {}
  using net::OutputStream::write;
  void write(const uint8_t* data, size_t size) override { socket->write(data, size); }
  std::shared_ptr<platform::Socket> socket;
};
}  // namespace

DebugLink::DebugLink(std::shared_ptr<net::InputStream> in, std::shared_ptr<net::OutputStream> out,
                     std::function<void()> closeConnection)
    : inStream_(in), in_(std::move(in)), out_(std::move(out)), closeConnection_(std::move(closeConnection)) {}

std::shared_ptr<DebugLink> DebugLink::overSocket(std::shared_ptr<platform::Socket> socket) {
  return std::make_shared<DebugLink>(std::make_shared<SocketInput>(socket), std::make_shared<SocketOutput>(socket),
                                     [socket] { socket->close(); });
}

void DebugLink::installOpener(Opener opener) {
  std::lock_guard lock(openerMutex);
  installed() = std::move(opener);
}

// A null opener makes open() return null.
void DebugLink::resetOpener() { installOpener(nullptr); }

std::shared_ptr<DebugLink> DebugLink::open() {
  Opener opener;
  {
    std::lock_guard lock(openerMutex);
    // The opener is copied and then called without the lock, so a slow connect does not block
    // installOpener(), and an opener may itself install another without deadlock.
    opener = installed();
  }
  return opener ? opener("127.0.0.1", kPort) : nullptr;
}

int32_t DebugLink::readInt() { return in_.readInt(); }

std::u16string DebugLink::readText() { return core::ByteCodec::readModifiedUtf8(in_); }

void DebugLink::close() {
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) return;
    // Set before the steps run, so a second caller returns at once, possibly while the first is
    // still closing.
    closed_ = true;
  }
  try {
    inStream_->close();
  } catch (const std::exception&) {
  }
  try {
    // Flushed before the connection closes, so buffered output can still go out. Each step has its
    // own try, so one failure does not skip the rest.
    out_.flush();
  } catch (const std::exception&) {
  }
  try {
    if (closeConnection_) closeConnection_();
  } catch (const std::exception&) {
  }
}

bool DebugLink::isClosed() const {
  std::lock_guard lock(closeMutex_);
  return closed_;
}

}  // namespace qxn::script
