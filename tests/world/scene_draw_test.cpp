// The scene layer drawn on the recording Graphics, kind by kind: passes and layers, the animated kinds over frames,
// the panels with their backdrop, notices, status line and rich text, and failures that end a pass.
#include <gtest/gtest.h>

#include "core/countdown_timer.h"
#include "core/screen_size.h"
#include "gfx/draw_util.h"
#include "gfx/font.h"
#include "gfx/text_settings.h"
#include "platform/errors.h"
#include "script/host_objects.h"
#include "support/recording_graphics.h"
#include "support/res_fixtures.h"
#include "support/unit_view_fixture.h"
#include "unit_fixture.h"
#include "world/scene_layer.h"
#include "world/unit_icon.h"

namespace qxn::world {
namespace {

using test::DrawCall;
using test::RecordingGraphics;
using Args = std::vector<int64_t>;

// `frames` frames of w x h; draws record "frame"(frame, x, y, transform, anchor); an absent frame is an IndexError.
class FakeSet : public res::ImageSet {
 public:
  // The base class wants a real image, so it gets a single pixel; the size and drawing calls used
  // here are overridden and do not touch it.
  FakeSet(int frames, int w, int h) : ImageSet(onePixel()), frames_(frames), w_(w), h_(h) {}
  int frameCount() const override { return frames_; }
  int32_t frameWidth(int32_t f) override {
    check(f);
    return w_;
  }
  int32_t frameHeight(int32_t f) override {
    check(f);
    return h_;
  }
  // The check comes first, so a bad frame throws whatever the target is. Recording needs the
  // recording Graphics; on another one the call does nothing.
  void drawFrameAnchored(gfx::Graphics& g, int frame, int x, int y, int transform, int anchor) override {
    check(frame);
    if (auto* r = dynamic_cast<RecordingGraphics*>(&g)) r->record("frame", {frame, x, y, transform, anchor}, this);
  }

 private:
  void check(int f) const {
    if (f < 0 || f >= frames_) throw IndexError("frame " + std::to_string(f));
  }
  static const test::Bytes& onePixel() {
    static const test::Bytes png = test::pngOf(1, 1, [](int, int) -> uint32_t { return 0xFF000000u; });
    return png;
  }
  int frames_, w_, h_;
};

// Gives each test a running layer on a 1520 x 720 screen with one registered set of 40 frames, 10
// x 12 each. Tests add items, set frameCount by hand in place of the update, draw, and compare the
// recorded calls.
class SceneDrawTest : public ::testing::Test {
 protected:
  // The static state is reset before the layer is created, so that ids, timers and failure counts
  // left by another test do not reach it.
  void SetUp() override {
    SceneLayer::resetForTests();
    SceneLayer::setNoticePause([] {});
    core::CountdownTimer::resetForTests();
    core::ScreenSize::width = 1520;
    core::ScreenSize::height = 720;
    gfx::TextSettings::textEffectMode = 3;  // one drawString per text
    gfx::DrawUtil::resetForTests();
    layer = std::make_shared<SceneLayer>();
    layer->init();
    set = layer->registerImageSet(std::make_shared<FakeSet>(40, 10, 12));
    // Items in the draw list need the running state to be drawn; tests about the panels alone set
    // it back to 0.
    layer->state = SceneLayer::stateRunning;
  }
  void TearDown() override {
    gfx::TextSettings::textEffectMode = 0;
    SceneLayer::resetForTests();
    core::CountdownTimer::resetForTests();
  }
  // Both passes of one frame.
  void frame(RecordingGraphics& g) {
    layer->draw(g, 0, 99);
    layer->draw(g, 100, 999);
  }
  static std::vector<Args> argsOf(const std::vector<DrawCall>& calls) {
    std::vector<Args> out;
    for (const auto& c : calls) out.push_back(c.args);
    return out;
  }
  // Clears the record, draws one pass and returns {frame, x, y, transform, anchor} for each frame
  // drawn. The default range takes in both passes at once.
  std::vector<Args> framesDrawn(RecordingGraphics& g, int32_t lo = 0, int32_t hi = 999) {
    g.clear();
    layer->draw(g, lo, hi);
    return argsOf(g.callsOf("frame"));
  }
  std::vector<std::u16string> texts(const RecordingGraphics& g) const {
    std::vector<std::u16string> out;
    for (const auto& c : g.callsOf("drawString")) out.push_back(c.text);
    return out;
  }
  // A panel with one line of text.
  int32_t panelWithLine(bool a, int32_t colour = static_cast<int32_t>(0xFF204060u)) {
    // Panel A is 30 high at y 500 and panel B 56 high at y 600; the expected positions in the
    // tests below are built from these numbers. The line matters, since items that follow the
    // panels move for panels holding text.
    const int32_t id = a ? layer->addItemOfKindDefault(100, 500, 300, 30, 5, 0, colour)
                         : layer->addItemKind13(100, 600, 300, 56, 5, 0, colour);
    if (a)
      layer->appendTextM(id, u"alpha", 0xFFFFFF, 5);
    else
      layer->appendTextN(id, u"beta", 0xFFFFFF, 5);
    return id;
  }

