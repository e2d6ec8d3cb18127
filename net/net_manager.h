#pragma once
// The game's one door to the network. Class-wide: the current game connection, the one send entry every subsystem
// uses, the received list the game screen drains each tick, the "DisConnected" event of a lost connection, the
// server clock, and a few values other floors share (the default font, the Graphics of the paint in progress, the
// quit request). Instances are network jobs a script starts (connect, HTTP request or SMS) on a thread of their
// own; a job resumes its waiting script with 1 or 0.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ordered_map.h"
#include "net/connection_streams.h"
#include "net/net_message.h"
#include "net/net_programs.h"

namespace qxn::midp {
class Display;
class Canvas;
}  // namespace qxn::midp
namespace qxn::gfx {
class Font;
class Graphics;
}  // namespace qxn::gfx
namespace qxn::script {
class ScriptVM;
}

namespace qxn::net {

class NetSession;

class NetManager {
 public:
  // ---- shared values ----
  // Set by a script when the game wants to end; the game loop reads it every pass; the MIDlet's exit clears it.
  static inline std::atomic<bool> quitRequested{false};
  // The default text font: SMALL when taller than 11 pixels, else MEDIUM when that is, else LARGE.
  static std::shared_ptr<gfx::Font> defaultFont();
  static int32_t defaultFontHeight();
  // Text drawing centres inline icons on half of it.
  static int32_t textLineHeight();
  // Plain text is drawn at y minus this.
  static int32_t textYShift();
  static void setTextYShift(int32_t v);
  // The width of "国" in the default font.
  static int32_t cjkGlyphWidth();
  // The Graphics of the most recent game-screen paint, kept until the next one (written on the GL thread, read by
  // natives on the game thread).
  static std::shared_ptr<gfx::Graphics> currentGraphics();
  static void setCurrentGraphics(std::shared_ptr<gfx::Graphics> g);

  // Called once by the MIDlet's start; also puts the game's server-clock timers on serverTime.
  static void attachDisplay(std::shared_ptr<midp::Display> display, std::shared_ptr<midp::Canvas> canvas);
  static std::shared_ptr<midp::Display> display();
  static std::shared_ptr<midp::Canvas> canvas();
  // The script programs and the world, as the application wires them.
  static void setPrograms(std::shared_ptr<NetPrograms> programs);

  // ---- the connection ----
  // Opens the game connection when there is none; the endpoint is not chosen by url. Concurrent calls are
  // serialised: a second one finds the first one's connection. Errors reach the caller.
  static void connect(const std::string& url);
  // Forgets the current connection, then closes it. Does not clear the "DisConnected" flag.
  static void closeSession();
  static void dropSession();
  // A worker's error path: forgets the connection when it is still the current one, and closes it.
  static void dropSession(NetSession* which);
  static std::shared_ptr<NetSession> session();
  // Tests: a connection of their own.
  static void setSession(std::shared_ptr<NetSession> session);
  // "DisConnected" in "game_world" and "game_init_once", at most once until the next connect.
  static void raiseDisconnected();
  static inline std::atomic<bool> disconnectRaised{false};
  // Set by a script: a send without a connection then raises nothing. Cleared by connect.
  static inline std::atomic<bool> suppressDisconnect{false};
  // Where a "socket" transport without "talvor.proxy" goes; nothing opens it.
  static constexpr const char* kLocalSocketProxy = "socket://127.0.0.1:8118";

  // Finishes the message on the caller's thread and queues it; without a connection warns (and may raise
  // "DisConnected"). The message's sequence number, or -1.
  static int32_t sendMessage(std::shared_ptr<NetMessage> m);

  // The received list: the receiver appends, the game thread takes everything once per tick.
  static void onMessageReceived(std::shared_ptr<NetMessage> m);
  static std::vector<std::shared_ptr<NetMessage>> takeReceived();

  // ---- clocks ----
  // Local wall clock, ms.
  static int64_t nowMillis();
  // ms since the first use of the network manager (or its last reset), on the monotonic clock, wrapping.
  static int32_t uptimeMillis();
  // The last server sample plus the local time elapsed since it, as a wrapping 32-bit value.
  static int32_t serverTime();
  static void sampleServerTime(int32_t serverMs);
  // Local elapsed time ran ahead of the server's by more than 40 s since the first sample.
  static bool clockDriftSeen();
  // The countdown timers' server clock becomes serverTime.
  static void installServerClock();

  // Every byte up to the end of the stream, read 64 at a time.
  static std::vector<uint8_t> readAll(InputStream& stream);

  static void resetForTests();

  // ---- jobs ----
  static constexpr int32_t KIND_HTTP = 0, KIND_CONNECT = 1, KIND_SMS = 2;
  static constexpr int32_t STATE_FAILED = 0, STATE_RUNNING = 1, STATE_DONE = 2;
  // At most this many jobs run at once; one more fails at once.
  static constexpr int32_t kMaxRunningJobs = 8;
  // A job in state 1. A connect job to a "socket:" URL goes to "Private-Server" when the application has one. The
  // job does not keep the VM alive: a program closed meanwhile is resumed by nobody.
  NetManager(const std::string& url, int32_t kind, const std::shared_ptr<script::ScriptVM>& vm, bool noCallback);
  // Runs the job on a thread of its own; past kMaxRunningJobs it fails at once (state 0, resume 0), logged.
  static void start(const std::shared_ptr<NetManager>& job);
  // The jobs whose threads are running now.
  static int32_t runningJobs() { return running_.load(); }
  // The job's thread body: runs the job, sets the state and resumes the script.
  void run();
  // The job resumes nobody when it ends. A resume already under way completes before this returns.
  void detach();
  // The state is published after the response, so a reader that sees 2 sees the whole response.
  int32_t state() const { return state_.load(std::memory_order_acquire); }
  const std::string& url() const { return url_; }
  int32_t kind() const { return kind_; }
  std::vector<uint8_t> response() const;
  // HTTP request headers (name to value) and body; a body makes the request a POST. Set before run.
  void setHeaders(std::shared_ptr<core::OrderedMap<std::string, std::string>> headers) { headers_ = std::move(headers); }
  const std::shared_ptr<core::OrderedMap<std::string, std::string>>& headers() const { return headers_; }
  void setRequestBody(std::optional<std::vector<uint8_t>> body) { requestBody_ = std::move(body); }
  const std::optional<std::vector<uint8_t>>& requestBody() const { return requestBody_; }

 private:
  void httpRequest();
  void sendSms();
  // "DisConnected" in both programs, each failure logged and ignored.
  static void callDisconnected();
  // Sets the final state, then resumes the script unless detached or without callback.
  void finish(int32_t result);

  static inline std::atomic<int32_t> running_{0};

  std::string url_;
  int32_t kind_;
  std::mutex vmMutex_;  // the VM and the detach, so that a resume never follows a detach
  std::weak_ptr<script::ScriptVM> vm_;
  bool detached_ = false;
  bool noCallback_;
  std::atomic<int32_t> state_{STATE_RUNNING};
  mutable std::mutex responseMutex_;
  std::vector<uint8_t> response_;
  std::shared_ptr<core::OrderedMap<std::string, std::string>> headers_;
  std::optional<std::vector<uint8_t>> requestBody_;
};

}  // namespace qxn::net
