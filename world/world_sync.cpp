// The world dispatch and the handlers of the server's world messages.
#include "world/world_sync.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/utf.h"
#include "net/net_message.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "script/object.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "world/game_world.h"
#include "world/other_units.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_state_effect.h"
#include "world/unit_view.h"
#include "world/world_clock.h"

namespace qxn::world {

using net::NetMessage;
using platform::Log;

namespace {

// The full mark for both bars: a received 100 goes on as 100 of 200, and a byte above 200 is
// passed on unclamped.
constexpr int32_t kBarScale = 200;
// Views left of this were parked or never placed: the next position places them outright.
constexpr int32_t kParkedBelowX = -500;
// Must stay below kParkedBelowX, or a parked view would walk in from here instead of being placed.
constexpr int32_t kParkedX = -1000;

// The wire layout hangs on this test: for these kinds an entering record carries a resource and a
// move carries a packed end. Changing the set changes how much is read from a message.
bool isNpcKind(int32_t kind) { return kind == Unit::NPC_A || kind == Unit::NPC_B || kind == Unit::NPC_C; }

// The world's queue and the loader thread read the message after the dispatch has returned, so
// they need bytes of their own.
std::shared_ptr<NetMessage> copyOf(const NetMessage& m) {
  auto bytes = m.payload();
  return std::make_shared<NetMessage>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// An int array of the values, as the unit scripts receive it.
script::Ref ints(std::initializer_list<int32_t> values) {
  auto array = script::makeIntArray(values.size());
  size_t i = 0;
  for (int32_t v : values) array->data[i++] = v;
  return array;
}

// A unit "GameCommand" for a server event; ignored when no unit has the uid.
void unitEvent(GameWorld& world, int32_t uid, int32_t command, std::initializer_list<int32_t> values) {
  if (std::shared_ptr<Unit> unit = world.findUnit(uid)) unit->gameCommand(command, ints(values));
}

// A script function of a named program, under its VM's monitor, with the message lent as a NetMessage object
// for the call. StateError when the program or its VM is missing: the rest of the update is not applied.
void callProgram(const std::u16string& program, const std::u16string& function, NetMessage& m,
                 const std::shared_ptr<Unit>& unit, std::initializer_list<int32_t> tail) {
  std::shared_ptr<script::VMGame> found = script::VMGame::find(program);
  std::shared_ptr<script::ScriptVM> vm = found ? found->vm() : nullptr;
  if (!vm) throw StateError("no program " + core::toUtf8(program) + " for " + core::toUtf8(function));
  // Lent for the call: a script that keeps it finds nothing once the handler is done with the message.
  script::HostedLoan<NetMessage> lent(m, "NetMessage");
  // Held from the registration of both objects until the call returns, so no other holder of the
  // monitor can run between them.
  std::lock_guard lock(vm->monitor());
  // The script receives the message and the unit first, then the tail: RefreshTeamPanel gets
  // message, unit, uid, 200, hp, 200, mp.
  std::vector<int32_t> args{vm->registerObject(lent.ref()), vm->registerObject(unit)};
  args.insert(args.end(), tail);
  vm->callByName(function, args);
}

}  // namespace

// ---- the dispatch ----

void WorldSync::dispatch(net::NetMessage& m) {
  if (std::shared_ptr<GameWorld> world = GameWorld::instance()) dispatch(*world, m);
}

// Cases read their fields into locals in wire order before acting, so a message that ends early
// throws before its event reaches a unit.
void WorldSync::dispatch(GameWorld& world, NetMessage& m) {
  switch (m.commandId()) {
    case -1: {
      // The int and the short are read only to move the cursor to the text.
      m.readInt();
      m.readShort();
      const std::u16string text = m.readString();
      Log::out().println(std::string(kServerError) + Log::escape(core::toUtf8(text)));
      break;
    }
    case 104: hexDump(m); break;
    case 114: {
      const int32_t uid = m.readInt();
      m.setHandled(true);
      world.removeOtherPlayerLater(uid);
      break;
    }
    // Unlike 114, this looks the player up first and leaves the message unmarked.
    case 115: {
      const int32_t uid = m.readInt();
      if (world.findOtherPlayer(uid)) world.removeOtherPlayerLater(uid);
      break;
    }
    case 134: onMapEnter(m); break;
    case 136: {
      const int32_t a = m.readUnsignedByte();
      const int32_t uid = m.readInt();
      const int32_t c = m.readInt();
      const int32_t d = m.readInt();
      unitEvent(world, uid, Unit::CMD_EVENT_136, {1, a, uid, c, d});
      break;
    }
    // Both ids share one layout and differ only in the command the unit receives; the trailing 0
    // is fixed, not read.
    case 186:
    case 297: {
      const int32_t uid = m.readInt();
      const int32_t b = m.readInt();
      const int32_t c = m.readInt();
      unitEvent(world, uid, m.commandId() == 186 ? Unit::CMD_EVENT_186 : Unit::CMD_EVENT_297, {1, uid, b, c, 0});
      break;
    }
    case 187: {
      const int32_t uid = m.readInt();
      const int32_t b = m.readInt();
      const int32_t c = m.readInt();
      const int32_t d = m.readByte();
      const int32_t e = m.readByte();
      const int32_t f = m.readInt();
      const int32_t g = m.readInt();
      unitEvent(world, uid, Unit::CMD_EVENT_187, {1, uid, b, c, d, e, f, g});
      break;
    }
    case 189:
      if (auto manager = res::ResourceManager::current()) manager->onVersionList(m);
      break;
    case 190:
      if (auto manager = res::ResourceManager::current()) manager->sendVersionReport(true);
      break;
    // Nothing is applied here: the copies wait in the world's queue, and the handlers below run
    // when the game loop drains it.
    case 193:
    case 194:
    case 195: world.queueWorldView(copyOf(m)); break;
    case 336: {
      const int32_t uid = m.readInt();
      const int32_t b = m.readInt();
      const int32_t c = m.readShort();
      const int32_t d = m.readShort();
      const int32_t e = m.readUnsignedByte();
      const int32_t f = m.readShort();
      m.setHandled(true);
      // The script's order differs from the wire's: f moves ahead of the pair, and the pair is
      // doubled, so c = 50 and d = 30 arrive as 100 and 60.
      unitEvent(world, uid, Unit::CMD_EVENT_336, {1, uid, b, f, 2 * c, 2 * d, e});
      break;
    }
    // File chunks are assembled on the loader thread, one a pass.
    case 2382: res::ResourceAsynLoader::appendMessage(copyOf(m)); break;
    case 3287: UnitStateEffect::onReply(m); break;
    default: break;
  }
}

// All four values are read before any is stored, so a short message leaves the earlier entry
// values untouched.
void WorldSync::onMapEnter(NetMessage& m) {
  const int32_t area = m.readInt();
  const int32_t layer = m.readInt();
  const int32_t x = m.readInt();
  const int32_t y = m.readInt();
  m.setHandled(true);
  GameWorld::setMapEnterParams(area, layer, x, y);
}

void WorldSync::onFileChunk(NetMessage& m) {
  if (auto manager = res::ResourceManager::current()) manager->onFileChunk(m);
}

void WorldSync::hexDump(NetMessage& m) {
  m.rewind();
  auto bytes = m.payload();
  std::string line;
  // A byte takes at most five characters, as in "0xff,"; small ones are not padded, so 10 prints
  // as "0xa,". The cell's eight bytes also cover the terminator.
  line.reserve(bytes.size() * 5);
  char cell[8];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "0x%x,", b);
    line += cell;
  }
  Log::out().println("length=" + std::to_string(bytes.size()));
  Log::out().println(line);
}

