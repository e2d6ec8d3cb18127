// Stand-in for the WebSocket bridge until it is built: the client name it sends in its handshake.
#pragma once
#include <string>

namespace qxn::net {

class WsBridge {
 public:
  // Set once by the launcher before any connection.
  static inline std::string tenClient = "QXN-Android";
};

}  // namespace qxn::net
