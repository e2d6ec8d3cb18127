/*
 * Names threads and keeps a mutex-guarded list of the running ones that startThread launched. A
 * new thread sets its thread-local name, enters the list with its OS id, runs the body without
 * holding the lock, and takes itself out again once the body has returned or thrown.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "platform/log.h"

namespace qxn::platform {
namespace {

thread_local std::string tName;
thread_local bool tNamed = false;

// Never destroyed: detached threads may still be ending while the process runs its exit handlers.
struct LiveThreads {
  std::mutex mutex;
  std::vector<ThreadInfo> list;
};
LiveThreads& live() {
  static auto* l = new LiveThreads;
  return *l;
}

long osTid() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

std::string currentThreadName() {
  if (tNamed) return tName;
  // On Linux the first thread's id equals the process id.
  return osTid() == static_cast<long>(::getpid()) ? "main" : "";
}

// The kernel's limit is 16 bytes with the terminating zero, so the OS gets 15; the full name stays
// in tName.
void setCurrentThreadName(const std::string& name) {
  tName = name;
  tNamed = true;
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::vector<ThreadInfo> liveThreads() {
  std::lock_guard lock(live().mutex);
  return live().list;
}

std::thread startThread(const std::string& name, std::function<void()> body) {
  return std::thread([name, body = std::move(body)] {
    setCurrentThreadName(name);
    long tid = osTid();
    {
      std::lock_guard lock(live().mutex);
      live().list.push_back({name, tid});
    }
    try {
      body();
    } catch (const std::exception& e) {
      Log::err().println("[qxn] luong " + name + " nem loi: " + e.what());
    } catch (...) {
      Log::err().println("[qxn] luong " + name + " nem loi khong ro");
    }
    auto& l = live();
    std::lock_guard lock(l.mutex);
    // Found by id, since several threads may carry the same name.
    auto it = std::find_if(l.list.begin(), l.list.end(), [&](const ThreadInfo& t) { return t.tid == tid; });
    if (it != l.list.end()) l.list.erase(it);
  });
}

}  // namespace qxn::platform
