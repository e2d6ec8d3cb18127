// The start-up thread against stores that fail, succeed, report progress or hold: the states the loading screen
// shows, the log lines, the resource source, and the MIDlet started once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/host_input_adapter.h"
#include "app/ung_dung.h"
#include "core/resource_source.h"
#include "midp/midlet.h"
#include "net/kho_tai_ve.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/capture_stream.h"

namespace qxn::app {

using midp::MIDlet;

namespace {

using namespace std::chrono_literals;

using Recorder = qxn::test::CaptureStream;

// A store whose synchronisation the test decides: it may wait for a release, report progress, then fail or not.
struct FakeStore : net::KhoTaiVe {
  // The path and address only satisfy the base constructor; the syncStore below uses neither to
  // fetch anything.
  FakeStore() : KhoTaiVe("/nowhere/kho", "http://m/") {}
  // Atomic because the test thread changes these while the start-up thread may be reading them.
  std::atomic<bool> fail{false}, wiped{false}, hold{false};
  std::atomic<int> syncs{0};
  std::string threadName;
  std::mutex m;
  std::condition_variable cv;
  // Never set back to false, so once released, later synchronisations pass straight through even
  // with `hold` set.
  bool released = false;
  void release() {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between testing the
    // condition and going to sleep.
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
  bool applyWipeMarker() override { return wiped; }
  net::SyncResult syncStore(net::SyncProgressListener& l) override {
    syncs++;
    {
      std::lock_guard lock(m);
      threadName = platform::currentThreadName();
    }
    l.progress(0, 2097152, 0, 3);
    // The wait comes after the first report, so a held run has already shown progress but has not
    // yet failed or succeeded.
    if (hold) {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return released; });
    }
    // The last report is half of the total: 1048576 of 2097152 bytes is 500 per mille, the value
    // the success test finds still on display.
    l.progress(1048576, 2097152, 1, 3);
    if (fail) throw std::runtime_error("cong chet");
    net::SyncResult r;
    r.totalFiles = 3;
    r.downloadedFiles = 3;
    r.downloadedBytes = 2097152;
    r.manifestVersion = "7";
    r.mirror = "http://m/";
    return r;
  }
  int32_t installedCount() const override { return 3; }
};

// Counts into the factory's counter through a raw pointer, so the factory must outlive each MIDlet
// it makes. Whether to throw is fixed at construction; changing the factory's flag later affects
// only the next MIDlet.
struct CountingMidlet : MIDlet {
  std::atomic<int>* starts;
  bool throws;
  CountingMidlet(std::atomic<int>* s, bool t) : starts(s), throws(t) {}
  void startApp() override {
    (*starts)++;
    // The count has already gone up, so a start that fails is counted too.
    if (throws) throw std::runtime_error("man hinh game hong");
  }
  void pauseApp() override {}
  void destroyApp(bool) override {}
};

struct Factory : TaoMidlet {
  std::atomic<int> made{0}, starts{0};
  std::atomic<bool> throws{false};
  std::shared_ptr<MIDlet> tao() override {
    // Counted apart from the starts, so a test can tell that the factory was never asked from a
    // MIDlet that was made but failed.
    made++;
    return std::make_shared<CountingMidlet>(&starts, throws);
  }
};

// The host's state, the installed resource source and the log are process-wide, so they are reset
// on both sides of each test. The store, factory, log and host are fresh objects, since GoogleTest
// builds a new fixture for every test.
class KhoiDongThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Log::out().setStream(log);
    UngDung::resetForTests();
    core::ResourceSourceHolder::resetForTests();
    UngDung::setStore(store);
  }
  void TearDown() override {
    // Release comes first: a test that ended early with the store held would otherwise leave the
    // start-up thread blocked and the wait below would time out. The resets follow the wait so
    // that the thread can't change the state after them.
    store->release();
    EXPECT_TRUE(UngDung::awaitStartup(10s));
    UngDung::resetForTests();
    UngDung::inputQueue().clear();
    core::ResourceSourceHolder::resetForTests();
    platform::Log::reset();
  }
  std::shared_ptr<Recorder> log = std::make_shared<Recorder>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<Factory> factory = std::make_shared<Factory>();
  std::shared_ptr<UngDung> host = std::make_shared<UngDung>(factory);
};

