/*
 * Runs one game connection over a stream transport. Construction picks the transport from the URL
 * scheme, empties the shared send queue and writes the preamble; start() then launches a sending
 * and a receiving thread. Outgoing messages pass through enqueue() into a queue shared by the
 * whole process, from which senderLoop() frames and writes them, while incoming frames go from
 * readFrame() through deliver() to NetManager. The streams change hands under streamsMutex_, and
 * running_ tells a failing worker whether the close was intended.
 */
#include "net/net_session.h"

#include <chrono>
#include <deque>
#include <thread>

#include "net/framing.h"
#include "net/net_manager.h"
#include "net/ws_bridge.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace qxn::net {

using platform::Log;

namespace {

// Shared by every connection; emptied when a new one is made.
struct SendQueue {
  std::mutex mutex;
  std::deque<std::shared_ptr<NetMessage>> items;
};
SendQueue& sendQueue() {
  static auto* q = new SendQueue;  // never destroyed: workers may outlive the exit handlers
  return *q;
}

std::atomic<int> workers{0};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A worker of one connection, counted while it runs.
void startWorker(std::function<void()> body) {
  // Counted before the thread exists, so liveWorkers() already includes a worker that has not
  // begun to run. The Count object takes it off again on a normal return as well as on an
  // exception.
  ++workers;
  platform::startThread("", [body = std::move(body)] {
    struct Count {
      ~Count() { --workers; }
    } count;
    body();
  }).detach();
}

}  // namespace

NetSession::NetSession(const std::string& url) {
  const Framing::Endpoint endpoint = Framing::splitEndpoint(url);
  std::shared_ptr<StreamConnection> connection;
  if (endpoint.url.rfind("ws://", 0) == 0 || endpoint.url.rfind("wss://", 0) == 0) {
    connection = std::make_shared<WsBridge>(endpoint.url);
  } else {
    connection = std::dynamic_pointer_cast<StreamConnection>(
        Connector::open(endpoint.url, Connector::READ_WRITE, true));
    if (!connection) throw IoError("khong mo duoc ket noi: " + endpoint.url);
  }
  open(std::move(connection), endpoint.preamble);
}

NetSession::NetSession(std::shared_ptr<StreamConnection> connection, int64_t preamble) {
  if (!connection) throw NullError("no connection");
  open(std::move(connection), preamble);
}

NetSession::~NetSession() { close(); }

void NetSession::open(std::shared_ptr<StreamConnection> connection, int64_t preamble) {
  try {
    auto input = connection->openDataInputStream();
    auto output = connection->openDataOutputStream();
    {
      std::lock_guard lock(streamsMutex_);
      connection_ = std::move(connection);
      input_ = std::move(input);
      output_ = std::move(output);
    }
    running_ = true;
    {
      std::lock_guard lock(sendQueue().mutex);
      // Messages left from an earlier connection are discarded here, before start() can launch a
      // sender that would write them to the new peer.
      sendQueue().items.clear();
    }
    const std::vector<uint8_t> bytes = Framing::preambleBytes(preamble);
    if (!bytes.empty()) {
      output_->write(bytes);
      output_->flush();
    }
  } catch (...) {
    close();  // a failed construction leaves nothing open
    // Still set only when opening a stream threw before the move into connection_; after the move,
    // close() above has already dealt with it.
    if (connection) connection->close();
    throw;
  }
}

void NetSession::start() {
  // Each lambda holds self, so the session lives until both loops have returned. The session must
  // be owned by a shared_ptr, otherwise shared_from_this() throws.
  auto self = shared_from_this();
  startWorker([self] {
    startWorker([self] { self->receiverLoop(); });
    startWorker([self] { self->senderLoop(); });
  });
}

void NetSession::close() {
  running_ = false;
  std::shared_ptr<StreamConnection> connection;
  std::shared_ptr<DataInputStream> input;
  std::shared_ptr<DataOutputStream> output;
  {
    std::lock_guard lock(streamsMutex_);
    // Swapping leaves null behind, so a second close finds nothing to do. The closes below then
    // run without the lock, which writeFrame() and readFrame() need for copying their stream.
    connection.swap(connection_);
    input.swap(input_);
    output.swap(output_);
  }
  // The transport before the output stream: a flush must not wait on a peer that stopped reading.
  if (input) {
    try {
      input->close();
    } catch (...) {
    }
  }
  if (connection) {
    try {
      connection->close();
    } catch (...) {
    }
  }
  if (output) {
    try {
      output->close();
    } catch (...) {
    }
  }
}

