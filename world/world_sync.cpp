// Stand-in for the world's message handlers until they are built.
#include "world/world_sync.h"

#include <vector>

#include "core/stand_in_trace.h"
#include "net/net_message.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"

namespace qxn::world {

void WorldSync::onUnitView(net::NetMessage&) { core::StandInTrace::note("WorldSync::onUnitView"); }
void WorldSync::onUnitViewList(net::NetMessage&) { core::StandInTrace::note("WorldSync::onUnitViewList"); }
void WorldSync::onUnitUpdate(net::NetMessage&) { core::StandInTrace::note("WorldSync::onUnitUpdate"); }

void WorldSync::onMapEnter(net::NetMessage&) { core::StandInTrace::note("WorldSync::onMapEnter"); }

void WorldSync::onFileChunk(net::NetMessage& m) {
  core::StandInTrace::note("WorldSync::onFileChunk");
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

}  // namespace qxn::world
