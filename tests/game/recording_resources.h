#pragma once
// The resource manager's and the loader's calls of the game loop, recorded (their storage stays untouched).
#include "game/game_screen.h"
#include "net/net_message.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "support/call_recorder.h"

namespace qxn::test {

class RecordingResourceManager : public res::ResourceManager {
 public:
  explicit RecordingResourceManager(CallRecorder& r) : recorder(r) {}
  void loadResourceInfo() override { recorder.record("ResourceManager::loadResourceInfo"); }
  void advanceCheckTimer() override { recorder.record("ResourceManager::advanceCheckTimer"); }
  void flush() override { recorder.record("ResourceManager::flush"); }
  void onVersionList(net::NetMessage&) override { recorder.record("ResourceManager::onVersionList"); }
  void onFileChunk(net::NetMessage&) override { recorder.record("ResourceManager::onFileChunk"); }
  CallRecorder& recorder;
};

// Without a thread; the game screen's reset reaches it, the manager's queued work does not (it is not installed
// as the process's loader).
class RecordingLoader : public res::ResourceAsynLoader {
 public:
  explicit RecordingLoader(CallRecorder& r) : res::ResourceAsynLoader(nullptr, {}, false), recorder(r) {}
  void flushAndClear() override { recorder.record("ResourceAsynLoader::flushAndClear"); }
  CallRecorder& recorder;
};

inline void installRecordingResources(CallRecorder& r) {
  game::GameScreen::setResourceManager(std::make_shared<RecordingResourceManager>(r));
  game::GameScreen::setResourceLoader(std::make_shared<RecordingLoader>(r));
}

}  // namespace qxn::test
