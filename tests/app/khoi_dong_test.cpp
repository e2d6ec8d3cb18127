// Megabyte and progress texts of the loading screen, and the retry button's edges as the input adapter sees them.
#include <gtest/gtest.h>

#include "app/host_input_adapter.h"
#include "app/khoi_dong.h"
#include "app/ung_dung.h"

namespace qxn::app {
namespace {

TEST(KhoiDongTest, MegabyteTexts) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0,0"},          {1572864, "1,5"},       {104805, "0,1"},        {52427, "0,0"},
               {52428, "0,0"},      {52429, "0,1"},      {1048576, "1,0"},       {10 * 1048576 - 52429, "9,9"},
               {10 * 1048576 - 52428, "10,0"}, {int64_t{5} << 40, "5242880,0"}};
  for (const Case& c : cases) EXPECT_EQ(UngDung::formatMegabytes(c.bytes), c.text) << c.bytes;
}

TEST(KhoiDongTest, ProgressTextsAndBar) {
  UngDung::resetForTests();
  EXPECT_EQ(UngDung::statusText(), u"Đang kiểm tra dữ liệu game…");
  DownloadProgressListener l;
  struct Case {
    int64_t done, total;
    int32_t files;
    std::u16string text;
    int32_t perMille;
  } cases[] = {
      {0, 0, 0, u"Dữ liệu game đã đủ", 1000},
      {0, 3145728, 4, u"Đang tải dữ liệu game 0,0 / 3,0 MB", 0},
      {1572864, 3145728, 4, u"Đang tải dữ liệu game 1,5 / 3,0 MB", 500},
      {999, 1000, 2, u"Đang tải dữ liệu game 0,0 / 0,0 MB", 999},
      {5, 0, 2, u"Đang tải dữ liệu game 0,0 / 0,0 MB", 0},  // no byte total: the bar stays empty
      {3145728, 3145728, 4, u"Đang tải dữ liệu game 3,0 / 3,0 MB", 1000},
  };
  for (const Case& c : cases) {
    l.progress(c.done, c.total, 0, c.files);
    EXPECT_EQ(UngDung::statusText(), c.text) << c.done;
    EXPECT_EQ(UngDung::progressPerMille.load(), c.perMille) << c.done;
  }
  UngDung::resetForTests();
}

struct RetryCounter : HostInputAdapter {
  RetryCounter() : HostInputAdapter(std::weak_ptr<UngDung>()) {}
  int retries = 0;
  void retryStartup() override { retries++; }
};

TEST(KhoiDongTest, RetryButtonEdges) {
  UngDung::resetForTests();
  auto& q = UngDung::inputQueue();
  struct Case {
    int x, y;
    bool retry;
  } cases[] = {{650, 430, true}, {869, 493, true}, {760, 462, true}, {870, 430, false},
               {650, 494, false}, {649, 460, false}, {700, 429, false}};
  UngDung::startFailed = true;
  for (const Case& c : cases) {
    RetryCounter a;
    q.clear();
    EXPECT_TRUE(a.touchDown(c.x, c.y, 0, 0));
    EXPECT_EQ(a.retries, c.retry ? 1 : 0) << c.x << "," << c.y;
    // A retry tap goes no further; any other press is queued as usual.
    EXPECT_EQ(q.size(), c.retry ? 0u : 1u) << c.x << "," << c.y;
  }
  // Once the game has started, and while nothing failed, the button's place is an ordinary press.
  for (auto [failed, started] : {std::pair{true, true}, std::pair{false, false}}) {
    UngDung::startFailed = failed;
    UngDung::gameStarted = started;
    RetryCounter a;
    q.clear();
    a.touchDown(700, 450, 2, 0);
    EXPECT_EQ(a.retries, 0);
    auto e = q.poll();
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (HostInputEvent{0, 700, 450, 2}));
  }
  UngDung::resetForTests();
}

}  // namespace
}  // namespace qxn::app