  test::WorldFixture fixture;
  std::shared_ptr<SceneLayer> layer;
  int32_t set = 0;
};

// Both ends of a pass belong to it: layer 99 falls in the first and layer 100 in the second.
TEST_F(SceneDrawTest, LayersChooseTheirPassAndOnlyPanelsDrawBeforeTheSceneRuns) {
  layer->addItemKind4(100, 0xFF0000, 1, 2, 3, 4);
  layer->addItemKind4(99, 0x00FF00, 5, 6, 7, 8);
  layer->addItemKind4(1000, 0x0000FF, 9, 9, 9, 9);  // in no pass
  RecordingGraphics g;
  layer->draw(g, 0, 99);
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{5, 6, 7, 8}}));
  g.clear();
  layer->draw(g, 100, 999);
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{1, 2, 3, 4}}));

  // Not running: the list is left out, the panels are not.
  panelWithLine(false, static_cast<int32_t>(0xFF101010u));
  for (int8_t s : {0, 1}) {
    layer->state = s;
    g.clear();
    frame(g);
    // Leftover items would fill in red, green or blue, so the panel's own colour on each rectangle
    // shows that none were drawn.
    for (const auto& c : g.callsOf("fillRect")) EXPECT_EQ(c.colour, 0x101010) << c.describe();
    EXPECT_EQ(texts(g), (std::vector<std::u16string>{u"beta"}));
  }
}

TEST_F(SceneDrawTest, SimpleShapesAndFrames) {
  layer->addItemKind3(0, 0x112233, 1, 2, 30, 40);
  layer->addItemKind5(0, 0x445566, 10, 20, 4, 50);
  const int32_t bar = layer->addItemKind6(0, 0x778899, 0, 100, 200, 10);
  // One of four parts of the width 200 gives the 50 in the expected rectangle.
  layer->setItemProgress(bar, 1, 4);
  layer->addItemKind19(0, static_cast<int32_t>(0xFFABCDEFu), 7, 8, 9, 10);
  layer->addItemKind19(0, 0x00ABCDEF, 7, 8, 9, 10);  // alpha 0: nothing
  layer->addItemKind2(0, set, 3, 50, 60, 2, 20);
  layer->addItemKind2(0, set, 40, 50, 60, 2, 20);  // no frame 40: nothing
  layer->addItemKind2(0, set + 1, 0, 50, 60, 2, 20);  // no such set: nothing
  const int32_t shifted = layer->addItemKind20(0, set, 4, 50, 600, 0, 36);
  // Glyphs count from frame 10, so '-' is 10 + 11 = 21 and '5' is 10 + 5 = 15. The second one
  // starts at 300 + 10 + 2 = 312.
  layer->addItemKind7(0, set, 10, 300, 310, 2, 20, -5);
  RecordingGraphics g;
  layer->draw(g, 0, 99);
  EXPECT_EQ(argsOf(g.callsOf("drawRect")), (std::vector<Args>{{1, 2, 30, 40}}));
  EXPECT_EQ(argsOf(g.callsOf("drawLine")), (std::vector<Args>{{10, 20, 4, 50}}));
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{0, 100, 50, 10}, {7, 8, 9, 10}}));  // a quarter
  EXPECT_EQ(g.callsOf("fillRect")[1].colour, 0xABCDEF);
  // "-5" in the image font: '-' is glyph 11, '5' glyph 5, each 10 wide plus the spacing 2
  EXPECT_EQ(argsOf(g.callsOf("frame")),
            (std::vector<Args>{{3, 50, 60, 2, 20}, {4, 50, 600, 0, 36}, {21, 300, 310, 0, 0}, {15, 312, 310, 0, 0}}));

  // Kind 20 moves up by the panels that hold lines.
  panelWithLine(true);
  panelWithLine(false);
  auto frames = framesDrawn(g, 0, 99);
  // With both panels holding a line the image rises by 30 + 56, from 600 to 514. The frame info
  // below has to report the moved position, not the stored one.
  EXPECT_EQ(frames[1], (Args{4, 50, 600 - 30 - 56, 0, 36}));
  EXPECT_EQ(layer->itemFrameInfo(shifted), (std::array<int32_t, 4>{50, 600 - 86, 10, 12}));
}

