// Stand-in for the network manager until it is built: clocks, the session slot, sends and the received list.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "net/net_message.h"

namespace qxn::midp {
class Display;
class Canvas;
}  // namespace qxn::midp

namespace qxn::net {

// Stand-in for the game session: keeps what was sent.
class NetSession {
 public:
  void send(std::shared_ptr<NetMessage> m);
  std::vector<std::shared_ptr<NetMessage>> sent() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<NetMessage>> sent_;
};

class NetManager {
 public:
  // Set by a script when the game wants to end; the game loop reads it every pass.
  static inline std::atomic<bool> quitRequested{false};

  // Also puts the game's server-clock timers on serverTime.
  static void attachDisplay(std::shared_ptr<midp::Display> display, std::shared_ptr<midp::Canvas> canvas);
  static std::shared_ptr<midp::Display> display();
  static std::shared_ptr<midp::Canvas> canvas();

  // Forgets and closes the current game session.
  static void closeSession();
  static std::shared_ptr<NetSession> session();
  static void setSession(std::shared_ptr<NetSession> session);

  // Local wall clock, ms.
  static int64_t nowMillis();
  // ms since the first use of the network manager (or its last reset).
  static int64_t uptimeMillis();
  // The last server sample plus the local time elapsed since it, as a wrapping 32-bit value.
  static int32_t serverTime();
  static void sampleServerTime(int32_t serverMs);
  // Local elapsed time ran ahead of the server's by more than 40 s since the first sample.
  static bool clockDriftSeen();
  // The countdown timers' server clock becomes serverTime.
  static void installServerClock();

  // Finishes and queues the message on the session; without a session logs and drops it. The sequence number.
  static int32_t sendMessage(std::shared_ptr<NetMessage> m);

  // The received list: the receiver appends, the game thread takes everything once per tick.
  static void onMessageReceived(std::shared_ptr<NetMessage> m);
  static std::vector<std::shared_ptr<NetMessage>> takeReceived();

  static void resetForTests();
};

}  // namespace qxn::net
