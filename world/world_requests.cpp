// The world's requests to the server and the unit-detail reply cache.
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/game_util.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/resource_manager.h"
#include "world/game_world.h"
#include "world/unit.h"
#include "world/world_clock.h"
#include "world/world_sync.h"

namespace qxn::world {

using net::NetMessage;

namespace {

// Builds and queues one request; a failure is logged with its stack and nothing is sent.
template <class Build>
void send(const char* where, int16_t command, Build build) {
  try {
    auto m = std::make_shared<NetMessage>(command);
    build(*m);
    net::NetManager::sendMessage(std::move(m));
  } catch (...) {
    GameWorld::logFailure(where, std::current_exception());
  }
}

// The stored replies' bytes, shared: a replay copies them, so the stored reply never changes.
struct DetailCache {
  std::mutex mutex;
  // Keyed by unit type and id, not by uid, so units that share both also share one reply.
  std::unordered_map<int64_t, std::shared_ptr<const std::vector<uint8_t>>> replies;
};
DetailCache& cache() {
  static DetailCache c;
  return c;
}

std::shared_ptr<const std::vector<uint8_t>> cachedReply(int64_t key) {
  DetailCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.replies.find(key);
  // The caller gets shared ownership, so the bytes stay valid after the lock is released, even if
  // the entry is erased meanwhile.
  return it == c.replies.end() ? nullptr : it->second;
}

}  // namespace

// ---- requests ----

void WorldSync::sendMove(int32_t direction, int32_t x, int32_t y, int32_t stateWord) {
  send("sendMove", MOVE, [&](NetMessage& m) {
    m.writeInt(WorldClock::current().serverTime());
    // Moves carry halved coordinates, so the lowest bit is lost: 101 is sent as 50. sendState
    // writes the full values.
    m.writeShort(x >> 1);
    m.writeShort(y >> 1);
    m.writeByte(direction);
    m.writeShort(stateWord);
  });
}

void WorldSync::sendState(int32_t direction, int32_t x, int32_t y, bool reported) {
  // The flag only selects the command; the fields are the same either way.
  send("sendState", reported ? STATE_SET : STATE_CLEAR, [&](NetMessage& m) {
    m.writeInt(WorldClock::current().serverTime());
    m.writeInt(x);
    m.writeInt(y);
    m.writeByte(direction);
  });
}

void WorldSync::sendRequest162(int32_t quest, int32_t address, int32_t value) {
  send("sendRequest162", QUEST_GLOBAL, [&](NetMessage& m) {
    m.writeInt(quest);
    m.writeInt(address);
    m.writeInt(value);
  });
}

void WorldSync::sendQuestProgress(int32_t quest, int32_t first, int32_t second, int32_t third) {
  send("sendQuestProgress", QUEST_PROGRESS, [&](NetMessage& m) {
    m.writeInt(quest);
    m.writeByte(first);
    m.writeByte(second);
    m.writeByte(third);
  });
}

void WorldSync::sendKnownPlayer(int32_t uid) {
  send("sendKnownPlayer", KNOWN_PLAYER, [&](NetMessage& m) { m.writeInt(uid); });
}

// Answers from the cache when it can: the uid leads to the unit, its type and id to a stored
// reply, and a copy of that reply goes back into the world as a message, with nothing sent. An
// unknown unit, a cache miss or a failed replay falls through to the request at the end.
void WorldSync::requestUnitDetail(GameWorld& world, int32_t uid) {
  if (std::shared_ptr<Unit> unit = world.findUnit(uid)) {
    const int64_t key = GameWorld::unitKey(unit->type(), unit->id());
    if (std::shared_ptr<const std::vector<uint8_t>> stored = cachedReply(key)) {
      try {
        // A copy of its own: two replays queued before one drain each keep their uid.
        auto replay = std::make_shared<NetMessage>(std::vector<uint8_t>(*stored));
        replay->rewind();
        // The stored reply may have been fetched for another unit of the same type and id, so the
        // copy must be given the uid asked for now.
        replay->patchInt(uid);
        world.reinjectMessage(replay);
        return;
      } catch (...) {
        // Too short to carry the uid: the entry is useless, and the unit's details are asked for instead.
        GameWorld::logFailure("requestUnitDetail", std::current_exception());
        std::lock_guard lock(cache().mutex);
        auto it = cache().replies.find(key);
        // The lock was not held during the replay, so a newer reply may have taken this key. Only
        // the very entry that failed is erased; holding it in stored keeps its address from being
        // reused.
        if (it != cache().replies.end() && it->second == stored) cache().replies.erase(it);
      }
    }
  }
  send("requestUnitDetail", UNIT_DETAIL, [&](NetMessage& m) { m.writeInt(uid); });
}

void WorldSync::requestFile(const std::string& name) {
  try {
    // Without a resource manager the request is dropped silently.
    if (auto manager = res::ResourceManager::current()) manager->requestFile(name);
  } catch (...) {
    GameWorld::logFailure("requestFile", std::current_exception());
  }
}

// ---- the unit-detail reply cache ----

void WorldSync::storeCachedDetail(int32_t type, int32_t id, NetMessage& reply) {
  // The reply is finished before its payload is taken, and the bytes are copied, so the entry does
  // not depend on the message afterwards.
  reply.finish();
  auto bytes = reply.payload();
  auto stored = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  std::lock_guard lock(cache().mutex);
  // Replaces any earlier reply for the key; a replay already reading the old bytes keeps them
  // through its own pointer.
  cache().replies[GameWorld::unitKey(type, id)] = std::move(stored);
}

void WorldSync::dropCachedDetails(int32_t type) {
  std::lock_guard lock(cache().mutex);
  auto& replies = cache().replies;
  for (auto it = replies.begin(); it != replies.end();) {
    // The type is the high half of the key, so the whole map is walked to find its entries.
    // Erasing returns the next iterator, which is why only the other branch advances.
    if (core::GameUtil::pairHigh(it->first) == type)
      it = replies.erase(it);
    else
      ++it;
  }
}

void WorldSync::dropCachedDetail(int32_t type, int32_t id) {
  std::lock_guard lock(cache().mutex);
  // A key that is not stored is simply ignored.
  cache().replies.erase(GameWorld::unitKey(type, id));
}

void WorldSync::clearCachedDetails() {
  std::lock_guard lock(cache().mutex);
  cache().replies.clear();
}

size_t WorldSync::cachedDetailCount() {
  std::lock_guard lock(cache().mutex);
  return cache().replies.size();
}

}  // namespace qxn::world
