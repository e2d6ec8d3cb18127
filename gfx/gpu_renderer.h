#pragma once
// The drawing engine under every Graphics, owned by the GL thread, and the GL task queue.
#include <functional>

namespace qxn::gfx {

class GpuRenderer {
 public:
  using Task = std::function<void()>;

  // GL thread, once the GL context is current: this thread becomes the GL thread.
  static void init();
  static bool isGlThread();
  // On the GL thread runs the task now (its exception reaches the caller); elsewhere queues it.
  static void post(Task task);
  // On the GL thread runs the task now; elsewhere queues it and blocks until it has run. A task's exception is
  // rethrown to the waiting caller.
  static void runAndWait(Task task);
  // GL thread: runs queued tasks until the queue is empty; a throwing task is counted and logged, the drain goes on.
  static void runQueuedTasks();
  // GL thread, once per frame.
  static void beginFrame();
  // GL thread: draws what is batched and unbinds the target.
  static void flush();

  // Tests: forget the GL thread and drop queued tasks.
  static void resetForTests();
};

}  // namespace qxn::gfx
