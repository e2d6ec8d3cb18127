// The game-screen ids through the real VM: the pet filter, unit flags, icons without a world, the particle emitter
// and the host version.
#include <memory>

#include "game/game_screen.h"
#include "natives_fixture.h"
#include "res/image_set.h"
#include "script/host_objects.h"
#include "support/native_table.h"
#include "support/particle_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/particle_emitter.h"
#include "world/unit.h"

namespace qxn::test {
namespace {

// A concrete unit that draws nothing and is always ready, so the natives can be given a real Unit.
// The inherited constructors let Unit::make pass its arguments on.
class Probe : public world::Unit {
 public:
  using world::Unit::Unit;
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return true; }
};

class GameScreenNatives : public NativesTest {
 protected:
  // The emitter, the pet filter and the world instance are static and would otherwise leak into
  // the next test.
  void TearDown() override {
    world::ParticleEmitter::clear();
    world::MapView::hideForeignPets = false;
    world::GameWorld::setInstance(nullptr);
    NativesTest::TearDown();
  }
};

TEST_F(GameScreenNatives, TheScriptFlagIsTheNegatedExtraFlag) {
  NativeTable t;
  auto u = world::Unit::make<Probe>(world::Unit::NPC_A, 1, 11);
  const NativeArg unit = NativeArg::object(u);
  // A new unit reads 1 because its extra flag is off. Writing 0 or 2 turns the extra flag on and
  // reads back 0; writing 1 turns it off again. A null unit gives 0 without a failure.
  t.check({{0x6264, {unit}, 1},
           {0x6263, {unit, 0}, 0},
           {0x6264, {unit}, 0},
           {0x6263, {unit, 2}, 0},  // only exactly 1 sets it
           {0x6264, {unit}, 0},
           {0x6263, {unit, 1}, 0},
           {0x6264, {unit}, 1},
           {0x6263, {0, 1}, 0, ""},
           {0x6264, {0}, 0, ""},
           {0x6266, {0}, 0, ""},
           {0x6266, {unit}, 0}});
  EXPECT_FALSE(u->extraFlag());
}

TEST_F(GameScreenNatives, PetFilterIconsAndHostVersion) {
  NativeTable t;
  // Here 2 is enough to switch the filter on, unlike 0x6263, which accepts only 1. 0x6257 needs a
  // world and fails with NullError until one is installed below.
  t.check({{0x6239, {2}, 0}, {0x7000, {}, 54}, {0x6257, {1, 2, 3, 0}, 0, "NullError"}});
  EXPECT_TRUE(world::MapView::hideForeignPets);
  t.check({{0x6239, {0}, 0}});
  EXPECT_FALSE(world::MapView::hideForeignPets);
  world::GameWorld::setInstance(std::make_shared<world::GameWorld>());
  t.check({{0x7000, {}, 54}, {0x6257, {1, 2, 3, 0}, 0, ""}});
}

TEST_F(GameScreenNatives, TheEmitterKeepsACopyOfItsDescription) {
  NativeTable t;
  auto set = script::wrap(pngImageSet(), "ImageSet");
  auto frames = std::make_shared<script::IntArray>(std::vector<int32_t>{0});
  // count, size, variation, speed, variation, sway, sideways, set, frames
  t.check({{0x626c, {4, 8, 0, 100, 0, 0, 0, NativeArg::object(set), NativeArg::object(frames)}, 0, ""}});
  auto e = world::ParticleEmitter::current();
  ASSERT_TRUE(e);
  // Copied by value, so the later comparison is against the words as they were now.
  const std::vector<int32_t> before = e->description();
  EXPECT_EQ(before[0], 4);
  EXPECT_EQ(e->particles().size(), 4u);
  // a later call with other words does not change the live emitter
  t.check({{0x7000, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 54}});
  EXPECT_EQ(world::ParticleEmitter::current()->description(), before);
  t.check({{0x626d, {}, 0}});
  EXPECT_FALSE(world::ParticleEmitter::isActive());

  // a set of the wrong kind: no emitter and no line
  t.check({{0x626c, {4, 8, 0, 100, 0, 0, 0, NativeArg::object(frames), NativeArg::object(frames)}, 0, ""}});
  EXPECT_FALSE(world::ParticleEmitter::isActive());
}

TEST_F(GameScreenNatives, TheReportIntervalIsTheOwnRolesAndNothingWithoutOne) {
  NativeTable t;
  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  // A world without an own role: the call has nowhere to store 250 and must still return.
  t.check({{0x6258, {250}}});
  auto role = world::Unit::make<world::OwnRole>(1);
  w->setOwnRole(role);
  t.check({{0x6258, {250}}});
  EXPECT_EQ(role->minReportInterval(), 250);
  world::GameWorld::setInstance(nullptr);
  // The world is no longer installed, so the native cannot reach the role, although w and role
  // still keep both objects alive here.
  t.check({{0x6258, {9}}});
}

}  // namespace
}  // namespace qxn::test
