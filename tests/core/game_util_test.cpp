/*
 * Checks the seeded generator, the id counter and static helpers for pair packing, ranges,
 * splitting, time, resources and device properties. Generator and counter tests work on local
 * objects and share nothing. The clock, bundle root and process properties are set through static
 * calls, so those tests install their own state first and reset it at the end.
 */
#include "core/game_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "core/id_counter.h"
#include "core/random48.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/properties.h"
#include "support/capture_stream.h"
#include "support/temp_dir.h"

using qxn::core::AlwaysTrue;
using qxn::core::GameUtil;
using qxn::core::IdCounter;
using qxn::core::Random48;

TEST(Random48, FollowsTheLinearCongruentialRules) {
  Random48 zero(0);
  for (int32_t want : {-1155484576, -723955400, 1033096058, -1690734402}) EXPECT_EQ(zero.nextInt(), want);

  Random48 r(0);
  r.setSeed(42);
  for (int32_t want : {0, 3, 8, 4, 0}) EXPECT_EQ(r.nextIntBelow(10), want);
  r.setSeed(42);
  // Seed 42 first draws 1562431130 in 31 bits. Modulo 10 that is 0, as above, while a bound of 16
  // takes the top four bits, 11, and not the low four, 10.
  for (int32_t want : {11, 0, 10}) EXPECT_EQ(r.nextIntBelow(16), want);  // the power-of-two path
  r.setSeed(123);
  // The third draw, 2127939176, is not below 2000000014, the largest multiple of the bound within
  // 31 bits, so it is discarded and the fourth supplies 647624789. Keeping it would favour small
  // results.
  for (int32_t want : {553004775, 509477450, 647624789}) EXPECT_EQ(r.nextIntBelow(1000000007), want);
  r.setSeed(-7);
  EXPECT_EQ(r.nextLong(), 4964420944606563203);
  EXPECT_EQ(r.nextLong(), -6028743012628894217);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(r.nextIntBelow(1), 0);
  EXPECT_GE(r.nextIntBelow(INT_MAX), 0);
}

TEST(Random48, NonPositiveBoundsFailWithoutDrawing) {
  Random48 a(5), b(5);
  // 0 and INT_MIN also pass the usual n & -n power-of-two test, so the sign check has to come
  // before it.
  for (int32_t n : {0, -5, INT_MIN}) {
    try {
      a.nextIntBelow(n);
      FAIL() << n;
    } catch (const qxn::ArgumentError& e) {
      EXPECT_STREQ(e.what(), "n must be positive");
    }
  }
  EXPECT_EQ(a.nextInt(), b.nextInt());
}

TEST(GameUtil, PairKeys) {
  int64_t key = GameUtil::packPair(1, -1);
  // The low half must be zero-extended: OR-ing in a sign-extended -1 would turn the high half into
  // -1 too.
  EXPECT_EQ(key, 0x00000001FFFFFFFFLL);
  EXPECT_EQ(GameUtil::pairHigh(key), 1);
  EXPECT_EQ(GameUtil::pairLow(key), -1);
  int64_t k2 = GameUtil::packPair(INT_MIN, INT_MAX);
  EXPECT_EQ(GameUtil::pairHigh(k2), INT_MIN);
  EXPECT_EQ(GameUtil::pairLow(k2), INT_MAX);
}

TEST(GameUtil, RandomRangeStaysInRange) {
  EXPECT_EQ(GameUtil::randomRange(5, 5), 5);
  EXPECT_EQ(GameUtil::randomRange(7, 3), 7);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(GameUtil::randomRange(0, 1), 0);
    int32_t v = GameUtil::randomRange(-3, 4);
    EXPECT_TRUE(v >= -3 && v < 4) << v;
    int32_t wide = GameUtil::randomRange(INT_MIN, INT_MAX);  // a range past 2^31
    EXPECT_LT(wide, INT_MAX);
  }
}

