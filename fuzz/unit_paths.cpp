// Units' movement decisions driven by the input on a maze the input draws: server moves, walks and chases, script
// paths of any length, followers attached and detached, locks, move states, turns, the own role's keys and
// targets, units leaving the world, and ticks. Any values may come; a crash, a hang or undefined behaviour is a
// failure. Each input runs a bounded number of operations.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "gfx/image_surface.h"
#include "midp/input_state.h"
#include "platform/log.h"
#include "script/object.h"
#include "script/vm_game.h"
#include "support/manual_world_clock.h"
#include "support/map_view_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace {

using namespace qxn;

// The smallest concrete unit: it paints nothing and always reports itself ready, so no step waits
// for resources.
class Walker : public world::Unit {
 public:
  Walker(int8_t type, int32_t uid) : Unit(type, uid, uid) {}
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return true; }
  void update() override {
    // The unit decides first and its view steps after, so a move begun in this tick is already
    // carried by the view in the same tick.
    Unit::update();
    view().update();
  }
};

struct Stage {
  std::shared_ptr<test::ManualWorldClock> clock = std::make_shared<test::ManualWorldClock>();
  Stage() {
    world::WorldClock::install(clock);
    script::VMGame::setGameThread();
    // The own role's three report callbacks do nothing here, so the reports a tick raises go
    // nowhere.
    world::OwnRole::reports = {[](int32_t, int32_t, int32_t, int32_t) {}, [](int32_t, int32_t, int32_t, bool) {},
                               [](int32_t) {}};
  }
};

Stage& stage() {
  // Never deleted on purpose: no destructor runs at exit, and the static pointer keeps the object
  // reachable for a leak checker.
  static Stage* s = new Stage;
  return *s;
}

// A value times k, wrapping as the game's integers do.
int32_t scaled(fuzz::Reader& r, uint32_t k) { return static_cast<int32_t>(static_cast<uint32_t>(r.value()) * k); }

