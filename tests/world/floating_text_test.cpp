// Floating texts: queueing with duplicates and spacing, aging by ticks and lifetime, the phased and single-phase
// motion, the passes and the map view's overlays, and what each kind draws.
#include "world/floating_text.h"

#include <gtest/gtest.h>

#include <array>

#include "gfx/text_settings.h"
#include "support/fake_frames.h"
#include "support/manual_world_clock.h"
#include "support/recording_graphics.h"
#include "world/map_view.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

// A popup that records its draws as {x, y, number, style, rise, percent, ticks}.
class SeenPopup : public FloatingText {
 public:
  // Replaces the real drawing, so a test can read exactly what the queue worked out for each draw;
  // drawn[t][1] is the y of draw t.
  void draw(gfx::Graphics&, int32_t x, int32_t y, int32_t number, int32_t style, int32_t rise, int32_t percent,
            int32_t ticks) override {
    drawn.push_back({x, y, number, style, rise, percent, ticks});
  }
  std::vector<std::array<int32_t, 7>> drawn;
};

// Rises 5 ticks by 2 px to a height of 10, holds it for 3 ticks and falls 4 ticks by 1 px, which
// leaves it at 6. The duration of 12 is the sum of the three phases, so change them together.
std::shared_ptr<SeenPopup> phased(int32_t layer, int32_t drift = 0) {
  auto p = std::make_shared<SeenPopup>();
  p->phased = true;
  p->numberValue = 7;
  p->style = 1;
  p->drift = drift;
  p->riseTicks = 5;
  p->risePerTick = 2;
  p->holdTicks = 3;
  p->fallTicks = 4;
  p->fallPerTick = 1;
  p->duration = 12;
  p->layer = layer;
  return p;
}

// Leaves phased and the kind at their defaults, which gives a single-phase number popup. The
// spacing test needs a number here, because a second equal text would be dropped.
std::shared_ptr<SeenPopup> single(int32_t duration, int32_t layer = 1) {
  auto p = std::make_shared<SeenPopup>();
  p->numberValue = 3;
  p->rise = 40;
  p->duration = duration;
  p->layer = layer;
  return p;
}

std::shared_ptr<FloatingText> text(const std::u16string& s, int32_t style, int8_t kind = FloatingText::TEXT) {
  auto p = FloatingText::single(kind, s, 0, style, 10, 10, 1, 0);
  return p;
}

// Keeps the popups handed over for the overlay pass.
class PopupMapView : public MapView {
 public:
  void addFloatingTextOverlay(std::shared_ptr<MapPopup> popup, int32_t x, int32_t y, bool upper) override {
    // The address is taken before the move below, which empties popup. It serves only for
    // comparison, so the list does not own the popups.
    handed.push_back({popup.get(), x, y, upper});
    // Passes the popup on to the real view; without this, drawOverlays would have nothing to draw.
    MapView::addFloatingTextOverlay(std::move(popup), x, y, upper);
  }
  struct Handed {
    const MapPopup* popup;
    int32_t x, y;
    bool upper;
  };
  std::vector<Handed> handed;
};

class FloatingTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WorldSettings::reset();
    // Long enough that only the duration ends a popup, unless a test sets a shorter lifetime.
    WorldSettings::popupLifetimeMs = 1000000;
  }
  void TearDown() override { WorldSettings::reset(); }
  // Queued, then released by one tick.
  void show(PopupQueue& q, std::shared_ptr<FloatingText> p) {
    q.add(std::move(p));
    // The releasing tick does not age the popup, so its first draw comes with elapsed 0.
    q.tick();
  }
  test::ManualWorldClock::Installed clock;
  test::RecordingGraphics g;
};

TEST_F(FloatingTextTest, APhasedPopupRisesHoldsFallsAndEndsAfterItsLastDraw) {
  PopupQueue q;
  auto p = phased(1, 2);
  show(q, p);
  // One entry for each elapsed value from 0 to 12, so a duration of 12 gives 13 draws. Draw 8 (5 +
  // 3) is the last at 10 px and draw 9 the first one lower.
  const std::vector<int32_t> heights{0, 2, 4, 6, 8, 10, 10, 10, 10, 9, 8, 7, 6};
  for (size_t t = 0; t < heights.size(); ++t) {
    ASSERT_TRUE(q.hasActive()) << t;
    q.draw(g, 100, 200, false, nullptr);
    ASSERT_EQ(p->drawn.size(), t + 1);
    // Drift follows the height risen, not the time: at tick 5 it is 2 x 10 = 20 px, and x then
    // stays at 120 through the hold and the fall.
    const int32_t risen = std::min<int32_t>(static_cast<int32_t>(t) * 2, 10);
    EXPECT_EQ(p->drawn[t][0], 100 + 2 * risen) << t;
    EXPECT_EQ(p->drawn[t][1], 200 - heights[t]) << t;
    EXPECT_EQ(p->drawn[t][2], 7);
    q.tick();
  }
  EXPECT_FALSE(q.hasActive());
}

