#pragma once
// The device profile's generic connection framework: the connection interfaces the system calls and the Connector
// factory. The factory opens nothing here: the game's own link is a WsBridge created directly for ws:// and wss://
// URLs, and every other kind of connection ends in its caller's failure path.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection_streams.h"

namespace qxn::net {

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
};

class InputConnection : public virtual Connection {};
class OutputConnection : public virtual Connection {};

class StreamConnection : public InputConnection, public OutputConnection {
 public:
  virtual std::shared_ptr<InputStream> openInputStream() = 0;
  virtual std::shared_ptr<OutputStream> openOutputStream() = 0;
  // By default a new big-endian reader or writer over the plain stream.
  virtual std::shared_ptr<DataInputStream> openDataInputStream();
  virtual std::shared_ptr<DataOutputStream> openDataOutputStream();
};

class ContentConnection : public StreamConnection {};

class HttpConnection : public ContentConnection {
 public:
  static constexpr std::string_view GET = "GET";
  static constexpr std::string_view POST = "POST";
  static constexpr std::string_view HEAD = "HEAD";
  static constexpr int32_t HTTP_OK = 200;

  virtual int32_t getResponseCode() = 0;
  virtual std::optional<std::string> getHeaderField(const std::string& name) = 0;
  virtual void setRequestMethod(const std::string& method) = 0;
  virtual void setRequestProperty(const std::string& key, const std::string& value) = 0;
};

class SocketConnection : public StreamConnection {
 public:
  static constexpr int32_t DELAY = 0;
  static constexpr int32_t LINGER = 1;
  static constexpr int32_t KEEPALIVE = 2;
  static constexpr int32_t RCVBUF = 3;
  static constexpr int32_t SNDBUF = 4;
};

class Message {
 public:
  virtual ~Message() = default;
  virtual std::optional<std::string> getAddress() = 0;
  virtual void setAddress(const std::string& address) = 0;
  virtual std::optional<std::chrono::system_clock::time_point> getTimestamp() = 0;
};

class TextMessage : public Message {
 public:
  virtual std::optional<std::u16string> getPayloadText() = 0;
  virtual void setPayloadText(const std::u16string& text) = 0;
};

class BinaryMessage : public Message {
 public:
  virtual std::vector<uint8_t> getPayloadData() = 0;
  virtual void setPayloadData(const std::vector<uint8_t>& bytes) = 0;
};

class MessageConnection;

class MessageListener {
 public:
  virtual ~MessageListener() = default;
  virtual void notifyIncomingMessage(MessageConnection& connection) = 0;
};

class MessageConnection : public virtual Connection {
 public:
  static constexpr std::string_view TEXT_MESSAGE = "text";
  static constexpr std::string_view BINARY_MESSAGE = "binary";

  virtual std::shared_ptr<Message> newMessage(const std::string& type) = 0;
  virtual std::shared_ptr<Message> newMessage(const std::string& type, const std::string& address) = 0;
  virtual void send(const std::shared_ptr<Message>& message) = 0;
  virtual std::shared_ptr<Message> receive() = 0;
  virtual void setMessageListener(std::shared_ptr<MessageListener> listener) = 0;
  virtual int32_t numberOfSegments(const std::shared_ptr<Message>& message) = 0;
};

// The factory of the generic connection framework. Every call answers no connection (a null pointer) and no
// stream; callers treat that as their failure.
class Connector {
 public:
  static constexpr int32_t READ = 1;
  static constexpr int32_t WRITE = 2;
  static constexpr int32_t READ_WRITE = 3;

  static std::shared_ptr<Connection> open(const std::string& url);
  static std::shared_ptr<Connection> open(const std::string& url, int32_t mode);
  static std::shared_ptr<Connection> open(const std::string& url, int32_t mode, bool timeouts);
  static std::shared_ptr<InputStream> openInputStream(const std::string& url);
  static std::shared_ptr<OutputStream> openOutputStream(const std::string& url);
  static std::shared_ptr<DataInputStream> openDataInputStream(const std::string& url);
  static std::shared_ptr<DataOutputStream> openDataOutputStream(const std::string& url);
};

}  // namespace qxn::net