// An odd byte gives no payload, an even one an array of a single value, so both the null and the
// filled path are taken.
std::shared_ptr<script::IntArray> maybePayload(fuzz::Reader& r) {
  if (r.byte() % 2) return nullptr;
  return std::make_shared<script::IntArray>(std::vector<int32_t>{r.value()});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
  (void)stage();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  Stage& s = stage();
  fuzz::Reader r{data, size};
  // These settings are static and would carry over from the last input. The reset has to come
  // before the three assignments below, or it would wipe them.
  world::WorldSettings::reset();
  midp::InputState::resetForTests();
  world::WorldSettings::idleIntervalTicks = r.value();
  world::WorldSettings::reportDistance = r.value();
  world::WorldSettings::targetDropDistance = r.value();

  // The maze: up to 12 x 12 cells of 1 to 64 pixels, walls where the input's bits say.
  test::MapLayout m;
  // The added 1 keeps cells and grid from being empty: a byte of 0 gives 1 pixel, 63 gives 64.
  m.cellWidth = 1 + r.byte() % 64;
  m.cellHeight = 1 + r.byte() % 64;
  const int rows = 1 + r.byte() % 12, columns = 1 + r.byte() % 12;
  m.grid = test::gridOf(rows, columns, 0);
  m.tileTable = {{0, 0}, {0, 1}};
  m.kinds = {test::ObjectKind{16, 16, 0, 0, {1}, {{0, 0, 10, 10}}}};
  // One byte value in four makes a wall. Each cell costs one read, 144 for the largest maze.
  for (auto& row : m.grid)
    for (int& cell : row) cell = r.byte() % 4 == 0 ? 1 : 0;

  auto w = std::make_shared<world::GameWorld>();
  world::GameWorld::setInstance(w);
  // One byte value in four leaves the world without a map view, so the units must cope with having
  // none.
  if (r.byte() % 4 != 0) {
    auto map = std::make_shared<world::MapView>(test::stageOf(m));
    map->attach(w);
    w->setMapView(map);
  }
  auto own = world::Unit::make<world::OwnRole>(1);
  w->setOwnRole(own);
  w->addUnit(own);
  // This list holds its own references, so a unit taken out of the world stays alive and can still
  // be picked, chased or ticked. It stops growing before the first operation, which keeps the
  // references from pick valid.
  std::vector<std::shared_ptr<world::Unit>> units{own};
  for (int i = 0; i < 5; ++i) {
    const int8_t kinds[] = {world::Unit::OWN_ROLE, world::Unit::OTHER_PLAYER, world::Unit::NPC_A,
                            world::Unit::MAP_EXIT};
    // Uids run from 10 to 14, clear of the own role's 1. A Walker may get the OWN_ROLE type
    // without being an OwnRole object.
    auto u = world::Unit::make<Walker>(kinds[r.byte() % 4], 10 + i);
    w->addUnit(u);
    units.push_back(u);
  }
  for (auto& u : units) u->view().setPosition(scaled(r, 4), scaled(r, 4));
  auto pick = [&]() -> world::Unit& { return *units[r.byte() % units.size()]; };

  for (int op = 0; op < 64 && r.n > 0; ++op) {
    switch (r.byte() % 12) {
      case 0: {
        world::Unit& u = pick();
        const int32_t x = scaled(r, 2), y = scaled(r, 2);
        u.moveTo(x, y, r.value(), r.value(), r.byte() & 1, r.value(), r.int32(), r.value(), -1);
        break;
      }
      case 1: {
        world::Unit& u = pick();
        const int32_t range = r.value(), x = scaled(r, 4), y = scaled(r, 4), speed = r.value();
        u.walkTo(range, x, y, speed, maybePayload(r), r.byte() & 1);
        break;
      }
      case 2: {
        world::Unit& u = pick();
        const int32_t range = r.value(), speed = r.value();
        // The target may be the chaser itself or a unit that has already left the world.
        u.chaseUnit(range, speed, units[r.byte() % units.size()], maybePayload(r), r.byte() & 1);
        break;
      }
      case 3: {
        world::Unit& u = pick();
        // From 0 to 39 numbers, so the list may be empty or of odd length.
        std::vector<int32_t> points(r.byte() % 40);
        for (int32_t& p : points) p = scaled(r, 4);
        const bool final = r.byte() & 1;
        u.setScriptPath(final, r.value(), r.value(), r.value(), points);
        if (r.byte() % 4 == 0) u.jumpToPathEnd();
        break;
      }
      case 4: {
        world::Unit& owner = pick();
        // Nothing keeps the child apart from the owner: a unit may be attached to itself, twice,
        // or in a ring with its own parent, and removal may name a unit that was never attached.
        auto child = units[r.byte() % units.size()];
        if (r.byte() & 1) {
          owner.attachChild(child);
        } else {
          owner.removeChild(child);
        }
        owner.view().setDirection(r.value());
        owner.layoutFollowers();
        break;
      }
      case 5: {
        world::Unit& u = pick();
        const int32_t key = r.value();
        if (r.byte() & 1) {
          u.addLock(key);
        } else {
          u.clearLocks();
        }
        break;
      }
      case 6: {
        world::Unit& u = pick();
        const int32_t d = r.value();
        // One byte feeds four flags: 10 sets bits 2 and 8, so the second move flag and the facing
        // flag are true and the others false.
        const uint8_t f = r.byte();
        u.setMoveState(d, f & 1, f & 2, f & 4);
        u.faceUnit(units[r.byte() % units.size()]->uid(), f & 8);
        u.setMoveParams(r.value(), r.value(), r.value(), r.value(), r.value(), r.value());
        break;
      }
      case 7: {
        // Builds a 40-bit key mask. The cast to uint32_t comes first because a negative number
        // widened directly would set the upper 24 bits too.
        midp::InputState::tickKeys = static_cast<uint64_t>(static_cast<uint32_t>(r.int32())) << 8 | r.byte();
        midp::InputState::joystickActive = r.byte() & 1;
        midp::InputState::joystickDirX = r.value();
        midp::InputState::joystickDirY = r.value();
        own->setPadActive(r.byte() & 1);
        own->setPadDirection(r.value());
        break;
      }
      case 8: {
        // The target is set first, so each selection below starts from a unit the input chose,
        // which can be the own role itself or one already removed.
        own->setTarget(units[r.byte() % units.size()]);
        switch (r.byte() % 5) {
          case 0: own->selectNearestTarget(); break;
          case 1: own->selectNextTarget(); break;
          case 2: own->cycleTarget(); break;
          case 3: own->targetUnitByUid(r.value()); break;
          default: own->autoRetarget(); break;
        }
        break;
      }
      case 9: {
        // A unit leaves the world: chases of it end, the own role forgets it.
        const size_t i = 1 + r.byte() % (units.size() - 1);
        // The index runs from 1 to 5, so the own role at 0 is never removed. The same unit may be
        // removed more than once.
        w->removeUnit(units[i], false);
        break;
      }
      case 10:
        pick().stopPath();
        break;
      default: {
        // At most 16 ticks for an operation, so 64 operations stay within 1024 ticks of six units.
        const int ticks = 1 + r.byte() % 16;
        for (int t = 0; t < ticks; ++t) {
          // The clock moves once before the units update, so all six see the same time within a
          // tick.
          s.clock->advance(r.value());
          for (auto& u : units) u->update();
        }
        break;
      }
    }
  }
  // The world is reset while it is still the current instance, for code that looks the instance up
  // on the way. Clearing the instance afterwards keeps this world from reaching the next input.
  w->reset();
  world::GameWorld::setInstance(nullptr);
  return 0;
}