TEST_F(SceneDrawTest, AMovingImageGoesBackAndForth) {
  // Set before the item is added, so the movement is counted from frame 10 and not from 0.
  layer->frameCount = 10;
  layer->addItemKind8(0, set, 1, 100, 50, 0, 20, 0, 10, 4);
  RecordingGraphics g;
  std::vector<int64_t> xs;
  for (int f = 10; f < 22; ++f) {
    layer->frameCount = f;
    // Entry 1 of a recorded frame is its x. It swings between 100 and 110 in steps of 5, and a
    // full round takes 8 frames.
    xs.push_back(framesDrawn(g).at(0)[1]);
    framesDrawn(g);  // a second draw in the same frame does not step
  }
  EXPECT_EQ(xs, (std::vector<int64_t>{100, 105, 105, 110, 110, 105, 105, 100, 100, 105, 105, 110}));
}

// A frame time of 3 holds each entry for 4 ticks, so three entries take 12 and tick 12 shows frame
// 7 again. The entry -1 takes its 4 ticks too but draws nothing.
TEST_F(SceneDrawTest, AnAnimationShowsEachFrameForFrameTimePlusOneTicks) {
  layer->addItemKind9(0, set, 5, 6, 0, 20, 3, std::make_shared<script::IntArray>(std::vector<int32_t>{7, -1, 9}));
  RecordingGraphics g;
  std::vector<int64_t> shown;
  for (int f = 0; f < 14; ++f) {
    layer->frameCount = f;
    auto frames = framesDrawn(g);
    shown.push_back(frames.empty() ? -1 : frames[0][0]);
  }
  EXPECT_EQ(shown, (std::vector<int64_t>{7, 7, 7, 7, -1, -1, -1, -1, 9, 9, 9, 9, 7, 7}));

  // An empty frame list fails the pass, and every pass after it.
  layer->clearItems();
  layer->addItemKind9(0, set, 5, 6, 0, 20, 3, std::make_shared<script::IntArray>(std::vector<int32_t>{}));
  // This rectangle comes after the failing item, so its absence shows that the pass stopped there.
  layer->addItemKind4(0, 0, 1, 1, 1, 1);
  const int64_t before = SceneLayer::drawFailureCount();
  for (int i = 0; i < 3; ++i) {
    g.clear();
    layer->draw(g, 0, 999);
    EXPECT_EQ(g.count("fillRect"), 0u);
  }
  EXPECT_EQ(SceneLayer::drawFailureCount(), before + 3);
}

TEST_F(SceneDrawTest, TheIndicatorBlinksByItsCounter) {
  const int32_t glyphs = layer->registerImageSet(std::make_shared<FakeSet>(30, 8, 9));
  // value 0, a[1] = -1: sign and digit glyphs whatever the counter
  const int32_t id = layer->addItemKind10(0, 200, 100, set, -1, glyphs, 3, 2);
  RecordingGraphics g;
  // The counter moves once in 8 ticks, so the loop goes through 25 counter values, more than one
  // full round of 23.
  for (int f = 0; f < 200; f += 8) {
    layer->frameCount = f;
    // Glyphs start at frame 3: the sign is 3 + 10 = 13 and the digit 2 is 3 + 2 = 5. The digit
    // stands at the point and the sign one glyph width to its left, 200 - 8 = 192.
    EXPECT_EQ(framesDrawn(g), (std::vector<Args>{{13, 192, 100, 0, 24}, {5, 200, 100, 0, 24}})) << f;
  }
  layer->removeItem(id);
  layer->frameCount = 0;
  layer->addItemKind10(0, 200, 100, set, 6, glyphs, 3, 2);
  // the counter steps every 8 ticks: 0..6 the glyphs, 7..13 the icon, 14..22 nothing, then round again
  std::vector<size_t> counts, expected;
  for (int k = 0; k <= 23; ++k) {
    layer->frameCount = k * 8;
    counts.push_back(framesDrawn(g).size());
    // A round has 23 steps, so k = 23 is step 0 again and has to show the two glyphs.
    const int c = k % 23;
    expected.push_back(c < 7 ? 2 : c <= 13 ? 1 : 0);
  }
  EXPECT_EQ(counts, expected);

  layer->clearItems();
  layer->frameCount = 0;
  // With 5 as the first argument the icon stays in both phases. The glyph is 3 + 2 = 5 and ends at
  // the icon's left edge, 200 - 10 = 190; at frame 8 the counter is odd and the glyph is gone.
  layer->addItemKind10(5, 200, 100, set, 6, glyphs, 3, 2);
  // even counter: the icon under the point, the glyph to its left a pixel lower
  EXPECT_EQ(framesDrawn(g), (std::vector<Args>{{6, 200, 100, 0, 24}, {5, 190, 101, 0, 24}}));
  layer->frameCount = 8;
  EXPECT_EQ(framesDrawn(g), (std::vector<Args>{{6, 200, 100, 0, 24}}));
}

