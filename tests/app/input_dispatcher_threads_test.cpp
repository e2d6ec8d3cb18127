// The dispatcher thread hands queued records to the current canvas only, and survives a throwing handler.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/ung_dung.h"
#include "midp/canvas.h"
#include "midp/display.h"
#include "platform/log.h"
#include "support/capture_stream.h"
#include "support/wait.h"

namespace qxn::app {

using midp::Canvas;
using midp::Display;
using midp::Screen;

namespace {

using namespace std::chrono_literals;

using Recorder = qxn::test::CaptureStream;

// Feeds records into the shared input queue from the test thread and checks what the dispatcher
// thread delivers to whichever displayable is current. The canvas turns each callback into a short
// text under its mutex, so the test can compare content and order while delivery is still going
// on. One key code throws instead of being recorded, which shows up in the log and not in the
// list.
struct RecordingCanvas : Canvas {
  std::mutex m;
  std::vector<std::string> seen;
  void paint(gfx::Graphics&) override {}
  void add(std::string s) {
    std::lock_guard lock(m);
    seen.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    // Returns a copy made under the lock, so the caller can read it while the dispatcher keeps
    // appending.
    return seen;
  }
  void multiPointerPressed(int x, int y, int p) override { add("down " + fmt(x, y, p)); }
  void multiPointerDragged(int x, int y, int p) override { add("drag " + fmt(x, y, p)); }
  void multiPointerReleased(int x, int y, int p) override { add("up " + fmt(x, y, p)); }
  void keyPressed(int code) override {
    // Throws before add, so this key leaves no entry in `seen`.
    if (code == -6) throw std::runtime_error("bad key");
    add("key " + std::to_string(code));
  }
  void keyReleased(int code) override { add("keyup " + std::to_string(code)); }
  static std::string fmt(int x, int y, int p) {
    return std::to_string(x) + "," + std::to_string(y) + "#" + std::to_string(p);
  }
};

struct NotACanvas : Screen {};

using qxn::test::waitFor;

TEST(InputDispatcherThreadsTest, DeliversToTheCurrentCanvasAndSurvivesAThrowingHandler) {
  auto log = std::make_shared<Recorder>();
  platform::Log::out().setStream(log);
  Display::resetForTests();
  auto display = Display::getDisplay();
  auto canvas = std::make_shared<RecordingCanvas>();
  auto& q = UngDung::inputQueue();
  UngDung::startInputDispatcher();
  UngDung::startInputDispatcher();  // once per process

  // No current displayable, then a screen: records are dropped, not kept.
  q.put({0, 1, 1, 0});
  display->setCurrent(std::make_shared<NotACanvas>());
  q.put({3, 53, 0, 0});
  ASSERT_TRUE(waitFor([&] { return q.size() == 0; }));
  std::this_thread::sleep_for(20ms);  // let the dispatcher finish the last record it took

  display->setCurrent(canvas);
  // Each round queues six records, of which four are recorded: the throwing key and the unknown
  // kind leave nothing. 200 rounds give the 800 entries awaited below.
  for (int i = 0; i < 200; ++i) {
    q.put({0, i, 2 * i, i % 10});
    q.put({1, i + 1, 2 * i, i % 10});
    q.put({3, -6, 0, 0});  // throws in the handler
    q.put({2, i + 2, 2 * i, i % 10});
    q.put({4, -1, 0, 0});
    q.put({9, 0, 0, 0});  // an unknown kind is dropped
  }
  // Stopping here on a shortfall also keeps the indexing below within the list.
  ASSERT_TRUE(waitFor([&] { return canvas->get().size() == 800; }));
  auto seen = canvas->get();
  for (int i = 0; i < 200; ++i) {
    std::string p = "#" + std::to_string(i % 10);
    // For i = 13 this is entry 52 and reads "down 13,26#3".
    EXPECT_EQ(seen[4 * i], "down " + std::to_string(i) + "," + std::to_string(2 * i) + p);
    EXPECT_EQ(seen[4 * i + 1], "drag " + std::to_string(i + 1) + "," + std::to_string(2 * i) + p);
    EXPECT_EQ(seen[4 * i + 2], "up " + std::to_string(i + 2) + "," + std::to_string(2 * i) + p);
    EXPECT_EQ(seen[4 * i + 3], "keyup -1");
  }
  // The 800th entry comes from the key release, so the unknown record queued after it may still be
  // waiting.
  ASSERT_TRUE(waitFor([&] { return q.size() == 0; }));
  std::string text = log->text();
  size_t lines = 0;
  // Stepping one past each match makes the next search find the following line instead of the same
  // one.
  for (size_t at = 0; (at = text.find("[qxn] xu ly nhap lieu nem loi: bad key\n", at)) != std::string::npos; ++at)
    lines++;
  EXPECT_EQ(lines, 200u);
  display->setCurrent(nullptr);
  platform::Log::reset();
}

}  // namespace
}  // namespace qxn::app