// ---- world-view records ----

void WorldSync::onUnitView(NetMessage& m) {
  if (std::shared_ptr<GameWorld> world = GameWorld::instance()) onUnitView(*world, m);
}
void WorldSync::onUnitViewList(NetMessage& m) {
  if (std::shared_ptr<GameWorld> world = GameWorld::instance()) onUnitViewList(*world, m);
}
void WorldSync::onUnitUpdate(NetMessage& m) {
  if (std::shared_ptr<GameWorld> world = GameWorld::instance()) onUnitUpdate(*world, m);
}

namespace {
// One record at the cursor; a kind the world does not know is read past.
void applyRecord(GameWorld& world, NetMessage& m) {
  // The top bit means leaving and the low seven bits are the kind, so 0x80 added to a kind turns
  // its entry into its departure.
  const int32_t head = m.readUnsignedByte();
  const int32_t id = m.readInt();
  const int32_t uid = m.readInt();
  const int32_t kind = head & 0x7F;
  const bool leaving = (head & 0x80) != 0;
  if (kind == Unit::OTHER_PLAYER) {
    WorldSync::applyViewChange(world, kind, id, uid, leaving, -1);
  } else if (isNpcKind(kind)) {
    // Only an entering record carries the resource. Reading it for a leaving one would shift the
    // cursor and garble the records that follow in a list.
    const int32_t resource = leaving ? -1 : m.readUnsignedShort();
    WorldSync::applyViewChange(world, kind, id, uid, leaving, resource);
  }
}
}  // namespace

