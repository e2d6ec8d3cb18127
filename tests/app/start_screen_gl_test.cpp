// A bundle without its fonts: the start-up cannot draw its own screen, says so once and ends with a status of its
// own instead of leaving a black window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/ung_dung.h"
#include "midp/display.h"
#include "platform/app.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::app {
namespace {

namespace fs = std::filesystem;

struct NoMidlet : TaoMidlet {
  std::shared_ptr<midp::MIDlet> tao() override { return nullptr; }
};

TEST(StartScreenGlTest, ABundleWithoutFontsEndsAtOnceWithOneLine) {
  test::TempDir dir;
  fs::copy(platform::Files::bundleRoot(), dir.path() / "bundle", fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "bundle"))
    if (e.path().extension() == ".ttf") fs::remove(e.path());
  platform::Files::setBundleRoot(dir.path() / "bundle");
  platform::Files::setHomeRoot(dir.path() / "home");
  test::CapturedLog log(platform::Log::out());
  midp::Display::resetForTests();
  UngDung::resetForTests();

  auto host = std::make_shared<UngDung>(std::make_shared<NoMidlet>());
  platform::ApplicationConfiguration config;
  config.hidden = true;
  auto app = std::make_shared<platform::Application>(host, config);
  std::thread guard([&] {
    // a run that does not end by itself is ended, and the test fails below
    for (int i = 0; i < 100 && !app->exitRequested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app->exit();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(app->run(), UngDung::EXIT_START_SCREEN);
  guard.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  int lines = 0;
  for (const std::string& line : log.lines()) {
    if (line.find("khong ve duoc man hinh khoi dong") == std::string::npos) continue;
    ++lines;
    EXPECT_NE(line.find("Roboto-Regular.ttf"), std::string::npos) << line;  // the cause
  }
  EXPECT_EQ(lines, 1);
  EXPECT_FALSE(log.hasLineContaining("buoc khung"));
  EXPECT_FALSE(UngDung::startRunning);  // nothing was started

  UngDung::resetForTests();
  platform::Files::setBundleRoot({});
  platform::Files::setHomeRoot({});
}

}  // namespace
}  // namespace qxn::app
