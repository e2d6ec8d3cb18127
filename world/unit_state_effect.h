#pragma once
// A unit's periodic state effect; the server is asked for a unit's state with request 3286.
#include <cstdint>
#include <memory>

namespace qxn::net {
class NetMessage;
}

namespace qxn::world {

class UnitStateEffect {
 public:
  static constexpr int16_t REQUEST_COMMAND = 3286;
  virtual ~UnitStateEffect() = default;
  virtual void update() {}
  // Sends 3286 with the uid; a failure while building the message sends nothing.
  static void request(int32_t uid);
  // The own role's, when there is one.
  static void requestOwn();
  // 3287: a unit's state, applied to the unit of that uid.
  static void onReply(net::NetMessage& m);
};

}  // namespace qxn::world