void WorldSync::onUnitView(GameWorld& world, NetMessage& m) {
  applyRecord(world, m);
  m.setHandled(true);
}

// Records are applied as they are read, so if one fails, those before it stay applied and the
// message stays unmarked.
void WorldSync::onUnitViewList(GameWorld& world, NetMessage& m) {
  const int32_t count = m.readUnsignedByte();
  for (int32_t i = 0; i < count; ++i) applyRecord(world, m);
  m.setHandled(true);
}

void WorldSync::applyViewChange(GameWorld& world, int32_t kind, int32_t id, int32_t uid, bool leaving,
                                int32_t resource) {
  if (kind == Unit::OTHER_PLAYER) {
    std::shared_ptr<OtherPlayer> player = world.findOtherPlayer(uid);
    if (leaving) {
      if (!player) return;
      player->setOutOfView(true);
      // A pinned player stays in the world and only the command is sent; one whose uid the world
      // lists as pinned also stays, without the command. Others are removed.
      if (player->pinned())
        world.gameCommand(GameWorld::CMD_PINNED_LEFT, script::makeInt(uid));
      else if (!world.isPinnedPlayer(uid))
        world.removeUnit(player, false);
      return;
    }
    if (!player) {
      player = OtherPlayer::create(id, uid);
      if (!player) return;
      world.addUnit(player);
      // Comes after addUnit because a stored reply may be replayed for this uid, and the unit
      // should be findable by then.
      requestUnitDetail(world, uid);
    }
    if (player->pinned()) world.gameCommand(GameWorld::CMD_PINNED_ENTERED, script::makeInt(uid));
    // Also done for a player already known: with x at -1000 the next position update places it
    // outright instead of walking it from where it was last seen.
    player->view().setPosition(kParkedX, player->view().y());
    player->setOutOfView(false);
    UnitStateEffect::request(uid);
    return;
  }
  if (!isNpcKind(kind)) return;
  if (leaving) {
    if (std::shared_ptr<Npc> npc = world.findNpc(uid)) world.removeUnit(npc, false);
    Log::out().println(kLeftView + std::to_string(id));
    return;
  }
  // A repeated entry leaves the existing NPC as it is, while a repeated player entry is parked and
  // requested again.
  if (world.findNpc(uid)) return;
  std::shared_ptr<Npc> npc = Npc::create(static_cast<int8_t>(kind), id, uid, resource);
  if (!npc) return;
  world.addUnit(npc);
  requestUnitDetail(world, uid);
  if (kind == Unit::NPC_C) npc->gameCommand(Unit::CMD_READY, script::makeInt(uid));
  Log::out().println(kEnteredView + std::to_string(id));
}