TEST_F(SceneDrawTest, CooldownOverlayAndFlash) {
  const int32_t id = layer->addItemKind11(0, set, 2, 100, 100, 3, 1, 1, 4, static_cast<int32_t>(0xFF00FF00u));
  auto item = layer->findItem(id);
  // Half of the 10 x 12 frame is taken off the point: 100 - 5 = 95 and 100 - 6 = 94.
  EXPECT_EQ(item->x, 95);  // centred on the point
  EXPECT_EQ(item->y, 94);
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  EXPECT_EQ(argsOf(g.callsOf("frame")), (std::vector<Args>{{2, 95, 94, 0, 20}}));
  // The overlay stands on the frame's bottom edge at 94 + 12 = 106, so 4 rows start at 102.
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{95, 102, 10, 4}}));  // the lowest 4 rows

  // Switches the item from the overlay to the flash, which the counter alone then drives.
  script::objectAs<script::IntArray>(item->obj1).data[1] = 2;
  std::vector<std::vector<Args>> rects;
  for (int c = 0; c < 8; ++c) {
    item->counter = c;
    g.clear();
    layer->draw(g, 0, 999);
    rects.push_back(argsOf(g.callsOf("drawRect")));
  }
  // The outer frame is one pixel larger on each side. Counters 0 to 3 draw the inner one and 2 to
  // 5 the outer one, so both show at 2 and 3, and from 6 on neither does.
  const Args inner{95, 94, 9, 11}, outer{94, 93, 11, 13};
  EXPECT_EQ(rects, (std::vector<std::vector<Args>>{
                       {inner}, {inner}, {outer, inner}, {outer, inner}, {outer}, {outer}, {}, {}}));
  EXPECT_EQ(g.callsOf("frame").size(), 1u);
}

TEST_F(SceneDrawTest, PanelABackdropInTheWorldPassAndItsScrollingLineAbove) {
  const int32_t a = panelWithLine(true);
  layer->appendTextM(a, u"second", 0xFFFFFF, 5);
  layer->state = 0;
  auto item = layer->panelA;
  layer->frameCount = 0;
  // The line's position comes from the frames passed since the stamp, so stamp and frame count
  // start equal.
  item->stamp = 0;
  RecordingGraphics g;
  // An unusual clip makes it visible whether the panel puts back the one it found.
  g.setClip(3, 4, 1000, 600);
  layer->draw(g, 0, 99);
  // backdrop: seven rounded rows, one bottom row, the body; the clip as it was
  auto fills = argsOf(g.callsOf("fillRect"));
  // The rounded rows cover y 500 to 506 and widen from 294 to 304, the body covers 507 to 529 and
  // the last row is 530.
  ASSERT_EQ(fills.size(), 9u);
  EXPECT_EQ(fills[0], (Args{99, 500, 294, 1}));
  EXPECT_EQ(fills[6], (Args{94, 506, 304, 1}));
  EXPECT_EQ(fills[7], (Args{93, 530, 306, 1}));
  EXPECT_EQ(fills[8], (Args{93, 507, 306, 23}));
  EXPECT_EQ(g.getClipX(), 3);
  EXPECT_EQ(g.getClipWidth(), 1000);
  EXPECT_TRUE(texts(g).empty());

  // The line enters from the right edge, 4 px a tick, inside the panel's clip.
  std::vector<int64_t> xs;
  for (int f = 0; f < 3; ++f) {
    layer->frameCount = f;
    g.clear();
    layer->draw(g, 100, 999);
    auto strings = g.callsOf("drawString");
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0].text, u"alpha");
    EXPECT_EQ(strings[0].clipX, 100);
    EXPECT_EQ(strings[0].clipW, 300);
    xs.push_back(strings[0].args[0]);
  }
  // The right edge is 100 + 300 = 400, and each tick takes 4 off.
  EXPECT_EQ(xs, (std::vector<int64_t>{400, 396, 392}));
  EXPECT_EQ(g.getClipX(), 3);
  // Once scrolled far enough the first line leaves with its key, and the next starts at the right edge.
  for (int f = 3; f < 400 && layer->panelLineCountA() == 2; ++f) {
    layer->frameCount = f;
    layer->draw(g, 100, 999);
  }
  EXPECT_EQ(layer->panelLineCountA(), 1);
  // The stamp restarts with the current frame, which is why the second line begins at 400 and not
  // part way in. The key list has to shrink together with the lines.
  EXPECT_EQ(item->stamp, layer->frameCount);
  EXPECT_EQ(script::objectAs<PanelKeys>(item->obj3).keys.size(), 1u);
  g.clear();
  layer->draw(g, 100, 999);
  EXPECT_EQ(g.callsOf("drawString").at(0).text, u"second");
  EXPECT_EQ(g.callsOf("drawString").at(0).args[0], 400);
}

