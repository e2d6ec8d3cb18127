// Stand-in for the game world until it is built.
#include "world/game_world.h"

#include "core/stand_in_trace.h"
#include "net/net_message.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"

namespace qxn::world {
namespace {
std::mutex gMutex;
std::shared_ptr<GameWorld> gInstance;
void note(std::string_view call) { core::StandInTrace::note(call); }
}  // namespace

std::shared_ptr<GameWorld> GameWorld::instance() {
  std::lock_guard lock(gMutex);
  return gInstance;
}

void GameWorld::setInstance(std::shared_ptr<GameWorld> world) {
  std::lock_guard lock(gMutex);
  gInstance = std::move(world);
}

void GameWorld::queueWorldView(std::shared_ptr<net::NetMessage> m) {
  std::lock_guard lock(queueMutex_);
  worldView_.push_back(std::move(m));
}

std::shared_ptr<net::NetMessage> GameWorld::takeWorldView() {
  std::lock_guard lock(queueMutex_);
  if (worldView_.empty()) return nullptr;
  std::shared_ptr<net::NetMessage> m = std::move(worldView_.front());
  worldView_.pop_front();
  return m;
}

void GameWorld::update() { note("GameWorld::update"); }
void GameWorld::updateCamera() { note("GameWorld::updateCamera"); }
void GameWorld::dispatchMessage(net::NetMessage& m) {
  note("GameWorld::dispatchMessage");
  // File chunks are assembled on the loader thread, one a pass.
  if (m.commandId() == 2382) {
    auto bytes = m.payload();
    res::ResourceAsynLoader::appendMessage(
        std::make_shared<net::NetMessage>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    m.setHandled(true);
  }
}
void GameWorld::draw(gfx::Graphics&, int32_t, int32_t) { note("GameWorld::draw"); }
void GameWorld::reset() { note("GameWorld::reset"); }
void GameWorld::gameCommand(int32_t, std::span<const int32_t>) { note("GameWorld::gameCommand"); }

std::array<int32_t, 7> SceneLayer::pick(int32_t, int32_t) {
  note("SceneLayer::pick");
  return pickResult;
}
void SceneLayer::draw(gfx::Graphics&, int32_t, int32_t) { note("SceneLayer::draw"); }
void OwnRole::selectNearestTarget() { note("OwnRole::selectNearestTarget"); }

void ParticleEmitter::tick(int64_t) { note("ParticleEmitter::tick"); }
void ParticleEmitter::drawPass(gfx::Graphics&, int32_t) { note("ParticleEmitter::drawPass"); }
void ParticleEmitter::clear() {
  note("ParticleEmitter::clear");
  time = 0;
}
void Quest::reset() { note("Quest::reset"); }

void WorldSync::onUnitView(net::NetMessage&) { note("WorldSync::onUnitView"); }
void WorldSync::onUnitViewList(net::NetMessage&) { note("WorldSync::onUnitViewList"); }
void WorldSync::onUnitUpdate(net::NetMessage&) { note("WorldSync::onUnitUpdate"); }
void WorldSync::onMapEnter(net::NetMessage&) { note("WorldSync::onMapEnter"); }
void WorldSync::onFileChunk(net::NetMessage& m) {
  note("WorldSync::onFileChunk");
  if (auto manager = res::ResourceManager::current()) manager->onFileChunk(m);
}

void ParticleEffect::update() { note("ParticleEffect::update"); }
void ParticleEffect::draw(gfx::Graphics&) { note("ParticleEffect::draw"); }

}  // namespace qxn::world
