/*
 * Checks the particle emitter's life cycle, motion and set loading without drawing anything. The
 * tests supply the clock themselves as milliseconds passed to create and tick, so distances and
 * spawn times can be worked out by hand, and they change single slots of a ready description to
 * steer one property at a time. The current emitter is shared by the whole process: a successful
 * create replaces it, a refused one leaves none, and the fixture clears it after each test. Start
 * values are random, so those checks use bounds rather than exact values.
 */
#include "world/particle_emitter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/resource_source.h"
#include "res/image_set.h"
#include "support/capture_stream.h"
#include "support/particle_fixture.h"

namespace qxn::world {
namespace {

using Desc = std::vector<int32_t>;

std::shared_ptr<const std::vector<int32_t>> framesOf(std::vector<int32_t> f) {
  return std::make_shared<const std::vector<int32_t>>(std::move(f));
}

class ParticleEmitterTest : public ::testing::Test {
 protected:
  void TearDown() override { ParticleEmitter::clear(); }
  // The screen is 200 x 100 px and the clock starts at 1000 ms unless a test passes its own start,
  // so a later tick must be given a time on the same scale.
  static void make(Desc d, int64_t start = 1000) {
    ParticleEmitter::create(std::move(d), test::pngImageSet(), framesOf({0}), 200, 100, 7, start);
  }
};

// A good emitter is made before each bad one, because an inactive state alone would not show that
// the refused create also removed the previous emitter. The bad cases are a list one value short,
// a zero in slots 0, 1 or 3, and a count one above the cap.
TEST_F(ParticleEmitterTest, EachBadDescriptionLeavesNoneAndDropsThePrevious) {
  const Desc good = test::emitterDescription(4);
  auto with = [&](size_t i, int32_t v) {
    Desc d = good;
    d[i] = v;
    return d;
  };
  Desc shortOne(good.begin(), good.end() - 1);
  for (const Desc& d : {shortOne, with(0, 0), with(1, 0), with(3, 0), with(0, ParticleEmitter::kMaxParticles + 1)}) {
    make(good);
    ASSERT_TRUE(ParticleEmitter::isActive());
    test::StdioCapture log;
    make(d);
    EXPECT_FALSE(ParticleEmitter::isActive());
  }
  // a missing set or frame list (a wrong kind at the native) is no emitter and no error
  make(good);
  ParticleEmitter::create(good, nullptr, framesOf({0}), 200, 100, 1, 0);
  EXPECT_FALSE(ParticleEmitter::isActive());
  make(good);
  ParticleEmitter::create(good, test::pngImageSet(), nullptr, 200, 100, 1, 0);
  EXPECT_FALSE(ParticleEmitter::isActive());
  make(good);
  ParticleEmitter::clear();
  EXPECT_FALSE(ParticleEmitter::isActive());
}

// The cap itself is allowed: one particle more is refused with a log line, exactly the cap gives
// an active emitter.
TEST_F(ParticleEmitterTest, OverTheCapIsLogged) {
  test::StdioCapture log;
  make(test::emitterDescription(ParticleEmitter::kMaxParticles + 1));
  EXPECT_NE(log.err().find("[X-HAT]"), std::string::npos);
  make(test::emitterDescription(ParticleEmitter::kMaxParticles));
  EXPECT_TRUE(ParticleEmitter::isActive());
}

TEST_F(ParticleEmitterTest, ParticlesStartAboveTheScreenAndAPauseMovesAtMost99Ms) {
  Desc d = test::emitterDescription(30);
  d[12] = 100000;  // no particle's life ends in the pause
  make(d);
  auto e = ParticleEmitter::current();
  ASSERT_EQ(e->particles().size(), 30u);
  for (const auto& p : e->particles()) {
    EXPECT_GE(p.y, -100);
    EXPECT_LE(p.y, 0);
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 200);
    EXPECT_EQ(p.size, 8);
    EXPECT_EQ(p.speedY, 100);
    EXPECT_EQ(p.angle, 0);
  }
  // This has to be a copy, since tick moves the emitter's particles in place and the distances are
  // measured against these start positions.
  const auto before = e->particles();
  ParticleEmitter::tick(1000 + 5000);
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_DOUBLE_EQ(e->particles()[i].y - before[i].y, 9.9);  // 99 ms at 100 px/s
    EXPECT_EQ(e->particles()[i].x, before[i].x);               // no sideways speed
  }
  // a step of 0 still moves 1 ms
  ParticleEmitter::tick(1000 + 5000);
  EXPECT_DOUBLE_EQ(e->particles()[0].y - before[0].y, 10.0);
}

