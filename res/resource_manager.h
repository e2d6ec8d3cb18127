// Stand-in for the resource manager and the asynchronous loader until they are built: the calls of the game loop.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxn::net {
class NetMessage;
}

namespace qxn::res {

class ResourceManager {
 public:
  virtual ~ResourceManager() = default;
  virtual void loadResourceInfo();
  // Moves the next check time on when the game clock reaches it (once per tick).
  virtual void advanceCheckTimer();
  virtual void flush();
  // The server's version list (message 189) while no world exists.
  virtual void onVersionList(net::NetMessage& m);
  // The named resource's bytes, or none. The stand-in asks only the installed resource source.
  virtual std::optional<std::vector<uint8_t>> getResourceBytes(const std::string& name);

  // The process's manager (a stand-in until one is installed); tests may install their own.
  static std::shared_ptr<ResourceManager> current();
  static void install(std::shared_ptr<ResourceManager> manager);
};

// The stand-in starts no thread and creates no world.
class ResourceAsynLoader {
 public:
  virtual ~ResourceAsynLoader() = default;
  virtual void flushAndClear();
};

}  // namespace qxn::res
