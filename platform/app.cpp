/*
 * Drives an application from window creation to shutdown on the thread that calls run(). Each loop
 * pass hands pending SDL events to the listener or the input translator, runs the posted tasks,
 * renders if a frame is due and sleeps until the next frame slot. Other threads reach the loop
 * through postRunnable, which queues under mutex_, and through exit, which sets a flag the loop
 * checks. Listener callbacks and tasks go through guarded, so one that throws is logged and does
 * not end the loop.
 */
#include "platform/app.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <exception>
#include <thread>

#include "platform/gl_context.h"
#include "platform/errors.h"
#include "platform/log.h"

namespace qxn::platform {
namespace {

// Guards gCurrent. current() returns a copy of the pointer, so a caller's Application stays alive
// even after run() clears the global.
std::mutex gCurrentMutex;
std::shared_ptr<Application> gCurrent;

// Runs one listener callback; a failure is logged and the loop goes on.
template <class F>
void guarded(const char* what, F&& f) {
  try {
    f();
  } catch (...) {
    Log::err().println(std::string("[app] ") + what + " nem loi: " + errorText(std::current_exception()));
  }
}

}  // namespace

Application::Application(std::shared_ptr<ApplicationListener> listener, ApplicationConfiguration config)
    : listener_(std::move(listener)), config_(std::move(config)) {
  // run() divides by this to get the frame period, so zero or a negative value must not get
  // through.
  if (config_.preferredFps <= 0) config_.preferredFps = 60;
  winW_ = config_.width;
  winH_ = config_.height;
  backW_ = config_.width;
  backH_ = config_.height;
}

Application::~Application() = default;

std::shared_ptr<Application> Application::current() {
  std::lock_guard lock(gCurrentMutex);
  return gCurrent;
}

void Application::setCurrent(std::shared_ptr<Application> app) {
  std::lock_guard lock(gCurrentMutex);
  gCurrent = std::move(app);
}

void Application::postRunnable(Runnable task) {
  if (!task) return;
  std::lock_guard lock(mutex_);
  runnables_.push_back(std::move(task));
}

void Application::exit() { exit_ = true; }

void Application::exit(int status) {
  // Stored before the flag, so that run() finds the status once it sees exit_ set.
  exitStatus_ = status;
  exit_ = true;
}

void Application::setInputProcessor(std::shared_ptr<InputProcessor> processor) {
  std::lock_guard lock(mutex_);
  processor_ = std::move(processor);
}

std::shared_ptr<InputProcessor> Application::getInputProcessor() const {
  std::lock_guard lock(mutex_);
  return processor_;
}

void Application::setLowMemoryHandler(Runnable handler) {
  std::lock_guard lock(mutex_);
  lowMemory_ = std::move(handler);
}

void Application::runQueuedRunnables() {
  // Only the tasks queued before this drain: a task that posts again runs in the next frame. The drained
  // queue is kept for reuse, so an empty frame allocates nothing.
  {
    std::lock_guard lock(mutex_);
    if (runnables_.empty()) return;
    draining_.swap(runnables_);
  }
  // The lock is already released here, because a task may call postRunnable, which takes the same
  // mutex.
  for (auto& task : draining_) guarded("tac vu", task);
  draining_.clear();
}

// Keeps two sizes apart: the window size, which the input translator gets, and the drawable size,
// which the listener's resize gets. A zero window size is ignored and the last good one stays.
void Application::updateSizes() {
  auto* gl = static_cast<GlContext*>(context_);
  if (!gl) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(gl->window(), &w, &h);
  if (w > 0 && h > 0) {
    winW_ = w;
    winH_ = h;
    translator_.setWindowSize(w, h);
  }
  backW_ = gl->drawableWidth();
  backH_ = gl->drawableHeight();
}

// The exchange lets one pause through per resume: when HIDDEN follows MINIMIZED, the second call
// finds paused_ already true and returns. Leaving run() while minimized likewise pauses no second
// time.
void Application::pauseListener() {
  if (paused_.exchange(true)) return;
  guarded("pause", [&] { listener_->pause(); });
}

void Application::resumeListener() {
  if (!paused_.exchange(false)) return;
  guarded("resume", [&] { listener_->resume(); });
}

void Application::handleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      exit();
      return;
    case SDL_WINDOWEVENT:
      // Events left over from an earlier window of the process (tests open several) are not this window's.
      if (auto* gl = static_cast<GlContext*>(context_);
          gl && e.window.windowID != 0 && e.window.windowID != SDL_GetWindowID(gl->window()))
        return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
          minimized_ = true;
          pauseListener();
          return;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_MAXIMIZED:
          minimized_ = false;
          resumeListener();
          return;
        // A window that loses the focus is still on screen: the picture and the music go on.
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          updateSizes();
          guarded("resize", [&] { listener_->resize(backW_.load(), backH_.load()); });
          return;
        default:
          return;
      }
    case SDL_APP_WILLENTERBACKGROUND:
      pauseListener();
      return;
    case SDL_APP_DIDENTERFOREGROUND:
      resumeListener();
      return;
    case SDL_APP_LOWMEMORY: {
      Runnable handler;
      {
        std::lock_guard lock(mutex_);
        // Copied out so the handler runs without mutex_ and may itself post a task or replace the
        // handler.
        handler = lowMemory_;
      }
      if (handler) guarded("bao thieu bo nho", handler);
      return;
    }
    default: {
      // The local shared_ptr keeps the processor alive through the call even if a callback
      // installs another.
      std::shared_ptr<InputProcessor> p = getInputProcessor();
      guarded("nhap lieu", [&] { translator_.translate(e, p.get()); });
      return;
    }
  }
}

