#pragma once
// Stand-in for the world's message handlers and requests until they are built: the world-view records, the
// messages that come before any world, and the world's own dispatch.
namespace qxn::net {
class NetMessage;
}

namespace qxn::world {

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
};

}  // namespace qxn::world
