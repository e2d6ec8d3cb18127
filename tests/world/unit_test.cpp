// The unit base: its defaults and fields, names, followers, minimap fields, effects and their two draw passes, the
// removal test, and its commands into a real kind program.
#include "world/unit.h"

#include <gtest/gtest.h>

#include "core/world_frame.h"
#include "platform/errors.h"
#include "res/animation_registry.h"
#include "res/registry_fixture.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "unit_fixture.h"
#include "world/own_role.h"
#include "world/world_settings.h"

namespace qxn::test {
namespace {

using world::Unit;

// Drives units built by Unit::make and checks what they store, draw and send. Drawing goes into a
// RecordingGraphics, and commands go to a UnitPrograms recorder once a test has bound a program.
// World instance, settings, animation registry and interpolation percent are shared statics, so
// SetUp puts them back before a test runs. The registry tests at the end move a set along by hand:
// a request names the file, onAnimationBytes queues its bytes, deliverQueued puts a player into
// the unit's data table, and attachDataAnimation moves it into the view. Removal must cut that
// chain at whichever step it has reached.
class UnitTest : public ::testing::Test {
 protected:
  // A world, a tuning value or a registered set from an earlier test would otherwise still be in
  // force. At 100 percent no position is drawn part-way between two ticks unless a test sets
  // another value.
  void SetUp() override {
    world::GameWorld::setInstance(nullptr);
    world::WorldSettings::reset();
    res::AnimationRegistry::clear();
    core::WorldFrame::interpolationPercent = 100;
  }
  // Runs while the fixture's members still exist, so the world and the registry are let go before
  // the captured log is destroyed.
  void TearDown() override {
    world::GameWorld::setInstance(nullptr);
    res::AnimationRegistry::clear();
    core::WorldFrame::interpolationPercent = 100;
  }
  // Unit::make passes type, id and uid on in this order, and the unit it returns is already linked
  // from its view. It has no program until a test binds one.
  static std::shared_ptr<ProbeUnit> probe(int8_t type = Unit::NPC_A, int32_t id = 7, int32_t uid = 70) {
    return Unit::make<ProbeUnit>(type, id, uid);
  }
  CapturedLog out{platform::Log::out()};
};

// The placeholder name counts as unknown: name() returns text while nameKnown() stays false until
// a display name is set.
TEST_F(UnitTest, AFreshUnit) {
  auto u = probe(Unit::OTHER_PLAYER, 12, 345);
  EXPECT_EQ(u->type(), 1);
  EXPECT_EQ(u->id(), 12);
  EXPECT_EQ(u->uid(), 345);
  EXPECT_EQ(u->name(), u"Không rõ");
  EXPECT_FALSE(u->nameKnown());
  EXPECT_FALSE(u->nameParts());
  EXPECT_EQ(u->speed(), 90);
  EXPECT_EQ(u->direction(), 0);
  EXPECT_EQ(u->facing(), 0);
  EXPECT_TRUE(u->view().motionEnabled());
  EXPECT_FALSE(u->view().collisionCheck());
  EXPECT_TRUE(u->scriptFlag());
  EXPECT_EQ(u->camp(), 0);
  EXPECT_EQ(u->isShownOnMinimap(), 0);
  EXPECT_EQ(u->isMinimapFlagLocked(), 0);
  EXPECT_FALSE(u->rememberedPosition());
  EXPECT_EQ(u->query(1, script::makeInt(2)), nullptr);
  EXPECT_EQ(u->view().unit(), u);
  // Slot 8 is the ready flag, the one value of the thirteen that starts at 1; clearing the probe's
  // field turns that same slot to 0.
  EXPECT_EQ((u->statusSnapshot()), (std::array<int32_t, 13>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
  u->ready = false;
  EXPECT_EQ(u->statusSnapshot()[8], 0);
}

// Fixes the slot order that a reader of the array depends on. Slots 0 and 1 are direction 3 and
// facing 2; slots 2 to 8 are the quadrant, five flags and the ready flag, all 1 here; slot 10
// carries the script int -9. A value inserted in the middle would shift the later slots.
TEST_F(UnitTest, StatusSnapshotOrder) {
  auto u = probe();
  u->view().setDirection(3);
  u->view().setFacing(2);
  u->view().setQuadrant(1);
  u->setReportedFlag(true);  // it also stops free walking
  // Set after the reported flag, since that call also affects walking. The later setDead(true)
  // does not clear it: the snapshot still has a 1 for moving, although a dead unit's motion is
  // off.
  u->view().setMoving(true);
  u->setLocalFlag(true);
  u->setBusy(true);
  u->setDead(true);
  u->setScriptInt(-9);
  EXPECT_EQ((u->statusSnapshot()), (std::array<int32_t, 13>{3, 2, 1, 1, 1, 1, 1, 1, 1, 0, -9, 0, 0}));
}

// The text before the first bar becomes the name and the rest is split into parts, keeping empty
// pieces: "a|b||c" gives a, then b, an empty part and c. With no bar the parts are absent, which
// differs from the list with one empty part that "x|" gives.
TEST_F(UnitTest, NamesSplitAtBars) {
  struct Case {
    std::u16string given, name;
    std::optional<std::vector<std::u16string>> parts;
  };
  const Case cases[] = {
      {u"a|b||c", u"a", std::vector<std::u16string>{u"b", u"", u"c"}},
      {u"plain", u"plain", std::nullopt},
      {u"x|", u"x", std::vector<std::u16string>{u""}},
      {u"|y", u"", std::vector<std::u16string>{u"y"}},
  };
  // One unit takes the names in turn, so "plain" right after "a|b||c" also checks that a new name
  // drops the old parts.
  auto u = probe();
  for (const Case& c : cases) {
    u->setDisplayName(c.given);
    EXPECT_EQ(u->name(), c.name) << script::toUtf8(c.given);
    EXPECT_EQ(u->displayName(), c.name);
    EXPECT_EQ(u->nameParts(), c.parts) << script::toUtf8(c.given);
    EXPECT_TRUE(u->nameKnown());
  }
}

TEST_F(UnitTest, PlainFields) {
  auto u = probe();
  // 300 is 256 + 44, so the low byte reads 44. The byte is signed, which lets -1 come back as -1
  // and not as 255.
  u->setCamp(300);  // kept as a byte
  EXPECT_EQ(u->camp(), 44);
  u->setCamp(-1);
  EXPECT_EQ(u->camp(), -1);
  u->setPosition(40, 50);
  EXPECT_EQ(u->position(), (std::array<int32_t, 2>{40, 50}));
  u->rememberPosition();
  u->setPosition(1, 2);
  u->rememberPosition();  // only the first is kept
  EXPECT_EQ(u->rememberedPosition(), (std::array<int32_t, 2>{40, 50}));
  // The six values reach the view in the given order: anchor mode, row gap, text style, x offset,
  // y offset and draw order, as the view's plate drawing reads them.
  u->setPlateOptionsNative(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(u->view().plateOptions(), (std::array<int32_t, 6>{1, 2, 3, 4, 5, 6}));
  u->setViewVisible(true);
  EXPECT_TRUE(u->view().isVisible());
  EXPECT_FALSE(u->view().isOverlayVisible());
  u->setOverlayVisible(true);
  EXPECT_TRUE(u->view().isOverlayVisible());
  u->setVisible(false);  // the map view's call is the plate's
  EXPECT_FALSE(u->view().isVisible());
  EXPECT_TRUE(u->view().isOverlayVisible());
  u->setCollisionCheck(true);
  EXPECT_TRUE(u->view().collisionCheck());
}

// setDead finds the own role through the world instance, so both must be in place before the call.
// The target is dropped when two conditions meet: the dying unit is the target and it is
// target-locked. The three deaths below cover an unlocked target, a locked unit that is not the
// target, and a locked target.
TEST_F(UnitTest, DeadStopsMotionAndALockedTargetIsDropped) {
  auto world = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(world);
  auto role = Unit::make<world::OwnRole>(1);
  world->setOwnRole(role);
  auto u = probe();
  role->setTarget(u);

  u->setDead(true);  // not locked: the target stays
  EXPECT_TRUE(u->viewOff());
  EXPECT_FALSE(u->view().motionEnabled());
  EXPECT_EQ(role->target(), u);
  u->setDead(false);
  EXPECT_TRUE(u->view().motionEnabled());
  EXPECT_FALSE(u->viewOff());

  auto other = probe(Unit::NPC_A, 8, 80);
  other->setTargetLocked(true);
  other->setDead(true);  // locked, but another unit is the target
  EXPECT_EQ(role->target(), u);

  u->setTargetLocked(true);
  u->setDead(true);
  EXPECT_EQ(role->target(), nullptr);
}

// Checks that the two sides of a follower link stay in step: the leader's list of children and the
// child's owner. MAX_CHILDREN is 25, so the loop fills the leader exactly.
TEST_F(UnitTest, Followers) {
  auto leader = probe(Unit::NPC_A, 1, 10);
  EXPECT_FALSE(leader->attachChild(nullptr));

  std::vector<std::shared_ptr<ProbeUnit>> kids;
  for (int i = 0; i < Unit::MAX_CHILDREN; ++i) {
    kids.push_back(probe(Unit::NPC_A, 100 + i, 1000 + i));
    ASSERT_TRUE(leader->attachChild(kids.back()));
  }
  EXPECT_FALSE(leader->attachChild(probe(Unit::NPC_A, 99, 99)));  // a 26th
  EXPECT_FALSE(leader->attachChild(kids[0]));                     // already a child
  EXPECT_EQ(kids[0]->owner(), leader);

  // Gives the leader an owner of its own, needed further down: attaching the boss to the leader
  // would make a ring of owners, so that call must be refused.
  auto boss = probe(Unit::NPC_A, 2, 20);
  ASSERT_TRUE(boss->attachChild(leader));
  auto small = probe(Unit::NPC_A, 3, 30);
  // A child has one owner. Attaching it elsewhere takes it out of the old list, which leaves 24 of
  // 25, and points its owner at the new unit.
  EXPECT_TRUE(small->attachChild(kids[1]));  // moves from the leader
  EXPECT_EQ(kids[1]->owner(), small);
  EXPECT_EQ(leader->children().size(), static_cast<size_t>(Unit::MAX_CHILDREN - 1));
  EXPECT_FALSE(leader->attachChild(boss));  // its own owner

  // The call must respect the present owner; otherwise the old leader could cut a link that now
  // belongs to another unit.
  leader->removeChild(kids[1]);  // not its child any more: nothing changes
  EXPECT_EQ(kids[1]->owner(), small);
  leader->removeChild(kids[2]);
  EXPECT_EQ(kids[2]->owner(), nullptr);
  leader->detachChildren();
  EXPECT_TRUE(leader->children().empty());
  EXPECT_EQ(kids[0]->owner(), nullptr);
  EXPECT_EQ(leader->owner(), boss);

  // No world is installed here, so the answer rests on the owner link itself, not on the world's
  // own role. kids[3] is free again after detachChildren.
  auto role = Unit::make<world::OwnRole>(5);
  EXPECT_FALSE(kids[3]->ownedByOwnRole());
  role->attachChild(kids[3]);
  EXPECT_TRUE(kids[3]->ownedByOwnRole());
}

TEST_F(UnitTest, MinimapFields) {
  auto u = probe();
  u->setShownOnMinimap(true);
  EXPECT_TRUE(u->minimapMarker());
  u->setMinimapFlagLocked(1);
  u->setShownOnMinimap(false);  // locked: no change
  EXPECT_EQ(u->isShownOnMinimap(), 1);
  EXPECT_EQ(u->isMinimapFlagLocked(), 1);
  u->setMinimapFlagLocked(2);  // anything but 1 unlocks
  u->setShownOnMinimap(false);
  EXPECT_EQ(u->isShownOnMinimap(), 0);
  EXPECT_FALSE(u->minimapMarker());

  std::vector<int32_t> colours{0xFF0000, 0x00FF00};
  u->setMinimapColors(colours);
  colours[0] = 1;  // a copy was kept
  EXPECT_EQ(u->minimapColours(), (std::vector<int32_t>{0xFF0000, 0x00FF00}));

  u->setMinimapIcon(u"ICON_SET", 3);
  EXPECT_EQ(u->minimapIconName(), u"ICON_SET");
  EXPECT_EQ(u->minimapIconFrame(), 3);
  // A negative frame means no icon, so the name is emptied even though one was passed.
  u->setMinimapIcon(u"ICON_SET", -1);
  EXPECT_EQ(u->minimapIconName(), u"");
}

TEST_F(UnitTest, LocksAndNamedData) {
  auto u = probe();
  u->addLock(4);
  u->addLock(9);
  EXPECT_TRUE(u->hasLock(4));
  u->removeLock(4);
  u->removeLock(77);
  EXPECT_FALSE(u->hasLock(4));
  EXPECT_TRUE(u->hasLock(9));
  u->clearLocks();
  EXPECT_FALSE(u->hasLock(9));

  u->putData(u"k", script::makeInt(5));
  EXPECT_EQ(script::objectAs<script::BoxedInt>(u->getData(u"k")).value, 5);
  // Null is refused because getData returns null for a missing key; a stored null could not be
  // told from no entry.
  EXPECT_THROW(u->putData(u"k", nullptr), NullError);
  u->removeData(u"k");
  EXPECT_EQ(u->getData(u"k"), nullptr);
}

TEST_F(UnitTest, AnimationsThroughTheView) {
  auto u = probe();
  // An empty list asks for nothing and is met by a unit with no animations. Otherwise each name
  // must be found, so the missing cape alone fails the three names below.
  EXPECT_TRUE(u->hasAnimations({}));
  u->view().addAnimation(boundPlayer("body"));
  u->view().addAnimation(boundPlayer("hair"));
  EXPECT_TRUE(u->hasAnimations({"body", "hair"}));
  EXPECT_FALSE(u->hasAnimations({"body", "cape", "hair"}));
  EXPECT_TRUE(u->hasAnimation("hair"));
  EXPECT_EQ(u->animationByName("body")->name(), "body");
  EXPECT_EQ(u->animationByName("cape"), nullptr);
}

TEST_F(UnitTest, AttachDataAnimationTakesOnlyAPlayer) {
  auto u = probe();
  auto player = boundPlayer("cape");
  // The key is "vmDataAnimate" followed by the animation name, the same key under which a registry
  // delivery stores a loaded player.
  u->putData(u"vmDataAnimatecape", script::wrap(player, "AnimationPlayer"));
  u->putData(u"vmDataAnimatehat", script::makeString(u"not a player"));
  u->attachDataAnimation("hat");  // another kind is absent: nothing moves
  EXPECT_FALSE(u->hasAnimation("hat"));
  EXPECT_NE(u->getData(u"vmDataAnimatehat"), nullptr);
  u->attachDataAnimation("boots");
  // Attaching moves the player: the view then holds the very same object and the data entry is
  // gone.
  u->attachDataAnimation("cape");
  EXPECT_EQ(u->animationByName("cape"), player);
  EXPECT_EQ(u->getData(u"vmDataAnimatecape"), nullptr);
}

TEST_F(UnitTest, ReplaceAnimationDataLogsThenAppliesThePairsBothHold) {
  auto u = probe(Unit::OTHER_PLAYER, 4, 44);
  // The newline in the name must be escaped in the log, or one record would break over two lines.
  // The part after the bar is not logged.
  u->setName(u"Ann\n|x");
  u->replaceAnimationData("body", 1, {}, 2, {});
  EXPECT_TRUE(out.hasLine("[RPLDATA] ai=Ann\\n/44 anim=body srcImg=1 dstImg=2 count=0 src0..-"))
      << out.text();
  // The count is the length of the source list, and the tail shows its first and last value, 5~7
  // for {5, 6, 7}. An empty list is logged as a dash.
  u->replaceAnimationData("body", 1, {5, 6, 7}, 2, {8, 9, 10});
  EXPECT_TRUE(out.hasLine("[RPLDATA] ai=Ann\\n/44 anim=body srcImg=1 dstImg=2 count=3 src0..5~7"));
  // kept as the scripts know it: the line first, then an index error at the first missing element
  EXPECT_THROW(u->replaceAnimationData("body", 1, {5, 6}, 2, {8}), IndexError);
  EXPECT_TRUE(out.hasLine("[RPLDATA] ai=Ann\\n/44 anim=body srcImg=1 dstImg=2 count=2 src0..5~6"));
}

// ---- effects ----

TEST_F(UnitTest, EffectsAreKeptByPlayerIdInInsertionOrder) {
  // A player's own id is the key of the effect table and the value the add returns, so a caller
  // can remove the effect later without keeping the player.
  auto u = probe();
  auto a = std::make_shared<DrawnPlayer>("a"), b = std::make_shared<DrawnPlayer>("b");
  EXPECT_EQ(u->addEffectAnimation(b, 8, 3), b->id());
  EXPECT_EQ(u->addEffectAnimation(a, 16, 1), a->id());
  EXPECT_TRUE(b->isPlaying());
  EXPECT_EQ(b->attachPoint(), 8);
  EXPECT_EQ(b->drawLayer(), 3);
  // Replacing keeps b in its first place, which is why it is still drawn before a. The change from
  // layer 3 to 1 matters too: layer 3 goes to the map view's overlays, so b would not show up in
  // g.
  u->addEffectAnimation(b, 2, 1);  // the same id replaces in place
  RecordingGraphics g;
  u->drawEffects(g, 0, 0, false);
  auto calls = g.callsOf("effect");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].object, b.get());
  EXPECT_EQ(calls[1].object, a.get());
  u->removeEffectAnimation(b->id());
  u->removeEffectAnimation(12345);
  g.clear();
  u->drawEffects(g, 0, 0, false);
  EXPECT_EQ(g.count("effect"), 1u);
  EXPECT_THROW(u->addEffectAnimation(nullptr, 192, 1), NullError);
}

TEST_F(UnitTest, AnchorsOfTheAttachPoint) {
  auto u = probe();
  u->setPosition(100, 200);
  // the view interpolates between ticks: the effect follows the drawn position
  u->view().update();
  // Halfway between (100, 200) and (110, 204) the unit is drawn at (105, 202), so dx is -5 and dy
  // is -2. Without the update() before this move there would be no previous position to start
  // from, and both offsets would be 0.
  u->setPosition(110, 204);
  core::WorldFrame::interpolationPercent = 50;
  const int32_t dx = u->view().drawX() - 110, dy = u->view().drawY() - 204;
  const int32_t plate = u->view().plateHeight();
  // The box spans x 90 to 130 and y 144 to 205. Its odd height shows the rounding: half of 61 is
  // 30, giving a middle of 174.
  u->bounds = world::MapRect{90, 144, 40, 61};

  struct Case {
    int32_t code, x, y;
  };
  // Two groups of bits pick the anchor. For x, 8 is the right edge, 16 the centre and 64 the foot,
  // else the left edge; for y, 2 is the bottom, 32 the middle, 128 the foot and 256 above the
  // plate, else the top. With a whole group set, 8 wins for x and 2 for y.
  const Case cases[] = {
      {192, 110, 204},             // the foot point
      {8 + 32, 130, 144 + 30},     // right edge, middle height
      {16, 90 + 20, 144},          // centre, top
      {64, 110, 144},              // foot x, top
      {2, 90, 144 + 61},           // left, bottom
      {128, 90, 204},              // left, foot y
      {256, 90, 144 - plate},      // above the name plate
      {8 + 16 + 64, 130, 144},     // bits are tested in order
      {2 + 32 + 128 + 256, 90, 205},
      {0, 90, 144},
  };
  for (const Case& c : cases) {
    auto p = std::make_shared<DrawnPlayer>("fx");
    u->addEffectAnimation(p, c.code, 1);
    RecordingGraphics g;
    u->drawEffects(g, 30, 40, false);
    auto calls = g.callsOf("effect");
    ASSERT_EQ(calls.size(), 1u) << c.code;
    // The camera position (30, 40) is taken off and the offset of the drawn position added: code
    // 192 lands at 110 - 30 - 5 = 75 and 204 - 40 - 2 = 162.
    EXPECT_EQ(calls[0].args, (std::vector<int64_t>{c.x - 30 + dx, c.y - 40 + dy})) << c.code;
    u->removeEffectAnimation(p->id());
  }
}

// Layers split the effects over the passes. The pass with true draws layer 2 behind the unit; the
// pass with false draws layer 1 and others such as 7 in front, and hands 0 and 3 to the map view
// as lower and upper overlays.
TEST_F(UnitTest, DrawPassesByLayer) {
  auto world = std::make_shared<world::GameWorld>();
  auto map = std::make_shared<OverlayMapView>();
  world->setMapView(map);
  world::GameWorld::setInstance(world);
  auto u = probe();
  u->setPosition(50, 60);
  u->bounds = world::MapRect{40, 20, 20, 40};
  std::vector<std::shared_ptr<DrawnPlayer>> players;
  for (int layer : {0, 1, 2, 3, 7}) {
    players.push_back(std::make_shared<DrawnPlayer>("l" + std::to_string(layer)));
    u->addEffectAnimation(players.back(), 192, layer);
  }
  RecordingGraphics g;
  u->drawEffects(g, 10, 20, true);
  auto first = g.callsOf("effect");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].object, players[2].get());
  // Attach code 192 is the foot point: (50, 60) less the camera (10, 20) gives (40, 40), the same
  // place the overlays get.
  EXPECT_EQ(first[0].args, (std::vector<int64_t>{40, 40}));
  EXPECT_TRUE(map->overlays.empty());

