// Stand-in: the task queue and the GL-thread rule; drawing comes with the renderer proper.
#include "gfx/gpu_renderer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/log.h"

namespace qxn::gfx {
namespace {

std::mutex gMutex;
std::deque<GpuRenderer::Task> gQueue;
std::atomic<std::thread::id> gGlThread{};

}  // namespace

void GpuRenderer::init() { gGlThread = std::this_thread::get_id(); }

bool GpuRenderer::isGlThread() { return gGlThread.load() == std::this_thread::get_id(); }

void GpuRenderer::post(Task task) {
  if (isGlThread()) {
    task();
    return;
  }
  std::lock_guard lock(gMutex);
  gQueue.push_back(std::move(task));
}

void GpuRenderer::runAndWait(Task task) {
  if (isGlThread()) {
    task();
    return;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto w = std::make_shared<Wait>();
  post([w, task = std::move(task)] {
    std::exception_ptr err;
    try {
      task();
    } catch (...) {
      err = std::current_exception();
    }
    std::lock_guard lock(w->m);
    w->error = err;
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock lock(w->m);
  w->cv.wait(lock, [&] { return w->done; });
  if (w->error) std::rethrow_exception(w->error);
}

void GpuRenderer::runQueuedTasks() {
  for (;;) {
    Task t;
    {
      std::lock_guard lock(gMutex);
      if (gQueue.empty()) return;
      t = std::move(gQueue.front());
      gQueue.pop_front();
    }
    try {
      t();
    } catch (const std::exception& e) {
      platform::Log::out().println(std::string("[gpu] tac vu GL nem loi: ") + e.what());
    } catch (...) {
      platform::Log::out().println("[gpu] tac vu GL nem loi");
    }
  }
}

void GpuRenderer::beginFrame() {}

void GpuRenderer::flush() {}

void GpuRenderer::resetForTests() {
  gGlThread = std::thread::id{};
  std::lock_guard lock(gMutex);
  gQueue.clear();
}

}  // namespace qxn::gfx