// A particle that passes the bottom stays there until the next tick, which puts it at y 0 and does
// not move it in that same tick. Particles start between -100 and 0, so one step of 198 px takes
// them to 98..198. Those past 104 restart on the second tick and stand at 198 after the third; one
// that stopped at 98..104 moves on to at most 302 and restarts on the third.
TEST_F(ParticleEmitterTest, RespawnAtTheBottomAndAtLifesEnd) {
  Desc d = test::emitterDescription(5);
  d[3] = 2000;   // 2000 px/s: 198 px a 99 ms step
  d[12] = 100000;
  make(d, 0);
  auto e = ParticleEmitter::current();
  int64_t now = 0;
  for (int i = 0; i < 3; ++i) ParticleEmitter::tick(now += 99);
  // every particle has passed the 100 px screen and been spawned again at the top
  for (const auto& p : e->particles()) {
    EXPECT_GT(p.spawnTime, 0);
    EXPECT_LE(p.y, 100 + 4 + 198);
  }
  const auto fallen = std::find_if(e->particles().begin(), e->particles().end(),
                                   [](const auto& p) { return p.y > 104; });
  ASSERT_NE(fallen, e->particles().end());
  const size_t i = static_cast<size_t>(fallen - e->particles().begin());
  ParticleEmitter::tick(now += 99);
  EXPECT_EQ(e->particles()[i].y, 0);
  EXPECT_EQ(e->particles()[i].spawnTime, static_cast<double>(now));

  // With a life of 150 ms the particles survive the tick at 99 and are renewed by the one at 198.
  // At 100 px/s they have fallen only 9.9 px after the first step, so the bottom edge plays no
  // part here.
  Desc lived = test::emitterDescription(5);
  lived[12] = 150;
  make(lived, 0);
  e = ParticleEmitter::current();
  ParticleEmitter::tick(99);
  ParticleEmitter::tick(198);
  for (const auto& p : e->particles()) {
    EXPECT_EQ(p.spawnTime, 198);
    EXPECT_EQ(p.y, 0);
  }
}

// A life of -5 with a spread of 3 lies between -8 and -2, so it has run out at every tick. Each
// tick then stamps the particle with the current time and leaves it at y 0.
TEST_F(ParticleEmitterTest, LifeOfZeroOrLessRespawnsEveryTick) {
  Desc d = test::emitterDescription(4);
  d[12] = -5;
  d[13] = 3;
  make(d, 0);
  auto e = ParticleEmitter::current();
  for (int64_t now : {10, 20, 30}) {
    ParticleEmitter::tick(now);
    for (const auto& p : e->particles()) {
      EXPECT_EQ(p.spawnTime, static_cast<double>(now));
      EXPECT_EQ(p.y, 0);
      EXPECT_LE(p.life, -2);
    }
  }
}