  g.clear();
  u->drawEffects(g, 10, 20, false);
  auto second = g.callsOf("effect");
  ASSERT_EQ(second.size(), 2u);  // layer 1 and any other layer but 0, 2 and 3
  EXPECT_EQ(second[0].object, players[1].get());
  EXPECT_EQ(second[1].object, players[4].get());
  ASSERT_EQ(map->overlays.size(), 2u);
  EXPECT_EQ(map->overlays[0].player, players[0].get());
  EXPECT_FALSE(map->overlays[0].upper);
  EXPECT_EQ(map->overlays[1].player, players[3].get());
  EXPECT_TRUE(map->overlays[1].upper);
  EXPECT_EQ(map->overlays[1].x, 40);
  EXPECT_EQ(map->overlays[1].y, 40);

  // the whole draw: behind, the view, in front
  g.clear();
  map->overlays.clear();
  u->draw(g, 10, 20);
  EXPECT_EQ(g.callsOf("effect").front().object, players[2].get());
  EXPECT_EQ(map->overlays.size(), 2u);

  // without a map view the overlay layers are not drawn
  world->setMapView(nullptr);
  g.clear();
  u->drawEffects(g, 10, 20, false);
  EXPECT_EQ(g.count("effect"), 2u);
}

// Removal waits for a played-once effect whose end event is still due. A looping player has no
// such event, so it must not hold the unit back for good.
TEST_F(UnitTest, APendingEndEventHoldsTheRemoval) {
  auto u = probe();
  EXPECT_TRUE(u->canBeRemoved());
  auto loop = boundPlayer("loop", 2);
  loop->play(0, 0, 5, nullptr);  // loops: no pending event
  u->addEffectAnimation(loop, 192, 1);
  EXPECT_TRUE(u->canBeRemoved());
  // The 3 given to boundPlayer makes the run last three ticks: two updates leave the event pending
  // and the third fires it.
  auto once = boundPlayer("once", 3);
  once->play(0, 1, 6, u->listener());
  u->addEffectAnimation(once, 192, 1);
  EXPECT_FALSE(u->canBeRemoved());
  u->update();
  u->update();
  EXPECT_FALSE(u->canBeRemoved());
  u->update();  // the event fires at the third tick
  EXPECT_TRUE(u->canBeRemoved());
}

// Follows a queued removal tick by tick. At tick 3 the event fires too late for that tick's
// removal test, so the unit is still listed and the fourth update takes it out.
TEST_F(UnitTest, TheWorldRemovesTheUnitOnTheFirstTickAfterItsEndEvent) {
  UnitPrograms programs;
  auto world = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(world);
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  auto once = boundPlayer("once", 3);
  once->play(0, 1, 6, u->listener());
  u->addEffectAnimation(once, 192, 1);
  world->addUnit(u);
  world->removeUnitLater(u);
  for (int tick = 1; tick <= 3; ++tick) {
    world->update();
    EXPECT_EQ(world->pendingRemovals().size(), 1u) << tick;
    EXPECT_EQ(world->unitList().size(), 1u) << tick;
  }
  EXPECT_EQ(programs.commands(), std::vector<int32_t>{Unit::CMD_ANIMATION_EVENT});  // at the third tick
  world->update();
  EXPECT_TRUE(world->pendingRemovals().empty());
  EXPECT_TRUE(world->unitList().empty());
  world->update();
  EXPECT_EQ(programs.commands(), (std::vector<int32_t>{Unit::CMD_ANIMATION_EVENT, Unit::CMD_REMOVED}));
  world::GameWorld::setInstance(nullptr);
}

TEST_F(UnitTest, IdleTimerReportsTheRestAction) {
  UnitPrograms programs;
  world::WorldSettings::idleIntervalTicks = 2;
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  // The fifth value, 9, is the rest action: it comes back below as the argument of CMD_REST.
  u->setMoveParams(1, 2, 3, 4, 9, 4);
  for (int i = 0; i < 3; ++i) u->update();
  EXPECT_TRUE(programs.calls().empty());
  u->update();  // the fourth idle tick
  ASSERT_EQ(programs.commands(), std::vector<int32_t>{Unit::CMD_REST});
  EXPECT_EQ(script::objectAs<script::BoxedInt>(programs.calls()[0].argument).value, 9);
  // A busy unit is not idle: six more updates, more than the four that led to the first report,
  // add no second one.
  u->setBusy(true);
  for (int i = 0; i < 6; ++i) u->update();
  EXPECT_EQ(programs.calls().size(), 1u);
}

// ---- commands into the kind program ----

TEST_F(UnitTest, FactoryCommandsReachTheProgramWithTheUnitsHandle) {
  // The recorder must exist before create(), because both commands are sent inside that call. The
  // first carries the uid 31 and the second no argument.
  UnitPrograms programs;
  auto role = world::OwnRole::create(31, u"Bao|x");
  auto calls = programs.calls();
  ASSERT_EQ(programs.commands(), (std::vector<int32_t>{Unit::CMD_CREATED, Unit::CMD_READY}));
  EXPECT_EQ(calls[0].program, u"game_role");
  EXPECT_EQ(calls[0].self, role);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(calls[0].argument).value, 31);
  EXPECT_EQ(calls[1].argument, nullptr);
}