TEST_F(KhoiDongThreadsTest, SuccessInstallsTheStoreAndStartsTheMidletOnce) {
  store->wiped = true;
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(store->threadName, "qxn-khoi-dong");
  EXPECT_EQ(core::ResourceSourceHolder::installed(), store);
  EXPECT_TRUE(UngDung::gameStarted);
  EXPECT_FALSE(UngDung::startRunning);
  EXPECT_FALSE(UngDung::startFailed);
  EXPECT_EQ(factory->made.load(), 1);
  EXPECT_EQ(factory->starts.load(), 1);
  ASSERT_NE(UngDung::midlet(), nullptr);
  // The last progress call stays on the screen.
  EXPECT_EQ(UngDung::statusText(), u"Đang tải dữ liệu game 1,0 / 2,0 MB");
  EXPECT_EQ(UngDung::progressPerMille.load(), 500);

  // Started: neither a second start nor a tap brings the store or the MIDlet back.
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(store->syncs.load(), 1);
  EXPECT_EQ(factory->starts.load(), 1);

  // The three lines are matched as one piece, so nothing may be logged between them. The match
  // stops at "ms=" because the elapsed time differs from run to run.
  std::string text = log->text();
  EXPECT_NE(text.find("[kho] bat dau\n[kho] co Sua loi: da xoa kho, tai lai\n[kho] xong 3/3 tong=3 tai=3 giu=0 xoa=0 "
                      "byte=2097152 (le) ban=7 cong=http://m/ ms="),
            std::string::npos)
      << text;
}

TEST_F(KhoiDongThreadsTest, FailureShowsTheRetryAndARetryDuringARetryIsIgnored) {
  store->fail = true;
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_TRUE(UngDung::startFailed);
  EXPECT_FALSE(UngDung::startRunning);
  EXPECT_FALSE(UngDung::gameStarted);
  EXPECT_EQ(UngDung::statusText(), u"Không tải được dữ liệu game. Kiểm tra kết nối mạng rồi thử lại.");
  EXPECT_EQ(core::ResourceSourceHolder::installed(), nullptr);
  // The failed synchronisation ends the start before the factory is asked for a MIDlet.
  EXPECT_EQ(factory->made.load(), 0);
  EXPECT_NE(log->text().find("[kho] bat dau\n[kho] LOI cong chet\n"), std::string::npos) << log->text();

  // A tap on the button retries: the failure is cleared. A second tap meanwhile is an ordinary press, and a second
  // start does nothing.
  store->hold = true;
  // Both flags must be set before the tap, because the tap itself starts the new run.
  store->fail = false;
  HostInputAdapter input{host};
  UngDung::inputQueue().clear();
  input.touchDown(700, 450, 0, 0);
  // The held store keeps the retry from finishing, so these checks can't race with its end.
  EXPECT_TRUE(UngDung::startRunning);
  EXPECT_FALSE(UngDung::startFailed);
  EXPECT_EQ(UngDung::inputQueue().size(), 0u);
  input.touchDown(700, 450, 0, 0);
  EXPECT_EQ(UngDung::inputQueue().size(), 1u);
  // Called while the retry is still held; the total of two synchronisations below, one failed and
  // one retried, shows that it added none.
  host->startStartupThread();
  store->release();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(store->syncs.load(), 2);
  EXPECT_TRUE(UngDung::gameStarted);
  EXPECT_EQ(factory->starts.load(), 1);
  EXPECT_EQ(core::ResourceSourceHolder::installed(), store);
}


// Here the store succeeds and the MIDlet throws. The retry asks the factory again instead of
// reusing the broken MIDlet, so both counters reach 2.
TEST_F(KhoiDongThreadsTest, AGameThatFailsToStartShowsTheFailureAndCanBeRetried) {
  factory->throws = true;
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(factory->starts.load(), 1);
  EXPECT_TRUE(UngDung::startFailed);
  EXPECT_FALSE(UngDung::gameStarted);
  EXPECT_FALSE(UngDung::startRunning);
  EXPECT_EQ(UngDung::statusText(), u"Không tải được dữ liệu game. Kiểm tra kết nối mạng rồi thử lại.");
  EXPECT_NE(log->text().find("[qxn] khong khoi dong duoc game: man hinh game hong\n"), std::string::npos)
      << log->text();

  factory->throws = false;
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_EQ(factory->made.load(), 2);
  EXPECT_EQ(factory->starts.load(), 2);
  EXPECT_TRUE(UngDung::gameStarted);
  EXPECT_FALSE(UngDung::startFailed);
}

TEST_F(KhoiDongThreadsTest, NoMidletAndNoStoreAreFailuresToo) {
  struct NullFactory : TaoMidlet {
    std::shared_ptr<MIDlet> tao() override { return nullptr; }
  };
  // A second host with its own factory, sharing the static start-up state and the fixture's store.
  // The fixture's factory is not touched by this part.
  auto nullHost = std::make_shared<UngDung>(std::make_shared<NullFactory>());
  nullHost->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_TRUE(UngDung::startFailed);
  EXPECT_FALSE(UngDung::gameStarted);
  EXPECT_NE(log->text().find("[qxn] khong khoi dong duoc game: "), std::string::npos);

  UngDung::setStore(nullptr);
  host->startStartupThread();
  ASSERT_TRUE(UngDung::awaitStartup(10s));
  EXPECT_TRUE(UngDung::startFailed);
  EXPECT_EQ(factory->made.load(), 0);
  // The failure flag was already set by the first part, so this line is the real evidence for the
  // second: the earlier run had a working store and logged no such error.
  EXPECT_NE(log->text().find("[kho] LOI "), std::string::npos);
}

}  // namespace
}  // namespace qxn::app
