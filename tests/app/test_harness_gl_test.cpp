// The timed test actions in the host's frame loop: taps reach the canvas through the input queue with their
// releases, a form takes taps and typing instead, screenshots hold the form's panel, and exit ends the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ung_dung.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "midp/form.h"
#include "midp/form_overlay.h"
#include "midp/item.h"
#include "net/kho_tai_ve.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/gl_thread.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace qxn::app {
namespace {

using midp::Display;
using midp::FormOverlay;
using platform::ProcessProperties;
using test::waitFor;
using Clock = std::chrono::steady_clock;

struct NoMidlet : TaoMidlet {
  std::shared_ptr<midp::MIDlet> tao() override { return nullptr; }
};

struct Touches : midp::Canvas {
  struct Event {
    std::string what;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Event> events;
  void paint(gfx::Graphics& g) override {
    g.setColor(0x203040);
    g.fillRect(0, 0, 1520, 720);
  }
  void add(const char* kind, int x, int y) {
    std::lock_guard lock(mutex);
    events.push_back({std::string(kind) + " " + std::to_string(x) + "," + std::to_string(y), Clock::now()});
  }
  std::vector<Event> get() {
    std::lock_guard lock(mutex);
    return events;
  }
  void pointerPressed(int x, int y) override { add("press", x, y); }
  void pointerReleased(int x, int y) override { add("release", x, y); }
};

TEST(TestHarnessGlTest, TapsTypingScreenshotsAndExitThroughTheFrameLoop) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<test::CaptureStream>();
  platform::Log::out().setStream(log);
  Display::resetForTests();
  UngDung::resetForTests();
  ProcessProperties::reset();
  // Two taps due together, one a second later.
  ProcessProperties::set("qxn.bam", "0:100:200,0:300:400,1:500:600");

  const Clock::time_point made = Clock::now();
  auto host = std::make_shared<UngDung>(std::make_shared<NoMidlet>());
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);
  auto canvas = std::make_shared<Touches>();
  Display::getDisplay()->setCurrent(canvas);

  auto first = std::make_shared<midp::TextField>(u"Mot", u"", 8, midp::TextField::ANY);
  auto second = std::make_shared<midp::TextField>(u"Hai", u"", 8, midp::TextField::ANY);
  auto form = std::make_shared<midp::Form>(u"Thu", std::vector<std::shared_ptr<midp::Item>>{first, second});

