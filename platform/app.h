#pragma once
// The application loop: one window with a GLES 2.0 context on SDL2, whose thread (the caller of run, normally the
// main thread) is the GL thread. It drives an ApplicationListener frame by frame and carries input, the run queue
// and the exit request.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/input.h"

namespace qxn::platform {

class ApplicationListener {
 public:
  virtual ~ApplicationListener() = default;
  virtual void create() = 0;
  virtual void resize(int width, int height) = 0;
  virtual void render() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void dispose() = 0;
};

// A listener with empty defaults.
class ApplicationAdapter : public ApplicationListener {
 public:
  void create() override {}
  void resize(int, int) override {}
  void render() override {}
  void pause() override {}
  void resume() override {}
  void dispose() override {}
};

struct ApplicationConfiguration {
  std::string title = "qxn";
  int width = 1520;  // window size in window units
  int height = 720;
  int preferredFps = 60;
  bool landscape = true;  // the window opens wider than high
  bool portrait = false;
  bool depthBuffer = false;
  bool accelerometer = false;
  bool compass = false;
  bool audio = true;
  bool physicalPixels = true;  // the back buffer has the display's pixel size
  bool hideStatusBar = true;
  bool hideHomeIndicator = true;
  bool preventScreenDimming = true;
  bool hidden = false;  // no visible window (tests)
};

enum class ApplicationType { Desktop, Android, iOS };

class Application : public std::enable_shared_from_this<Application> {
 public:
  using Runnable = std::function<void()>;

  Application(std::shared_ptr<ApplicationListener> listener, ApplicationConfiguration config);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Opens the window and its context on the calling thread, calls create, then runs frames until exit is
  // requested; ends with pause and dispose. Returns the exit status, or 1 when no window or GL context could be had.
  int run();

  // The application whose loop is running (none before run and after it ends).
  static std::shared_ptr<Application> current();
  static void setCurrent(std::shared_ptr<Application> app);

  ApplicationType getType() const { return ApplicationType::Desktop; }
  const ApplicationConfiguration& configuration() const { return config_; }

  // Any thread: the task runs on the GL thread before the next frame.
  void postRunnable(Runnable task);
  // Any thread: the loop ends after the frame under way; run returns status (0 for a plain exit).
  void exit();
  void exit(int status);
  bool exitRequested() const { return exit_.load(); }

  void setContinuousRendering(bool on) { continuous_ = on; }
  bool isContinuousRendering() const { return continuous_.load(); }
  // Any thread: with continuous rendering off, asks for one frame.
  void requestRendering() { renderRequested_ = true; }

  // Back buffer in pixels, and the window in window units (the units of touch positions).
  int getBackBufferWidth() const { return backW_.load(); }
  int getBackBufferHeight() const { return backH_.load(); }
  int getWidth() const { return winW_.load(); }
  int getHeight() const { return winH_.load(); }
  // Frames rendered so far.
  int64_t getFrameId() const { return frames_.load(); }

  void setInputProcessor(std::shared_ptr<InputProcessor> processor);
  std::shared_ptr<InputProcessor> getInputProcessor() const;

  // Called on the GL thread when the system reports low memory.
  void setLowMemoryHandler(Runnable handler);

  // GL thread: runs the queued tasks; a failing task is logged and the rest still run.
  void runQueuedRunnables();
  // GL thread: handles one window, lifecycle or input event.
  void handleEvent(const SDL_Event& event);
  bool isPaused() const { return paused_.load(); }

 private:
  void updateSizes();
  void pauseListener();
  void resumeListener();

  std::shared_ptr<ApplicationListener> listener_;
  ApplicationConfiguration config_;
  std::atomic<bool> exit_{false}, continuous_{true}, renderRequested_{true}, paused_{false}, minimized_{false};
  std::atomic<int> backW_{0}, backH_{0}, winW_{0}, winH_{0};
  std::atomic<int> exitStatus_{0};
  std::atomic<int64_t> frames_{0};
  mutable std::mutex mutex_;  // the run queue, the processor, the handler
  std::deque<Runnable> runnables_;
  std::deque<Runnable> draining_;  // GL thread only
  std::shared_ptr<InputProcessor> processor_;
  Runnable lowMemory_;
  InputTranslator translator_;
  void* context_ = nullptr;  // the GlContext while run is under way
};

}  // namespace qxn::platform
