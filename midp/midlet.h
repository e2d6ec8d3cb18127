#pragma once
// The device profile's application object. The MIDlet carries the application properties, ends the process when
// the game destroys itself and hands web links to the link handler the game installs.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/properties.h"

namespace qxn::midp {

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
  // True only when the link went to the system browser; the installed link handler decides (none installed: the
  // link is refused). Never throws.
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
  // Opens the link through the current opener; false when there is none or it fails.
  static bool openUri(const std::string& link);

  // Where platformRequest sends links; installed by the game at start.
  using LinkHandler = std::function<bool(const std::string& url)>;
  static void setLinkHandler(LinkHandler handler);

  // Ends the application: the framework's exit on the desktop, else the process at once.
  static void exitApplication();
};

}  // namespace qxn::midp