TEST_F(ParticleEmitterTest, SwayRotationAndDriftStayInTheirBounds) {
  Desc d = test::emitterDescription(40);
  d[5] = 1;
  d[6] = 30;
  d[9] = 0;
  d[10] = 90;
  d[11] = 10;
  make(d, 0);
  auto e = ParticleEmitter::current();
  // Steps of 50 ms stay below the 99 ms limit, so no time is cut off and the particles go through
  // several falls of the 100 px screen with fresh random values.
  for (int64_t now = 50; now < 3000; now += 50) {
    ParticleEmitter::tick(now);
    for (const auto& p : e->particles()) {
      ASSERT_GE(p.speedX, -30);
      ASSERT_LE(p.speedX, 30);
      ASSERT_GE(p.angle, 0);
      ASSERT_LE(p.angle, 360);
      ASSERT_GE(p.spin, 80);
      ASSERT_LE(p.spin, 100);
    }
  }
  // turned along the motion: straight down is 90 - 90 = 0
  d[5] = 0;
  d[6] = 0;
  d[9] = 1;
  make(d, 0);
  ParticleEmitter::tick(10);
  for (const auto& p : ParticleEmitter::current()->particles()) EXPECT_EQ(p.angle, 0);
  // a sideways drift to the right spreads the start x to the left of the screen
  d[6] = 100;
  d[9] = 2;
  make(d, 0);
  bool left = false;
  for (const auto& p : ParticleEmitter::current()->particles()) {
    EXPECT_GE(p.x, -100);  // fall time 1 s x 100 px/s
    left = left || p.x < 0;
  }
  // The start x is random, so this relies on at least one of the 40 particles landing left of the
  // screen.
  EXPECT_TRUE(left);
}

// Base plus spread is 4294967294 here and the lowest life is -4294967295, both outside 32 bits.
// Base minus spread is 0 for size and speed, so the bounds of 2 and 1 below are floors that keep a
// particle visible and falling.
TEST_F(ParticleEmitterTest, RandomRangesAreTakenIn64Bits) {
  Desc d = test::emitterDescription(20);
  d[1] = INT32_MAX;
  d[2] = INT32_MAX;
  d[3] = INT32_MAX;
  d[4] = INT32_MAX;
  d[12] = INT32_MIN;
  d[13] = INT32_MAX;
  make(d, 0);
  auto e = ParticleEmitter::current();
  ASSERT_TRUE(e);
  for (const auto& p : e->particles()) {
    EXPECT_GE(p.size, 2);
    EXPECT_GE(p.speedY, 1);
  }
  ParticleEmitter::tick(50);
  EXPECT_TRUE(ParticleEmitter::isActive());
}

// Answers each name with the same picture and counts the reads by name, which shows whether a set
// was built again or reused.
class CountingSource : public core::ResourceSource {
 public:
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    ++reads[name];
    return test::pngGrid(4, 4);
  }
  std::map<std::string, int> reads;
};

TEST_F(ParticleEmitterTest, TheTwoParticleSetsAreBuiltOnceOthersEachTime) {
  auto source = std::make_shared<CountingSource>();
  core::ResourceSourceHolder::install(source);
  auto a = ParticleEmitter::loadParticleSet("tianqi.zib");
  auto b = ParticleEmitter::loadParticleSet("tianqi.zib");
  auto c = ParticleEmitter::loadParticleSet("yumao.zib");
  // The result is dropped on purpose; this second load matters only for the read count checked
  // below.
  ParticleEmitter::loadParticleSet("yumao.zib");
  auto x = ParticleEmitter::loadParticleSet("mua.png");
  auto y = ParticleEmitter::loadParticleSet("mua.png");
  // The shared source is taken out before the checks, while the local pointer keeps its counts
  // readable.
  core::ResourceSourceHolder::resetForTests();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(x, y);
  EXPECT_EQ(a->name(), "tianqi.zib");
  EXPECT_EQ(x->name(), "mua.png");
  EXPECT_LE(source->reads["tianqi.zib"], 1);  // at most once: an earlier test in this process may have built it
  EXPECT_LE(source->reads["yumao.zib"], 1);
  EXPECT_EQ(source->reads["mua.png"], 2);
}

}  // namespace
}  // namespace qxn::world
