/*
 * Wraps a stream connection's plain streams in new data readers and writers, and answers null from
 * the connector factory, where the two shorter open calls fill in their defaults and end in the
 * three-argument one.
 */
#include "net/connection.h"

namespace qxn::net {

// Opens the plain stream anew on every call; a null one makes the DataInputStream constructor
// throw NullError.
std::shared_ptr<DataInputStream> StreamConnection::openDataInputStream() {
  return std::make_shared<DataInputStream>(openInputStream());
}

std::shared_ptr<DataOutputStream> StreamConnection::openDataOutputStream() {
  return std::make_shared<DataOutputStream>(openOutputStream());
}

std::shared_ptr<Connection> Connector::open(const std::string& url) { return open(url, READ_WRITE, true); }

std::shared_ptr<Connection> Connector::open(const std::string& url, int32_t mode) { return open(url, mode, true); }

std::shared_ptr<Connection> Connector::open(const std::string&, int32_t, bool) { return nullptr; }

std::shared_ptr<InputStream> Connector::openInputStream(const std::string&) { return nullptr; }

std::shared_ptr<OutputStream> Connector::openOutputStream(const std::string&) { return nullptr; }

std::shared_ptr<DataInputStream> Connector::openDataInputStream(const std::string&) { return nullptr; }

std::shared_ptr<DataOutputStream> Connector::openDataOutputStream(const std::string&) { return nullptr; }

}  // namespace qxn::net
