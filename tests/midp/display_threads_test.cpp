// The current displayable switched on one thread while others read it once per frame or event.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "midp/canvas.h"
#include "midp/display.h"

namespace qxn::midp {
namespace {

struct C : Canvas {
  std::atomic<int> shown{0};
  void paint(gfx::Graphics&) override {}
  void showNotify() override { shown++; }
};

TEST(DisplayThreadsTest, ReadersSeeOnlyWhatWasMadeCurrent) {
  Display::resetForTests();
  auto a = std::make_shared<C>();
  auto b = std::make_shared<C>();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        std::shared_ptr<Displayable> cur = Display::currentDisplayable();
        if (cur && cur != a && cur != b) bad++;
        if (cur) (void)cur->isShown();
      }
    });
  std::thread writer([&] {
    auto d = Display::getDisplay();
    for (int i = 0; i < 20000; ++i) d->setCurrent(i % 3 == 0 ? nullptr : (i % 3 == 1 ? a : b));
  });
  writer.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(a->shown.load() + b->shown.load(), 13333);  // every setCurrent of a canvas, none of null
  Display::resetForTests();
}

}  // namespace
}  // namespace qxn::midp
