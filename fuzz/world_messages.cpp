// Server messages (ids mostly from the world's table, payloads from the input) through the world dispatch and the
// world-view drain, with replies stored in and replayed from the unit-detail cache. Errors are fine; a crash, a
// hang, undefined behaviour or a uid index entry that names a unit the world does not list is not.
//
// Input: records of [selector][length][length payload bytes]. A selector below 200 picks an id from the table,
// 200..249 takes the id from the next two bytes, 250 stores the payload as a cached reply, 251 drops one type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "platform/log.h"
#include "res/resource_asyn_loader.h"
#include "support/memory_connection.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit_view.h"
#include "world/world_sync.h"

namespace {

using namespace qxn;

constexpr int16_t kIds[] = {-1, 104, 114, 115, 134, 136, 186, 187, 189, 190, 193, 194, 195, 297, 336, 3287, 193, 195};
constexpr size_t kMaxUnits = 1000;

test::WorldFixture* gFixture;
std::shared_ptr<world::GameWorld> gWorld;

void freshWorld() {
  if (gWorld) gWorld->reset();
  gWorld = world::GameWorld::create();
  auto own = world::Unit::make<world::OwnRole>(1);
  own->view().setMapId(5);
  own->view().setLayer(2);
  own->setInTeam(true);
  gWorld->setOwnRole(own);
  gWorld->addUnit(own);
}

std::shared_ptr<net::NetMessage> message(int16_t id, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8), static_cast<uint8_t>(id)};
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return std::make_shared<net::NetMessage>(std::move(bytes));
}

// Every uid the index finds must be a listed unit.
void checkIndex(const std::vector<uint8_t>& payload) {
  const auto& units = gWorld->unitList();
  for (size_t i = 0; i + 4 <= payload.size(); ++i) {
    const int32_t uid = static_cast<int32_t>(static_cast<uint32_t>(payload[i]) << 24 | payload[i + 1] << 16 |
                                             payload[i + 2] << 8 | payload[i + 3]);
    if (auto unit = gWorld->findUnit(uid))
      if (std::find(units.begin(), units.end(), unit) == units.end()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
  gFixture = new test::WorldFixture();
  net::NetManager::setSession(test::idleSession());
  freshWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r{data, size};
  for (int record = 0; record < 64 && r.n > 0; ++record) {
    const uint8_t selector = r.byte();
    int16_t id = kIds[selector % (sizeof kIds / sizeof kIds[0])];
    if (selector >= 200 && selector < 250) id = static_cast<int16_t>(r.byte() << 8 | r.byte());
    const size_t length = r.byte();
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < length && r.n > 0; ++i) payload.push_back(r.byte());
    try {
      if (selector == 250) {
        world::WorldSync::storeCachedDetail(payload.empty() ? 3 : payload[0] % 8, r.value(), *message(300, payload));
      } else if (selector == 251) {
        world::WorldSync::dropCachedDetails(r.byte() % 8);
      } else {
        auto m = message(id, payload);
        gWorld->dispatchMessage(*m);
      }
    } catch (const std::exception&) {
    }
    while (auto queued = gWorld->takeWorldView()) gWorld->applyWorldView(*queued);
    // Replayed replies come back as received messages: they go through the dispatch too, once.
    for (const auto& replay : net::NetManager::takeReceived()) {
      try {
        gWorld->dispatchMessage(*replay);
      } catch (const std::exception&) {
      }
    }
    checkIndex(payload);
  }
  gWorld->processRemovals();
  net::NetSession::resetForTests();
  res::ResourceAsynLoader::clearMessages();
  if (gWorld->unitList().size() > kMaxUnits) freshWorld();
  return 0;
}