// The head's low three bits are the kind; the upper bits announce the groups, read in this order:
// 0x80 position, 0x40 move, 0x20 bars, 0x10 state word, 0x08 fifth value. A head of 0xD0 plus the
// kind carries position, move and state, the three a walk needs.
void WorldSync::onUnitUpdate(GameWorld& world, NetMessage& m) {
  m.rewind();
  const int32_t head = m.readUnsignedByte();
  const int32_t uid = m.readInt();
  const int32_t kind = head & 7;
  int32_t angle = 0, startTime = 0, speed = 0, packedEnd = -1, x = 0, y = 0;

  std::shared_ptr<Unit> unit;
  if (kind == Unit::OTHER_PLAYER) {
    if (std::shared_ptr<OtherPlayer> player = world.findOtherPlayer(uid)) {
      // An unknown player is created on the spot, with the uid standing in for the id, which this
      // message lacks. An unknown NPC is not created, and unit stays null.
      player->setLastSeen(WorldClock::current().monoMillis());
      unit = player;
    } else if ((player = OtherPlayer::create(uid, uid))) {
      world.addUnit(player);
      requestUnitDetail(world, uid);
      UnitStateEffect::request(uid);
      unit = player;
    }
  } else if (isNpcKind(kind)) {
    unit = world.findNpc(uid);
  }
  std::shared_ptr<OwnRole> own = world.ownRoleUnit();

  const bool positioned = (head & 0x80) != 0;
  if (positioned) {
    // The top bit tells whether a layer follows: 0x8005 is map 5 with a layer int, 0x0005 is map 5
    // with layer -1. These fields are read even without a unit, to keep the cursor right.
    const int32_t mapWord = m.readUnsignedShort();
    const int32_t mapId = mapWord & 0x7FFF;
    const int32_t layer = (mapWord & 0x8000) != 0 ? m.readInt() : -1;
    bool mapChanged = false;
    if (unit) {
      UnitView& view = unit->view();
      mapChanged = view.mapId() != mapId;
      view.setMapId(mapId);
      // Without an own role an NPC has no layer to take: it stays off every layer.
      view.setLayer(kind == Unit::OTHER_PLAYER ? layer : own ? own->view().layer() : -1);
    }
    x = 2 * m.readUnsignedShort();
    y = 2 * m.readUnsignedShort();
    // Parked views and map changes jump straight to the position. The walk check below then finds
    // the unit already there and starts no move.
    if (unit && (unit->view().x() < kParkedBelowX || mapChanged)) unit->view().setPosition(x, y);
  }
  const bool moved = (head & 0x40) != 0;
  if (moved) {
    // Angle and speed travel halved to fit a byte: 90 on the wire is 180 here, and odd values
    // cannot occur.
    angle = 2 * m.readUnsignedByte();
    startTime = m.readInt();
    speed = 2 * m.readUnsignedByte();
    // Players send no packed end, so theirs remains -1.
    if (isNpcKind(kind)) packedEnd = m.readInt();
  }
  // The groups below belong to an existing unit only; a missing one's message simply ends unread.
  if (unit && (head & 0x20) != 0) {
    const int32_t hp = m.readUnsignedByte();
    const int32_t mp = m.readUnsignedByte();
    unit->setBars(hp, kBarScale, mp, kBarScale);
    if (kind == Unit::OTHER_PLAYER && own && own->isInTeam())
      callProgram(u"game_panel", u"RefreshTeamPanel", m, unit, {uid, kBarScale, hp, kBarScale, mp});
    if (own && own->target() == unit) world.gameCommand(GameWorld::CMD_TARGET_BARS, nullptr);
  }
  const bool stated = unit && (head & 0x10) != 0;
  if (stated) {
    // Bit 0 is left out of the comparison: going from 4 to 5 stores the new word without calling
    // the script, 4 to 6 calls it. The call precedes setStateWord, so the unit still holds the old
    // word while the script runs.
    const int32_t s = m.readShort();
    const int32_t old = unit->stateWord();
    if ((s & 0xFFFE) != (static_cast<int16_t>(old) & 0xFFFE))
      callProgram(u"game_world", u"UnitMoveForthChanged", m, unit, {kind, uid, s, old});
    unit->setStateWord(s);
  }
  if (unit && (head & 0x08) != 0) {
    // The value is not stored on the unit here; it only goes to the script.
    const int32_t v = m.readUnsignedByte();
    callProgram(u"game_world", u"UnitMoveFifthChanged", m, unit, {kind, uid, v});
  }
  // A walk needs all three groups in the same message, a unit without a running path or locks, and
  // an own role on the same map and layer. Otherwise the new position is not walked to.
  if (unit && positioned && moved && stated && !unit->pathActive() && !unit->hasLocks() && own &&
      unit->view().mapId() == own->view().mapId() && unit->view().layer() == own->view().layer()) {
    if (unit->view().x() == x && unit->view().y() == y)
      unit->view().setPosition(x, y);
    else
      unit->moveTo(x, y, unit->walkAction(), unit->idleAction(), (unit->stateWord() & 1) != 0, angle, startTime,
                   speed, packedEnd);
  }
  // The flag makes this a single announcement per player object, however many updates arrive
  // before the name is known.
  if (unit && kind == Unit::OTHER_PLAYER && !unit->nameKnown() && !unit->detailRequested()) {
    sendKnownPlayer(uid);
    unit->setDetailRequested(true);
  }
  m.setHandled(true);
}

}  // namespace qxn::world
