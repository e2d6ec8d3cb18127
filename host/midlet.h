#pragma once
// The device profile's application object, and the game's MIDlet. The MIDlet carries the application properties,
// ends the process when the game destroys itself and hands web links to the donation dialog or, filtered, to the
// system browser. The game MIDlet's start makes the game screen current and starts the game thread on it.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/properties.h"

namespace qxn::game {
class GameScreen;
}

namespace qxn::host {

class Display;

class MIDlet : public std::enable_shared_from_this<MIDlet> {
 public:
  virtual ~MIDlet() = default;
  virtual void startApp() = 0;
  virtual void pauseApp() = 0;
  virtual void destroyApp(bool unconditional) = 0;
  // The process ends.
  virtual void notifyDestroyed();
  virtual void notifyPaused() {}
  // None before the properties are set or when the key is absent.
  virtual std::optional<std::string> getAppProperty(const std::string& key) const;
  virtual void resumeRequest() {}
  virtual int checkPermission(const std::string&) const { return -1; }
  // True only when the link went to the system browser. Donation links go to the donation dialog; every other
  // link must pass the safe-link filter and only its rebuilt form is opened. Never throws.
  virtual bool platformRequest(const std::string& url);

  // The application properties, set once by the host before the start-up thread exists.
  static void setProperties(std::shared_ptr<const platform::Properties> properties);
  static std::shared_ptr<const platform::Properties> properties();
  // Runs the MIDlet's startApp on the calling thread.
  static void start(MIDlet& midlet) { midlet.startApp(); }

  // The system's open-URI operation (platform::openUri unless replaced; none: there is no browser).
  using UriOpener = std::function<bool(const std::string& link)>;
  static void setUriOpener(UriOpener opener);
  static void resetUriOpener();
};

class TalvorMIDlet : public MIDlet {
 public:
  TalvorMIDlet() = default;
  // A new game MIDlet, at once the class instance (a MIDlet made otherwise becomes it at its start).
  static std::shared_ptr<TalvorMIDlet> create();
  // Read by the script natives and the network manager; none after exitGame.
  static std::shared_ptr<TalvorMIDlet> instance();

  // True from startApp until the game ends; the game loop refreshes it every pass.
  static inline std::atomic<bool> running{false};
  static std::shared_ptr<Display> display();

  void startApp() override;
  void pauseApp() override {}
  void destroyApp(bool unconditional) override;
  // The end of the game, called by the game loop once running has become false.
  static void exitGame();

  std::shared_ptr<game::GameScreen> screen() const;

  // Tests: waits for the game thread (after running was cleared), then no instance, display or thread.
  static void resetForTests();

 private:
  std::shared_ptr<game::GameScreen> screen_;
};

}  // namespace qxn::host
