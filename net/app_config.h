#pragma once
// The configuration file "app.properties" of the bundle, with the endpoint and mirror keys overridable by the
// process properties "qxn.ws" and "qxn.kho".
#include "platform/properties.h"

namespace qxn::net {

class AppConfig {
 public:
  static constexpr const char* kFileName = "app.properties";
  static constexpr const char* kEndpointsKey = "QXN-WS";
  static constexpr const char* kMirrorsKey = "QXN-KHO";
  static constexpr const char* kMuteLogKey = "QXN-IM-LOG";
  static constexpr const char* kPrivateServerKey = "Private-Server";

  // Reads the bundle's file (a missing one gives no keys), applies the non-empty overrides and logs the two keys.
  static platform::Properties load();
};

}  // namespace qxn::net
