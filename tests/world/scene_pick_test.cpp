// What a touch hits: touch rectangles (the later first, panels shifting the following ones), then units near the
// touch with their priorities, then the own role.
#include <gtest/gtest.h>

#include "core/global_vars.h"
#include "core/screen_size.h"
#include "core/world_frame.h"
#include "platform/errors.h"
#include "script/host_objects.h"
#include "unit_fixture.h"
#include "world/own_role.h"
#include "world/scene_layer.h"

namespace qxn::world {
namespace {

using Pick = std::array<int32_t, 7>;
constexpr Pick kNothing{-1, -1, 0, 0, 0, 0, 0};

// Every unit may be picked.
class OpenView : public MapView {
 public:
  std::shared_ptr<MapUnit> selectableOrNull(const std::shared_ptr<MapUnit>& unit) const override { return unit; }
};

class FramedOwnRole : public OwnRole {
 public:
  using OwnRole::OwnRole;
  MapRect frameBounds() const override { return bounds; }
  MapRect bounds{0, 0, 0, 0};
};

// The scripts' team table, as the pick reads it.
class TeamLayer : public SceneLayer {
 public:
  script::Ref teamMembers(int32_t key) const override { return key == teamKey ? team : nullptr; }
  int32_t teamKey = 0;
  script::Ref team;
};

class ScenePickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::ScreenSize::width = 1520;
    core::ScreenSize::height = 720;
    core::WorldFrame::width = 760;  // the world drawn at twice its size
    core::GlobalVars::setInt(u"SELECT_SPRITE_FRESHHOLD", 20);
    world = std::make_shared<GameWorld>();
    GameWorld::setInstance(world);
    world->setMapView(std::make_shared<OpenView>());
    world->setCamera(1000, 500);
    own = Unit::make<FramedOwnRole>(77);
    own->setCamp(1);
    world->setOwnRole(own);
    world->setSceneLayer(layer);
  }
  void TearDown() override {
    core::GlobalVars::remove(u"SELECT_SPRITE_FRESHHOLD");
    core::WorldFrame::width = 1196;
    GameWorld::setInstance(nullptr);
  }
  // A unit whose frame covers the touch's world point (1050, 550), standing `distance` to its right.
  std::shared_ptr<test::ProbeUnit> unit(int8_t type, int32_t uid, int32_t distance, int32_t camp = 2) {
    auto u = Unit::make<test::ProbeUnit>(type, uid, uid);
    u->bounds = MapRect{1000, 500, 200, 100};
    u->view().setPosition(1050 + distance, 550);
    u->setCamp(camp);
    world->addUnit(u);
    return u;
  }
  static void npcData(Unit& u, int32_t flag) {
    u.putData(u"npc_data", std::make_shared<script::IntArray>(std::vector<int32_t>{0, flag}));
  }
  // The touch on screen whose world point is (1050, 550).
  Pick touch() { return layer->pick(100, 100); }

  test::UnitPrograms programs;
  std::shared_ptr<TeamLayer> layer = std::make_shared<TeamLayer>();
  std::shared_ptr<GameWorld> world;
  std::shared_ptr<FramedOwnRole> own;
};

TEST_F(ScenePickTest, TheLaterRectangleWinsAndADisabledOneNever) {
  layer->addHotRect(1, 100, 100, 50, 50, false, 11, 0);
  layer->addHotRect(2, 120, 120, 50, 50, false, 22, 0);
  EXPECT_EQ(layer->pick(130, 130), (Pick{-1, 2, 120, 120, 50, 50, 22}));
  EXPECT_EQ(layer->pick(110, 110), (Pick{-1, 1, 100, 100, 50, 50, 11}));
  EXPECT_EQ(layer->pick(150, 150), (Pick{-1, 2, 120, 120, 50, 50, 22}));  // edges included
  layer->enableHotRects(2, false);
  EXPECT_EQ(layer->pick(130, 130), (Pick{-1, 1, 100, 100, 50, 50, 11}));
  EXPECT_EQ(layer->pick(165, 165), kNothing);
}

TEST_F(ScenePickTest, FollowingRectanglesMoveUpWithThePanelsLines) {
  const int32_t a = layer->addItemOfKindDefault(0, 650, 400, 40, 0, 0, 0);
  layer->addHotRect(3, 600, 500, 40, 20, true, 0, 0);
  layer->addHotRect(4, 700, 500, 40, 20, false, 0, 0);
  EXPECT_EQ(layer->pick(610, 505)[1], 3);
  layer->appendTextM(a, u"line", 0, 5);
  EXPECT_EQ(layer->pick(610, 505), kNothing);
  EXPECT_EQ(layer->pick(610, 460), (Pick{-1, 3, 600, 460, 40, 20, 0}));
  EXPECT_EQ(layer->pick(610, 480)[1], 3);
  EXPECT_EQ(layer->pick(710, 505)[1], 4);  // not following: stays
}

