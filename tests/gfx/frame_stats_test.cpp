// The frame statistics report, its number formatting, the counters file and the paint watchdog.
#include "gfx/frame_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "gfx/gpu_renderer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/nen_tang.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

namespace qxn::gfx {

using platform::KetQua;
using platform::NenTang;

namespace {

using F = FrameStats;
using test::countOf;

// Answers nhiet and pin with constants so the counters file can be checked for the exact text
// nhiet=Fair pin=50; luuAnh drops its arguments and never touches the result object.
class FakeServices : public NenTang {
 public:
  std::string nhiet() override { return "Fair"; }
  int32_t pin() override { return 50; }
  void luuAnh(const std::vector<uint8_t>&, const std::string&, std::shared_ptr<KetQua>) override {}
};

// Wall and monotonic time moved by the test; the monotonic clock does not start at 0, which means "no frame yet".
class TestClock : public platform::Clock {
 public:
  explicit TestClock(int64_t wall) : wall_(wall) {}
  int64_t wallMillis() override { return wall_; }
  int64_t monotonicNanos() override { return mono_; }
  // Moves both clocks by the same step, 1 ms being 1000000 ns, so the intervals a report measures
  // and the wall times stamped in the counters file stay in agreement.
  void advanceMillis(int64_t ms) {
    wall_ += ms;
    mono_ += ms * 1000000;
  }

 private:
  std::atomic<int64_t> wall_, mono_{1000000000};
};

// FrameStats keeps its counters and sources in statics, so each test starts from known sources and
// ends with them removed; what they return is chosen to be recognisable in the report line.
class FrameStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected counters file stamps are UTC text, so the zone is fixed; tzset makes the C
    // library pick up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    platform::Files::setHomeRoot(home.path());
    clock = std::make_shared<TestClock>(1766095200000);  // 2025-12-18 22:00:00 UTC
    platform::Clock::install(clock);
    F::setHeapSource([] { return F::HeapFigures{300ll << 20, 512ll << 20}; });
    F::setAtlasSource([] { return F::AtlasFigures{2, 17, 1048576}; });
    F::setMusicSource([] { return 3; }, [] { return 1; });
    // Reads the fixture's flag at call time, so a test can flip canvas midway; the captured this
    // is also why TearDown must drop the source.
    F::setCanvasShownSource([this] { return canvas; });
    F::setPlatformServicesSource([] { return std::make_shared<FakeServices>(); });
    F::setCountersFileEnabled(false);
    gfx::GpuRenderer::setClassifyTextures(false);
    F::resetForTests();
  }
  void TearDown() override {
    F::setHeapSource(nullptr);
    F::setAtlasSource(nullptr);
    F::setMusicSource(nullptr, nullptr);
    F::setCanvasShownSource(nullptr);
    F::setPlatformServicesSource(nullptr);
    F::setCountersFileEnabled(true);
    platform::ProcessProperties::clear("qxn.capphat");
    platform::Clock::reset();
    platform::Files::setHomeRoot({});
    F::resetForTests();
  }
  // The line logged with the tag "dem" that starts with "ve ".
  static std::string reportIn(const std::string& out) {
    size_t p = out.find("dem: ve ");
    if (p == std::string::npos) return "";
    size_t e = out.find('\n', p);
    // Skipping the 5 characters of "dem: " leaves a string starting with "ve "; if no newline
    // follows, e is npos and substr runs to the end of the text.
    return out.substr(p + 5, e - p - 5);
  }

  test::TempDir home;
  std::shared_ptr<TestClock> clock;
  bool canvas = true;
};

