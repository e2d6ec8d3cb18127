// Stand-in for the world's message handlers until they are built.
#include "world/world_sync.h"

#include <vector>

#include "net/net_message.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"

namespace qxn::world {

void WorldSync::onUnitView(net::NetMessage&) {}
void WorldSync::onUnitViewList(net::NetMessage&) {}
void WorldSync::onUnitUpdate(net::NetMessage&) {}

void WorldSync::onMapEnter(net::NetMessage&) {}

void WorldSync::onFileChunk(net::NetMessage& m) {
  if (auto manager = res::ResourceManager::current()) manager->onFileChunk(m);
}

void WorldSync::dispatch(net::NetMessage& m) {
  // File chunks are assembled on the loader thread, one a pass.
  if (m.commandId() == 2382) {
    auto bytes = m.payload();
    res::ResourceAsynLoader::appendMessage(
        std::make_shared<net::NetMessage>(std::vector<uint8_t>(bytes.begin(), bytes.end())));
    m.setHandled(true);
  }
}

void WorldSync::clearCachedDetails() {}

void WorldSync::sendMove(int32_t, int32_t, int32_t, int32_t) {}
void WorldSync::sendState(int32_t, int32_t, int32_t, bool) {}
void WorldSync::sendRequest162(int32_t, int32_t, int32_t) {}
void WorldSync::sendQuestProgress(int32_t, int32_t, int32_t, int32_t) {}

}  // namespace qxn::world
