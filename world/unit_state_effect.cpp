#include "world/unit_state_effect.h"

#include "net/net_manager.h"
#include "net/net_message.h"
#include "world/game_world.h"
#include "world/own_role.h"

namespace qxn::world {

void UnitStateEffect::request(int32_t uid) {
  std::shared_ptr<net::NetMessage> m;
  try {
    m = std::make_shared<net::NetMessage>(REQUEST_COMMAND);
    m->writeInt(uid);
  } catch (...) {
    return;
  }
  net::NetManager::sendMessage(std::move(m));
}

void UnitStateEffect::requestOwn() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  std::shared_ptr<OwnRole> own = w ? w->ownRoleUnit() : nullptr;
  if (own) request(own->uid());
}

void UnitStateEffect::onReply(net::NetMessage&) {}

}  // namespace qxn::world