// With 20 paints in 5.2 s the rate is 20 / 5.2 = 3.8; p50 takes sorted sample 20 * 0.5 = 10,
// counted from 0, which is 11 ms, and p95 sample 19, which is 20 ms. The per-paint figures divide
// by the same 20: 40 / 20 = 2.0, 10 / 20 = 0.5 and 1001 / 20 = 50.05, printed as 50. The longest
// collection, 2.5 ms, rounds up to 3.
TEST_F(FrameStatsTest, ReportLineForKnownCounters) {
  std::vector<int64_t> samples;
  for (int i = 1; i <= 20; ++i) samples.push_back(int64_t{i} * 1000000);
  std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
  for (int64_t s : samples) F::recordPaint(s);
  F::xa = 40; F::doiTex = 10; F::lenh = 1001; F::taiLen = 5; F::docLai = 1; F::xepHang = 7; F::choGl = 2;
  F::tex = 9; F::thuHoi = 4; F::pixmap = 3; F::gomEp = 1; F::gomEpMaxNanos = 2500000; F::canhBao = 1;
  F::ngoaiLuong = 6; F::loiPaint = 2; F::choKheQuaHan = 11; F::veQuaHan = 12; F::paintLau = 13; F::giaiMaHong = 14;
  F::hienThuc = 15; F::drawRgb = 16; F::nguonLaDich = 17; F::theoHeap = 18;
  test::StdioCapture log;
  // The first frame only opens the interval, so nothing is logged, yet its 3.125 ms is the render
  // maximum of the report that follows.
  F::onFrame(3125000, true);
  EXPECT_EQ(reportIn(log.out()), "");
  clock->advanceMillis(5200);
  F::onFrame(1000000, true);
  EXPECT_EQ(reportIn(log.out()),
            "ve 3.8/s paint p50 11.00 p95 20.00 max 20.00 ms | render max 3.13 ho max 5200.0 ms | xa/ve 2.0 doiTex/ve "
            "0.5 lenh/ve 50 | taiLen 5 docLai 1 xepHang 7 choGl 2 | tex 9 (thu hoi 4, pixmap 3, trang atlas 2) | heap "
            "300 MB | gom ep 1 (max 3 ms, canh bao 1) | am tra 3 don 1 | ngoaiLuong 6 loiPaint 2 choKheQuaHan 11 "
            "veQuaHan 12 paintLau 13 giaiMaHong 14 hienThuc 15 drawRgb 16 nguonLaDich 17 | theo heap 18 | heap tong "
            "512 MB | atlas song 17 anh, day 50%");
  // interval counters start again, running ones keep counting
  for (auto* c : {&F::taiLen, &F::docLai, &F::xa, &F::lenh, &F::doiTex, &F::xepHang, &F::choGl, &F::drawRgb,
                  &F::nguonLaDich})
    EXPECT_EQ(c->load(), 0);
  EXPECT_EQ(F::tex, 9);
  EXPECT_EQ(F::theoHeap, 18);
  EXPECT_EQ(log.out().find("doi tex/ve theo loai:"), std::string::npos);
}