TEST_F(UnitTest, ResolveValueAnswersTheScriptsInt) {
  UnitPrograms programs;
  programs.answer(Unit::CMD_RESOLVE_ICON, 4242);
  auto u = probe();
  // Without a program the input itself is the answer, so a unit with no script still yields the
  // plain number.
  EXPECT_EQ(u->resolveValue(Unit::CMD_RESOLVE_ICON, 12000), 12000);  // no program yet
  EXPECT_TRUE(programs.calls().empty());
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  EXPECT_EQ(u->resolveValue(Unit::CMD_RESOLVE_ICON, 12000), 4242);
  auto calls = programs.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].self, u);
  EXPECT_EQ(script::objectAs<script::BoxedInt>(calls[0].argument).value, 12000);
  u->gameCommandNative(777, script::makeString(u"x"));
  EXPECT_EQ(programs.commands().back(), 777);
}

TEST_F(UnitTest, AnEndEventGoesToTheProgramWithCodeAndPlayer) {
  UnitPrograms programs;
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  auto p = boundPlayer("hit", 1);
  // 33 is the event code. The program gets it together with the player's id, so a script with
  // several effects can tell which run ended.
  p->play(0, 2, 33, u->listener());
  u->addEffectAnimation(p, 192, 1);
  u->update();
  auto calls = programs.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, Unit::CMD_ANIMATION_EVENT);
  EXPECT_EQ(script::objectAs<script::IntArray>(calls[0].argument).data, (std::vector<int32_t>{33, p->id()}));
}

