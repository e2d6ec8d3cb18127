// Log lines of outside text, and failures that repeat every frame.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "support/capture_stream.h"

namespace qxn::platform {
namespace {

TEST(Log, EscapesControlCharactersOfOutsideText) {
  EXPECT_EQ(Log::escape("https://a/b?c=d e"), "https://a/b?c=d e");
  EXPECT_EQ(Log::escape(std::string("a\nb\rc\td\x01\x1b\x7f\0z", 12)), "a\\nb\\rc\\td\\x01\\x1b\\x7f\\x00z");
  EXPECT_EQ(Log::escape("ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"), "ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t");  // UTF-8 stays
}

TEST(RepeatingFailure, LogsTheFirstThenSumsUpRepeatsAtMostEveryInterval) {
  auto clock = std::make_shared<ManualClock>(0);
  Clock::install(clock);
  test::CapturedLog log(Log::out());
  RepeatingFailure f("[qxn] buoc khung x nem loi: ", 5000);
  for (int frame = 0; frame < 600; ++frame) {  // ten seconds at 60 frames a second
    f.failed("thieu font");
    clock->advanceMillis(16);
  }
  EXPECT_EQ(f.failures(), 600);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[qxn] buoc khung x nem loi: thieu font");
  EXPECT_EQ(lines[1], "[qxn] buoc khung x nem loi: them 313 lan: thieu font");
  // A new cause is news at once; the repeats before it are summed up first.
  f.failed("thieu font");
  f.failed("het bo nho");
  lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "[qxn] buoc khung x nem loi: them 287 lan: thieu font");
  EXPECT_EQ(lines[3], "[qxn] buoc khung x nem loi: het bo nho");
  Clock::reset();
}

// What failed decides what is news, not whether the frame before failed: a step that fails every other frame, or
// with causes taking turns, is still counted, and a summary comes at most every interval.
TEST(RepeatingFailure, WorkingInBetweenDoesNotMakeTheNextFailureNews) {
  auto clock = std::make_shared<ManualClock>(0);
  Clock::install(clock);
  test::CapturedLog log(Log::out());
  RepeatingFailure f("[qxn] paint nem loi: ", 5000);
  for (int frame = 0; frame < 600; ++frame) {  // ten seconds
    if (frame % 2 == 0)
      f.failed(frame % 4 == 0 ? "thieu font" : "het bo nho");
    else
      f.succeeded();
    clock->advanceMillis(16);
  }
  EXPECT_EQ(f.failures(), 300);
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"[qxn] paint nem loi: thieu font", "[qxn] paint nem loi: het bo nho",
                                             "[qxn] paint nem loi: them 78 lan: thieu font",
                                             "[qxn] paint nem loi: them 78 lan: het bo nho"}));
  // Past the causes it keeps, new ones are counted under the latest.
  RepeatingFailure many("[x] ", 5000);
  for (int i = 0; i < 40; ++i) many.failed("cause " + std::to_string(i));
  clock->advanceMillis(5000);
  many.succeeded();
  lines = log.lines();
  ASSERT_EQ(lines.size(), 4u + 17u);
  EXPECT_EQ(lines.back(), "[x] them 24 lan: cause 39");
  Clock::reset();
}

}  // namespace
}  // namespace qxn::platform
