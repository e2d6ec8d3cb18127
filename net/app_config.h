#pragma once
// The configuration file "app.properties" of the bundle, with the process-property overrides.
#include "platform/properties.h"

namespace qxn::net {

class AppConfig {
 public:
  static platform::Properties load();
};

}  // namespace qxn::net