// Counts the registry's file requests instead of loading anything.
class SilentManager : public res::ResourceManager {
 public:
  // The registry asks for files through this override. Nothing is fetched, so a set arrives when a
  // test passes bytes to onAnimationBytes, which lets the test choose the moment.
  void requestAsync(const std::string& name) override { asked.push_back(name); }
  std::vector<std::string> asked;
};

class UnitRegistryTest : public UnitTest {
 protected:
  // The base comes first because it empties the registry; TearDown goes the other way and takes
  // the manager out before the registry is cleared.
  void SetUp() override {
    UnitTest::SetUp();
    res::ResourceManager::install(manager);
  }
  void TearDown() override {
    res::ResourceManager::install(nullptr);
    UnitTest::TearDown();
  }
  std::shared_ptr<SilentManager> manager = std::make_shared<SilentManager>();
  UnitPrograms programs;
};

// Of the two requested files one arrives. Its bytes first enter a queue; the delivery then stores
// a bound player under the file name and tells the program. The player reaches the view later,
// through attachDataAnimation.
TEST_F(UnitRegistryTest, ALoadedSetWaitsInTheDataTableAndIsAttachedOnRequest) {
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  u->requestAnimations({"body.ctn", "cape.ctn"});
  EXPECT_EQ(manager->asked, (std::vector<std::string>{"body.ctn", "cape.ctn"}));
  res::AnimationRegistry::onAnimationBytes("body.ctn", res::animationFile({}));
  EXPECT_TRUE(programs.calls().empty());  // on the game thread's next delivery
  res::AnimationRegistry::deliverQueued();
  auto calls = programs.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].number, Unit::CMD_ANIMATION_LOADED);
  EXPECT_EQ(script::objectAs<script::StringObject>(calls[0].argument).text, u"body.ctn");
  auto stored = script::hostedObject<res::AnimationPlayer>(u->getData(u"vmDataAnimatebody.ctn"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name(), "body.ctn");
  EXPECT_TRUE(stored->animationSet());

  // The player goes from the table to the view and is the set's single holder, so removing it
  // brings the count to 0.
  u->attachDataAnimation("body.ctn");
  EXPECT_EQ(u->animationByName("body.ctn"), stored);
  EXPECT_EQ(res::AnimationRegistry::holderCount("body.ctn"), 1u);
  u->removeAnimation("body.ctn");
  EXPECT_EQ(res::AnimationRegistry::holderCount("body.ctn"), 0u);
}

