#pragma once
// The one game world: everything that belongs to the current map (the own role, the other units by uid and by
// (type, id), the map exits, the unit icons, the units that walk a path and vanish, the stage data and the map
// view), two cameras, the world-view queue, the script program "game_world" and a table of named objects.
//
// Threads: the game thread owns the world and runs every change and script call. The loader builds only what
// touches no world state (package, map view, role message) and posts the change to the game thread. The GL thread
// draws only in the paint hand-off while the game thread waits. Only the loading flag, the package slot, the map
// package and its area id, the own role pointer, the world-view queue and the data table are read off the game
// thread; they are atomic or locked.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/object.h"
#include "world/data_holder.h"
#include "world/map_units.h"
#include "world/particle_effect.h"
#include "world/particle_emitter.h"
#include "world/quest.h"
#include "world/scene_layer.h"
#include "world/world_sync.h"

namespace qxn::net {
class NetMessage;
}
namespace qxn::gfx {
class Graphics;
}
namespace qxn::res {
class MapPackage;
class MapStageData;
}  // namespace qxn::res
namespace qxn::script {
class ScriptVM;
}

namespace qxn::world {

class MapView;
class Unit;
class OwnRole;
class OtherPlayer;
class Npc;
class MapExit;
class UnitIcon;

class GameWorld : public script::HostObject,
                  public DataHolder,
                  public MapViewWorld,
                  public std::enable_shared_from_this<GameWorld> {
 public:
  // World commands to "GameCommand" of "game_world".
  static constexpr int32_t CMD_TARGET_BARS = 14020, CMD_QUEST_NATIVE = 14030, CMD_PINNED_LEFT = 14040,
                           CMD_PINNED_ENTERED = 14041, CMD_POINTER_PRESSED = 14042, CMD_POINTER_RELEASED = 14043,
                           CMD_POINTER_DRAGGED = 14044;
  // "GameNotify" to "game_panel" once a map is entered.
  static constexpr int32_t MAP_ENTERED_EVENT = 20;
  // A list of random points holds at most this many.
  static constexpr int32_t MAX_RANDOM_POINTS = 4096;

  // An empty world (tests): no program, no scene layer, not the instance.
  GameWorld();
  ~GameWorld() override;
  std::string describe() const override { return "GameWorld"; }

  // ---- lifecycle (game thread) ----
  // The world of CREATE_WORLD: the instance, the "game_world" VM (also the quests' world VM), the scene layer
  // with its initialisation, the unit table of the character views.
  static std::shared_ptr<GameWorld> create();
  static std::shared_ptr<GameWorld> instance();
  // Tests: makes a world the instance.
  static void setInstance(std::shared_ptr<GameWorld> world);
  // Client reset: clears all world state (lists, queue, removals, transients, enter values, cameras, flags, cached
  // unit details) and drops the instance.
  virtual void reset();
  // Message 134's four values (class-wide: they may come before any world).
  static void setMapEnterParams(int32_t area, int32_t layer, int32_t x, int32_t y);
  static std::array<int32_t, 4> mapEnterParams();
  virtual void setMapEnterParamsNative(int32_t area, int32_t layer, int32_t x, int32_t y) {
    setMapEnterParams(area, layer, x, y);
  }
  // The game-thread part of map entry, on the stage and view the loader built from the package, with the enter
  // values the loader read: the old view and units go, the new view lays out its exits, the package is spent, the
  // own role is placed, the state effect asked for, the scene waits and "game_panel" hears of it. A failure is
  // logged and the state stays as far as it got.
  virtual void enterMap(std::shared_ptr<const res::MapStageData> stage, std::shared_ptr<MapView> view,
                        std::array<int32_t, 4> enter);
  // Finished, rewound, handled flag cleared and appended to the received list for the next drain.
  virtual void reinjectMessage(const std::shared_ptr<net::NetMessage>& m);

  // ---- state ----
  const std::shared_ptr<script::ScriptVM>& vm() const { return vm_; }
  void setVm(std::shared_ptr<script::ScriptVM> vm) { vm_ = std::move(vm); }
  const std::shared_ptr<SceneLayer>& sceneLayer() const { return sceneLayer_; }
  void setSceneLayer(std::shared_ptr<SceneLayer> layer) { sceneLayer_ = std::move(layer); }
  // Any thread.
  std::shared_ptr<OwnRole> ownRoleUnit() const;
  void setOwnRole(std::shared_ptr<OwnRole> role);
  const std::shared_ptr<MapView>& mapView() const { return mapView_; }
  // Tests: a view without an entry.
  void setMapView(std::shared_ptr<MapView> view) { mapView_ = std::move(view); }
  const std::shared_ptr<const res::MapStageData>& stageData() const { return stageData_; }
  // The package slot and the built package (any thread).
  std::shared_ptr<const std::vector<uint8_t>> pendingPackageBytes() const;
  void setPendingPackageBytes(std::shared_ptr<const std::vector<uint8_t>> bytes);
  std::shared_ptr<res::MapPackage> mapPackage() const;
  void setMapPackage(std::shared_ptr<res::MapPackage> package);
  int32_t packageAreaId() const { return packageAreaId_.load(); }
  bool isLoading() const { return loading_.load(); }
  bool secondFlag() const { return secondFlag_; }
  int32_t cameraX() const { return cameraX_; }
  int32_t cameraY() const { return cameraY_; }
  int32_t drawCameraX() const { return drawCameraX_; }
  int32_t drawCameraY() const { return drawCameraY_; }
  // Tests: the logic camera without an own role.
  void setCamera(int32_t x, int32_t y) {
    cameraX_ = x;
    cameraY_ = y;
  }
  // Scripts' pinned players (native 0x1337): an OrderedMap object or none.
  void setPinnedPlayers(script::Ref map) { pinnedPlayers_ = std::move(map); }
  const script::Ref& pinnedPlayers() const { return pinnedPlayers_; }

  // ---- registry (game thread) ----
  using Units = std::vector<std::shared_ptr<Unit>>;
  virtual void addUnit(const std::shared_ptr<Unit>& unit);
  virtual void removeUnit(const std::shared_ptr<Unit>& unit, bool keepSharedKey);
  virtual void removeUnitLater(const std::shared_ptr<Unit>& unit);
  virtual void removeUnitLaterNative(const std::shared_ptr<Unit>& unit) { removeUnitLater(unit); }
  virtual void removeOtherPlayerLater(int32_t uid);
  virtual void removeUnitById(int32_t ignored, int32_t uid, bool flag);
  std::shared_ptr<Unit> findUnit(int32_t uid) const;
  std::shared_ptr<Unit> findUnitByKey(int32_t type, int32_t id) const;
  std::shared_ptr<Unit> findUnitByKeyOrUid(int32_t type, int32_t id, int32_t uid) const;
  std::shared_ptr<Npc> findNpc(int32_t uid) const;
  std::shared_ptr<OtherPlayer> findOtherPlayer(int32_t uid) const;
  std::shared_ptr<Npc> findNpcByKey(int32_t type, int32_t id) const;
  std::shared_ptr<OtherPlayer> findOtherPlayerById(int32_t id) const;
  virtual void clearOldMapUnits();
  virtual void processRemovals();
  virtual void sortOtherPlayers();
  // The registered units in order (the world's own list).
  const Units& unitList() const { return units_; }
  const Units& pendingRemovals() const { return pendingRemovals_; }
  const std::vector<std::shared_ptr<MapExit>>& exitList() const { return exits_; }
  const std::map<int32_t, std::shared_ptr<UnitIcon>>& icons() const { return icons_; }
  void addIcon(const std::shared_ptr<UnitIcon>& icon);
  void removeIcon(int32_t iconId);
  const Units& transientUnitList() const { return transientUnits_; }
  // The map view fills it with units that live while they walk a path.
  void addTransientUnit(const std::shared_ptr<Unit>& unit);
  static int64_t unitKey(int32_t type, int32_t id);
  // "[EXC@GameWorld:<where>] " with the failure's text, then the stack that caught it, to standard error.
  static void logFailure(const char* where, std::exception_ptr failure);

  // ---- per tick and per frame ----
  virtual void update();
  virtual void updateCamera();
  virtual void updateDrawCamera();
  // GL thread, in the paint hand-off.
  virtual void draw(gfx::Graphics& g, int32_t fromLayer, int32_t toLayer);
  // How far a box may step in a direction before the map's edge, its grid or its units stop it.
  virtual int32_t allowedStep(int32_t boxX, int32_t boxY, int32_t boxW, int32_t boxH, int32_t direction, int32_t step,
                              int32_t x, int32_t y);
  // The rectangle beyond the map's edge on that side; none outside 0..3 or without stage data.
  std::optional<std::array<int32_t, 4>> mapEdgeRects(int32_t direction);

  // ---- messages ----
  virtual void dispatchMessage(net::NetMessage& m);
  // A world-view record the game loop took from the queue, to its handler.
  virtual void applyWorldView(net::NetMessage& m);
  // The world-view queue (193, 194, 195), any thread.
  void queueWorldView(std::shared_ptr<net::NetMessage> m);
  std::shared_ptr<net::NetMessage> takeWorldView();
  size_t worldViewCount() const;

  // ---- scripts ----
  // Under the VM's monitor, "GameCommand" with {world handle, command, argument handle}; nothing without a VM.
  virtual void gameCommand(int32_t command, const script::Ref& argument);
  // Splits the names at line feeds.
  virtual void notifyPrograms(int32_t event, const script::Ref& argument, const std::u16string& programNames,
                              const std::u16string& functionName);
  virtual void notifyProgramList(int32_t event, const script::Ref& argument, const std::vector<std::u16string>& names,
                                 const std::u16string& functionName);
  // The same without a world: each loaded program's function with {event, argument} (a boxed int passes its value).
  static void notifyNamedPrograms(int32_t event, const script::Ref& argument, const std::vector<std::u16string>& names,
                                  const std::u16string& functionName);
  script::Ref getData(const std::u16string& name) override;
  void putData(const std::u16string& name, script::Ref value) override;
  void removeData(const std::u16string& name) override;
  // Any thread.
  DataTable& dataTable() { return dataTable_; }

  // ---- the world natives' operations ----
  virtual std::shared_ptr<UnitIcon> createIconByKey(int32_t type, int32_t id, int32_t mode);
  virtual std::shared_ptr<UnitIcon> createIconByKeyOrUid(int32_t type, int32_t id, int32_t uid, int32_t mode);
  virtual void setQuestProgress(int32_t quest, const std::vector<int32_t>& values);
  virtual std::shared_ptr<UnitIcon> createIcon(const std::shared_ptr<Unit>& unit, int32_t mode);
  virtual void setMapDrawOptionFlag(bool flag);
  virtual void setTextEffectMode(int32_t value);
  virtual void sendToMapView(net::NetMessage& m);
  virtual void setMinimapTimerFlag(bool flag);
  virtual void setMinimapScale(int32_t value);
  virtual Units otherPlayers() const;
  virtual int32_t distanceToTarget() const;
  virtual void attachUnit(int32_t ownerUid, int32_t childUid);
  virtual void detachOwnRole();
  virtual bool isTargetLocked() const;
  virtual int32_t mapId() const;
  virtual void touchNpc(const std::shared_ptr<Unit>& unit);
  virtual std::u16string mapName() const;
  virtual int32_t panelLineCountA() const;
  virtual int32_t panelLineCountB() const;
  virtual int32_t unitDistance(const std::shared_ptr<Unit>& a, const std::shared_ptr<Unit>& b) const;
  virtual void setLoadingFlag(bool flag) { loading_ = flag; }
  virtual void setSecondWorldFlag(bool flag) { secondFlag_ = flag; }
  virtual std::array<int32_t, 2> minimapSize() const;
  virtual bool isPinnedPlayer(int32_t uid) const;
  virtual int32_t createQuestWithScript(int32_t a, int32_t b, int32_t c, int32_t d, const std::vector<uint8_t>& bytes);
  virtual void createQuest(int32_t a, int32_t b, int32_t c, int32_t d);
  virtual void removeQuest(int32_t id);
  virtual int32_t attachQuestScript(int32_t id, const std::vector<uint8_t>& bytes);
  virtual void setQuestVmValue(int32_t id, int32_t address, int32_t value);
  // The expansion, empty where the quests give none; questText keeps that null.
  virtual std::u16string expandQuestText(int32_t id, const std::u16string& text);
  virtual std::optional<std::u16string> questText(int32_t id, const std::u16string& text);
  virtual void setQuestState(int32_t id, int32_t state);
  virtual int32_t questState(int32_t id);
  virtual void removeFirstQuestOfKind1();
  // int[2n] of points (x + low + r, y + low + s); IndexError for n below 0 or above MAX_RANDOM_POINTS.
  virtual std::vector<int32_t> randomPoints(int32_t x, int32_t y, int32_t low, int32_t high, int32_t n);
  virtual bool isPlayable() const;

  // ---- what the map view asks (MapViewWorld) ----
  const UnitList& units() const override { return mapUnits_; }
  const UnitList& exits() const override { return mapExits_; }
  const UnitList& transientUnits() const override { return mapTransients_; }
  std::shared_ptr<MapOwnRole> ownRole() const override;
  void replaceExits(const std::vector<MapExitEntry>& entries) override;
  bool isPinned(int32_t uid) const override { return isPinnedPlayer(uid); }
  std::optional<int32_t> questState(int32_t id) const override;
  bool focusing() const override { return secondFlag_; }
  int32_t otherPlayerLimit() const override;
  int32_t targetSearchRadius() const override;
  int32_t targetSlack() const override;
  int32_t focusDistance() const override;

 private:
  void eraseIndexEntries(const std::shared_ptr<Unit>& unit, bool keepSharedKey);
  void eraseFromList(Units& list, UnitList& mirror, const std::shared_ptr<Unit>& unit);
  void clearOwnTarget();

  std::shared_ptr<script::ScriptVM> vm_;
  std::shared_ptr<SceneLayer> sceneLayer_;
  mutable std::mutex ownRoleMutex_;
  std::shared_ptr<OwnRole> ownRole_;
  Units units_;
  UnitList mapUnits_;
  std::unordered_map<int32_t, std::shared_ptr<Unit>> uidIndex_;
  std::unordered_map<int64_t, std::shared_ptr<Unit>> keyIndex_;
  Units pendingRemovals_;
  std::vector<std::shared_ptr<MapExit>> exits_;
  UnitList mapExits_;
  std::map<int32_t, std::shared_ptr<UnitIcon>> icons_;
  Units transientUnits_;
  UnitList mapTransients_;
  script::Ref pinnedPlayers_;
  mutable std::mutex queueMutex_;
  std::deque<std::shared_ptr<net::NetMessage>> worldView_;
  mutable std::mutex packageMutex_;
  std::shared_ptr<const std::vector<uint8_t>> pendingPackageBytes_;
  std::shared_ptr<res::MapPackage> mapPackage_;
  std::atomic<int32_t> packageAreaId_{-1};
  std::shared_ptr<const res::MapStageData> stageData_;
  std::shared_ptr<MapView> mapView_;
  std::optional<std::array<std::array<int32_t, 4>, 4>> edgeRects_;
  int32_t cameraX_ = 0, cameraY_ = 0;
  int32_t drawCameraX_ = 0, drawCameraY_ = 0;
  std::atomic<bool> loading_{false};
  bool secondFlag_ = true;
  DataTable dataTable_;
  // Each registered unit as an other player (null for other kinds), beside `units_`: the sort reads it.
  std::vector<OtherPlayer*> players_;
  // Reused by the tick: no allocation per update.
  std::vector<std::pair<size_t, int64_t>> sortPositions_;
  std::vector<std::shared_ptr<UnitIcon>> iconWalk_;
  // While the tick walks its lists, removed units are kept here until it ends, so a unit that removes itself or
  // another during its update is never freed under the walk.
  bool walking_ = false;
  Units graveyard_;
};

}  // namespace qxn::world
