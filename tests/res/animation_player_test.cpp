/*
 * Checks how an animation player chooses, advances, copies and draws animations. Players are bound
 * to a small set of eight animations with known lengths, then driven by play and tick, and judged
 * by their current tick, the events sent to a listener and the draw calls recorded. Calls on an
 * unbound player come first, since most work needs an animation set.
 */
#include "res/animation_player.h"

#include <gtest/gtest.h>

#include "core/resource_source.h"
#include "ctn_fixture.h"
#include "platform/errors.h"
#include "res/sprite_set.h"
#include "res_test_util.h"

namespace qxn::res {
namespace {

// Keeps each event as a pair of code and player id in order of arrival, so tests can check both
// the content and the number of events.
struct Events : AnimationListener {
  void onAnimationEvent(int32_t code, int32_t id) override { seen.push_back({code, id}); }
  std::vector<std::pair<int32_t, int32_t>> seen;
};

// Eight animations: animation a is one step of frame 0 lasting a + 1 ticks, except animation 4 (ticks 2, 0, 3).
std::shared_ptr<AnimationSet> eightAnimations() {
  CtnDesc d;
  // The two frames draw different images, so a test can tell from a recorded draw call which of
  // them was shown.
  d.frames = {{{v1Part(0, 0, 0, 0, 0), 0}}, {{v1Part(0, 1, 0, 0, 0), 0}}};
  for (int a = 0; a < 8; ++a)
    d.anims.push_back(a == 4 ? std::vector<uint32_t>{stepWord(0, 0, 0, 2), stepWord(1, 0, 0, 0), stepWord(1, 0, 0, 3)}
                             : std::vector<uint32_t>{stepWord(0, 0, 0, a + 1)});
  d.images = {"a"};
  return std::make_shared<AnimationSet>(AnimationSet::ImageSets{paletteSet(4)}, ctn(d));
}

// gtest builds a new fixture for each test, so changes to players, the set or the captured output
// do not carry over.
class AnimationPlayerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AnimationPlayer> bound() {
    auto p = std::make_shared<AnimationPlayer>("hero.ctn");
    p->setAnimationSet(set);
    return p;
  }
  std::shared_ptr<AnimationSet> set = eightAnimations();
  test::CaptureOut out;
};

TEST_F(AnimationPlayerTest, IdsAndCallsBeforeBinding) {
  AnimationPlayer a("x"), b("x");
  // Ids are handed out in sequence and b is made right after a. The two still count as equal
  // although their ids differ.
  EXPECT_EQ(b.id(), a.id() + 1);
  EXPECT_TRUE(a.equals(&b));
  EXPECT_EQ(a.attachPoint(), 192);
  EXPECT_EQ(a.drawLayer(), 1);
  EXPECT_THROW(a.play(0, 0, 0, nullptr), StateError);
  EXPECT_THROW(a.animationCount(), StateError);
  a.setPlaying(true);
  EXPECT_THROW(a.tick(), StateError);
  // Without a set this call logs a line and returns, while play and animationCount throw.
  a.setPartOffset(0, 0, 0, 0);
  EXPECT_EQ(out.lines().back(), "[OFFBAD] imageId=0 index=0 anim=null");
}

// Numbers outside 0 to 7 wrap instead of failing: -1 selects the last animation, 7, and 8 selects
// 0.
TEST_F(AnimationPlayerTest, PlaySelectsAndKeepsAnimations) {
  auto p = bound();
  p->play(-1, 0, 0, nullptr);
  EXPECT_EQ(p->currentAnimation(), 7);
  p->play(8, 0, 0, nullptr);
  EXPECT_EQ(p->currentAnimation(), 0);
  // Animation 7 lasts 8 ticks, so the two ticks that follow stay well inside it and a restart is
  // visible as a return to 0.
  p->play(7, 0, 0, nullptr);
  p->setPlaying(true);
  p->tick();
  p->tick();
  p->play(7, 1, -1, nullptr);  // same animation, code -1: goes on
  EXPECT_EQ(p->currentTick(), 2);
  EXPECT_EQ(p->loopMode(), 1);
  p->play(7, 0, 0, nullptr);  // code 0: restarts
  EXPECT_EQ(p->currentTick(), 0);
}

TEST_F(AnimationPlayerTest, LoopModesAndEndEvents) {
  auto events = std::make_shared<Events>();
  auto hold = bound();
  // Mode 1 stops on the last tick. The steps last 2 + 0 + 3 = 5 ticks, so the count goes up to 4
  // and stays there, and the event with code 3 is sent once although ticking goes on.
  hold->play(4, 1, 3, events);  // duration 5
  hold->setPlaying(true);
  EXPECT_TRUE(hold->hasPendingEvent());
  std::vector<int> ticks;
  for (int i = 0; i < 7; ++i) {
    hold->tick();
    ticks.push_back(hold->currentTick());
  }
  EXPECT_EQ(ticks, (std::vector<int>{1, 2, 3, 4, 4, 4, 4}));
  ASSERT_EQ(events->seen.size(), 1u);
  EXPECT_EQ(events->seen[0], std::make_pair(3, hold->id()));
  EXPECT_FALSE(hold->hasPendingEvent());

  events->seen.clear();
  auto loop = bound();
  // Mode 0 starts over at the end. Seven ticks through a length of 2 leave the player at 7 mod 2 =
  // 1, and the end is passed several times with a single event.
  loop->play(1, 0, 2, events);  // duration 2
  loop->setPlaying(true);
  for (int i = 0; i < 7; ++i) loop->tick();
  EXPECT_EQ(events->seen.size(), 1u);
  EXPECT_EQ(loop->currentTick(), 1);

  auto runOn = bound();
  // Mode 9 neither holds nor wraps: animation 0 is one tick long, yet the count runs on to 3,
  // where there is no step left to draw.
  runOn->play(0, 9, 0, nullptr);
  runOn->setPlaying(true);
  for (int i = 0; i < 3; ++i) runOn->tick();
  EXPECT_EQ(runOn->currentTick(), 3);
  test::RecordingDraws g;
  runOn->draw(g, 0, 0);
  EXPECT_TRUE(g.calls.empty());  // past the end
}

// A copy gets its own id, is not playing and does not keep the chosen animation: 7 becomes 4 and 3
// becomes 0, the multiple of four at or below each. The override and replacement arrays are
// compared as pointers, so the copy shares them and a change through one player shows in the
// other.
TEST_F(AnimationPlayerTest, CopiesShareArraysAndLinkedCopiesFollow) {
  auto p = bound();
  p->play(7, 0, 0, nullptr);
  auto c = p->copy();
  EXPECT_EQ(c->currentAnimation(), 4);
  EXPECT_NE(c->id(), p->id());
  EXPECT_FALSE(c->isPlaying());
  EXPECT_EQ(c->partOverrides(), p->partOverrides());
  EXPECT_EQ(c->replacementSets(), p->replacementSets());
  p->play(3, 0, 0, nullptr);
  EXPECT_EQ(p->copy()->currentAnimation(), 0);

  p->play(4, 0, 0, nullptr);
  p->setPlaying(true);
  auto linked = p->linkedCopy();
  linked->setPlaying(true);
  test::RecordingDraws g;
  linked->draw(g, 0, 0);
  ASSERT_EQ(g.calls.size(), 1u);
  auto firstFrame = g.calls[0].image;
  // Ticks 0 and 1 belong to the first step, the second step lasts 0 ticks and is skipped, and tick
  // 2 falls in the third. The linked copy's own count stays 0, yet its drawing changes with the
  // source.
  p->tick();
  p->tick();  // the source is at tick 2: the third step (frame 1)
  linked->tick();
  linked->tick();
  EXPECT_EQ(linked->currentTick(), 0);
  linked->draw(g, 0, 0);
  EXPECT_NE(g.calls[1].image, firstFrame);
}

TEST_F(AnimationPlayerTest, PartOffsets) {
  auto p = bound();
  // Sets one word for image set 0 at index 2. The two values are packed as 1 in the upper half and
  // 5 in the lower, 0x00010005, while untouched entries keep the unset marker.
  p->setPartOffset(0, 2, 1, 5);
  ASSERT_TRUE((*p->partOverrides())[0]);
  EXPECT_EQ(*(*p->partOverrides())[0],
            (std::vector<int32_t>{AnimationPlayer::kUnsetWord, AnimationPlayer::kUnsetWord, 0x00010005,
                                  AnimationPlayer::kUnsetWord}));
  // Valid indexes run from 0 to 3, so 4 is logged and the existing words are left as they were.
  p->setPartOffset(0, 4, 1, 5);
  EXPECT_EQ(out.lines().back(), "[OFFBAD2] imageId=0 index=4 frameCount=4 anim=");
  EXPECT_EQ((*(*p->partOverrides())[0])[3], AnimationPlayer::kUnsetWord);
  p->setPartOffset(1, 0, 0, 0);
  EXPECT_EQ(out.lines().back().rfind("[OFFBAD] imageId=1", 0), 0u);
  // A negative index removes the whole override list of that image set instead of one word.
  p->setPartOffset(0, -1, 0, 0);
  EXPECT_FALSE((*p->partOverrides())[0]);
}

// An image that cannot be found still takes a slot, filled with null. Here alt.png is therefore
// replacement 1; if the missing one were skipped, the numbers packed into offset words would point
// at the wrong image.
TEST_F(AnimationPlayerTest, ReplacementImagesKeepTheirIndexes) {
  class Source : public core::ResourceSource {
   public:
    std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
      if (name == "alt.png") return test::pngGrid(4, 4);
      return std::nullopt;
    }
  };
  core::ResourceSourceHolder::install(std::make_shared<Source>());
  auto p = bound();
  p->replaceImage("gone.png");
  p->replaceImage("alt.png");
  // The lookups have finished inside replaceImage, so the source can be removed before drawing,
  // and other tests do not inherit it.
  core::ResourceSourceHolder::resetForTests();
  std::vector<std::string> lines;
  for (const std::string& l : out.lines())
    if (l.rfind("[RPLIMG]", 0) == 0) lines.push_back(l);  // the manager logs its lookups between them
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[RPLIMG] name=gone.png found=false anim=");
  EXPECT_EQ(lines[1], "[RPLIMG] name=alt.png found=true anim=");
  ASSERT_EQ(p->replacementSets()->size(), 2u);
  EXPECT_EQ((*p->replacementSets())[0], nullptr);
  ASSERT_NE((*p->replacementSets())[1], nullptr);
  // Word 0x00010000 of frame 0 takes frame 0 from replacement 1.
  p->setPartOffset(0, 0, 1, 0);
  p->play(0, 0, 0, nullptr);
  p->setPlaying(true);
  test::RecordingDraws g;
  p->draw(g, 0, 0);
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].image, (*p->replacementSets())[1]->images()[0]);
}

// boundsOf is stricter than play: 8 throws here, although play wraps it to 0, while -1 is
// accepted. meetsAnimationCount asks for at least the given number, so 8 passes for this set and 9
// does not.
TEST_F(AnimationPlayerTest, Bounds) {
  auto p = bound();
  p->play(2, 0, 0, nullptr);
  EXPECT_EQ(p->currentBounds(), (std::array<int32_t, 4>{0, 0, 4, 3}));
  EXPECT_EQ(p->boundsOf(-1)[2], 4);
  EXPECT_THROW(p->boundsOf(8), IndexError);
  EXPECT_TRUE(p->meetsAnimationCount(8));
  EXPECT_FALSE(p->meetsAnimationCount(9));
}

}  // namespace
}  // namespace qxn::res
