/*
 * Answers how far countdowns have run by comparing a stored start and duration with the current
 * clock, so nothing has to be updated as time passes. The sign of the duration given to create
 * fixes which clock a record uses. One mutex guards the table, the id counter and the installed
 * server clock; it is not recursive, so clocks are read before it is taken. An expired record
 * keeps answering queries until purgeExpired, remove or clearAll drops it.
 */
#include "core/countdown_timer.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/game_util.h"
#include "core/id_counter.h"
#include "core/int32_ops.h"

namespace qxn::core {
namespace {

struct Record {
  int64_t start;
  int32_t duration;
  uint8_t kind;  // 0 server clock, 1 wall clock
};

struct State {
  std::mutex mutex;
  std::map<int32_t, Record> timers;
  std::unique_ptr<IdCounter> ids = std::make_unique<IdCounter>();
  std::function<int32_t()> serverClock;
};

State& state() {
  static State s;
  return s;
}

int32_t serverNow() {
  std::function<int32_t()> clock;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // The function is copied under the lock and called after its release. A clock that itself uses
    // CountdownTimer therefore does not deadlock, and setServerClock may replace it during the
    // call.
    clock = s.serverClock;
  }
  if (clock) return clock();
  return static_cast<int32_t>(static_cast<uint32_t>(GameUtil::currentTimeMillis()));
}

// Both clocks are read before the table is locked: the server clock belongs to the network code.
struct Now {
  // Both clocks are read although a query needs one, because the record's kind is known only once
  // the table is locked.
  int64_t server = serverNow();
  int64_t wall = GameUtil::currentTimeMillis();
  int64_t of(const Record& r) const { return r.kind == 0 ? server : wall; }
};

// Elapsed time of a record in 32-bit arithmetic, as the queries compute it.
bool elapsed32(int32_t id, int32_t& elapsed, int32_t& duration) {
  Now now;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return false;
  // The wrapping difference survives a clock that passes the 32-bit limit: start 2147483000 and
  // now -2147483296 give 1000 ms.
  elapsed = wrapSub(static_cast<int32_t>(now.of(it->second)), static_cast<int32_t>(it->second.start));
  duration = it->second.duration;
  return true;
}

}  // namespace

int32_t CountdownTimer::create(int32_t duration) {
  Record r;
  if (duration <= 0) {
    // A duration of -5000 is stored as 5000 ms on the wall clock. Zero also lands here and is
    // expired as soon as its elapsed time reaches 0.
    r = {GameUtil::currentTimeMillis(), wrapNeg(duration), 1};
  } else {
    r = {serverNow(), duration, 0};
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  int32_t id = s.ids->nextId();
  s.timers[id] = r;
  return id;
}

int32_t CountdownTimer::createAt(int32_t start, int32_t duration) {
  int32_t id = create(duration);
  set(id, start, duration);
  return id;
}

void CountdownTimer::set(int32_t id, int32_t start, int32_t duration) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.timers.find(id);
  if (it == s.timers.end()) return;
  it->second.start = start;
  it->second.duration = duration;
}

void CountdownTimer::remove(int32_t id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.timers.erase(id);
}

void CountdownTimer::clearAll() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The id counter is left running, so new timers do not start again from the first id, as they do
  // after resetForTests.
  s.timers.clear();
}

void CountdownTimer::purgeExpired() {
  Now now;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.timers, [&](const auto& entry) {
    const Record& r = entry.second;
    // The server clock is 32 bits and wraps: only the wrapping difference spans the wrap. The wall clock is
    // 64 bits, where the plain difference is exact however long ago the timer started.
    const int64_t elapsed = r.kind == 0 ? wrapSub(static_cast<int32_t>(now.server), static_cast<int32_t>(r.start))
                                        : now.wall - r.start;
    return !(elapsed < int64_t{r.duration});
  });
}

int32_t CountdownTimer::percentElapsed(int32_t id) {
  int32_t elapsed, duration;
  if (!elapsed32(id, elapsed, duration)) return -1;
  // 2500 ms of 10000 gives 250000 / 10000 = 25. Nothing clamps the result, so it passes 100 while
  // an expired timer waits for the purge.
  int32_t scaled = wrapMul(elapsed, 100);
  // Dividing the smallest 32-bit integer by -1 overflows in C++, so this divisor is handled by a
  // wrapping negation.
  if (duration == -1) return wrapNeg(scaled);
  return checkedDiv(scaled, duration);
}

int32_t CountdownTimer::remainingSeconds(int32_t id) {
  int32_t elapsed, duration;
  if (!elapsed32(id, elapsed, duration)) return -1;
  // 1999 ms left gives 1 and 999 ms gives 0. A timer 1500 ms overdue gives -1, so that answer
  // alone does not prove the id absent.
  return checkedDiv(wrapSub(duration, elapsed), 1000);
}

int32_t CountdownTimer::remainingMs(int32_t id) {
  int32_t elapsed, duration;
  if (!elapsed32(id, elapsed, duration)) return -1;
  return wrapSub(duration, elapsed);
}

int32_t CountdownTimer::elapsedMs(int32_t id) {
  int32_t elapsed, duration;
  if (!elapsed32(id, elapsed, duration)) return -1;
  return elapsed;
}

void CountdownTimer::setServerClock(std::function<int32_t()> clock) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.serverClock = std::move(clock);
}

void CountdownTimer::resetForTests() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.timers.clear();
  s.ids = std::make_unique<IdCounter>();
  s.serverClock = nullptr;
}

}  // namespace qxn::core