TEST_F(FloatingTextTest, EqualNumbersBothShowTheSpacingApartAndEqualTextsAreDropped) {
  WorldSettings::popupSpacingTicks = 3;
  PopupQueue q;
  q.add(single(10));
  q.add(single(10));
  // With a spacing of 3 the first popup comes out on the third tick and the second on the sixth,
  // so the wait applies to the first one too.
  const std::vector<size_t> active{0, 0, 1, 1, 1, 2};
  for (size_t t = 0; t < active.size(); ++t) {
    q.tick();
    EXPECT_EQ(q.activePopups().size(), active[t]) << t;
  }

  WorldSettings::popupSpacingTicks = 0;
  PopupQueue texts;
  texts.add(text(u"hit", 0xFF0000));
  texts.add(text(u"hit", 0xFF0000));  // while queued
  // Another style or another kind makes an equal string a separate popup, so three of the four
  // adds stay queued.
  texts.add(text(u"hit", 0x00FF00));
  texts.add(text(u"hit", 0xFF0000, FloatingText::OUTLINED_TEXT));
  EXPECT_EQ(texts.pendingPopups().size(), 3u);
  for (int t = 0; t < 3; ++t) texts.tick();
  ASSERT_EQ(texts.activePopups().size(), 3u);
  texts.add(text(u"hit", 0xFF0000));  // while shown
  EXPECT_TRUE(texts.pendingPopups().empty());
  texts.add(text(u"miss", 0xFF0000));
  EXPECT_EQ(texts.pendingPopups().size(), 1u);
}

TEST_F(FloatingTextTest, PopupsAgeByTicksAndLeaveAtTheLifetime) {
  struct Case {
    int32_t lifetime;
    int64_t after;
    bool kept;
  };
  // A popup leaves once its age reaches the lifetime: 999 of 1000 ms keeps it, 1000 does not. A
  // lifetime of 0 still allows the one draw before the next tick.
  for (const Case& c : {Case{0, 0, false}, Case{1000, 999, true}, Case{1000, 1000, false}}) {
    SCOPED_TRACE(c.lifetime);
    WorldSettings::popupLifetimeMs = c.lifetime;
    PopupQueue q;
    auto p = single(100);
    show(q, p);
    q.draw(g, 0, 0, false, nullptr);
    EXPECT_EQ(p->drawn.size(), 1u);
    clock->advance(c.after);
    q.tick();
    EXPECT_EQ(q.hasActive(), c.kept);
    // Holds in all three cases: the tick that drops an expired popup has counted for it too.
    EXPECT_EQ(p->elapsed, 1);
  }
  // A delay holds the popup hidden, not aged.
  PopupQueue q;
  auto late = single(100);
  late->delay = 2;
  show(q, late);
  for (int t = 0; t < 2; ++t) {
    q.draw(g, 0, 0, false, nullptr);
    q.tick();
  }
  EXPECT_TRUE(late->drawn.empty());
  EXPECT_EQ(late->elapsed, 0);
  // Two ticks have used up the delay of 2, so this third draw is the first to show.
  q.draw(g, 0, 0, false, nullptr);
  EXPECT_EQ(late->drawn.size(), 1u);
}

TEST_F(FloatingTextTest, ASinglePhasePopupShowsItsProgressAndOneOfNoDurationIsDrawnFinishedOnce) {
  PopupQueue q;
  auto p = single(4);
  show(q, p);
  for (int t = 0; t < 3; ++t) q.tick();
  q.draw(g, 5, 6, false, nullptr);
  ASSERT_EQ(p->drawn.size(), 1u);
  // Three of 4 ticks give 75 %. x and y arrive unmoved with the rise of 40 beside them, whereas a
  // phased popup has its height already taken off y.
  EXPECT_EQ(p->drawn[0], (std::array<int32_t, 7>{5, 6, 3, 0, 40, 75, 3}));

  PopupQueue once;
  auto zero = single(0);
  show(once, zero);
  once.draw(g, 5, 6, false, nullptr);
  // No tick is needed: the draw itself removes a popup of duration 0.
  EXPECT_FALSE(once.hasActive());
  ASSERT_EQ(zero->drawn.size(), 1u);
  EXPECT_EQ(zero->drawn[0][5], 100);
}

