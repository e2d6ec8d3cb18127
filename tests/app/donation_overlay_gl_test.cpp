// The donation box inside the running host: an offered link opens it over the game's screen in the presented
// frame, taps go to it and not to the game while it is up, and after "Đóng" the game has its taps again.
#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/ung_dung.h"
#include "donation/donation_dialog.h"
#include "donation/safe_link_filter.h"
#include "gfx/frame_stats.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "net/kho_tai_ve.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {
namespace {

using namespace std::chrono_literals;
using midp::Display;
using qxn::test::waitFor;

// Counts the taps that reach the game; nothing asks it to paint.
struct TapCanvas : midp::Canvas {
  // The driver thread polls this while the host delivers taps, so it is atomic.
  std::atomic<int> presses{0};
  void paint(gfx::Graphics&) override {}
  void pointerPressed(int, int) override { presses++; }
};

struct CanvasMidlet : midp::MIDlet {
  std::shared_ptr<TapCanvas> canvas = std::make_shared<TapCanvas>();
  void startApp() override { Display::getDisplay(this)->setCurrent(canvas); }
  void pauseApp() override {}
  void destroyApp(bool) override {}
};

// Start-up with nothing to fetch.
struct ReadyStore : net::KhoTaiVe {
  using KhoTaiVe::KhoTaiVe;
  net::SyncResult syncStore(net::SyncProgressListener&) override { return {}; }
};

// The midlet exists as soon as the factory does, so the test can take a reference to its canvas
// before the host asks for the midlet. tao hands out the same object on each call.
struct Factory : TaoMidlet {
  std::shared_ptr<CanvasMidlet> midlet = std::make_shared<CanvasMidlet>();
  std::shared_ptr<midp::MIDlet> tao() override { return midlet; }
};

// Posts f to the application's loop and blocks until it has run, or returns false after 20
// seconds. Called from the loop's own thread it would wait for itself until that limit. The
// promise is shared with the posted closure, so it still exists if the closure runs after the wait
// has ended.
template <class F>
bool onGlThread(platform::Application& app, F f) {
  auto done = std::make_shared<std::promise<void>>();
  auto result = done->get_future();
  app.postRunnable([f, done]() mutable {
    f();
    done->set_value();
  });
  return result.wait_for(20s) == std::future_status::ready;
}

TEST(DonationOverlayGlTest, TheBoxIsPresentedOverTheGameAndTakesItsTaps) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<test::CaptureStream>();
  platform::Log::out().setStream(log);
  gfx::FrameStats::resetForTests();
  Display::resetForTests();
  UngDung::resetForTests();
  donation::DonationDialog::resetForTests();
  UngDung::setStoreFactory([](const std::filesystem::path& root, const std::string& mirrors) {
    return std::make_shared<ReadyStore>(root, mirrors);
  });

