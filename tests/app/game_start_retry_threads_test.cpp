// The real game MIDlet whose start fails after its screen became current: the loading screen comes back with its
// retry button, and the retry tap really starts the game.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "app/chay_ios.h"
#include "app/host_input_adapter.h"
#include "app/ung_dung.h"
#include "core/resource_source.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "midp/display.h"
#include "net/kho_tai_ve.h"
#include "net/net_manager.h"
#include "platform/app.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/wait.h"

namespace qxn::app {
namespace {

using namespace std::chrono_literals;

// A store that is always up to date.
struct CompleteStore : net::KhoTaiVe {
  CompleteStore() : KhoTaiVe("/nowhere/kho", "http://m/") {}
  bool applyWipeMarker() override { return false; }
  net::SyncResult syncStore(net::SyncProgressListener& l) override {
    l.progress(0, 0, 0, 0);
    return net::SyncResult{};
  }
  int32_t installedCount() const override { return 0; }
};

TEST(GameStartRetryThreadsTest, AFailedStartShowsTheRetryAndTheRetryStartsTheGame) {
  auto log = std::make_shared<test::CaptureStream>();
  platform::Log::out().setStream(log);
  UngDung::resetForTests();
  core::ResourceSourceHolder::resetForTests();
  midp::Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
  UngDung::setStore(std::make_shared<CompleteStore>());
  UngDung::paintHandoff().pause();  // no GL thread: frame waits and paints return at once
  // The game's end asks the application to exit instead of ending the process.
  auto app = std::make_shared<platform::Application>(std::make_shared<platform::ApplicationAdapter>(),
                                                     platform::ApplicationConfiguration{});
  platform::Application::setCurrent(app);
  int threadStarts = 0;
  game::TalvorMIDlet::setThreadStarterForTests([&](std::function<void()> body) {
    if (threadStarts++ == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  });

  auto host = std::make_shared<UngDung>(std::make_shared<MidletFactory>());
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_NE(log->text().find("[qxn] khong khoi dong duoc game: "), std::string::npos) << log->text();
  EXPECT_FALSE(game::TalvorMIDlet::running);
  EXPECT_TRUE(UngDung::startFailed);
  EXPECT_FALSE(UngDung::gameStarted);
  // The loading screen is drawn again (nothing is current), so its retry button shows where its tap acts.
  EXPECT_EQ(midp::Display::currentDisplayable(), nullptr);

  HostInputAdapter input{host};
  UngDung::inputQueue().clear();
  input.touchDown(700, 450, 0, 0);
  EXPECT_EQ(UngDung::inputQueue().size(), 0u);  // the tap was the retry
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(threadStarts, 2);
  EXPECT_TRUE(UngDung::gameStarted);
  EXPECT_FALSE(UngDung::startFailed);
  EXPECT_TRUE(game::TalvorMIDlet::running);
  ASSERT_NE(game::GameScreen::instance(), nullptr);
  EXPECT_EQ(midp::Display::currentDisplayable(), game::GameScreen::instance());
  EXPECT_TRUE(test::waitFor([] { return game::GameScreen::logicTicks >= 2; }));  // the game loop runs

  net::NetManager::quitRequested = true;
  EXPECT_TRUE(test::waitFor([&] { return log->text().find("[qxn] thoat app") != std::string::npos; }));
  game::TalvorMIDlet::resetForTests();  // joins the game thread
  EXPECT_TRUE(app->exitRequested());

  platform::Application::setCurrent(nullptr);
  UngDung::paintHandoff().resume();
  UngDung::resetForTests();
  UngDung::inputQueue().clear();
  core::ResourceSourceHolder::resetForTests();
  midp::Display::resetForTests();
  game::GameScreen::resetForTests();
  net::NetManager::resetForTests();
  platform::Log::reset();
}

}  // namespace
}  // namespace qxn::app