TEST_F(SceneDrawTest, PanelBHoldsTwentyOneTicksThenScrollsTwoPixelsATick) {
  panelWithLine(true);  // A on B
  const int32_t b = panelWithLine(false);
  layer->appendTextN(b, u"gamma", 0xFFFFFF, 5);
  layer->appendTextN(b, u"delta", 0xFFFFFF, 5);
  auto item = layer->panelB;
  layer->state = 0;
  item->stamp = 0;
  const int32_t fh = gfx::TextSettings::defaultFontHeight();
  ASSERT_EQ(fh, 28);
  const int64_t top = 600 + 14 - 14 + 2;
  RecordingGraphics g;
  // Draws frame f and returns panel B's texts with their y. Drawing also moves the panel on, so
  // some calls below are made for that effect alone; a call inside decltype is not evaluated and
  // draws nothing.
  auto ys = [&](int f) {
    layer->frameCount = f;
    g.clear();
    layer->draw(g, 100, 999);
    std::vector<std::pair<std::u16string, int64_t>> out;
    for (const auto& c : g.callsOf("drawString"))
      if (c.clipY == 600) out.emplace_back(c.text, c.args[1]);
    // Panel A's text is drawn under its own clip, so the clip's top of 600 picks out panel B's
    // lines.
    return out;
  };
  for (int f = 0; f <= 20; ++f) EXPECT_EQ(ys(f), (decltype(ys(0)){{u"beta", top}, {u"gamma", top + 28}})) << f;
  EXPECT_EQ(item->param2, 0);
  ys(21);  // starts scrolling
  EXPECT_EQ(item->param2, 1);
  EXPECT_EQ(ys(22), (decltype(ys(0)){{u"beta", top - 2}, {u"gamma", top + 26}, {u"delta", top + 54}}));
  EXPECT_EQ(ys(35), (decltype(ys(0)){{u"beta", top - 28}, {u"gamma", top}, {u"delta", top + 28}}));
  ys(36);  // a font height scrolled: the first line leaves
  EXPECT_EQ(layer->panelLineCountB(), 2);
  EXPECT_EQ(item->param2, 0);
  // Two lines are left and so are two keys; a key that stayed behind would no longer have a line.
  EXPECT_EQ(script::objectAs<script::MapObject>(item->obj4).map.size(), 2);
  // The last line scrolling out clears the key map and puts panel A back on B's bottom.
  for (int f = 37; f < 400 && layer->panelLineCountB() > 0; ++f) ys(f);
  EXPECT_EQ(layer->panelLineCountB(), 0);
  EXPECT_EQ(script::objectAs<script::MapObject>(item->obj4).map.size(), 0);
  // While B holds lines A sits above it; with B empty A's bottom moves to B's bottom, 656, so its
  // y is 626.
  EXPECT_EQ(layer->panelA->y, 600 + 56 - 30);
}

TEST_F(SceneDrawTest, PanelBsBackdropKeepsTheClipInForceBeforePanelA) {
  panelWithLine(true, static_cast<int32_t>(0xFF204060u));
  panelWithLine(false, static_cast<int32_t>(0xFF402010u));
  RecordingGraphics g;
  g.setClip(3, 4, 1000, 600);
  layer->draw(g, 0, 99);
  auto fills = g.callsOf("fillRect");
  // A backdrop is nine rectangles. In a running scene each of the two panels is drawn twice, which
  // makes 36.
  ASSERT_EQ(fills.size(), 4 * 9u);  // both panels, in the list and again after it
  for (const auto& f : fills) {
    EXPECT_EQ(f.clipX, 3) << f.describe();
    EXPECT_EQ(f.clipW, 1000) << f.describe();
  }
  EXPECT_EQ(fills.back().colour, 0x402010);
}