  std::thread driver([&] {
    struct Exit {
      platform::Application& app;
      ~Exit() {
        if (!app.exitRequested()) app.exit();
      }
    } exitAtEnd{*app};
    ASSERT_TRUE(waitFor([&] { return canvas->get().size() >= 6; }));
    std::vector<Touches::Event> e = canvas->get();
    ASSERT_EQ(e.size(), 6u);
    const char* want[] = {"press 100,200", "release 100,200", "press 300,400",
                          "release 300,400", "press 500,600", "release 500,600"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(e[i].what, want[i]);
    // The first release goes out when the second tap falls due; a release is queued 150 ms after its press. The
    // dispatcher may hand a press over late on a loaded machine, which shortens the gap seen here, but nothing
    // arrives before it was queued (the exact gaps are the unit tests'). The harness counts whole milliseconds,
    // so a tap may fall due up to one millisecond before the nanosecond clock here says.
    EXPECT_GE(e[3].at - made, std::chrono::milliseconds(149));
    EXPECT_GE(e[4].at - made, std::chrono::milliseconds(999));
    EXPECT_GE(e[5].at - made, std::chrono::milliseconds(1149));

    // The game's picture under the form, then the form: the next tap and the typing go to its overlay, the
    // screenshot shows it over that picture.
    canvas->serviceRepaints();
    Display::getDisplay()->setCurrent(form);
    FormOverlay::HitRecord box{};
    ASSERT_TRUE(waitFor([&] {
      bool found = false;
      test::onGlThread(*app, [&] {
        for (const auto& h : host->formOverlay()->hitRecords())
          if (h.kind == FormOverlay::HIT_FIELD && h.index == 1) box = h, found = true;
      });
      return found;
    }));
    ProcessProperties::set("qxn.bam", "0:100:200,0:300:400,1:500:600,0:" + std::to_string(box.x + 20) + ":" +
                                          std::to_string(box.y + 10));
    ASSERT_TRUE(waitFor([&] { return log->hasLine("bam: " + std::to_string(box.x + 20) + "," +
                                                  std::to_string(box.y + 10)); }));
    ProcessProperties::set("qxn.go", "0:ab~c");
    ASSERT_TRUE(waitFor([&] { return first->getString() == u"c"; }));
    EXPECT_EQ(second->getString(), u"ab");  // the tap focused the second field
    // A picture that cannot be written: one line, and that entry is past.
    const std::string missing = (home.path() / "khong-co" / "anh").string();
    ProcessProperties::set("qxn.chup", missing + ",0");
    ASSERT_TRUE(waitFor([&] { return log->hasLineContaining("[qxn] khong ghi duoc anh chup " + missing); }));
    const std::string prefix = (home.path() / "anh").string();
    ProcessProperties::set("qxn.chup", prefix + ",0,0");
    const std::filesystem::path shot = prefix + "-0s.png";
    ASSERT_TRUE(waitFor([&] { return log->hasLine("chup: " + shot.string()); }));
    auto bytes = platform::Files::readAll(shot);
    ASSERT_TRUE(bytes);
    auto picture = platform::ImageCodec::decodePng(bytes->data(), bytes->size());
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 1520);
    ASSERT_EQ(picture->height, 720);
    auto rgb = [&](int x, int y) {
      const uint8_t* p = &picture->rgba[(static_cast<size_t>(y) * 1520 + static_cast<size_t>(x)) * 4];
      EXPECT_EQ(p[3], 255);
      return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    };
    EXPECT_EQ(rgb(box.x + box.width - 10, box.y + 10), 0xFFFFFFu);  // inside the field box
    EXPECT_EQ(rgb(20, 20), 0x203040u);                               // the canvas beside the panel
    EXPECT_FALSE(std::filesystem::exists(prefix + "-0s.png.tam"));
    int failures = 0;
    for (const std::string& line : log->lines()) failures += line.find("khong ghi duoc") != std::string::npos;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(canvas->get().size(), 6u);  // nothing was queued for the canvas meanwhile

    ProcessProperties::set("qxn.thoat", "0");
  });
  EXPECT_EQ(app->run(), 0);  // ends by itself
  driver.join();
  Display::getDisplay()->setCurrent(nullptr);
  ProcessProperties::reset();
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

// Every sync fails, as with the network down.
struct DeadStore : net::KhoTaiVe {
  DeadStore(const std::filesystem::path& root, const std::string& mirrors) : KhoTaiVe(root, mirrors) {}
  std::atomic<int> syncs{0};
  net::SyncResult syncStore(net::SyncProgressListener&) override {
    syncs++;
    throw std::runtime_error("cong chet");
  }
};

TEST(TestHarnessGlTest, ATapOnTheRetryButtonStartsAgainAsAFingerDoes) {
  test::TempDir home;
  platform::Files::setHomeRoot(home.path());
  auto log = std::make_shared<test::CaptureStream>();
  platform::Log::out().setStream(log);
  Display::resetForTests();
  UngDung::resetForTests();
  ProcessProperties::reset();
  std::shared_ptr<DeadStore> store;
  UngDung::setStoreFactory([&](const std::filesystem::path& root, const std::string& mirrors) {
    store = std::make_shared<DeadStore>(root, mirrors);
    return store;
  });
  auto host = std::make_shared<UngDung>(std::make_shared<NoMidlet>());
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);

  std::thread driver([&] {
    struct Exit {
      platform::Application& app;
      ~Exit() {
        if (!app.exitRequested()) app.exit();
      }
    } exitAtEnd{*app};
    ASSERT_TRUE(waitFor([&] { return UngDung::startFailed.load() && store && store->syncs == 1; }));
    // Beside the button, then on it: only the second starts again, and neither reaches the (absent) canvas.
    ProcessProperties::set("qxn.bam", "0:640:430,0:700:450");
    ASSERT_TRUE(waitFor([&] { return store->syncs == 2; }));
    ASSERT_TRUE(UngDung::awaitStartup(std::chrono::seconds(10)));
    EXPECT_TRUE(UngDung::startFailed);
    EXPECT_TRUE(log->hasLine("bam: 640,430"));
    EXPECT_TRUE(log->hasLine("bam: 700,450"));
    ProcessProperties::set("qxn.thoat", "0");
  });
  EXPECT_EQ(app->run(), 0);
  driver.join();
  EXPECT_TRUE(UngDung::awaitStartup(std::chrono::seconds(10)));
  EXPECT_EQ(store->syncs.load(), 2);
  ProcessProperties::reset();
  UngDung::resetForTests();
  platform::Log::reset();
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
