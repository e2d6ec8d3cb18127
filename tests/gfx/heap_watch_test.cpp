// The heap watch of the image surfaces on a fake meter and a manual clock: when it forces a collection and how
// it counts.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "gfx/frame_stats.h"
#include "gfx/image_surface.h"
#include "platform/clock.h"
#include "platform/properties.h"

namespace qxn::gfx {
namespace {

using gfx::FrameStats;

constexpr int64_t MiB = 1 << 20;

struct FakeMeter : MemoryMeter {
  std::atomic<int64_t> used{0};
  int64_t usedBytes() override { return used.load(); }
};

class HeapWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ProcessProperties::reset();
    ImageSurface::resetHeapWatchForTests();
    FrameStats::resetForTests();
    platform::Clock::install(clock);
    ImageSurface::setMemoryMeter(meter);
    // a collection that takes 5 ms and gives back what the test says
    ImageSurface::setCollector([this] {
      clock->advanceMillis(5);
      meter->used -= freedByCollection;
    });
  }
  void TearDown() override {
    ImageSurface::resetHeapWatchForTests();
    platform::Clock::reset();
    platform::ProcessProperties::reset();
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<FakeMeter> meter = std::make_shared<FakeMeter>();
  int64_t freedByCollection = 0;
};

// Each step sets the heap figure outright and adds to the image bytes, then checks running totals.
// Image bytes stay pending until a collection clears them: the second 64 MiB arrives after 1 s,
// waits, and is collected 2 s later without more being added. The 3 s spacing holds back the size
// triggers, not a warning.
TEST_F(HeapWatchTest, TriggersSpacingAndCounters) {
  struct Step {
    const char* what;
    int64_t advanceMs;
    int64_t usedMiB;
    int64_t newImageMiB;
    bool warning;
    bool collects;
    bool byHeap;
  };
  // Growth is measured from the heap left by the last collection: 228 - 100 = 128 collects, after
  // which the mark is 228 and 355 - 228 = 127 does not. A warning with fewer than 64 MiB of images
  // pending still adds to theoHeap, even with no heap growth, as the seventh step shows.
  const Step steps[] = {
      {"quiet start sets the low-water mark", 0, 100, 0, false, false, false},
      {"64 MiB of images: the first check passes at once", 0, 100, 64, false, true, false},
      {"64 MiB more within 3 s waits", 1000, 100, 64, false, false, false},
      {"and collects once 3 s have passed", 2000, 100, 0, false, true, false},
      {"63 MiB is not enough", 3000, 100, 63, false, false, false},
      {"heap 128 MiB above the low-water mark", 3000, 228, 0, false, true, true},
      {"a warning 100 ms later collects anyway", 100, 228, 0, true, true, false},
      {"a warning with 64 MiB is not counted as heap growth", 100, 228, 64, true, true, false},
      {"heap 127 MiB above the mark", 3000, 355, 0, false, false, false},
  };
  int collections = 0, byHeap = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    clock->advanceMillis(s.advanceMs);
    meter->used = s.usedMiB * MiB;
    ImageSurface::addGpuBytes(s.newImageMiB * MiB);
    if (s.warning) ImageSurface::forceCollect();
    ImageSurface::heapWatch();
    collections += s.collects;
    byHeap += s.byHeap;
    EXPECT_EQ(FrameStats::gomEp, collections);
    EXPECT_EQ(FrameStats::theoHeap, byHeap);
    // A collection set off by the heap clears the pending image bytes too, here the 63 MiB of the
    // step before.
    if (s.collects) {
      EXPECT_EQ(ImageSurface::allocatedBytes(), 0);
    }
  }
  EXPECT_EQ(FrameStats::canhBao, 2);
  EXPECT_EQ(FrameStats::gomEpMaxNanos, 5 * 1000000);
}

TEST_F(HeapWatchTest, LowWaterMarkIsReadAgainAfterACollection) {
  meter->used = 300 * MiB;
  ImageSurface::heapWatch();
  EXPECT_EQ(ImageSurface::lowWaterMark(), 300 * MiB);
  meter->used = 200 * MiB;  // the mark follows the heap down
  ImageSurface::heapWatch();
  EXPECT_EQ(ImageSurface::lowWaterMark(), 200 * MiB);
  meter->used = 340 * MiB;
  freedByCollection = 90 * MiB;
  ImageSurface::heapWatch();  // 140 MiB of growth collects; the mark becomes what is left
  EXPECT_EQ(FrameStats::theoHeap, 1);
  // 340 - 90 = 250, above the earlier 200: a collection sets the mark anew instead of only
  // lowering it.
  EXPECT_EQ(ImageSurface::lowWaterMark(), 250 * MiB);
}

TEST_F(HeapWatchTest, SwitchTurnsOffOnlyTheHeapGrowthTrigger) {
  platform::ProcessProperties::set("qxn.khonggomheap", "0");  // presence counts, not the value
  meter->used = 100 * MiB;
  ImageSurface::heapWatch();
  clock->advanceMillis(5000);
  meter->used = 900 * MiB;
  // Growth of 800 MiB, well past the 3 s spacing, still starts nothing while the property is
  // present.
  ImageSurface::heapWatch();
  EXPECT_EQ(FrameStats::gomEp, 0);
  ImageSurface::addGpuBytes(64 * MiB);
  ImageSurface::heapWatch();
  EXPECT_EQ(FrameStats::gomEp, 1);
  // Only the collector's own 5 ms have passed since the last collection, so this also shows that a
  // warning skips the spacing.
  ImageSurface::forceCollect();
  ImageSurface::heapWatch();
  EXPECT_EQ(FrameStats::gomEp, 2);
  EXPECT_EQ(FrameStats::theoHeap, 0);
}

// A running test program occupies more than 1 MiB, so this needs no exact figure.
TEST(HeapMeterTest, ReadsTheProcessResidentMemory) {
  HeapMeter m;
  EXPECT_GT(m.usedBytes(), 1 * MiB);
}

}  // namespace
}  // namespace qxn::gfx
