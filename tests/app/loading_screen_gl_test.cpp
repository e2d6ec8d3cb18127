// The host on the real application loop with a store the test drives: the loading screen's bar while the store
// reports, the failure screen with its retry button, the letterbox into a safe area, a retry tap through the
// letterbox, and then the game canvas's buffer and its own paint on the screen image.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/ung_dung.h"
#include "core/resource_source.h"
#include "gfx/frame_stats.h"
#include "gfx/gpu_renderer.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "net/kho_tai_ve.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/gl_thread.h"
#include "support/screen_shot.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {

using gfx::FrameStats;
using midp::Display;
using midp::GameCanvas;
using midp::MIDlet;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Recorder = qxn::test::CaptureStream;

// Reports half of 2 MiB, then waits for the test; fails while `fail` is set.
struct HeldStore : net::KhoTaiVe {
  HeldStore(const fs::path& root, const std::string& mirrors) : KhoTaiVe(root, mirrors) {}
  std::atomic<bool> fail{true};
  std::atomic<int> syncs{0};
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  net::SyncResult syncStore(net::SyncProgressListener& l) override {
    syncs++;
    l.progress(1048576, 2097152, 1, 2);
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return released; });
    }
    if (fail) throw std::runtime_error("cong chet");
    return {};
  }
};

// Draws blue in its own paint; the game thread fills the buffer red first.
struct BlueCanvas : GameCanvas {
  std::atomic<int> paints{0};
  std::atomic<bool> offGlThread{false};
  void paint(gfx::Graphics& g) override {
    if (!gfx::GpuRenderer::isGlThread()) offGlThread = true;
    paints++;
    g.setColor(0x0000FF);
    g.fillRect(0, 0, 1520, 720);
  }
};

using qxn::test::waitFor;

using test::onGlThread;

std::optional<test::Shot> capture(platform::Application& app, UngDung& host, const fs::path& file) {
  bool saved = false;
  if (!onGlThread(app, [&] { saved = test::saveSurfacePng(*host.screenSurface(), file); }) || !saved)
    return std::nullopt;
  return test::loadPng(file);
}

void waitFrames(platform::Application& app, int n) {
  const int64_t f0 = app.getFrameId();
  ASSERT_TRUE(waitFor([&] { return app.getFrameId() >= f0 + n; }));
}

// Some pixel of the status text's row differs from the black background.
bool textRowHasInk(const test::Shot& s) {
  for (int y = 305; y <= 335; ++y)
    for (int x = 380; x < 1140; ++x)
      if (s.rgb(x, y) != 0) return true;
  return false;
}

struct GameMidlet : MIDlet {
  std::shared_ptr<BlueCanvas> canvas;
  std::function<void()> gameLoop;
  std::thread game;
  void startApp() override {
    Display::getDisplay(this)->setCurrent(canvas);
    game = std::thread(gameLoop);
  }
  void pauseApp() override {}
  void destroyApp(bool) override {}
};

struct GameFactory : TaoMidlet {
  std::shared_ptr<GameMidlet> midlet = std::make_shared<GameMidlet>();
  std::atomic<int> made{0};
  std::shared_ptr<MIDlet> tao() override {
    made++;
    return midlet;
  }
};

