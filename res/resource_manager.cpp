// Stand-in for the resource manager and the asynchronous loader until they are built.
#include "res/resource_manager.h"

#include "game/stand_in_trace.h"

namespace qxn::res {

void ResourceManager::loadResourceInfo() { game::StandInTrace::note("ResourceManager::loadResourceInfo"); }
void ResourceManager::advanceCheckTimer() { game::StandInTrace::note("ResourceManager::advanceCheckTimer"); }
void ResourceManager::flush() { game::StandInTrace::note("ResourceManager::flush"); }
void ResourceManager::onVersionList(net::NetMessage&) { game::StandInTrace::note("ResourceManager::onVersionList"); }
void ResourceAsynLoader::flushAndClear() { game::StandInTrace::note("ResourceAsynLoader::flushAndClear"); }

}  // namespace qxn::res
