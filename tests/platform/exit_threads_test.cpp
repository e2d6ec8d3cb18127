// Threads that outlive main still reach the platform's process-wide state while the exit handlers run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/properties.h"

namespace qxn::platform {
namespace {

[[noreturn]] void exitWhileThreadsReadState() {
  ProcessProperties::set("qxn.thoat_thu", "1");
  Files::setBundleRoot("/tmp/qxn-bundle-thu");
  std::atomic<bool> going{false};
  std::thread([&going] {
    going = true;
    for (;;) {
      (void)ProcessProperties::get("qxn.thoat_thu");
      (void)Files::bundleRoot();
      (void)Clock::get().monotonicMillis();
    }
  }).detach();
  while (!going) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::exit(0);  // runs the static destructors while the reader goes on
}

TEST(PlatformExitDeathTest, StateOutlivesExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileThreadsReadState(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qxn::platform