TEST_F(SceneDrawTest, BackdropOfAShortPanelIsOneRectangle) {
  // A height of 7 leaves no body below the seven rounded rows, so the shape falls back to one
  // rectangle. It starts 7 left of the panel and is 6 wider and 1 taller than it.
  const int32_t a = layer->addItemOfKindDefault(100, 500, 300, 7, 5, 0, static_cast<int32_t>(0xFF204060u));
  layer->appendTextM(a, u"x", 0, 5);
  layer->state = 0;
  RecordingGraphics g;
  layer->draw(g, 0, 99);
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{93, 500, 306, 8}}));
  // Six is added to the width, so -6 comes out as exactly 0, the edge of what can still be drawn.
  layer->panelA->width = -6;  // no width: still the one rectangle
  g.clear();
  layer->draw(g, 0, 99);
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{93, 500, 0, 8}}));
}

TEST_F(SceneDrawTest, ACountdownAtZeroRemovesItselfAndTellsTheScriptFromThePaint) {
  const int32_t early = layer->addItemKind4(0, 0, 1, 1, 1, 1);
  // No timer 99999 was created, and such an id reads as zero, so the countdown ends on its first
  // draw.
  const int32_t countdown = layer->addItemKind14(0, set, 20, 300, 200, 20, /*timer*/ 99999, /*tag*/ 66);
  const int32_t late = layer->addItemKind4(0, 0, 2, 2, 2, 2);
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  // Digit 0 is the set's frame 20 + 0. The mark follows one glyph width later, at 310.
  EXPECT_EQ(argsOf(g.callsOf("frame")), (std::vector<Args>{{20, 300, 200, 0, 0}}));  // "0"
  EXPECT_EQ(texts(g), (std::vector<std::u16string>{u"'"}));
  EXPECT_EQ(g.callsOf("drawString")[0].args[0], 310);
  // The countdown leaves the list in the middle of the pass. The item behind it must be neither
  // skipped nor drawn twice.
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{1, 1, 1, 1}, {2, 2, 2, 2}}));  // the rest once
  EXPECT_EQ(layer->findItem(countdown), nullptr);
  EXPECT_EQ(layer->drawList().size(), 2u);
  auto calls = fixture.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, SceneLayer::CMD_COUNTDOWN_ENDED);
  // The script gets the item's tag, 66, and not its id.
  EXPECT_EQ(script::objectAs<script::IntArray>(calls[0].argument).data, (std::vector<int32_t>{66}));
  g.clear();
  layer->draw(g, 0, 999);
  EXPECT_TRUE(texts(g).empty());
  (void)early;
  (void)late;

  // A running countdown shows its seconds and stays.
  const int32_t t = core::CountdownTimer::create(-12500);
  layer->addItemKind14(0, set, 20, 300, 200, 20, t, 1);
  g.clear();
  layer->draw(g, 0, 999);
  // 12500 ms show as 12 whole seconds: frames 20 + 1 and 20 + 2, 10 apart, with the mark after
  // them at 320.
  EXPECT_EQ(argsOf(g.callsOf("frame")), (std::vector<Args>{{21, 300, 200, 0, 0}, {22, 310, 200, 0, 0}}));
  EXPECT_EQ(g.callsOf("drawString").at(0).args[0], 320);
  EXPECT_EQ(layer->drawList().size(), 3u);
}

// The script call arrives while the list is being drawn. The pass goes on with the items it began
// with, so the removed one still appears and the new one waits for the next draw.
TEST_F(SceneDrawTest, ScriptChangesFromACountdownLeaveTheOthersDrawnOnce) {
  layer->addItemKind14(0, set, 20, 300, 200, 20, 99999, 1);
  const int32_t victim = layer->addItemKind4(0, 0, 5, 5, 5, 5);
  layer->addItemKind4(0, 0, 6, 6, 6, 6);
  fixture.onCall = [&](const test::WorldCall&) {
    layer->removeItem(victim);
    layer->addItemKind4(0, 0, 7, 7, 7, 7);
  };
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  // The handler refers to locals of this test, so it is taken off before the next draw.
  fixture.onCall = nullptr;
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{5, 5, 5, 5}, {6, 6, 6, 6}}));
  g.clear();
  layer->draw(g, 0, 999);
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{6, 6, 6, 6}, {7, 7, 7, 7}}));
}

