// Stand-in for the MIDlet and the game MIDlet until they are built: properties and start only.
#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/properties.h"

namespace qxn::host {

class MIDlet {
 public:
  virtual ~MIDlet() = default;
  virtual void startApp() = 0;
  virtual void pauseApp() = 0;
  virtual void destroyApp(bool unconditional) = 0;
  // The process ends.
  void notifyDestroyed();
  void notifyPaused() {}
  // None before the properties are set or when the key is absent.
  std::optional<std::string> getAppProperty(const std::string& key) const;
  void resumeRequest() {}
  int checkPermission(const std::string&) const { return -1; }

  // The application properties, set once by the host before the start-up thread exists.
  static void setProperties(std::shared_ptr<const platform::Properties> properties);
  static std::shared_ptr<const platform::Properties> properties();
  // Runs the MIDlet's startApp on the calling thread.
  static void start(MIDlet& midlet) { midlet.startApp(); }
};

class TalvorMIDlet : public MIDlet {
 public:
  static inline std::atomic<bool> running{false};
  void startApp() override;
  void pauseApp() override {}
  void destroyApp(bool) override { running = false; }
};

}  // namespace qxn::host