// No recordPaint call is made, so the per-paint ratios have a zero divisor and must print as 0.
// The report is due at exactly 5000 ms: 4999 stays silent, one more millisecond triggers it, and
// the longest gap between frames remains 4999.0.
TEST_F(FrameStatsTest, EmptyIntervalAndTheNextReport) {
  test::StdioCapture log;
  F::onFrame(1000, false);
  clock->advanceMillis(4999);
  F::onFrame(1000, false);
  EXPECT_EQ(reportIn(log.out()), "");
  clock->advanceMillis(1);
  F::setAtlasSource(nullptr);
  gfx::GpuRenderer::setClassifyTextures(true);
  F::onFrame(1000, false);
  std::string line = reportIn(log.out());
  EXPECT_EQ(line.rfind("ve 0.0/s paint p50 0.00 p95 0.00 max 0.00 ms | render max 0.00 ho max 4999.0 ms | xa/ve 0.0 "
                       "doiTex/ve 0.0 lenh/ve 0 |",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find("trang atlas 0)"), std::string::npos);
  EXPECT_NE(line.find("atlas song 0 anh, day 0%"), std::string::npos);
  EXPECT_EQ(log.out().find("doi tex/ve theo loai:"), std::string::npos);
  // TearDown does not touch this flag, which would otherwise stay on for later tests of other
  // fixtures.
  gfx::GpuRenderer::setClassifyTextures(false);
}

TEST_F(FrameStatsTest, PercentilesUseTheFirstSamples) {
  std::vector<int64_t> one{7000000};
  EXPECT_DOUBLE_EQ(F::percentile(one, 1, 0.5), 7.0);
  EXPECT_DOUBLE_EQ(F::percentile(one, 1, 0.95), 7.0);
  EXPECT_DOUBLE_EQ(F::percentile(one, 0, 0.5), 0.0);
  std::vector<int64_t> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(int64_t{i} * 1000000);
  EXPECT_DOUBLE_EQ(F::percentile(twenty, 20, 0.5), 10.0);
  EXPECT_DOUBLE_EQ(F::percentile(twenty, 20, 0.95), 19.0);
  // 3000 paints: the rate counts all, the percentiles the first 2048
  for (int i = 0; i < 2048; ++i) F::recordPaint(1000000);
  // These 90 ms paints come after the 2048 kept samples, so they raise the rate to 3000 / 5 s =
  // 600.0 but leave p50, p95 and max at 1.00.
  for (int i = 0; i < 952; ++i) F::recordPaint(90000000);
  gfx::GpuRenderer::setClassifyTextures(true);
  // 4500 switches over 3000 paints print as 1.5, and writing the report empties the map.
  gfx::GpuRenderer::switchesByTag()["trang"] = 4500;
  test::StdioCapture log;
  F::onFrame(1, true);
  clock->advanceMillis(5000);
  F::onFrame(1, true);
  EXPECT_EQ(reportIn(log.out()).rfind("ve 600.0/s paint p50 1.00 p95 1.00 max 1.00 ms", 0), 0u);
  EXPECT_NE(log.out().find("dem: doi tex/ve theo loai: trang=1.5\n"), std::string::npos);
  EXPECT_TRUE(gfx::GpuRenderer::switchesByTag().empty());
  gfx::GpuRenderer::setClassifyTextures(false);
}

TEST_F(FrameStatsTest, NumbersRoundHalfUpOnTheShortestDecimal) {
  struct Case {
    double v;
    int digits;
    const char* want;
  };
  // 0.995 is stored as a double slightly below 0.995, so rounding the binary value would give
  // 0.99; rounding its shortest decimal form gives 1.00. Ties go away from zero (-1.25 to -1.3),
  // 9.999 carries into a new digit, and 1e20 does not fit a 64-bit integer.
  const Case cases[] = {{3.125, 2, "3.13"},     {2.5, 0, "3"},         {0.05, 1, "0.1"},  {0.0, 2, "0.00"},
                        {576.923095703125, 1, "576.9"}, {9.999, 2, "10.00"}, {1e-7, 2, "0.00"}, {123456789.0, 1, "123456789.0"},
                        {0.5, 0, "1"},        {-1.25, 1, "-1.3"},   {0.3000000000000001, 1, "0.3"}, {1e20, 0, "100000000000000000000"},
                        {static_cast<double>(50.05f), 0, "50"}, {0.994, 2, "0.99"}, {0.995, 2, "1.00"}};
  for (const Case& c : cases) EXPECT_EQ(F::fixed(c.v, c.digits), c.want) << c.v;
}

TEST_F(FrameStatsTest, AllocationLineSaysItCannotMeasure) {
  platform::ProcessProperties::set("qxn.capphat", "");
  // SetUp reset the statistics before the property was set, so they are reset again with it in
  // place.
  F::resetForTests();
  test::StdioCapture log;
  F::onFrame(1, true);
  clock->advanceMillis(5000);
  F::onFrame(1, true);
  EXPECT_NE(log.out().find("dem: cap phat KB/s: khong do duoc: "), std::string::npos);
}

TEST_F(FrameStatsTest, WatchdogLogsOneStallWhileACanvasIsShown) {
  test::StdioCapture log;
  F::onFrame(1, true);
  // Frames arrive every 100 ms. At exactly 5000 ms without a paint nothing is logged yet; the next
  // check, at 5100 ms, logs, and the remaining 69 checks stay quiet.
  for (int i = 0; i < 120; ++i) {  // 12 s without a paint
    clock->advanceMillis(100);
    F::onFrame(1, false);
  }
  std::string err = log.err();
  EXPECT_EQ(countOf(err, "CHO CANH: "), 1);
  EXPECT_NE(err.find("dem: CHO CANH: 5100 ms khong paint\n"), std::string::npos);
  EXPECT_NE(err.find("      at "), std::string::npos);  // the stalled check's own stack
  EXPECT_NE(err.find(" RUNNING\n"), std::string::npos);
  // a paint re-arms it
  F::onFrame(1, true);
  for (int i = 0; i < 60; ++i) {
    clock->advanceMillis(100);
    F::onFrame(1, false);
  }
  EXPECT_EQ(countOf(log.err(), "CHO CANH: "), 2);
  // a form on screen does not arm it
  canvas = false;
  F::onFrame(1, true);
  for (int i = 0; i < 120; ++i) {
    clock->advanceMillis(100);
    F::onFrame(1, false);
  }
  EXPECT_EQ(countOf(log.err(), "CHO CANH: "), 2);
}

TEST_F(FrameStatsTest, CountersFileLinesAndCut) {
  F::setCountersFileEnabled(true);
  auto file = home.path() / "Documents" / "qxn-dem.txt";
  test::StdioCapture log;
  F::onFrame(1, true);
  clock->advanceMillis(5000);
  F::onFrame(1, true);
  clock->advanceMillis(5000);
  F::onFrame(1, true);
  std::ifstream in(file);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The flag given to onFrame does not count as a paint for the rate, hence 0.0/s; the seconds
  // after the plus sign run from the first line written, so the second line has +5s.
  EXPECT_EQ(first.rfind("2025-12-18 22:00:05 +0s nhiet=Fair pin=50 | ve 0.0/s paint", 0), 0u) << first;
  EXPECT_EQ(second.rfind("2025-12-18 22:00:10 +5s nhiet=Fair pin=50 | ve ", 0), 0u) << second;
  // a file past 2 MiB keeps its second half before the next line
  {
    std::ofstream big(file, std::ios::binary | std::ios::trunc);
    std::string block(1024 * 1024, 'a');
    big << block << std::string(1024 * 1024, 'b') << std::string(1024 * 1024, 'c');
  }
  clock->advanceMillis(5000);
  F::onFrame(1, true);
  auto bytes = platform::Files::readAll(file);
  ASSERT_TRUE(bytes);
  std::string text(bytes->begin(), bytes->end());
  // Half of 3 MiB is 1.5 MiB: the last 524288 bytes of b and all 1048576 of c survive, and the new
  // line starts right after them.
  size_t kept = 3 * 1024 * 1024 / 2;
  ASSERT_GT(text.size(), kept);
  EXPECT_EQ(text.substr(0, 524288), std::string(524288, 'b'));
  EXPECT_EQ(text.substr(kept - 1048576, 1048576), std::string(1048576, 'c'));
  EXPECT_EQ(text.substr(kept).rfind("2025-12-18 22:00:15 +10s nhiet=Fair", 0), 0u);
}

}  // namespace
}  // namespace qxn::gfx