int Application::run() {
  // Touches and the mouse arrive each as themselves, never the one synthesised from the other.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  std::unique_ptr<GlContext> gl;
  try {
    GlContext::Options o;
    o.title = config_.title;
    o.width = config_.width;
    o.height = config_.height;
    // Swaps the sides when they contradict the orientation: 1280x720 with landscape off opens as
    // 720x1280.
    if (config_.landscape != (o.width >= o.height)) std::swap(o.width, o.height);
    o.hidden = config_.hidden;
    o.vsync = true;
    gl = std::make_unique<GlContext>(o);
  } catch (const std::exception& e) {
    Log::err().println(std::string("[app] khong mo duoc cua so GL: ") + e.what());
    return 1;
  }
  context_ = gl.get();
  // Needs an Application owned by a shared_ptr, and comes before create() so that the listener can
  // already use current().
  setCurrent(shared_from_this());
  updateSizes();
  SDL_StartTextInput();

  guarded("create", [&] { listener_->create(); });
  guarded("resize", [&] { listener_->resize(backW_.load(), backH_.load()); });

  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / config_.preferredFps);
  auto next = clock::now();
  while (!exit_) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(e);
    translator_.flush(getInputProcessor().get());
    if (exit_) break;
    if (minimized_) {
      // nothing is shown: wait for the window to come back
      SDL_WaitEventTimeout(nullptr, 100);
      runQueuedRunnables();
      // Restarts the schedule, so time spent minimized does not count as frames to catch up.
      next = clock::now();
      continue;
    }
    runQueuedRunnables();
    if (continuous_ || renderRequested_.exchange(false)) {
      frames_++;
      guarded("render", [&] { listener_->render(); });
      gl->swap();
    }
    next += period;
    auto now = clock::now();
    // At 60 fps the period is about 16.7 ms. A 20 ms frame leaves next 3.3 ms behind, so the sleep
    // returns at once and the following frame makes up the time; a 50 ms frame is over one period
    // late and resets next.
    if (next < now - period) next = now;  // far behind: start a new schedule rather than catching up
    else std::this_thread::sleep_until(next);
  }

  // The listener is paused and disposed while the GL context still exists, so it can free its GL
  // objects.
  pauseListener();
  guarded("dispose", [&] { listener_->dispose(); });
  Log::out().println("[app] dung sau " + std::to_string(frames_.load()) + " khung");
  SDL_StopTextInput();
  setCurrent(nullptr);
  // Cleared before the context is destroyed, so updateSizes and handleEvent never see a dangling
  // pointer.
  context_ = nullptr;
  gl.reset();
  return exitStatus_.load();
}

}  // namespace qxn::platform
