// Stand-in for the resource manager and the asynchronous loader until they are built.
#include "res/resource_manager.h"

#include "core/stand_in_trace.h"

namespace qxn::res {

void ResourceManager::loadResourceInfo() { core::StandInTrace::note("ResourceManager::loadResourceInfo"); }
void ResourceManager::advanceCheckTimer() { core::StandInTrace::note("ResourceManager::advanceCheckTimer"); }
void ResourceManager::flush() { core::StandInTrace::note("ResourceManager::flush"); }
void ResourceManager::onVersionList(net::NetMessage&) { core::StandInTrace::note("ResourceManager::onVersionList"); }
void ResourceAsynLoader::flushAndClear() { core::StandInTrace::note("ResourceAsynLoader::flushAndClear"); }

}  // namespace qxn::res