TEST_F(SceneDrawTest, NoticesSitOnThePanelsAtTheRightEdge) {
  const int32_t b = layer->addItemKind13(100, 600, 300, 56, 5, 0, 0);
  (void)b;
  const int32_t glyphs = layer->registerImageSet(std::make_shared<FakeSet>(30, 8, 9));
  layer->addTextItem(set, 2, 0x00FFFF, u"gold", 0, glyphs, 0, 25);
  layer->addItemKind16(set, 3, glyphs, 0, 7, 0);
  // What the update does when it takes them into their slots.
  layer->textNoticeSlot = layer->queuedTextNotices()[0];
  layer->numberNoticeSlot = layer->queuedNumberNotices()[0];
  auto text = layer->textNoticeSlot, number = layer->numberNoticeSlot;
  // Position and size are set by hand because no update runs here. Both notices are 30 high, which
  // gives the stacking below.
  text->x = 1400, text->width = 120, text->height = 30;
  number->x = 1450, number->width = 70, number->height = 30;
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  // the first two ticks flash white: B is empty, so the base is its bottom (656); text above the number
  EXPECT_EQ(argsOf(g.callsOf("fillRect")), (std::vector<Args>{{1400, 596, 120, 30}, {1450, 626, 70, 30}}));
  // From counter 2 on the white flash is over and the content is drawn.
  text->counter = number->counter = 2;
  g.clear();
  layer->draw(g, 0, 999);
  const int64_t textBase = 656 - 30;
  EXPECT_EQ(argsOf(g.callsOf("frame")),
            (std::vector<Args>{{2, 1400, textBase, 0, 36},
                               {10, 1410 - (2 * 8 + 8), textBase + 1, 0, 36},  // the sign left of the digits
                               {2, 1410 - 16, textBase + 1 - 9, 0, 0},         // "25" right-aligned at x + w1
                               {5, 1410 - 8, textBase + 1 - 9, 0, 0},
                               {3, 1450, 656, 0, 36},
                               {10, 1460, 656, 0, 36},
                               {7, 1468, 656 - 9, 0, 0}}));
  EXPECT_EQ(texts(g), (std::vector<std::u16string>{u"gold"}));
  EXPECT_EQ(g.callsOf("drawString")[0].colour, 0x00FFFF);

  // With lines in B the notices sit on B's top.
  layer->appendTextN(layer->panelBId, u"line", 0, 5);
  g.clear();
  layer->draw(g, 0, 999);
  // The base is now B's top, 600, and the text notice still leaves 30 for the number notice
  // beneath it, so its icon stands at 570.
  EXPECT_EQ(g.callsOf("frame")[0].args[2], 600 - 30);
}

TEST_F(SceneDrawTest, TheStatusLineStaysOnTheScreen) {
  auto w = std::make_shared<GameWorld>();
  GameWorld::setInstance(w);
  // The point (1515, 715) is close to the corner of the screen, so a text placed there would run
  // off it; the line has to be moved inside.
  layer->configureRootItem(1515, 715, 0xFFFF00, 0, 20, 0);
  EXPECT_TRUE(script::objectAs<script::StringObject>(layer->statusItem->obj1).text.empty());  // no area
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  EXPECT_TRUE(texts(g).empty());
  layer->statusItem->obj1 = script::makeString(u"Town(2,-1)");
  g.setFont(gfx::TextSettings::defaultFont());  // the paint's current font
  layer->draw(g, 0, 999);
  auto strings = g.callsOf("drawString");
  ASSERT_EQ(strings.size(), 1u);
  const int64_t width = gfx::TextSettings::defaultFont()->stringWidth(u"Town(2,-1)");
  // The expected right edge is checked with the measured width, so the test does not depend on how
  // wide the font's glyphs are.
  EXPECT_EQ(strings[0].args[0] + width, 1489);
  EXPECT_EQ(strings[0].args[1] + gfx::TextSettings::defaultFontHeight(), 705);
  EXPECT_EQ(strings[0].colour, 0xFFFF00);
  // The instance is global and would otherwise stay set for the tests that follow.
  GameWorld::setInstance(nullptr);
}

