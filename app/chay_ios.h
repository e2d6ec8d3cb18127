#pragma once
// The process entry: reads the bundle's configuration for the logging switch, routes standard output and standard
// error into the size-capped log file (or mutes standard output), builds the client name, installs the platform
// services and starts the application around the host.
#include <memory>
#include <optional>
#include <string>

#include "app/ung_dung.h"
#include "platform/app.h"
#include "platform/properties.h"

namespace qxn::app {

// The launcher's MIDlet factory: a new game MIDlet.
class MidletFactory : public TaoMidlet {
 public:
  std::shared_ptr<MIDlet> tao() override;
};

class ChayIos {
 public:
  // Takes the -Dname=value process properties, builds the application and runs it on this thread.
  static int main(int argc, char** argv);

  static std::shared_ptr<platform::Application> createApplication();
  // The properties of the bundle's "app.properties"; empty when the file is missing or unreadable.
  static platform::Properties docCauHinh();
  // "QXN-IM-LOG" exactly "1": standard output is muted and no log file is written; else the log file.
  static void caiDatLog(const platform::Properties& props);
  // Documents/qxn-log.txt under the app's home, the previous one kept as qxn-log-cu.txt.
  static void ghiLogRaTep();
  static void datTenClient();
  static void didReceiveMemoryWarning(platform::Application* app);

  // The bundle's identity as the build gives it; a missing value is none.
  struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;
  };
  static BundleInfo bundleInfo();
  static std::string tenClient(const BundleInfo& info);
  static platform::ApplicationConfiguration cauHinhUngDung();
  // "[log] " + date + " | " + system and version + " | " + machine.
  static std::string dongDauLog();
};

}  // namespace qxn::app
