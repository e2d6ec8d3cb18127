#include "core/countdown_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>

#include "platform/clock.h"
#include "platform/errors.h"

using qxn::core::CountdownTimer;

namespace {
class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    CountdownTimer::resetForTests();
    qxn::platform::Clock::install(wall_);
    CountdownTimer::setServerClock([this] { return server_.load(); });
  }
  void TearDown() override {
    CountdownTimer::resetForTests();
    qxn::platform::Clock::reset();
  }
  std::shared_ptr<qxn::platform::ManualClock> wall_ = std::make_shared<qxn::platform::ManualClock>(1'700'000'000'000);
  std::atomic<int32_t> server_{100'000};
};
}  // namespace

TEST_F(Timers, ServerClockTimerCountsDownAndIsPurged) {
  int32_t id = CountdownTimer::create(5000);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(CountdownTimer::remainingMs(id), 5000);
  EXPECT_EQ(CountdownTimer::remainingSeconds(id), 5);
  server_ += 1200;
  wall_->advanceMillis(99999);  // the wall clock does not move this timer
  EXPECT_EQ(CountdownTimer::remainingMs(id), 3800);
  EXPECT_EQ(CountdownTimer::remainingSeconds(id), 3);
  EXPECT_EQ(CountdownTimer::elapsedMs(id), 1200);
  EXPECT_EQ(CountdownTimer::percentElapsed(id), 24);
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::remainingMs(id), 3800);
  server_ += 3800;
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::remainingMs(id), -1);
  EXPECT_EQ(CountdownTimer::remainingSeconds(id), -1);
  EXPECT_EQ(CountdownTimer::percentElapsed(id), -1);
  EXPECT_EQ(CountdownTimer::create(10), 2);
}

TEST_F(Timers, NonPositiveDurationsRunOnTheWallClock) {
  int32_t id = CountdownTimer::create(-3000);
  EXPECT_EQ(CountdownTimer::remainingMs(id), 3000);
  server_ += 2000;
  EXPECT_EQ(CountdownTimer::remainingMs(id), 3000);
  wall_->advanceMillis(1000);
  EXPECT_EQ(CountdownTimer::remainingMs(id), 2000);
  int32_t zero = CountdownTimer::create(0);
  EXPECT_EQ(CountdownTimer::remainingMs(zero), 0);
  // a zero duration has no percentage: an arithmetic error, not a crash
  EXPECT_THROW(CountdownTimer::percentElapsed(zero), qxn::ArithmeticError);
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::remainingMs(zero), -1);
  EXPECT_EQ(CountdownTimer::remainingMs(id), 2000);
  int32_t wrap = CountdownTimer::create(INT_MIN);  // its magnitude wraps to itself
  EXPECT_EQ(CountdownTimer::remainingMs(wrap), INT_MIN);
}

TEST_F(Timers, CreateAtAndSet) {
  int32_t id = CountdownTimer::createAt(server_ - 2000, 10000);
  EXPECT_EQ(CountdownTimer::percentElapsed(id), 20);
  EXPECT_EQ(CountdownTimer::remainingSeconds(id), 8);
  CountdownTimer::set(id, server_ - 11500, 10000);
  EXPECT_EQ(CountdownTimer::remainingSeconds(id), -1);  // truncation toward zero
  EXPECT_EQ(CountdownTimer::remainingMs(id), -1500);
  CountdownTimer::set(id, server_ - 300, -1);
  EXPECT_EQ(CountdownTimer::percentElapsed(id), -30000);
  CountdownTimer::set(999, 0, 5);  // absent: nothing
  EXPECT_EQ(CountdownTimer::remainingMs(999), -1);
  // a start 2 ms ahead with duration -1 survives a purge; 1 ms ahead does not
  CountdownTimer::set(id, server_ + 2, -1);
  CountdownTimer::purgeExpired();
  EXPECT_NE(CountdownTimer::elapsedMs(id), -1);
  CountdownTimer::set(id, server_ + 1, -1);
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::elapsedMs(id), -1);
}

TEST_F(Timers, ClearAllKeepsTheIdSequenceAndQueriesWrap) {
  CountdownTimer::create(100);
  int32_t b = CountdownTimer::create(100);
  CountdownTimer::remove(b);
  EXPECT_EQ(CountdownTimer::remainingMs(b), -1);
  CountdownTimer::clearAll();
  EXPECT_EQ(CountdownTimer::remainingMs(1), -1);
  EXPECT_EQ(CountdownTimer::create(100), 3);
  // server clock wrapping through 2^31: the 32-bit elapsed time stays right
  server_ = INT_MAX - 10;
  int32_t w = CountdownTimer::create(1000);
  server_ = static_cast<int32_t>(static_cast<uint32_t>(INT_MAX) + 40);
  EXPECT_EQ(CountdownTimer::elapsedMs(w), 50);
  int32_t big = CountdownTimer::createAt(0, INT_MAX);
  server_ = INT_MAX;
  EXPECT_EQ(CountdownTimer::percentElapsed(big), 0);  // elapsed x 100 wraps to -100
}

TEST_F(Timers, PurgeMeasuresServerTimersAcrossTheWrapAndWallTimersIn64Bits) {
  // A server-clock timer started just before the 32-bit server clock wraps.
  server_ = INT32_MAX - 1000;
  const int32_t server = CountdownTimer::create(3000);
  server_ = INT32_MIN + 999;  // 2000 ms later, past the wrap
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::remainingMs(server), 1000);
  server_ = INT32_MIN + 3000;  // 4001 ms after the start
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::elapsedMs(server), -1);

  // A wall-clock timer whose start lies more than 2^31 ms back has expired, whatever its low 32 bits say.
  const int32_t wall = CountdownTimer::create(-3000);
  wall_->advanceMillis((int64_t{1} << 32) + 1000);
  CountdownTimer::purgeExpired();
  EXPECT_EQ(CountdownTimer::elapsedMs(wall), -1);
}