TEST_F(SceneDrawTest, RichTextFollowsThePanelsByItsOffset) {
  layer->addItemKind13(100, 600, 300, 56, 5, 0, 0);
  layer->addFontTextDefault(u"<cff0000>red</c>", 40, 50, 12, 20, 1, 1, 0x00FF00, 0, 7);
  layer->addFontTextDefault(u"plain", 40, 50, 0, 20, 0, 0, 0x0000FF, 0, 7);
  // Entry 0 of the list is the panel, so entry 1 is the red text. Its height is fixed at 20 to
  // make the expected position plain arithmetic: 656 - 20 - 12 = 624.
  layer->findItem(layer->drawList()[1]->id)->height = 20;
  RecordingGraphics g;
  g.setFont(nullptr);
  layer->draw(g, 0, 999);
  auto strings = g.callsOf("drawString");
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0].text, u"red");
  // The colour in the tag wins over the item's own 0x00FF00, while the plain text keeps the colour
  // it was added with.
  EXPECT_EQ(strings[0].colour, 0xFF0000);
  EXPECT_EQ(strings[0].args[1], 656 - 20 - 12);  // B's bottom, less the height and the offset
  EXPECT_EQ(strings[1].text, u"plain");
  EXPECT_EQ(strings[1].colour, 0x0000FF);
  EXPECT_EQ(strings[1].args[1], 50);
  // The Graphics came in without a font, so the layer has to set the default one before it can
  // draw text.
  EXPECT_EQ(g.getFont(), gfx::TextSettings::defaultFont());
}

TEST_F(SceneDrawTest, KindsAboveTwentyDrawNothingAndBadObjectsEndThePass) {
  const int32_t group = layer->newGroup();
  layer->addItem(group, 21, 0, 0, 0, 1, 1, 1, 1, 0, 0, nullptr, nullptr, 0, 0);
  layer->addItem(group, 4, 0, 0, 0, 1, 1, 1, 1, 0, 0, nullptr, nullptr, 0, 0);
  layer->addItemArray(group, 0, 0, nullptr, nullptr);
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  // The group holds kinds 21 and 4, and the single recorded call belongs to kind 4. An unknown
  // kind is passed over without counting as a failure.
  EXPECT_EQ(g.calls().size(), 1u);
  EXPECT_EQ(SceneLayer::drawFailureCount(), 0);
  // a countdown whose timer object is a string
  layer->addItem(group, 14, 0, 0, 0, 1, 1, 1, 1, set, 0, script::makeString(u"t"), nullptr, 0, 0);
  layer->addItemArray(group, 0, 0, nullptr, nullptr);
  layer->addItemKind4(0, 0, 9, 9, 9, 9);
  g.clear();
  layer->draw(g, 0, 999);
  // The group was placed twice and its kind 4 item fills once for each. The rectangle added last,
  // at (9, 9), stays undrawn.
  EXPECT_EQ(g.count("fillRect"), 2u);  // the pass ended at the bad countdown
  EXPECT_EQ(SceneLayer::drawFailureCount(), 1);
}

TEST_F(SceneDrawTest, MarkersDrawTheWorldsUnitIcons) {
  auto w = std::make_shared<GameWorld>();
  GameWorld::setInstance(w);
  auto source = Unit::make<test::ProbeUnit>(Unit::NPC_A, 7, 107);
  auto body = std::make_shared<test::DrawnPlayer>("body");
  body->setAnimationSet(std::make_shared<test::UnitAnimations>(8, std::array<int32_t, 4>{-10, -40, 20, 40}));
  body->setPlaying(true);
  source->view().addAnimation(body);
  auto icon = UnitIcon::create(source, 0);
  ASSERT_TRUE(icon);
  icon->setOverlayVisible(true);
  // The items below carry just the icon's id, so the icon has to be registered with the world,
  // where the draw looks it up.
  w->addIcon(icon);
  layer->addMarker(0, icon->iconId());
  layer->addItemKind1(0, icon->iconId(), 100, 200, 40, 61);
  layer->addMarker(0, icon->iconId() + 50);  // no such icon: nothing
  RecordingGraphics g;
  layer->draw(g, 0, 999);
  EXPECT_FALSE(g.callsOf("step").empty()) << g.log();  // the icon's view
  auto animation = g.callsOf("frame0");
  ASSERT_EQ(animation.size(), 1u);
  // The animation is centred in the item's box of 40 x 61: 100 + 20 = 120 and 200 + 30 = 230, the
  // odd height rounded down.
  EXPECT_EQ(animation[0].args, (Args{0, 120, 230}));
  EXPECT_EQ(SceneLayer::drawFailureCount(), 0);
  GameWorld::setInstance(nullptr);
}

}  // namespace
}  // namespace qxn::world
