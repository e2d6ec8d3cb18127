// Stand-in for the game world until it is built: the state and calls the game screen uses.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

#include "script/script_vm_calls.h"

namespace qxn::net {
class NetMessage;
}
namespace qxn::gfx {
class Graphics;
}
namespace qxn::world {

class MapView;

// The scene: its hit test and its top band.
class SceneLayer {
 public:
  virtual ~SceneLayer() = default;
  static constexpr int32_t STATE_PLAYING = 3;
  int32_t state = 0;
  // What the stand-in's hit test answers.
  std::array<int32_t, 7> pickResult{};
  virtual std::array<int32_t, 7> pick(int32_t x, int32_t y);
  virtual void draw(gfx::Graphics& g, int32_t from, int32_t to);
};

class OwnRole {
 public:
  virtual ~OwnRole() = default;
  virtual void selectNearestTarget();
};

class GameWorld {
 public:
  virtual ~GameWorld() = default;

  // The world's class instance (set when the world is made; the stand-in leaves it to its creator).
  static std::shared_ptr<GameWorld> instance();
  static void setInstance(std::shared_ptr<GameWorld> world);

  // State the game screen reads.
  std::shared_ptr<script::ScriptVMCalls> scriptVm;
  std::shared_ptr<MapView> mapView;
  bool hasOwnRole = false;
  bool hasMapStage = false;
  // Set by the loader thread (map package) and read by the loader thread (loading flag).
  std::atomic<bool> hasMapPackage{false};
  std::atomic<bool> loading{false};
  std::shared_ptr<SceneLayer> sceneLayer;
  std::shared_ptr<OwnRole> ownRole;
  int32_t cameraX = 0;
  int32_t cameraY = 0;
  virtual int32_t unitCount() const { return 0; }

  // The world-view queue (193, 194, 195), filled by the world's dispatch and drained by the game loop.
  void queueWorldView(std::shared_ptr<net::NetMessage> m);
  // The first queued message, taken off the front; none when the queue is empty.
  std::shared_ptr<net::NetMessage> takeWorldView();

  virtual void update();
  static void updateCamera();
  virtual void dispatchMessage(net::NetMessage& m);
  virtual void draw(gfx::Graphics& g, int32_t from, int32_t to);
  virtual void reset();
  // The world script's "GameCommand" with the command and its argument.
  virtual void gameCommand(int32_t command, std::span<const int32_t> args);

 private:
  std::mutex queueMutex_;
  std::deque<std::shared_ptr<net::NetMessage>> worldView_;
};

// The handlers of the world-view messages and of the messages that arrive before a world exists.
class WorldSync {
 public:
  static void onUnitView(net::NetMessage& m);
  static void onUnitViewList(net::NetMessage& m);
  static void onUnitUpdate(net::NetMessage& m);
  static void onMapEnter(net::NetMessage& m);
  static void onFileChunk(net::NetMessage& m);
};

// The screen's weather effect.
class ParticleEffect {
 public:
  virtual ~ParticleEffect() = default;
  virtual void update();
  virtual void draw(gfx::Graphics& g);
};

// The current particle emitter.
class ParticleEmitter {
 public:
  // Active while its time field is not zero.
  static inline std::atomic<int64_t> time{0};
  static bool isActive() { return time != 0; }
  static void tick(int64_t nowMillis);
  static void drawPass(gfx::Graphics& g, int32_t pass);
  static void clear();
};

class Quest {
 public:
  static void reset();
};

}  // namespace qxn::world