// The weak pointer outlives the block and tells whether the unit was really freed. A strong
// reference left in a listener, the registry or the queue would keep it from expiring.
TEST_F(UnitRegistryTest, ARemovedUnitIsFreedAndHearsOfNoLaterSet) {
  std::weak_ptr<Unit> gone;
  {
    auto u = probe();
    gone = u;
    u->view().addAnimation(boundPlayer("walk", 2));
    u->playAnimation("walk", 0, 1, 8);
    // a player that holds the unit's listener, kept by the unit's own view and effects
    u->animationByName("walk")->play(0, 1, 8, u->listener());
    auto fx = boundPlayer("fx", 2);
    fx->play(0, 1, 9, u->listener());
    u->addEffectAnimation(fx, 192, 1);
    // Two open requests at different stages: late.ctn gets its bytes and waits in the queue, while
    // never.ctn is still being waited for. Removal has to deal with both.
    u->requestAnimations({"late.ctn", "never.ctn"});
    res::AnimationRegistry::onAnimationBytes("late.ctn", res::animationFile({}));  // queued, not yet delivered
    u->onRemoved();
    EXPECT_EQ(res::AnimationRegistry::waitingOwnerCount("never.ctn"), 0u);
    EXPECT_EQ(res::AnimationRegistry::holderCount("late.ctn"), 0u);
  }
  res::AnimationRegistry::deliverQueued();  // the queued delivery was the last holder
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(programs.calls().empty());
}

