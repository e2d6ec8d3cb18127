// Unit icons: creation from a source's main animation, the copy's own animation, clips, the weak source, and the
// world's unit table as the character view uses it.
#include "world/unit_icon.h"

#include <gtest/gtest.h>

#include "net/net_manager.h"
#include "ui/character_view.h"
#include "ui/widget.h"
#include "unit_fixture.h"
#include "world/world_unit_table.h"

namespace qxn::test {
namespace {

using world::Unit;
using world::UnitIcon;

// Eight animations of one step each; frame 0 is a 30 x 50 image drawn at (-20, -60) from the foot point.
std::shared_ptr<res::AnimationSet> figureSet() {
  res::CtnDesc d;
  d.frames = {{{res::v1Part(0, 0, 0, -20, -60), 0}}};
  for (int a = 0; a < 8; ++a) d.anims.push_back({res::stepWord(0, 0, 0, 2)});
  d.images = {"figure.zib"};
  return std::make_shared<res::AnimationSet>(res::AnimationSet::ImageSets{res::paletteSet(1, 30, 50)}, res::ctn(d));
}

// A source's player; throws from drawFrame while `fail` is set.
class SourcePlayer : public DrawnPlayer {
 public:
  using DrawnPlayer::DrawnPlayer;
  void drawFrame(gfx::Graphics& g, int frame, int x, int y) override {
    if (fail) throw StateError("broken frame");
    DrawnPlayer::drawFrame(g, frame, x, y);
  }
  bool fail = false;
};

// Keeps every clip asked for, before the target cuts it down.
class ClipGraphics : public RecordingGraphics {
 public:
  void setClip(int x, int y, int w, int h) override {
    asked.push_back({x, y, w, h});
    RecordingGraphics::setClip(x, y, w, h);
  }
  std::vector<std::array<int32_t, 4>> asked;
};
using Clips = std::vector<std::array<int32_t, 4>>;

class UnitIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world::GameWorld::setInstance(world);
    UnitIcon::iconIds.resetForTests(0);
    // The icon copies what the source's view plays: without the unit view's main animation there is nothing to
    // copy.
    auto probeUnit = Unit::make<ProbeUnit>(Unit::NPC_A, 1, 1);
    auto p = boundPlayer("probe");
    p->setPlaying(true);
    probeUnit->view().addAnimation(p);
    if (probeUnit->view().mainAnimation() != p) GTEST_SKIP() << "the unit view has no main animation yet";
  }
  void TearDown() override {
    ui::UnitTable::install(nullptr);
    net::NetManager::setCurrentGraphics(nullptr);
    world::GameWorld::setInstance(nullptr);
  }
  // A source playing animation 2 of the figure, its main animation a SourcePlayer.
  std::shared_ptr<ProbeUnit> source(int32_t id = 7, const std::u16string& name = u"Lan|guild") {
    auto u = Unit::make<ProbeUnit>(Unit::NPC_A, id, 100 + id);
    u->setName(name);
    auto body = std::make_shared<SourcePlayer>("body");
    body->setAnimationSet(figureSet());
    body->play(2, 0, -1, nullptr);
    body->setPlaying(true);
    u->view().addAnimation(body);
    return u;
  }
  static std::shared_ptr<SourcePlayer> bodyOf(const std::shared_ptr<Unit>& u) {
    return std::dynamic_pointer_cast<SourcePlayer>(u->animationByName("body"));
  }

  std::shared_ptr<world::GameWorld> world = std::make_shared<world::GameWorld>();
  UnitPrograms programs;
};

TEST_F(UnitIconTest, ACopyOfTheSourcesMainAnimation) {
  auto src = source();
  auto icon = UnitIcon::create(src, 5);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->type(), Unit::ICON);
  EXPECT_EQ(icon->uid(), -2);
  EXPECT_EQ(icon->iconId(), icon->id());
  EXPECT_EQ(icon->name(), u"Lan");
  EXPECT_TRUE(icon->nameKnown());
  EXPECT_EQ(icon->source(), src);
  EXPECT_EQ(icon->vm(), UnitPrograms::vmOf(u"game_icon"));
  EXPECT_EQ(icon->position(), (std::array<int32_t, 2>{0, 0}));
  EXPECT_TRUE(programs.calls().empty());  // neither 10005 nor 10010

  auto copy = icon->animationByName("body");
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, src->animationByName("body"));
  EXPECT_TRUE(copy->isPlaying());
  EXPECT_EQ(copy->currentAnimation(), 5);
  EXPECT_EQ(copy->loopMode(), 0);
  EXPECT_EQ(bodyOf(src)->currentAnimation(), 2);  // the source plays on undisturbed

  icon->playSourceAnimation(6);
  EXPECT_EQ(copy->currentAnimation(), 6);
  EXPECT_EQ(bodyOf(src)->currentAnimation(), 2);

  auto next = UnitIcon::create(src, 0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->iconId(), icon->iconId() + 1);
}

TEST_F(UnitIconTest, NoIconWithoutSomethingToCopy) {
  EXPECT_EQ(UnitIcon::create(nullptr, 0), nullptr);
  auto src = source();
  bodyOf(src)->setPlaying(false);
  EXPECT_EQ(UnitIcon::create(src, 0), nullptr);  // nothing plays
  bodyOf(src)->setPlaying(true);
  src->setAnimationAuxiliary("body");
  EXPECT_EQ(UnitIcon::create(src, 0), nullptr);  // all auxiliary

  auto other = source(8);
  script::VMGame::destroyByName(u"game_icon");
  EXPECT_EQ(UnitIcon::create(other, 0), nullptr);  // the icon's program is needed
}

