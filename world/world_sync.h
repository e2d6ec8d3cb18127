#pragma once
// The world's side of the protocol. Incoming: the world dispatch, the world-view records (193, 194, 195) that the
// game loop drains from the world's queue, the unit events for the unit scripts, the map-entry values and file
// chunks. Outgoing: the own role's moves and reports, unit detail requests (answered from a cache of stored
// replies when it can), the known-player announcement, quest progress and quest globals, file requests.
//
// Every server field is read through NetMessage's checked readers: a short message fails its handler with the state
// as far as it got, and the message is then not marked handled. Handlers run on the game thread (the file chunk
// also on the loader's); the builders and the cache may be used from any thread.
#include <cstdint>
#include <memory>
#include <string>

namespace qxn::net {
class NetMessage;
}

namespace qxn::world {

class GameWorld;

class WorldSync {
 public:
  // Log lines of a non-player unit leaving and entering the view, followed by its id.
  static constexpr const char* kLeftView = "--------- 走出视野:id=";
  static constexpr const char* kEnteredView = "--------- 走入视野:id=";
  // Message -1's line, followed by the server's text.
  static constexpr const char* kServerError = "[GameWorld] server reports an unhandled error: ";
  static constexpr int16_t MOVE = 105, STATE_SET = 107, STATE_CLEAR = 108, QUEST_GLOBAL = 162, QUEST_PROGRESS = 174,
                           UNIT_DETAIL = 196, KNOWN_PLAYER = 348;

  // ---- incoming (game thread) ----
  // Acts on the message by its id; ids the world does not know are ignored.
  static void dispatch(GameWorld& world, net::NetMessage& m);
  // The instance's dispatch; nothing without a world.
  static void dispatch(net::NetMessage& m);
  // 193: one record.
  static void onUnitView(GameWorld& world, net::NetMessage& m);
  // 194: a count, then the records in order.
  static void onUnitViewList(GameWorld& world, net::NetMessage& m);
  // 195: one unit's position, move, bars, state word and fifth value; rewound first.
  static void onUnitUpdate(GameWorld& world, net::NetMessage& m);
  // The instance's; nothing without a world.
  static void onUnitView(net::NetMessage& m);
  static void onUnitViewList(net::NetMessage& m);
  static void onUnitUpdate(net::NetMessage& m);
  // One world-view record: a unit of a kind entering or leaving the view (resource -1 when it has none).
  static void applyViewChange(GameWorld& world, int32_t kind, int32_t id, int32_t uid, bool leaving,
                              int32_t resource);
  // 134: the map-entry values, class-wide (they may come before any world).
  static void onMapEnter(net::NetMessage& m);
  // 2382: to the resource manager's chunk assembly (loader thread, or the game thread without a world).
  static void onFileChunk(net::NetMessage& m);
  // 104: the whole message as hex, to standard output.
  static void hexDump(net::NetMessage& m);

  // ---- outgoing (any thread) ----
  // Requests, without a sequence number. Each catches a failure while building, logs it and sends nothing.
  // 105: halved coordinates after the server time.
  static void sendMove(int32_t direction, int32_t x, int32_t y, int32_t stateWord);
  // 107 when reported, else 108: whole coordinates.
  static void sendState(int32_t direction, int32_t x, int32_t y, bool reported);
  // 162: a quest program's global write.
  static void sendRequest162(int32_t quest, int32_t address, int32_t value);
  // 174: the three values in the order given.
  static void sendQuestProgress(int32_t quest, int32_t first, int32_t second, int32_t third);
  // The unit's stored reply, replayed with its uid, else 196 (game thread).
  static void requestUnitDetail(GameWorld& world, int32_t uid);
  // 348.
  static void sendKnownPlayer(int32_t uid);
  // 2381 through the resource manager.
  static void requestFile(const std::string& name);

  // ---- the unit-detail reply cache (any thread) ----
  // Keyed like the world's key index: (type << 32) | the id's 32 bits. The reply's first int is the uid it was
  // sent for. A message still being written is finished first.
  static void storeCachedDetail(int32_t type, int32_t id, net::NetMessage& reply);
  static void dropCachedDetails(int32_t type);
  static void dropCachedDetail(int32_t type, int32_t id);
  static void clearCachedDetails();
  static size_t cachedDetailCount();
};

}  // namespace qxn::world