// Here the program is bound, so a stray loaded command would be recorded. The queue is still
// delivered after the removal, but the removed unit gets no command and no entry in its data
// table.
TEST_F(UnitRegistryTest, ADeliveryAfterRemovalSendsNothing) {
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  u->requestAnimations({"late.ctn"});
  res::AnimationRegistry::onAnimationBytes("late.ctn", res::animationFile({}));
  u->onRemoved();
  res::AnimationRegistry::deliverQueued();
  EXPECT_EQ(programs.commands(), std::vector<int32_t>{Unit::CMD_REMOVED});
  EXPECT_EQ(u->getData(u"vmDataAnimatelate.ctn"), nullptr);
  u->requestAnimations({"again.ctn"});  // a removed unit asks for nothing more
  EXPECT_EQ(manager->asked, std::vector<std::string>{"late.ctn"});
}

TEST_F(UnitRegistryTest, RemovalReleasesTheViewsSetsThen10180) {
  auto u = probe();
  u->bindVm(UnitPrograms::vmOf(u"game_npc"));
  u->requestAnimations({"body.ctn"});
  res::AnimationRegistry::onAnimationBytes("body.ctn", res::animationFile({}));
  res::AnimationRegistry::deliverQueued();
  u->attachDataAnimation("body.ctn");
  // Drops the loaded command, so the check at the end sees what the removal itself sends.
  programs.clear();
  u->onRemoved();
  EXPECT_EQ(res::AnimationRegistry::holderCount("body.ctn"), 0u);
  // With no holder left the set is up for release, and the count of 1 shows that this release is
  // still pending.
  EXPECT_EQ(res::AnimationRegistry::pendingReleases(), 1u);
  EXPECT_EQ(programs.commands(), std::vector<int32_t>{Unit::CMD_REMOVED});
  EXPECT_EQ(programs.calls()[0].argument, nullptr);
}

}  // namespace
}  // namespace qxn::test