TEST(GameUtil, SplitKeepsEmptyPieces) {
  using V = std::vector<std::u16string>;
  // A text with n separators gives n + 1 pieces, so empty text is one empty piece.
  EXPECT_EQ(GameUtil::split(u"", u','), V{u""});
  EXPECT_EQ(GameUtil::split(u",,", u','), (V{u"", u"", u""}));
  EXPECT_EQ(GameUtil::split(u"a,b,", u','), (V{u"a", u"b", u""}));
  EXPECT_EQ(GameUtil::split(u"abc", u','), V{u"abc"});
  EXPECT_EQ(GameUtil::splitLines(u"x\ny"), (V{u"x", u"y"}));
}

TEST(GameUtil, ClockComesFromThePlatform) {
  auto clock = std::make_shared<qxn::platform::ManualClock>(1234567);
  qxn::platform::Clock::install(clock);
  EXPECT_EQ(GameUtil::currentTimeMillis(), 1234567);
  clock->advanceMillis(5);
  EXPECT_EQ(GameUtil::currentTimeMillis(), 1234572);
  qxn::platform::Clock::reset();
}

TEST(GameUtil, LoadResourceReadsOnlyTheBundle) {
  qxn::test::TempDir dir;
  qxn::platform::fs::create_directories(dir.path() / "bundle" / "img");
  std::ofstream(dir.path() / "bundle" / "img" / "a.bin") << "xyz";
  // This file exists, so the failure of ../secret.txt below comes from leaving the bundle and not
  // from a missing file.
  std::ofstream(dir.path() / "secret.txt") << "no";
  qxn::platform::Files::setBundleRoot(dir.path() / "bundle");
  auto found = GameUtil::loadResource("img/a.bin");
  ASSERT_TRUE(found);
  EXPECT_EQ(std::string(found->begin(), found->end()), "xyz");
  EXPECT_TRUE(GameUtil::loadResource("/img/a.bin"));
  for (const char* name : {"missing.png", "../secret.txt", "img", ""}) {
    qxn::test::StdioCapture log;
    EXPECT_FALSE(GameUtil::loadResource(name)) << name;
    EXPECT_EQ(log.out(), std::string("load local resource error : ") + name + "\n");
    EXPECT_FALSE(log.err().empty());
  }
  qxn::platform::Files::setBundleRoot({});
}

TEST(GameUtil, DeviceImeiTakesTheFirstNonBlankProperty) {
  using qxn::platform::ProcessProperties;
  ProcessProperties::reset();
  EXPECT_EQ(GameUtil::deviceImei(), "");
  ProcessProperties::set("IMEI", "  ");
  EXPECT_EQ(GameUtil::deviceImei(), "");
  ProcessProperties::set("phone.imei", "  ");
  ProcessProperties::set("com.nokia.IMEI", " 35 ");
  EXPECT_EQ(GameUtil::deviceImei(), "35");
  // IMEI and phone.imei are still blank here, so an empty value has to be passed over just like a
  // blank one.
  ProcessProperties::set("com.nokia.IMEI", "");
  ProcessProperties::set("com.samsung.imei", "\t77");
  EXPECT_EQ(GameUtil::deviceImei(), "77");
  ProcessProperties::clear("com.samsung.imei");
  ProcessProperties::set("IMEI", " 9 ");
  EXPECT_EQ(GameUtil::deviceImei(), "9");
  ProcessProperties::reset();
}

TEST(IdCounter, CountsFromOneAndWraps) {
  IdCounter ids;
  EXPECT_EQ(ids.nextId(), 1);
  EXPECT_EQ(ids.nextId(), 2);
  EXPECT_EQ(ids.nextId(), 3);
  // The argument is the value before the first id, so INT_MAX - 1 yields INT_MAX and the next step
  // wraps.
  IdCounter high(INT_MAX - 1);
  EXPECT_EQ(high.nextId(), INT_MAX);
  EXPECT_EQ(high.nextId(), INT_MIN);
  EXPECT_EQ(high.nextId(), INT_MIN + 1);
  EXPECT_TRUE(AlwaysTrue::test(0));
  EXPECT_TRUE(AlwaysTrue::test(-1));
}
