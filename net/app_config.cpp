// Stand-in: reads the bundle's file; the overrides and the log line come with the loader proper.
#include "net/app_config.h"

#include <fstream>

#include "platform/files.h"

namespace qxn::net {

platform::Properties AppConfig::load() {
  platform::Properties p;
  std::ifstream in(platform::Files::bundleRoot() / "app.properties");
  if (in) {
    try {
      p.load(in);
    } catch (const std::exception&) {
    }
  }
  return p;
}

}  // namespace qxn::net