TEST(LoadingScreenGlTest, ProgressFailureRetryThroughTheLetterboxAndTheGameCanvas) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<Recorder>();
  platform::Log::out().setStream(log);
  FrameStats::resetForTests();
  Display::resetForTests();
  UngDung::resetForTests();
  core::ResourceSourceHolder::resetForTests();
  platform::ProcessProperties::set("qxn.le_trai", "200");

  std::shared_ptr<HeldStore> store;
  UngDung::setStoreFactory([&](const fs::path& root, const std::string& mirrors) {
    store = std::make_shared<HeldStore>(root, mirrors);
    return store;
  });
  auto factory = std::make_shared<GameFactory>();
  auto host = std::make_shared<UngDung>(factory);
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);

  std::atomic<bool> gameChecked{false};
  auto canvas = std::make_shared<BlueCanvas>();
  factory->midlet->canvas = canvas;
  factory->midlet->gameLoop = [&] {
    // The buffer, filled red from this thread, reaches the screen through flushGraphics; paint is not called.
    std::shared_ptr<gfx::Graphics> g = canvas->getGraphics();
    EXPECT_EQ(canvas->getGraphics(), g);
    g->setColor(0xFF0000);
    g->fillRect(0, 0, 1520, 720);
    canvas->flushGraphics();
    auto red = capture(*app, *host, home.path() / "dem.png");
    ASSERT_TRUE(red);
    EXPECT_EQ(red->rgb(10, 10), 0xFF0000u);
    EXPECT_EQ(red->rgb(1519, 719), 0xFF0000u);
    EXPECT_EQ(canvas->paints.load(), 0);
    // Outside a flush the canvas paints itself.
    canvas->serviceRepaints();
    auto blue = capture(*app, *host, home.path() / "ve.png");
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->rgb(760, 360), 0x0000FFu);
    EXPECT_EQ(canvas->paints.load(), 1);
    gameChecked = true;
  };

  std::thread driver([&] {
    struct Exit {
      platform::Application& app;
      ~Exit() { app.exit(); }  // also when an assertion ends the drive early
    } exitAtEnd{*app};
    // Running: half the bytes are in.
    ASSERT_TRUE(waitFor([&] { return UngDung::progressPerMille == 500 && store; }));
    waitFrames(*app, 2);
    auto bar = capture(*app, *host, home.path() / "tai.png");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->width, 1520);
    EXPECT_EQ(bar->height, 720);
    EXPECT_EQ(bar->rgb(380, 370), 0xFFFFFFu);  // white fill: 760 x 500 / 1000 = 380 wide
    EXPECT_EQ(bar->rgb(759, 377), 0xFFFFFFu);
    EXPECT_EQ(bar->rgb(760, 370), 0x404040u);  // the rest of the bar
    EXPECT_EQ(bar->rgb(1139, 377), 0x404040u);
    for (auto [x, y] : {std::pair{379, 374}, {1140, 374}, {500, 369}, {500, 378}, {10, 10}, {760, 462}})
      EXPECT_EQ(bar->rgb(x, y), 0u) << x << "," << y;
    EXPECT_EQ(textRowHasInk(*bar), true);

    // Failed: the grey button with its white outline, no bar.
    store->release();
    ASSERT_TRUE(waitFor([&] { return UngDung::startFailed.load(); }));
    waitFrames(*app, 2);
    auto failed = capture(*app, *host, home.path() / "loi.png");
    ASSERT_TRUE(failed);
    for (auto [x, y] : {std::pair{650, 430}, {869, 430}, {650, 493}, {869, 493}, {760, 430}, {650, 462}, {869, 462},
                        {760, 493}})
      EXPECT_EQ(failed->rgb(x, y), 0xFFFFFFu) << x << "," << y;
    for (auto [x, y] : {std::pair{651, 431}, {868, 492}, {700, 450}, {840, 480}})
      EXPECT_EQ(failed->rgb(x, y), 0x3A3A3Au) << x << "," << y;
    for (auto [x, y] : {std::pair{649, 430}, {870, 430}, {650, 429}, {650, 494}, {380, 374}, {1000, 374}})
      EXPECT_EQ(failed->rgb(x, y), 0u) << x << "," << y;
    EXPECT_EQ(textRowHasInk(*failed), true);

    // The back buffer: the image scaled into the room right of the 200-pixel inset, black around it.
    const int W = app->getBackBufferWidth(), H = app->getBackBufferHeight();
    const UngDung::Letterbox lb = UngDung::letterbox(W, H, 200, 0, 0, 0);
    std::vector<uint8_t> back(static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
    ASSERT_TRUE(onGlThread(*app, [&] {
      host->present(false);
      glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
    }));
    auto backRgb = [&](float x, float y) {
      const uint8_t* p = &back[(static_cast<size_t>(H - 1 - static_cast<int>(y)) * static_cast<size_t>(W) +
                                static_cast<size_t>(x)) * 4];
      return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    EXPECT_EQ(backRgb(lb.offsetX + 700 * lb.scale, lb.offsetY + 450 * lb.scale), 0x3A3A3Au);
    EXPECT_EQ(backRgb(lb.offsetX + 300 * lb.scale, lb.offsetY + 450 * lb.scale), 0u);
    EXPECT_EQ(backRgb(lb.offsetX / 2, lb.offsetY + 450 * lb.scale), 0u);
    EXPECT_EQ(UngDung::scale.load(), lb.scale);
    EXPECT_EQ(UngDung::offsetX.load(), lb.offsetX);
    EXPECT_EQ(UngDung::offsetY.load(), lb.offsetY);

    // A tap on the button's corner, in window units through the letterbox, starts again; this time it works.
    store->fail = false;
    const float toWindowX = static_cast<float>(app->getWidth()) / static_cast<float>(W);
    const float toWindowY = static_cast<float>(app->getHeight()) / static_cast<float>(H);
    ASSERT_TRUE(onGlThread(*app, [&] {
      auto in = app->getInputProcessor();
      in->touchDown(static_cast<int>((lb.offsetX + 655 * lb.scale) * toWindowX),
                    static_cast<int>((lb.offsetY + 435 * lb.scale) * toWindowY), 0, 0);
      in->touchUp(0, 0, 0, 0);
    }));
    ASSERT_TRUE(waitFor([&] { return gameChecked.load(); }));
  });
  EXPECT_EQ(app->run(), 0);
  driver.join();
  if (factory->midlet->game.joinable()) factory->midlet->game.join();
  EXPECT_TRUE(UngDung::awaitStartup(10s));

  EXPECT_TRUE(gameChecked);
  EXPECT_FALSE(canvas->offGlThread);
  EXPECT_EQ(store->syncs.load(), 2);
  EXPECT_EQ(factory->made.load(), 1);
  EXPECT_EQ(core::ResourceSourceHolder::installed(), store);
  std::string text = log->text();
  EXPECT_NE(text.find("[kho] LOI cong chet\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[man] " + std::to_string(app->getBackBufferWidth()) + "x" +
                      std::to_string(app->getBackBufferHeight()) + " | le an toan trai 200 phai 0 tren 0 duoi 0"),
            std::string::npos)
      << text;

  Display::getDisplay()->setCurrent(nullptr);
  platform::ProcessProperties::clear("qxn.le_trai");
  UngDung::resetForTests();
  core::ResourceSourceHolder::resetForTests();
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
