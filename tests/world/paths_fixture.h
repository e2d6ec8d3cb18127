#pragma once
// What the path, follower and own-role suites share: a world with the kind programs, a scene layer and the own
// role's report sink that write into one event log ("cmd 10120", "scene 15020 -1,-1,-1", "move 0,24,96,1",
// "state 108", "quest 2"), generated stages of 48-pixel cells, and key helpers. Header only.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midp/input_state.h"
#include "support/map_view_fixture.h"
#include "unit_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/scene_layer.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::test {

inline std::string joined(const std::vector<int32_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

inline std::vector<std::string>*& eventLog() {
  static std::vector<std::string>* log = nullptr;
  return log;
}
inline void logEvent(std::string e) {
  if (eventLog()) eventLog()->push_back(std::move(e));
}

// The scene layer's commands into the event log.
class SceneCommands : public world::SceneLayer {
 public:
  void gameCommand(int32_t command, const script::Ref& argument) override {
    auto* ints = script::objectIf<script::IntArray>(argument);
    logEvent("scene " + std::to_string(command) + (ints ? " " + joined(ints->data) : std::string()));
  }
};

// An open stage of rows x columns cells of cell x cell pixels; walls are cells of tile 1.
inline MapLayout openStage(int rows, int columns, int cell = 48) {
  MapLayout m;
  m.cellWidth = m.cellHeight = cell;
  m.grid = gridOf(rows, columns, 0);
  m.tileTable = {{0, 0}, {0, 1}};
  m.kinds = {ObjectKind{16, 16, 0, 0, {1}, {{0, 0, 10, 10}}}};
  return m;
}

// Presses the slots for this tick (nothing else pressed).
inline void pressKeys(std::initializer_list<int32_t> slots) {
  uint64_t bits = 0;
  for (int32_t s : slots) bits |= uint64_t{3} << (2 * s);
  midp::InputState::tickKeys = bits;
  midp::InputState::liveKeys = bits;
}

class PathWorld : public UnitPrograms {
 public:
  PathWorld() {
    world::MapView::resetStaticsForTests();
    midp::InputState::resetForTests();
    world::OwnRole::resetTuning();
    eventLog() = &events;
    world::OwnRole::reports = {
        [](int32_t d, int32_t x, int32_t y, int32_t w) { logEvent("move " + joined({d, x, y, w})); },
        [](int32_t d, int32_t x, int32_t y, bool r) {
          logEvent(std::string("state ") + (r ? "107 " : "108 ") + joined({d, x, y}));
        },
        [](int32_t bits) { logEvent("quest " + std::to_string(bits)); }};
    onCall = [this](const WorldCall& c) {
      if (c.function == "GameCommand") logEvent("cmd " + std::to_string(c.number));
      if (also) also(c);
    };
    world = std::make_shared<world::GameWorld>();
    world::GameWorld::setInstance(world);
    scene = std::make_shared<SceneCommands>();
    world->setSceneLayer(scene);
  }
  ~PathWorld() {
    onCall = nullptr;
    world::OwnRole::resetReports();
    world::OwnRole::resetTuning();
    eventLog() = nullptr;
    midp::InputState::resetForTests();
    world::MapView::resetStaticsForTests();
  }

  std::shared_ptr<world::MapView> useStage(const MapLayout& m) {
    map = std::make_shared<world::MapView>(stageOf(m));
    map->attach(world);
    world->setMapView(map);
    return map;
  }
  // The own role at (x, y), registered; its creation commands are not logged.
  std::shared_ptr<world::OwnRole> makeRole(int32_t x, int32_t y, int32_t id = 1) {
    role = world::OwnRole::create(id, u"Me");
    role->view().setPosition(x, y);
    world->setOwnRole(role);
    world->addUnit(role);
    events.clear();
    return role;
  }
  // A registered unit of a test kind with the NPC program.
  std::shared_ptr<ProbeUnit> makeUnit(int32_t x, int32_t y, int32_t uid, int8_t type = world::Unit::NPC_A) {
    auto u = world::Unit::make<ProbeUnit>(type, uid, uid);
    u->bindVm(vmOf(u"game_npc"));
    u->view().setPosition(x, y);
    world->addUnit(u);
    return u;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out = std::move(events);
    events.clear();
    return out;
  }

  // Runs after each logged program call (a script's reaction).
  std::function<void(const WorldCall&)> also;
  std::vector<std::string> events;
  std::shared_ptr<world::GameWorld> world;
  std::shared_ptr<SceneCommands> scene;
  std::shared_ptr<world::MapView> map;
  std::shared_ptr<world::OwnRole> role;
};

}  // namespace qxn::test
