/*
 * Checks a screen-wide particle effect that draws streaks as lines in mode 0 and squares as filled
 * rectangles in mode 1, with rings drawn as arcs. update() moves the particles, starts rings and,
 * once the end time has passed, clears the shared current effect; draw() paints and ages the rings
 * by the clock's tick count. The tests read the particle table directly, one column per particle,
 * with x in row 0 and y in row 1. Screen size, frame width, random generator, current effect and
 * game world are global, so the fixture sets or clears them around each test.
 */
#include "world/particle_effect.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "core/random48.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "platform/errors.h"
#include "support/capture_stream.h"
#include "support/manual_world_clock.h"
#include "support/recording_graphics.h"
#include "world/game_world.h"

namespace qxn::world {
namespace {

class ParticleEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::ScreenSize::width = 200;
    core::ScreenSize::height = 100;
    core::WorldFrame::width = 100;
    // The fixed seed gives the same placement and speeds on each run.
    ParticleEffect::random().setSeed(42);
    ParticleEffect::setCurrent(nullptr);
  }
  void TearDown() override {
    // These static pointers would otherwise keep an effect or a world alive into the next test.
    ParticleEffect::setCurrent(nullptr);
    GameWorld::setInstance(nullptr);
    core::ScreenSize::width = 0;
    core::ScreenSize::height = 0;
    core::WorldFrame::width = 1196;
  }
  // mode, size, count, speed, variation, slant, colour, ring life, max rings, end time
  static std::shared_ptr<ParticleEffect> streaks(int32_t count, int32_t slant = 2, int32_t maxRings = 50,
                                                 int32_t endTime = -1, int32_t ringLife = 6) {
    return std::make_shared<ParticleEffect>(0, 10, count, 5, 50, slant, 0x123456, ringLife, maxRings, endTime);
  }
  test::ManualWorldClock::Installed clock;
};

TEST_F(ParticleEffectTest, EndTimeMinusOneNeverEndsAPastOneEndsAtTheFirstTick) {
  clock->server = 1000;
  auto forever = streaks(5);
  ParticleEffect::setCurrent(forever);
  for (int i = 0; i < 20; ++i) forever->update();
  EXPECT_EQ(ParticleEffect::current(), forever);

  // the end time is compared across the clock's wrap
  clock->server = INT32_MIN + 5;
  // As plain numbers the end lies far ahead of the clock, but the wrapped difference (INT32_MIN +
  // 5) - (INT32_MAX - 5) is 11, so it has already passed.
  auto ending = streaks(5, 2, 50, INT32_MAX - 5);
  ParticleEffect::setCurrent(ending);
  const auto before = ending->rows();
  ending->update();
  EXPECT_EQ(ParticleEffect::current(), nullptr);
  EXPECT_EQ(ending->rows(), before);  // nothing moved

  // an effect that is no longer current does not clear its successor
  ParticleEffect::setCurrent(forever);
  ending->update();
  EXPECT_EQ(ParticleEffect::current(), forever);
}

TEST_F(ParticleEffectTest, ConstructorStoresAndInitialisesWithinTheScreen) {
  auto e = streaks(40);
  ASSERT_EQ(e->rows()[0].size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_GE(e->rows()[0][i], 0);
    EXPECT_LT(e->rows()[0][i], 200);
    EXPECT_LT(e->rows()[1][i], 100);
    // Rows 2 and 3 hold the streak's other end, at x + slant and y + size.
    EXPECT_EQ(e->rows()[2][i], e->rows()[0][i] + 2);
    EXPECT_EQ(e->rows()[3][i], e->rows()[1][i] + 10);
    EXPECT_GE(e->rows()[4][i], 5);
    EXPECT_LE(e->rows()[4][i], 7);  // 5 + rand(5 * 50 / 100 + 1)
    EXPECT_EQ(e->rows()[6][i], 1);
  }
}

