#pragma once
// A world, scene layer, own role, screen effect and map view that record the game screen's calls into them by name
// ("GameWorld::update", "SceneLayer::pick" ...), for the game suites. Header only.
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_recorder.h"
#include "net/net_message.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/particle_effect.h"
#include "world/scene_layer.h"

namespace qxn::test {

class RecordingWorld : public world::GameWorld {
 public:
  explicit RecordingWorld(CallRecorder& r) : recorder(r) {}
  void update() override { recorder.record("GameWorld::update"); }
  void updateCamera() override { recorder.record("GameWorld::updateCamera"); }
  void draw(gfx::Graphics&, int32_t, int32_t) override { recorder.record("GameWorld::draw"); }
  void reset() override {
    recorder.record("GameWorld::reset");
    GameWorld::reset();
  }
  // Keeps what reached the dispatch, with the cursor each message had then.
  void dispatchMessage(net::NetMessage& m) override {
    recorder.record("GameWorld::dispatchMessage");
    dispatched.emplace_back(m.commandId(), m.cursor());
    GameWorld::dispatchMessage(m);
  }
  void applyWorldView(net::NetMessage& m) override {
    switch (m.commandId()) {
      case 193: recorder.record("WorldSync::onUnitView"); break;
      case 194: recorder.record("WorldSync::onUnitViewList"); break;
      case 195: recorder.record("WorldSync::onUnitUpdate"); break;
      default: recorder.record("GameWorld::applyWorldView"); break;
    }
  }
  // Keeps each command with its int array argument.
  void gameCommand(int32_t command, const script::Ref& argument) override {
    recorder.record("GameWorld::gameCommand");
    auto* ints = script::objectIf<script::IntArray>(argument);
    commands.emplace_back(command, ints ? ints->data : std::vector<int32_t>{});
  }

  CallRecorder& recorder;
  std::vector<std::pair<int32_t, int32_t>> dispatched;
  std::vector<std::pair<int32_t, std::vector<int32_t>>> commands;
};

class RecordingSceneLayer : public world::SceneLayer {
 public:
  explicit RecordingSceneLayer(CallRecorder& r) : recorder(r) {}
  std::array<int32_t, 7> pick(int32_t, int32_t) override {
    recorder.record("SceneLayer::pick");
    return pickResult;
  }
  void draw(gfx::Graphics&, int32_t, int32_t) override { recorder.record("SceneLayer::draw"); }
  CallRecorder& recorder;
  // What the touch test answers.
  std::array<int32_t, 7> pickResult{-1, -1, 0, 0, 0, 0, 0};
};

class RecordingOwnRole : public world::OwnRole {
 public:
  RecordingOwnRole(CallRecorder& r, int32_t id) : OwnRole(id), recorder(r) {}
  void selectNearestTarget() override { recorder.record("OwnRole::selectNearestTarget"); }
  CallRecorder& recorder;
};

class RecordingParticleEffect : public world::ParticleEffect {
 public:
  explicit RecordingParticleEffect(CallRecorder& r) : recorder(r) {}
  void update() override { recorder.record("ParticleEffect::update"); }
  void draw(gfx::Graphics&) override { recorder.record("ParticleEffect::draw"); }
  CallRecorder& recorder;
};

// A map view of nothing that records the game screen's calls into it.
class RecordingMapView : public world::MapView {
 public:
  explicit RecordingMapView(CallRecorder& r) : recorder(r) {}
  void layoutViewport() override { recorder.record("MapView::layoutViewport"); }
  void onScreenResize() override { recorder.record("MapView::onScreenResize"); }
  void release() override { recorder.record("MapView::release"); }
  void restore() override { recorder.record("MapView::restore"); }
  CallRecorder& recorder;
};

}  // namespace qxn::test