TEST_F(ScenePickTest, APlayerOfAnotherCampBeatsANearerNpcAmongTheNearlyEqual) {
  auto npc = unit(Unit::NPC_A, 501, 10);
  npcData(*npc, 0);
  unit(Unit::OTHER_PLAYER, 502, 15);
  unit(Unit::NPC_A, 503, 100);
  EXPECT_EQ(touch(), (Pick{502, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ScenePickTest, TwoNearCandidatesOnlyGiveTheNearer) {
  unit(Unit::OTHER_PLAYER, 601, 12);
  unit(Unit::NPC_A, 602, 10);
  EXPECT_EQ(touch()[0], 602);  // within the threshold of each other, but no one beyond: the first
}

TEST_F(ScenePickTest, TheClassesInTheirOrder) {
  // (b) a friendly NPC not locked, over (c) a hostile locked one
  auto hostile = unit(Unit::NPC_A, 701, 5);
  npcData(*hostile, 0);
  hostile->setTargetLocked(true);
  auto friendly = unit(Unit::NPC_A, 702, 8);
  npcData(*friendly, 1);
  unit(Unit::NPC_A, 703, 200);
  EXPECT_EQ(touch()[0], 702);
  npcData(*friendly, 2);
  EXPECT_EQ(touch()[0], 701);  // only (c) left

  // (d) a team mate of the own camp
  world->removeUnit(hostile, false);
  world->removeUnit(friendly, false);
  auto mate = unit(Unit::OTHER_PLAYER, 704, 3, 1);
  auto stranger = unit(Unit::OTHER_PLAYER, 705, 1, 1);
  EXPECT_EQ(touch(), kNothing);  // no class matched and the own role is not touched
  own->bounds = MapRect{1040, 540, 20, 20};
  EXPECT_EQ(touch()[0], own->uid());
  own->bounds = MapRect{0, 0, 0, 0};
  own->setInTeam(true);
  mate->setInTeam(true);
  stranger->setInTeam(true);
  auto info = std::make_shared<script::IntArray>(62);
  info->data[61] = 9;
  world->putData(u"game_role_infor", info);
  layer->teamKey = 9;
  auto team = std::make_shared<script::MapObject>();
  team->map.put(script::ScriptKey(script::makeInt(1)),
                std::make_shared<script::IntArray>(std::vector<int32_t>{704, 0}));
  layer->team = team;
  EXPECT_EQ(touch()[0], 704);
}

TEST_F(ScenePickTest, TheOwnRoleAloneAndNothing) {
  EXPECT_EQ(touch(), kNothing);
  own->bounds = MapRect{1040, 540, 20, 20};
  EXPECT_EQ(touch(), (Pick{own->uid(), 0, 0, 0, 0, 0, 0}));
  world->setMapView(nullptr);
  EXPECT_EQ(touch(), kNothing);
}

TEST_F(ScenePickTest, TheThresholdComesFromTheGlobalAtEachTouch) {
  unit(Unit::OTHER_PLAYER, 801, 40, 1);
  unit(Unit::OTHER_PLAYER, 802, 10, 1);
  unit(Unit::OTHER_PLAYER, 803, 45);
  unit(Unit::OTHER_PLAYER, 804, 200, 1);
  EXPECT_EQ(touch()[0], 802);  // the next lies beyond 20: the nearest alone
  core::GlobalVars::setInt(u"SELECT_SPRITE_FRESHHOLD", 50);
  EXPECT_EQ(touch()[0], 803);  // three within 50, and 803 of another camp
  EXPECT_EQ(SceneLayer::pickThreshold(), 50);
  core::GlobalVars::remove(u"SELECT_SPRITE_FRESHHOLD");
  touch();
  EXPECT_EQ(SceneLayer::pickThreshold(), 0);
}

TEST_F(ScenePickTest, BadValuesFailThePick) {
  auto a = unit(Unit::NPC_A, 901, 1);
  auto b = unit(Unit::NPC_A, 902, 2);
  unit(Unit::NPC_A, 903, 300);
  a->putData(u"npc_data", std::make_shared<script::IntArray>(std::vector<int32_t>{1}));
  npcData(*b, 1);
  EXPECT_THROW(touch(), IndexError);
  a->putData(u"npc_data", script::makeString(u"x"));
  EXPECT_THROW(touch(), KindError);
  npcData(*a, 0);
  EXPECT_EQ(touch()[0], 902);

  world->removeUnit(a, false);
  world->removeUnit(b, false);
  own->setInTeam(true);
  unit(Unit::OTHER_PLAYER, 904, 1, 1)->setInTeam(true);
  unit(Unit::OTHER_PLAYER, 905, 2, 1);
  world->putData(u"game_role_infor", std::make_shared<script::IntArray>(61));
  EXPECT_THROW(touch(), IndexError);

  core::ScreenSize::width = 0;
  EXPECT_THROW(touch(), ArithmeticError);
  core::ScreenSize::width = 1520;
}

}  // namespace
}  // namespace qxn::world
