// Threads that outlive main still reach the host's process-wide state while the exit handlers run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/ung_dung.h"
#include "game/platform_hooks.h"
#include "game/talvor_midlet.h"
#include "midp/display.h"
#include "midp/midlet.h"
#include "midp/record_store.h"
#include "platform/tls.h"

namespace qxn::app {

using game::PlatformHooks;
using game::TalvorMIDlet;
using midp::Display;
using midp::MIDlet;
using midp::RecordStore;
using platform::SniSetter;
using platform::Tls;

namespace {

// Creates each piece of state first, so the reader finds real objects, then leaves through
// std::exit with the reader still running.
[[noreturn]] void exitWhileThreadsReadState() {
  Display::getDisplay();
  TalvorMIDlet::create();
  UngDung::setMidlet(TalvorMIDlet::instance());
  Tls::setDatTen(std::make_shared<SniSetter>());
  auto store = RecordStore::openRecordStore(u"thoat", true);
  // A local captured by reference is enough, because the thread writes it before its endless loop
  // and this function does not return.
  std::atomic<bool> going{false};
  std::thread([&going] {
    going = true;
    for (;;) {
      (void)Display::currentDisplayable();
      (void)UngDung::midlet();
      (void)UngDung::nenTang();
      (void)TalvorMIDlet::instance();
      (void)MIDlet::properties();
      (void)Tls::datTen();
      (void)PlatformHooks::systemErrorWatch();
      (void)RecordStore::openRecordStore(u"thoat", false);
    }
  }).detach();
  while (!going) std::this_thread::yield();
  // Gives the reader time to be well inside its loop when the destructors begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::exit(0);  // runs the static destructors while the reader goes on
}

TEST(HostExitDeathTest, StateOutlivesExitHandlers) {
  // This style starts the test binary afresh for the child, so the child does not inherit a fork
  // of a process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A crash in the reader would end the child by a signal, which does not count as exit code 0.
  EXPECT_EXIT(exitWhileThreadsReadState(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qxn::app