TEST_F(ParticleEffectTest, CountZeroThenRaisedKeepsTheOldParticles) {
  auto e = streaks(0);
  test::RecordingGraphics g;
  e->update();
  e->draw(g);
  EXPECT_EQ(g.count("drawLine"), 0u);

  e->setParam(1, 3);
  // Growing keeps the existing particles at the front and shrinking cuts from the back, so the
  // first entries stay comparable with this copy.
  const auto x = e->rows()[0];
  e->setParam(1, 8);
  ASSERT_EQ(e->rows()[0].size(), 8u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(e->rows()[0][i], x[i]);
  e->setParam(1, 2);
  EXPECT_EQ(e->rows()[0].size(), 2u);
  EXPECT_EQ(e->rows()[0][1], x[1]);
}

TEST_F(ParticleEffectTest, SetParamClampsAndStoresAsGiven) {
  auto e = streaks(4);
  // Negative size, speed, variation and ring life become 0, while slant, colour and end time keep
  // their sign. The unknown number 99 changes nothing and does not throw.
  e->setParam(0, -3);
  e->setParam(2, -1);
  e->setParam(3, -1);
  e->setParam(6, -9);
  e->setParam(4, -4);
  e->setParam(5, -5);
  e->setParam(8, -6);
  e->setParam(99, 1);
  EXPECT_EQ(e->size(), 0);
  EXPECT_EQ(e->speed(), 0);
  EXPECT_EQ(e->speedVariation(), 0);
  EXPECT_EQ(e->ringLife(), 0);
  EXPECT_EQ(e->slant(), -4);
  EXPECT_EQ(e->colour(), -5);
  EXPECT_EQ(e->endTime(), -6);
  for (int16_t s : e->rows()[4]) EXPECT_EQ(s, 0);  // speeds re-drawn from 0 + rand(1)
  e->setParam(7, 3);
  EXPECT_EQ(e->ringLife(), 3);
}

TEST_F(ParticleEffectTest, CountsOverTheCapAreRefused) {
  test::StdioCapture log;
  EXPECT_THROW(streaks(ParticleEffect::kMaxCount + 1), ArgumentError);
  auto e = streaks(3);
  // Unlike the constructor, setParam() does not throw: it keeps the three particles and writes to
  // the error output. The cap itself is still allowed.
  e->setParam(1, ParticleEffect::kMaxCount + 1);
  EXPECT_EQ(e->count(), 3);
  EXPECT_EQ(e->rows()[0].size(), 3u);
  EXPECT_NE(log.err().find("[HAT]"), std::string::npos);
  EXPECT_NO_THROW(streaks(ParticleEffect::kMaxCount));
}

TEST_F(ParticleEffectTest, NegativeSpeedFailsTheConstructor) {
  // The random bound is speed x variation / 100 + 1. Here it is -200 x 50 / 100 + 1 = -99, and
  // below 100 x -200 / 100 + 1 = -199; neither is a usable range.
  EXPECT_THROW(ParticleEffect(0, 10, 3, -200, 50, 0, 0, 5, 5, -1), ArgumentError);
  EXPECT_THROW(ParticleEffect(1, 10, 3, 100, -200, 0, 0, 5, 5, -1), ArgumentError);
  // the speed bound is taken in 64 bits: no wrap to a negative bound
  EXPECT_NO_THROW(ParticleEffect(0, 10, 1, INT32_MAX, INT32_MAX, 0, 0, 5, 5, -1));
}

TEST_F(ParticleEffectTest, MaxRingsZeroKeepsEveryStreakVisible) {
  auto e = streaks(30, 1, 0);
  for (int t = 0; t < 60; ++t) {
    e->update();
    EXPECT_TRUE(e->rings().empty());
    for (int16_t v : e->rows()[6]) ASSERT_EQ(v, 1);
  }
}

TEST_F(ParticleEffectTest, RingsAgeOncePerTickAndDrawAtAgesTwoToLifeMinusOne) {
  auto gw = std::make_shared<GameWorld>();
  GameWorld::setInstance(gw);
  gw->setCamera(50, 20);
  auto e = streaks(30, 0, 1, -1, 5);
  // When a ring starts depends on the random streaks, so the loop waits up to 200 updates; a
  // maximum of one ring keeps the list predictable.
  for (int t = 0; t < 200 && e->rings().empty(); ++t) e->update();
  ASSERT_EQ(e->rings().size(), 1u);
  // A ring holds its x and y, the camera position at its start, its life and its age. The shift is
  // worked out from that stored camera, so repeated paints do not add up.
  const ParticleEffect::Ring ring = e->rings()[0];
  EXPECT_EQ(ring[2], 50);
  EXPECT_EQ(ring[3], 20);
  EXPECT_EQ(ring[4], 5);
  EXPECT_EQ(ring[5], 0);
  gw->setCamera(60, 10);  // the camera moved 10 right and 10 up: shift by -10 x 200 / 100 and +20
  std::vector<int64_t> widths;
  for (int tick = 1; tick <= 6; ++tick) {
    clock->ticks = tick;
    test::RecordingGraphics g;
    e->draw(g);
    e->draw(g);  // a second paint in the same tick ages nothing
    for (const auto& c : g.callsOf("drawArc")) {
      EXPECT_EQ(c.args, (std::vector<int64_t>{ring[0] - 20, ring[1] + 20, c.args[2], c.args[2] / 2, 0, 360}));
      EXPECT_EQ(c.colour, 0x123456);
      widths.push_back(c.args[2]);
    }
  }
  // Ages 2, 3 and 4 appear twice because of the double paint. Age 1 draws nothing, and by tick 6
  // the ring of life 5 is gone.
  EXPECT_EQ(widths, (std::vector<int64_t>{2, 2, 3, 3, 4, 4}));
  EXPECT_TRUE(e->rings().empty());
}

TEST_F(ParticleEffectTest, RingsStayUnshiftedWithoutAFrameWidth) {
  auto gw = std::make_shared<GameWorld>();
  GameWorld::setInstance(gw);
  auto e = streaks(30, 0, 1, -1, 9);
  for (int t = 0; t < 200 && e->rings().empty(); ++t) e->update();
  ASSERT_EQ(e->rings().size(), 1u);
  gw->setCamera(1000, 1000);
  // The shift divides by the frame width, so 0 has to mean no shift at all, however far the camera
  // has moved.
  core::WorldFrame::width = 0;
  test::RecordingGraphics g;
  for (int tick = 1; tick <= 3; ++tick) {
    clock->ticks = tick;
    e->draw(g);
  }
  ASSERT_FALSE(g.callsOf("drawArc").empty());
  EXPECT_EQ(g.callsOf("drawArc")[0].args[0], e->rings()[0][0]);
}

TEST_F(ParticleEffectTest, StreaksFallWrapAndDrawVisibleOnes) {
  auto e = streaks(20, -3, 0);
  test::RecordingGraphics g;
  for (int t = 0; t < 50; ++t) {
    e->update();
    for (size_t i = 0; i < 20; ++i) {
      ASSERT_LE(e->rows()[1][i], 100);
      ASSERT_GE(e->rows()[0][i], -6);  // a fall past the bottom wraps first
    }
  }
  e->draw(g);
  // Max rings 0 keeps all 20 streaks visible, and each line runs from (x, y) to (x - 3, y + 10).
  EXPECT_EQ(g.count("drawLine"), 20u);
  const test::DrawCall c = g.callsOf("drawLine")[0];
  EXPECT_EQ(c.args[2] - c.args[0], -3);
  EXPECT_EQ(c.args[3] - c.args[1], 10);
}

TEST_F(ParticleEffectTest, SquaresWithSlantZeroDriftByOneAtMostAndFill) {
  auto e = std::make_shared<ParticleEffect>(1, 6, 60, 2, 0, 0, 0xFF00, 0, 0, -1);
  std::set<int> drifts;
  for (int t = 0; t < 30; ++t) {
    const auto x = e->rows()[0];
    e->update();
    for (size_t i = 0; i < 60; ++i) {
      int d = e->rows()[0][i] - x[i];
      // A wrap jumps by about the screen width of 200, far outside this window.
      if (d > -50 && d < 50) drifts.insert(d);  // not a wrap
    }
  }
  EXPECT_EQ(drifts, (std::set<int>{-1, 0, 1}));
  // In this mode row 2 holds the side length, either the full size 6 or half of it.
  for (int16_t s : e->rows()[2]) EXPECT_TRUE(s == 6 || s == 3);
  test::RecordingGraphics g;
  e->draw(g);
  ASSERT_EQ(g.count("fillRect"), 60u);
  const test::DrawCall c = g.callsOf("fillRect")[0];
  EXPECT_EQ(c.args[2], c.args[3]);
  EXPECT_EQ(c.colour, 0xFF00);
}

TEST_F(ParticleEffectTest, OtherModesNeitherMoveNorDraw) {
  ParticleEffect e(7, 10, 5, 3, 0, 1, 0, 5, 5, -1);
  const auto before = e.rows();
  e.update();
  test::RecordingGraphics g;
  e.draw(g);
  EXPECT_EQ(e.rows(), before);
  EXPECT_TRUE(g.calls().empty());
}

}  // namespace
}  // namespace qxn::world