  auto factory = std::make_shared<Factory>();
  auto host = std::make_shared<UngDung>(factory);
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);
  TapCanvas& canvas = *factory->midlet->canvas;

  // The main thread is taken by app->run() below, so the steps and checks run here and reach the
  // GL context through onGlThread.
  std::thread driver([&] {
    // A failed ASSERT returns from the lambda at once. The destructor still calls exit() then;
    // without it run() would go on and the join would never be reached.
    struct Exit {
      platform::Application& app;
      ~Exit() { app.exit(); }
    } exitAtEnd{*app};
    ASSERT_TRUE(waitFor([&] { return UngDung::gameStarted.load(); }));
    const int W = app->getBackBufferWidth(), H = app->getBackBufferHeight();
    const UngDung::Letterbox lb = UngDung::letterbox(W, H, 0, 0, 0, 0);
    // The next frames' presentation, read back.
    auto frame = [&] {
      // Waiting for two more frame ids leaves at least one full frame after the call: with f0 = 10
      // it waits for 12. A change made just before is then drawn and not missed by a frame already
      // under way.
      const int64_t f0 = app->getFrameId();
      EXPECT_TRUE(waitFor([&] { return app->getFrameId() >= f0 + 2; }));
      std::vector<uint8_t> back(static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
      EXPECT_TRUE(onGlThread(*app, [&] {
        // The picture is drawn again in the same runnable as the read, because the content of the
        // back buffer is not defined after a swap.
        host->present(false);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, back.data());
      }));
      return back;
    };
    // The colour at a virtual-screen position of the presented frame.
    auto at = [&](const std::vector<uint8_t>& back, int vx, int vy) {
      // Half a pixel is added to aim at the centre of the virtual pixel before scaling. With scale
      // 1 and no offset, 270 becomes 270.5 and is cut to 270.
      const int x = static_cast<int>(lb.offsetX + (static_cast<float>(vx) + 0.5f) * lb.scale);
      const int y = static_cast<int>(lb.offsetY + (static_cast<float>(vy) + 0.5f) * lb.scale);
      // glReadPixels delivers the bottom row first, so the row is counted from the other end: with
      // H = 720, y = 360 is row 359. Each pixel takes four bytes, and alpha is left out of the
      // returned colour.
      const uint8_t* p = &back[(static_cast<size_t>(H - 1 - y) * static_cast<size_t>(W) + static_cast<size_t>(x)) * 4];
      return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    auto tap = [&](int vx, int vy) {
      // The letterbox is in back-buffer pixels but touches arrive in window units. With a back
      // buffer twice as wide as the window the factor is 0.5.
      const float toWindowX = static_cast<float>(app->getWidth()) / static_cast<float>(W);
      const float toWindowY = static_cast<float>(app->getHeight()) / static_cast<float>(H);
      EXPECT_TRUE(onGlThread(*app, [&] {
        auto in = app->getInputProcessor();
        const int x = static_cast<int>((lb.offsetX + (static_cast<float>(vx) + 0.5f) * lb.scale) * toWindowX);
        const int y = static_cast<int>((lb.offsetY + (static_cast<float>(vy) + 0.5f) * lb.scale) * toWindowY);
        // Press and release go in one runnable, and tap returns after it has run. The isOpen check
        // after the close tap can therefore be made without waiting.
        in->touchDown(x, y, 0, 0);
        in->touchUp(x, y, 0, 0);
      }));
    };

    // Taken while no box is up, as the reference for the pixels beside the box and for the picture
    // after it closes.
    const std::vector<uint8_t> before = frame();
    const std::string d(donation::SafeLinkFilter::publisherDomain());
    EXPECT_TRUE(donation::DonationDialog::offerLink("https://" + d +
                                                   "/nhan-nguyen-bao?so=50000&nv=7&tk=abc&nh=vib&stk=123456"));
    std::vector<uint8_t> shown = frame();
    EXPECT_EQ(at(shown, 270, 360), 0xECE2B2u);  // the panel
    EXPECT_EQ(at(shown, 310, 300), 0xFFFFFFu);  // the QR's quiet zone
    EXPECT_EQ(at(shown, 100, 360), at(before, 100, 360));  // the game around the box
    EXPECT_TRUE(host->donationDialog()->isOpen());

    tap(100, 100);  // outside the box: taken, nothing happens
    tap(365, 575);  // "Đóng"
    EXPECT_FALSE(host->donationDialog()->isOpen());
    EXPECT_EQ(at(frame(), 270, 360), at(before, 270, 360));
    // The same point as the first tap, now with the box closed. A count of 1 shows that this tap
    // arrived and that neither the earlier one here nor the one on the close button did.
    tap(100, 100);
    ASSERT_TRUE(waitFor([&] { return canvas.presses.load() == 1; }));
  });
  EXPECT_EQ(app->run(), 0);
  driver.join();
  EXPECT_TRUE(UngDung::awaitStartup(10s));
  // Checked again once the loop has ended and the driver is joined, so a press that arrived late
  // would show as a higher count.
  EXPECT_EQ(canvas.presses.load(), 1);
  EXPECT_NE(log->text().find("[ungho] nut dong 365,575 luu 1155,575\n"), std::string::npos);

  // The display is process-wide and would keep the canvas beyond this test.
  Display::getDisplay()->setCurrent(nullptr);
  UngDung::resetForTests();
  donation::DonationDialog::resetForTests();
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
