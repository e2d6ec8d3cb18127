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

class ImageSet;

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

  // The named image set (cached when asked), or none when the resource is missing or does not decode. The
  // stand-in builds a new set each time.
  virtual std::shared_ptr<ImageSet> getImageSet(const std::string& name, bool cache);

  // Asks for the named file from the loader; it arrives later through the registry's delivery calls.
  virtual void requestAsync(const std::string& name);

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
