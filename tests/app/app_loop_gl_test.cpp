// The application loop on a headless GLES window: the lifecycle order, the run queue on the GL thread, exit from
// another thread, pacing.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/app.h"
#include "support/wait.h"

namespace qxn::platform {
namespace {

using namespace std::chrono_literals;

// The renders counter is atomic because the driving thread polls it while frames are drawn. The
// plain fields are read on the GL thread or after run has returned.
struct Recording : ApplicationListener {
  std::mutex m;
  std::vector<std::string> calls;
  std::thread::id glThread;
  std::atomic<int> renders{0};
  Application* seenCurrent = nullptr;
  void add(std::string s) {
    std::lock_guard lock(m);
    // Consecutive "render" entries collapse into one, so the expected list does not depend on how
    // many frames were drawn; other repeats are kept.
    if (calls.empty() || calls.back() != s || s != "render") calls.push_back(std::move(s));
  }
  void create() override {
    glThread = std::this_thread::get_id();
    seenCurrent = Application::current().get();
    add("create");
  }
  void resize(int w, int h) override { add("resize " + std::to_string(w) + "x" + std::to_string(h)); }
  void render() override {
    renders++;
    // The count is raised before the throw, so the waiting thread still sees it reach 5. The
    // failed frame records nothing, and its neighbours merge into one "render".
    if (renders == 3) throw std::runtime_error("one bad frame");
    add("render");
  }
  void pause() override { add("pause"); }
  void resume() override { add("resume"); }
  void dispose() override { add("dispose"); }
};

using qxn::test::waitFor;

TEST(AppLoopGlTest, LifecycleRunQueueAndExitFromAnotherThread) {
  auto l = std::make_shared<Recording>();
  ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<Application>(l, config);
  std::atomic<bool> ranOnGl{false};
  std::atomic<int> afterFailure{0};
  std::atomic<int64_t> framesInHalfSecond{0};

  // run blocks the test thread until exit is called, so the steps are driven from here.
  std::thread other([&] {
    ASSERT_TRUE(waitFor([&] { return l->renders >= 5; }));  // a throwing frame did not stop the loop
    // Posted ahead of the good task, which runs only if the queue survives this exception.
    app->postRunnable([] { throw std::runtime_error("bad task"); });
    app->postRunnable([&] {
      ranOnGl = std::this_thread::get_id() == l->glThread;
      afterFailure++;
    });
    ASSERT_TRUE(waitFor([&] { return afterFailure > 0; }));
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_HIDDEN;
    // SDL copies the event into its queue, so the same variable can be reused for the next one.
    SDL_PushEvent(&e);
    e.window.event = SDL_WINDOWEVENT_SHOWN;
    SDL_PushEvent(&e);
    int64_t f0 = app->getFrameId();
    std::this_thread::sleep_for(500ms);
    framesInHalfSecond = app->getFrameId() - f0;
    app->exit();
  });
  EXPECT_EQ(app->run(), 0);
  other.join();

  EXPECT_EQ(l->seenCurrent, app.get());
  // The current application is set by the time create runs and cleared once run has returned.
  EXPECT_EQ(Application::current(), nullptr);
  EXPECT_TRUE(ranOnGl);
  EXPECT_EQ(afterFailure.load(), 1);
  EXPECT_EQ(app->getBackBufferWidth(), 1520);
  EXPECT_EQ(app->getBackBufferHeight(), 720);
  // Exit pauses once more before dispose, hence the second "pause" with no "resume" after it.
  std::vector<std::string> want = {"create", "resize 1520x720", "render", "pause", "resume", "render", "pause",
                                   "dispose"};
  EXPECT_EQ(l->calls, want);
  // Paced near 60 frames per second, not as fast as the machine goes.
  EXPECT_LT(framesInHalfSecond.load(), 60);
  // Half a second at 60 frames per second is about 30 frames, so the upper bound leaves double
  // that for timer jitter.
  EXPECT_GT(framesInHalfSecond.load(), 0);
}

TEST(AppLoopGlTest, WithoutContinuousRenderingOnlyRequestedFramesAreDrawn) {
  struct Quiet : ApplicationAdapter {
    std::atomic<int> renders{0};
    void render() override { renders++; }
  };
  auto l = std::make_shared<Quiet>();
  ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<Application>(l, config);
  // Set before run, so the loop starts in this mode.
  app->setContinuousRendering(false);
  std::thread other([&] {
    ASSERT_TRUE(waitFor([&] { return l->renders >= 1; }));  // the first frame is always drawn
    // 200 ms would hold about 12 frames at 60 per second, enough to expose a loop that keeps
    // drawing.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(l->renders.load(), 1);
    app->requestRendering();
    ASSERT_TRUE(waitFor([&] { return l->renders >= 2; }));
    app->exit();
  });
  EXPECT_EQ(app->run(), 0);
  other.join();
  // Exactly the first frame and the requested one: leaving the loop draws no extra frame.
  EXPECT_EQ(l->renders.load(), 2);
}

}  // namespace
}  // namespace qxn::platform
