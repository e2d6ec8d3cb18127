#pragma once
// The game connection: the transport for one endpoint URL (the WebSocket bridge for ws:// and wss://; nothing
// else opens here), an optional connect preamble, and two workers: a sender that drains the process-wide send
// queue every 50 ms, one frame per message, and a receiver that cuts the incoming stream into frames and hands the
// messages to the network manager. When a worker fails while the connection is meant to be up, the connection is
// closed and "DisConnected" is raised once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/net_message.h"

namespace qxn::net {

class NetSession : public std::enable_shared_from_this<NetSession> {
 public:
  // Opens the transport for url (its "#" suffix is the preamble) and sends the preamble; IoError (or the
  // transport's error) when nothing can be opened, FormatError for a suffix that is not base 16.
  explicit NetSession(const std::string& url);
  // A connection over a transport that is already open (tests).
  explicit NetSession(std::shared_ptr<StreamConnection> connection, int64_t preamble = 0);
  ~NetSession();
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;

  // Starts the workers (from a short-lived starter thread).
  void start();
  // Off first, then the streams and the transport are closed; any thread, idempotent, errors ignored.
  void close();
  bool running() const { return running_.load(); }

  // Sender thread: finishes and writes one frame, unless doNotSend.
  void writeFrame(NetMessage& message);
  // Receiver thread: one incoming frame as a received message.
  std::shared_ptr<NetMessage> readFrame();

  // ---- process-wide ----
  static void enqueue(std::shared_ptr<NetMessage> message);
  // Passes a received message to the network manager.
  static void deliver(std::shared_ptr<NetMessage> message);
  // What is queued and not yet sent (tests and diagnostics).
  static std::vector<std::shared_ptr<NetMessage>> queued();
  // Running workers of every connection (tests).
  static int liveWorkers();
  static void resetForTests();

  // Debug switch: frames are finished and dropped instead of written (the key sequence toggles it).
  static inline std::atomic<bool> doNotSend{false};
  // Flips doNotSend; its new value.
  static bool toggleDoNotSend();
  // Set by the game thread while it runs a frame in client state 1: the receiver then lets it go first, for at
  // most two pauses of 10 ms in a row.
  static inline std::atomic<bool> frameBusy{false};

  static constexpr int kSenderSleepMs = 50;
  static constexpr int kBusyPauseMs = 10;

 private:
  void open(std::shared_ptr<StreamConnection> connection, int64_t preamble);
  void senderLoop();
  void receiverLoop();
  // A worker's error path: close, forget, raise "DisConnected" (only while still running).
  void fail();

  std::atomic<bool> running_{false};
  std::mutex streamsMutex_;  // the three fields below; the workers keep their own copies
  std::shared_ptr<StreamConnection> connection_;
  std::shared_ptr<DataInputStream> input_;
  std::shared_ptr<DataOutputStream> output_;
};

}  // namespace qxn::net
