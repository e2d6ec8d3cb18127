/*
 * Carries closures from posting threads to the thread that drains them, through one queue under a
 * mutex. The lock covers only queue changes, never a running task.
 */
#include "core/game_thread_tasks.h"

#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "platform/log.h"

namespace qxn::core {
namespace {
std::mutex gMutex;
std::deque<std::function<void()>> gTasks;
}  // namespace

void GameThreadTasks::post(std::function<void()> task) {
  // An empty function is dropped here, since calling it at the drain would throw.
  if (!task) return;
  std::lock_guard lock(gMutex);
  gTasks.push_back(std::move(task));
}

size_t GameThreadTasks::runAll() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(gMutex);
    // Taking the whole queue at once lets a task call post without deadlock.
    batch.swap(gTasks);
  }
  for (auto& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      platform::Log::err().println(std::string("[game] loi viec dang cho: ") + platform::Log::escape(e.what()));
    } catch (...) {
      platform::Log::err().println("[game] loi viec dang cho");
    }
  }
  // Tasks that threw are counted too.
  return batch.size();
}

size_t GameThreadTasks::pending() {
  std::lock_guard lock(gMutex);
  return gTasks.size();
}

void GameThreadTasks::clear() {
  std::lock_guard lock(gMutex);
  gTasks.clear();
}

}  // namespace qxn::core
