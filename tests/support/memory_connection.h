#pragma once
// A stream connection in memory: nothing to read, writes kept. Gives tests a game connection that is open but
// has no workers running.
#include <memory>

#include "net/connection.h"
#include "net/net_session.h"

namespace qxn::test {

class MemoryConnection : public net::StreamConnection {
 public:
  struct Empty : net::InputStream {
    using net::InputStream::read;
    int64_t read(uint8_t*, size_t) override { return -1; }
  };
  std::shared_ptr<net::InputStream> openInputStream() override { return in; }
  std::shared_ptr<net::OutputStream> openOutputStream() override { return out; }
  void close() override {}

  std::shared_ptr<Empty> in = std::make_shared<Empty>();
  std::shared_ptr<net::ByteArrayOutputStream> out = std::make_shared<net::ByteArrayOutputStream>();
};

// An open game connection whose queued messages stay in the send queue (see NetSession::queued).
inline std::shared_ptr<net::NetSession> idleSession() {
  return std::make_shared<net::NetSession>(std::make_shared<MemoryConnection>());
}

}  // namespace qxn::test
