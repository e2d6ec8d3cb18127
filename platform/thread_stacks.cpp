/*
 * Captures the call stacks of the process's threads by sending them a real-time signal whose
 * handler records its own backtrace. The capturing thread lists the thread ids, fills one static
 * slot per id, publishes the slot count, signals, and polls until the answers are in or the
 * deadline passes; symbol names are looked up only afterwards, outside the handler. The atomics
 * carry the handover: gSlotCount hands the slots to the handlers, and each answered flag hands the
 * frames back.
 */
#include "platform/thread_stacks.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace qxn::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxSlots = 512;
constexpr int kMaxDepth = 64;

// One buffer per thread of a capture, prepared before any signal goes out; a handler writes only its own.
struct Slot {
  std::atomic<long> tid{0};
  std::atomic<bool> answered{false};
  int depth = 0;
  void* frames[kMaxDepth];
};

Slot gSlots[kMaxSlots];
std::atomic<int> gSlotCount{0};
std::mutex gCaptureMutex;  // one capture at a time

long osTid() { return static_cast<long>(::syscall(SYS_gettid)); }

// A function and not a constant, because glibc determines SIGRTMIN at run time.
int stackSignal() { return SIGRTMIN + 4; }

// Async-signal context: backtrace is safe here once it has been called outside a handler (it loads its unwinder
// on the first call), which installHandler does.
void onStackSignal(int) {
  // The signal can land between a failed call and the interrupted code's look at errno, so the
  // value is put back at the end.
  const int saved = errno;
  const long self = osTid();
  // This acquire pairs with the release store of the count, so the relaxed tid loads below see the
  // ids stored before it.
  const int n = gSlotCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    Slot& s = gSlots[i];
    if (s.tid.load(std::memory_order_relaxed) != self) continue;
    s.depth = ::backtrace(s.frames, kMaxDepth);
    s.answered.store(true, std::memory_order_release);
    break;
  }
  errno = saved;
}

bool installHandler() {
  static const bool installed = [] {
    void* warm[2];
    ::backtrace(warm, 2);
    struct sigaction sa {};
    sa.sa_handler = onStackSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return ::sigaction(stackSignal(), &sa, nullptr) == 0;
  }();
  return installed;
}

std::string readSmall(const fs::path& p) {
  std::ifstream in(p);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string stateName(char c) {
  switch (c) {
    case 'R': return "RUNNING";
    case 'S': return "SLEEPING";
    case 'D': return "DISK_SLEEP";
    case 'T': return "STOPPED";
    case 't': return "TRACED";
    case 'Z': return "ZOMBIE";
    case 'X': return "DEAD";
    case 'I': return "IDLE";
    default: return std::string("?") + c;
  }
}

// Takes the frames from skip on: depth 10, skip 2 and maxFrames 5 give frames 2 to 6.
// backtrace_symbols returns one block for all its strings, hence the single free; if it returns
// null, each frame reads "?".
std::vector<std::string> symbols(void* const* frames, int depth, int skip, int maxFrames) {
  std::vector<std::string> out;
  if (depth <= skip) return out;
  char** names = ::backtrace_symbols(frames, depth);
  for (int i = skip; i < depth && static_cast<int>(out.size()) < maxFrames; ++i)
    out.emplace_back(names ? names[i] : "?");
  std::free(names);
  return out;
}

}  // namespace

std::vector<ThreadStack> allThreadStacks(int maxFrames, std::chrono::milliseconds timeout) {
  std::lock_guard capture(gCaptureMutex);
  std::map<long, std::string> names;
  for (const auto& th : liveThreads()) names[th.tid] = th.name;
  const long self = osTid();
  std::vector<long> tids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    try {
      tids.push_back(std::stol(entry.path().filename().string()));
    } catch (...) {
    }
  }
  std::sort(tids.begin(), tids.end());
  // The list is sorted, so past 512 threads the ones with the highest ids are left out.
  if (tids.size() > kMaxSlots) tids.resize(kMaxSlots);

  // Prepare every buffer, then ask every other thread at once.
  const bool canSignal = installHandler();
  // A handler that starts while the slots are being refilled finds a count of zero and writes
  // nothing.
  gSlotCount.store(0, std::memory_order_release);
  for (size_t i = 0; i < tids.size(); ++i) {
    gSlots[i].answered.store(false, std::memory_order_relaxed);
    gSlots[i].depth = 0;
    gSlots[i].tid.store(tids[i], std::memory_order_relaxed);
  }
  gSlotCount.store(static_cast<int>(tids.size()), std::memory_order_release);
  const pid_t pid = ::getpid();
  std::vector<bool> asked(tids.size(), false);
  for (size_t i = 0; i < tids.size(); ++i) {
    if (tids[i] == self || !canSignal) continue;
    // tgkill fails for a thread that has ended since the listing, which then isn't waited for.
    asked[i] = ::syscall(SYS_tgkill, pid, tids[i], stackSignal()) == 0;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool all = true;
    for (size_t i = 0; i < tids.size(); ++i)
      if (asked[i] && !gSlots[i].answered.load(std::memory_order_acquire)) all = false;
    // Answers are looked at before the clock, so even a zero timeout gets one pass.
    if (all || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::vector<ThreadStack> out;
  for (size_t i = 0; i < tids.size(); ++i) {
    ThreadStack t;
    t.tid = tids[i];
    const fs::path dir = fs::path("/proc/self/task") / std::to_string(tids[i]);
    auto named = names.find(tids[i]);
    t.name = named != names.end() ? named->second : readSmall(dir / "comm");
    if (tids[i] == self && !currentThreadName().empty()) t.name = currentThreadName();
    const std::string stat = readSmall(dir / "stat");
    const size_t close = stat.rfind(')');
    t.state = stateName(close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?');
    if (tids[i] == self) {
      void* frames[kMaxDepth];
      const int depth = ::backtrace(frames, kMaxDepth);
      t.frames = symbols(frames, depth, 1, maxFrames);  // without this function
      t.answered = true;
    } else if (asked[i] && gSlots[i].answered.load(std::memory_order_acquire)) {
      // the handler's own frame and the signal trampoline come first
      t.frames = symbols(gSlots[i].frames, gSlots[i].depth, 2, maxFrames);
      t.answered = true;
    }
    out.push_back(std::move(t));
  }
  // Late answers find no buffer of theirs.
  gSlotCount.store(0, std::memory_order_release);
  return out;
}

}  // namespace qxn::platform
