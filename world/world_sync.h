#pragma once
// Stand-in for the world's message handlers and requests until they are built: the world-view records, the
// messages that come before any world, and the world's own dispatch.
#include <cstdint>

namespace qxn::net {
class NetMessage;
}

namespace qxn::world {

class GameWorld;

class WorldSync {
 public:
  static void onUnitView(net::NetMessage& m);
  static void onUnitViewList(net::NetMessage& m);
  static void onUnitUpdate(net::NetMessage& m);
  static void onMapEnter(net::NetMessage& m);
  static void onFileChunk(net::NetMessage& m);
  // The world's dispatch of a message.
  static void dispatch(net::NetMessage& m);
  // The unit-detail reply cache is emptied.
  static void clearCachedDetails();

  // Requests, without a sequence number. Each catches a failure while building, logs it and sends nothing.
  // 105: halved coordinates after the server time.
  static void sendMove(int32_t direction, int32_t x, int32_t y, int32_t stateWord);
  // 107 when reported, else 108: whole coordinates.
  static void sendState(int32_t direction, int32_t x, int32_t y, bool reported);
  // 162: a quest program's global write.
  static void sendRequest162(int32_t quest, int32_t address, int32_t value);
  // 174: the three values in the order given.
  static void sendQuestProgress(int32_t quest, int32_t first, int32_t second, int32_t third);
};

}  // namespace qxn::world