void NetSession::writeFrame(NetMessage& message) {
  message.finish();
  if (doNotSend) return;
  std::shared_ptr<DataOutputStream> out;
  {
    std::lock_guard lock(streamsMutex_);
    // The copy keeps the stream object alive when close() swaps the field out during the write.
    out = output_;
  }
  if (!out) throw IoError("Socket closed");
  const std::vector<uint8_t> frame = Framing::outgoingFrame(message.payload());
  out->write(frame);
  out->flush();
}

std::shared_ptr<NetMessage> NetSession::readFrame() {
  std::shared_ptr<DataInputStream> in;
  {
    std::lock_guard lock(streamsMutex_);
    in = input_;
  }
  if (!in) throw IoError("Socket closed");
  return std::make_shared<NetMessage>(Framing::readFrame(*in));
}

void NetSession::senderLoop() {
  try {
    while (running_) {
      for (;;) {
        std::shared_ptr<NetMessage> m;
        {
          std::lock_guard lock(sendQueue().mutex);
          if (sendQueue().items.empty()) break;
          // Popped under the lock but written after its release, so enqueue() does not wait for
          // the network.
          m = sendQueue().items.front();
          sendQueue().items.pop_front();
        }
        if (!m) continue;
        // The switch is read once, so that the line says what happened to this frame.
        const bool dropped = doNotSend.load();
        if (dropped) m->finish();
        else writeFrame(*m);
        const std::string id = std::to_string(static_cast<uint16_t>(m->commandId()));
        Log::out().println(dropped ? "drop: " + id : "send: " + id);
      }
      sleepMs(kSenderSleepMs);
    }
  } catch (...) {
    Log::err().println("[net] loi gui: " + errorText(std::current_exception()));
    fail();
    sleepMs(kSenderSleepMs);
  }
}

void NetSession::receiverLoop() {
  int pauses = 0;
  try {
    while (running_) {
      if (frameBusy) {
        if (pauses < 2) {
          ++pauses;
          sleepMs(kBusyPauseMs);
          continue;
        }
        // While frameBusy stays set the pattern is pause, pause, read one frame: 20 ms of waiting
        // before each read, after which the receiver goes ahead anyway.
        pauses = 0;
      }
      std::shared_ptr<NetMessage> m = readFrame();
      Log::out().println("recv: " + std::to_string(m->commandId()));
      deliver(std::move(m));
    }
  } catch (...) {
    Log::err().println("[net] loi nhan: " + errorText(std::current_exception()));
    fail();
  }
}

void NetSession::fail() {
  if (!running_) return;  // closed on purpose: nothing to report
  NetManager::dropSession(this);
  NetManager::raiseDisconnected();
}

void NetSession::enqueue(std::shared_ptr<NetMessage> message) {
  std::lock_guard lock(sendQueue().mutex);
  sendQueue().items.push_back(std::move(message));
}

void NetSession::deliver(std::shared_ptr<NetMessage> message) { NetManager::onMessageReceived(std::move(message)); }

std::vector<std::shared_ptr<NetMessage>> NetSession::queued() {
  std::lock_guard lock(sendQueue().mutex);
  // A snapshot of the pointers; the messages themselves are still shared with the sender.
  return {sendQueue().items.begin(), sendQueue().items.end()};
}

int NetSession::liveWorkers() { return workers.load(); }

bool NetSession::toggleDoNotSend() {
  bool old = doNotSend.load();
  // A failed exchange reloads old, so two toggles at the same moment flip the switch twice instead
  // of both storing the same value.
  while (!doNotSend.compare_exchange_weak(old, !old)) {
  }
  return !old;
}

void NetSession::resetForTests() {
  doNotSend = false;
  frameBusy = false;
  std::lock_guard lock(sendQueue().mutex);
  sendQueue().items.clear();
}

}  // namespace qxn::net