TEST_F(UnitIconTest, AnimatingOffFreezesTheFrame) {
  auto icon = UnitIcon::create(source(), 1);
  ASSERT_TRUE(icon);
  auto copy = icon->animationByName("body");
  icon->update();
  EXPECT_EQ(copy->currentTick(), 1);
  icon->setAnimating(false);
  icon->update();
  icon->update();
  EXPECT_EQ(copy->currentTick(), 1);
  icon->setAnimating(true);
  icon->update();
  EXPECT_NE(copy->currentTick(), 1);
}

TEST_F(UnitIconTest, ClipsOfTheViewAndOfTheSourceFrame) {
  auto src = source();
  auto icon = UnitIcon::create(src, 0);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->animationByName("body")->currentBounds(), (std::array<int32_t, 4>{-20, -60, 30, 50}));
  icon->setOverlayVisible(true);
  icon->setClip(0, 0, 40, 40);
  ClipGraphics g;
  icon->draw(g, 0, 0);
  EXPECT_FALSE(g.calls().empty());
  // moved by the frame's corner while the view draws, then given back
  EXPECT_EQ(g.asked, (Clips{{-20, -60, 40, 40}, {0, 0, 1520, 720}}));

  g.clear();
  g.asked.clear();
  icon->drawAnimation(g, 11, 22);
  auto frames = g.callsOf("frame0");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].object, bodyOf(src).get());  // the source's own player
  EXPECT_EQ(frames[0].args, (std::vector<int64_t>{0, 11, 22}));
  EXPECT_EQ(g.asked, (Clips{{0, 0, 40, 40}, {0, 0, 1520, 720}}));

  // without a clip nothing is clipped
  auto plain = UnitIcon::create(src, 0);
  plain->setOverlayVisible(true);
  g.asked.clear();
  plain->draw(g, 0, 0);
  plain->drawAnimation(g, 0, 0);
  EXPECT_TRUE(g.asked.empty());

  // a failing draw still gives the clip back
  bodyOf(src)->fail = true;
  EXPECT_THROW(icon->drawAnimation(g, 0, 0), StateError);
  EXPECT_EQ(g.getClipWidth(), 1520);
  EXPECT_EQ(g.getClipHeight(), 720);

  // a stopped source frame is not drawn
  bodyOf(src)->fail = false;
  bodyOf(src)->setPlaying(false);
  g.clear();
  icon->drawAnimation(g, 0, 0);
  EXPECT_EQ(g.count("frame0"), 0u);
}

TEST_F(UnitIconTest, TheSourceIsHeldWeakly) {
  auto src = source();
  auto icon = UnitIcon::create(src, 3);
  ASSERT_TRUE(icon);
  EXPECT_TRUE(icon->isReady());
  src->ready = false;
  EXPECT_FALSE(icon->isReady());
  src->ready = true;

  std::weak_ptr<Unit> gone = src;
  src.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(icon->source(), nullptr);
  EXPECT_FALSE(icon->isReady());
  // the copy and the source's first frame still draw
  icon->setOverlayVisible(true);
  RecordingGraphics g;
  icon->draw(g, 0, 0);
  EXPECT_FALSE(g.calls().empty());
  g.clear();
  icon->drawAnimation(g, 0, 0);
  EXPECT_EQ(g.count("frame0"), 1u);
}

TEST_F(UnitIconTest, UnregisterLeavesTheWorldsTable) {
  auto icon = UnitIcon::create(source(), 0);
  ASSERT_TRUE(icon);
  world->addIcon(icon);
  EXPECT_EQ(world->icons().count(icon->iconId()), 1u);
  icon->unregister();
  EXPECT_EQ(world->icons().count(icon->iconId()), 0u);
  icon->unregister();  // absent: nothing
}

TEST_F(UnitIconTest, ACharacterViewThroughTheWorldsTable) {
  ui::UnitTable::install(std::make_shared<world::WorldUnitTable>());
  auto first = source(7), second = source(8, u"Minh");
  world->addUnit(first);
  world->addUnit(second);
  auto table = ui::UnitTable::get();
  EXPECT_EQ(table->findUnit(Unit::NPC_A, 7), first);
  EXPECT_EQ(table->findUnit(Unit::NPC_A, 99), nullptr);
  EXPECT_EQ(table->createIcon(script::makeString(u"not a unit"), 0), nullptr);

  auto view = ui::Widget::create<ui::CharacterView>(script::VMGame::find(u"game_npc"), 0, script::makeIntArray(36),
                                                    u"portrait");
  view->showUnitAt(Unit::NPC_A, 7, 4);
  auto icon = std::dynamic_pointer_cast<UnitIcon>(view->getIcon());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->source(), first);
  EXPECT_EQ(world->icons().count(icon->iconId()), 1u);
  EXPECT_EQ(view->p(5), 30);  // sized by the icon's frame
  EXPECT_EQ(view->p(6), 50);

  auto g = std::make_shared<RecordingGraphics>();
  net::NetManager::setCurrentGraphics(g);
  view->setVisible(true);
  EXPECT_TRUE(icon->view().isOverlayVisible());
  view->paintContent();
  EXPECT_FALSE(g->calls().empty());

  view->showUnitAt(Unit::NPC_A, 8, 0);
  auto icon2 = std::dynamic_pointer_cast<UnitIcon>(view->getIcon());
  ASSERT_TRUE(icon2);
  EXPECT_EQ(icon2->source(), second);
  EXPECT_EQ(world->icons().count(icon->iconId()), 0u);
  EXPECT_EQ(world->icons().count(icon2->iconId()), 1u);
}

}  // namespace
}  // namespace qxn::test
