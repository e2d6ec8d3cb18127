#pragma once
// The hand-off by which the game thread's paint requests are carried out on the GL thread: at most one paint per
// GL frame, the game thread paced on the GL frames, neither side waiting long for the other.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qxn::midp {

class Canvas;

class PaintHandoff {
 public:
  struct Timeouts {
    int64_t renderWaitMs = 20;  // longest wait of a frame for a paint request
    int64_t veWaitMs = 1000;    // longest wait of a request that the GL thread has not taken
    int64_t choKheMs = 100;     // longest frame wait of the game thread
  };

  // A paint request taken by the GL thread. When it ends (finish or destruction, also by an exception) the paint
  // counter advances and the game thread waiting for that paint is released.
  class Taken {
   public:
    Taken() = default;
    Taken(Taken&& o) noexcept : owner_(o.owner_), canvas_(o.canvas_) { o.owner_ = nullptr; }
    Taken& operator=(Taken&& o) noexcept;
    Taken(const Taken&) = delete;
    Taken& operator=(const Taken&) = delete;
    ~Taken() { finish(); }

    Canvas* canvas() const { return canvas_; }
    explicit operator bool() const { return canvas_ != nullptr; }
    void finish();

   private:
    friend class PaintHandoff;
    Taken(PaintHandoff* owner, Canvas* canvas) : owner_(owner), canvas_(canvas) {}
    PaintHandoff* owner_ = nullptr;  // set while a paint is outstanding
    Canvas* canvas_ = nullptr;
  };

  // The process-wide hand-off between the game thread and the GL frame loop.
  static PaintHandoff& instance();

  PaintHandoff() = default;
  explicit PaintHandoff(Timeouts timeouts) : timeouts_(timeouts) {}
  PaintHandoff(const PaintHandoff&) = delete;
  PaintHandoff& operator=(const PaintHandoff&) = delete;

  // Game thread: posts the canvas and returns once it has been painted, when the request is withdrawn (not taken
  // in time, or paused), at once on the GL thread and at once while paused.
  void ve(Canvas& canvas);
  // Game thread: returns when the next GL frame has begun, after the frame wait at most, or at once while paused.
  void choKhe();

  // GL thread, once per frame: counts the frame (releasing the game thread's frame wait), then, while a game
  // frame is under way and a canvas is current, waits a little for its paint request, and takes the request.
  Taken beginFrame(bool currentIsCanvas);

  void pause();
  void resume();
  bool isPaused() const { return paused_.load(); }

  struct Snapshot {
    int32_t frameCount;
    int32_t paintCount;
    const Canvas* pendingCanvas;
    bool gameWaiting;
    bool gameActive;
    bool paused;
  };
  Snapshot snapshot() const;

 private:
  void finishPaint();

  const Timeouts timeouts_{};
  mutable std::mutex paintLock_;
  std::condition_variable cv_;
  // Counters wrap; only equality is ever asked of them.
  uint32_t frameCount_ = 0;
  uint32_t paintCount_ = 0;
  Canvas* pendingCanvas_ = nullptr;  // not owned: the poster waits in ve while it is set or being painted
  bool gameWaiting_ = false;
  bool gameActive_ = false;
  std::atomic<bool> paused_{false};  // written under the lock, read anywhere
};

}  // namespace qxn::midp