TEST_F(FloatingTextTest, TheBehindPassDrawsLayer2AndTheMapViewGetsLayers0And3) {
  PopupQueue q;
  auto behind = single(10, 2), front = single(10, 1), lower = phased(0), upper = phased(3);
  for (const auto& p : {behind, front, lower, upper}) show(q, p);
  // The tick that released upper has already aged lower once, so these leave lower at 4 and upper
  // at 3. Both are within the 5 rising ticks, which the last check relies on.
  for (int t = 0; t < 3; ++t) q.tick();
  // Without a map view the overlay layers wait.
  q.draw(g, 50, 60, true, nullptr);
  q.draw(g, 50, 60, false, nullptr);
  EXPECT_EQ(behind->drawn.size(), 2u);
  EXPECT_EQ(front->drawn.size(), 1u);
  EXPECT_EQ(q.activePopups().size(), 4u);

  PopupMapView view;
  q.draw(g, 50, 60, true, &view);
  EXPECT_TRUE(view.handed.empty());
  q.draw(g, 50, 60, false, &view);
  ASSERT_EQ(view.handed.size(), 2u);
  EXPECT_EQ(view.handed[0].popup, lower.get());
  EXPECT_FALSE(view.handed[0].upper);
  EXPECT_EQ(view.handed[1].popup, upper.get());
  EXPECT_TRUE(view.handed[1].upper);
  EXPECT_EQ(view.handed[1].x, 50);
  // The overlay pass moves them as a direct draw would: 2 px a tick while rising.
  view.drawOverlays(g);
  for (const auto& p : {lower, upper}) {
    // A single draw in total shows that the earlier passes did not draw the popup themselves.
    ASSERT_EQ(p->drawn.size(), 1u);
    EXPECT_EQ(p->drawn[0][0], 50);
    EXPECT_EQ(p->drawn[0][1], 60 - 2 * p->elapsed);
  }
}

TEST_F(FloatingTextTest, KindsDrawDigitsTextOrOutlinedTextAndOthersNothing) {
  auto icons = std::make_shared<test::FakeImageSet>(std::vector<std::pair<int, int>>(40, {10, 12}));
  gfx::TextSettings::setIconImageSet(icons);
  gfx::TextSettings::digitBaseFrame = 2;
  // Style 1 therefore starts at frame 2 + 1 x 12 = 14.
  gfx::TextSettings::digitKindStride = 12;
  FloatingText number;
  number.draw(g, 100, 200, -45, 1, 40, 50, 3);
  auto frames = g.callsOf("frame");
  ASSERT_EQ(frames.size(), 3u);
  // Sign 11, then the digits, from the kind's base; centred, raised by 40 x 50 %.
  EXPECT_EQ(frames[0].args[0], 14 + 11);
  EXPECT_EQ(frames[1].args[0], 14 + 4);
  EXPECT_EQ(frames[2].args[0], 14 + 5);
  // Three frames of 10 px make a row of 30, which starts at 100 - 15.
  EXPECT_EQ(frames[0].args[1], 85);
  EXPECT_EQ(frames[0].args[2], 180);
  g.clear();
  // The start value of the cache is a number like any other.
  number.draw(g, 0, 0, 0x7FFFFFFF, 0, 0, 0, 0);
  // 2147483647 has ten digits; the eleventh frame is the sign, which positive numbers get as well.
  EXPECT_EQ(g.count("frame"), 11u);
  // TearDown resets only WorldSettings, so the static text settings are put back here.
  gfx::TextSettings::resetForTests();

  for (int8_t kind : {FloatingText::TEXT, FloatingText::OUTLINED_TEXT, int8_t{5}}) {
    SCOPED_TRACE(kind);
    g.clear();
    auto p = FloatingText::single(kind, u"ouch", 0, 0x336699, 20, 10, 1, 0);
    p->draw(g, 30, 100, 0, 0x336699, 20, 50, 1);
    auto strings = g.callsOf("drawString");
    if (kind == 5) {
      EXPECT_TRUE(g.calls().empty());
      continue;
    }
    ASSERT_FALSE(strings.empty());
    // The text in its own colour has to come last, or the outline would cover it.
    EXPECT_EQ(strings.back().text, u"ouch");
    EXPECT_EQ(strings.back().colour, 0x336699);
    EXPECT_EQ(strings.back().args[1], 90);
    EXPECT_EQ(strings.size() > 1, kind == FloatingText::OUTLINED_TEXT);
  }
}

}  // namespace
}  // namespace qxn::world
