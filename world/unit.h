#pragma once
// A unit on the map: the own role, other players, the three NPC kinds, map exits and unit icons. The unit is the
// game-logic side; its picture, position and stepping live in the UnitView it owns. Every event goes to the kind's
// script program as a numbered "GameCommand"; the program drives the unit back through the unit natives.
// Units are made shared by Unit::make, which links the view back to its unit. Game thread only.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "res/animation_registry.h"
#include "script/object.h"
#include "world/data_holder.h"
#include "world/map_units.h"

namespace qxn::gfx {
class Graphics;
}
namespace qxn::res {
class AnimationPlayer;
class AnimationSet;
class AnimationListener;
}  // namespace qxn::res
namespace qxn::script {
class ScriptVM;
}

namespace qxn::world {

class UnitView;
class UnitStateEffect;

class Unit : public script::HostObject,
             public virtual MapUnit,
             public res::AnimationOwner,
             public DataHolder,
             public std::enable_shared_from_this<Unit> {
 public:
  // Unit kinds.
  static constexpr int8_t OWN_ROLE = 0, OTHER_PLAYER = 1, NPC_A = 3, NPC_B = 5, NPC_C = 6, MAP_EXIT = 99, ICON = 100;
  // Commands to the kind's "GameCommand".
  static constexpr int32_t CMD_CREATED = 10005, CMD_READY = 10010, CMD_ANIMATION_LOADED = 10020,
                           CMD_MOVE_STATE = 10040, CMD_MOVE_STATE_AGAIN = 15050, CMD_ANIMATION_EVENT = 10050,
                           CMD_SELECTED = 10100, CMD_ARRIVED = 10120, CMD_PATH_GIVEN_UP = 10121, CMD_FIRE = 10140,
                           CMD_REST = 10170, CMD_REMOVED = 10180, CMD_RESOLVE_ICON = 10221;
  // Server events about the unit, by the message that brought them.
  static constexpr int32_t CMD_EVENT_186 = 10060, CMD_EVENT_297 = 10061, CMD_EVENT_187 = 10070,
                           CMD_EVENT_136 = 10130, CMD_EVENT_336 = 10150;
  static constexpr int32_t MAX_CHILDREN = 25;
  static constexpr const char16_t* UNKNOWN_NAME = u"Không rõ";

  // Constructs a unit of a kind and links its view (and the view's mover) back to it.
  template <class Kind, class... Args>
  static std::shared_ptr<Kind> make(Args&&... args) {
    auto unit = std::make_shared<Kind>(std::forward<Args>(args)...);
    unit->bindView();
    return unit;
  }

  Unit(int8_t type, int32_t id, int32_t uid);
  ~Unit() override;
  std::string describe() const override;

  // ---- identity and script values ----
  int32_t type() const override { return type_; }
  int8_t typeByte() const { return type_; }
  virtual int32_t id() const { return id_; }
  int32_t uid() const override { return uid_; }
  virtual std::u16string name() const { return name_; }
  virtual void setName(const std::u16string& name);
  virtual bool isInTeam() const { return inTeam_; }
  virtual std::u16string displayName() const;
  virtual void setDisplayName(const std::u16string& name);
  const std::optional<std::vector<std::u16string>>& nameParts() const { return nameParts_; }
  bool nameKnown() const { return nameKnown_; }
  bool detailRequested() const { return detailRequested_; }
  void setDetailRequested(bool v) { detailRequested_ = v; }
  virtual int32_t camp() const { return camp_; }
  virtual void setCamp(int32_t camp);
  virtual int32_t scriptValue() const { return scriptValue_; }
  virtual void setScriptValue(int32_t v) { scriptValue_ = v; }
  virtual int32_t hp() const { return hp_; }
  virtual int32_t hpMax() const { return hpMax_; }
  virtual int32_t mp() const { return mp_; }
  virtual int32_t mpMax() const { return mpMax_; }
  // World-view records set the bars.
  void setBars(int32_t hp, int32_t hpMax, int32_t mp, int32_t mpMax);
  int32_t stateWord() const { return stateWord_; }
  void setStateWord(int32_t v) { stateWord_ = v; }
  virtual void setTargetLocked(bool v) { targetLocked_ = v; }
  bool isTargetLocked() const override { return targetLocked_; }
  virtual void setScriptFlag(bool v) { scriptFlag_ = v; }
  bool scriptFlag() const override { return scriptFlag_; }
  virtual void setDead(bool dead);
  bool isDead() const { return dead_; }
  virtual void setBusy(bool v) { busy_ = v; }
  bool isBusy() const { return busy_; }
  virtual int32_t scriptInt() const { return scriptInt_; }
  virtual void setScriptInt(int32_t v) { scriptInt_ = v; }
  virtual void setForcedReport(bool v) { forcedReport_ = v; }
  virtual bool isForcedReport() const { return forcedReport_; }
  virtual int32_t typeValue() const { return type_; }
  virtual int32_t idValue() const { return id_; }
  virtual int32_t uidValue() const { return uid_; }
  virtual bool isInTeamNative() const { return inTeam_; }
  virtual void setInTeam(bool v) { inTeam_ = v; }
  virtual bool isOutOfView() const { return outOfView_; }
  void setOutOfView(bool v) { outOfView_ = v; }
  bool extraFlag() const { return extraFlag_; }
  void setExtraFlag(bool v) { extraFlag_ = v; }
  bool reportedFlag() const { return reportedFlag_; }
  bool localFlag() const { return localFlag_; }
  virtual std::shared_ptr<Unit> owner() const { return owner_.lock(); }
  const std::vector<std::weak_ptr<Unit>>& children() const { return children_; }
  // Returns none.
  virtual script::Ref query(int32_t what, const script::Ref& argument);
  // int[13]: direction, facing, quadrant, moving, reported, local, busy, dead, ready, path active, script int, 0, 0.
  virtual std::array<int32_t, 13> statusSnapshot();

  // ---- commands ----
  // Unit lock, then the VM's monitor; {unit handle, command, argument handle} to "GameCommand", result ignored.
  virtual void gameCommand(int32_t command, const script::Ref& argument);
  void gameCommand(int32_t command) override { gameCommand(command, nullptr); }
  virtual void gameCommandNative(int32_t command, const script::Ref& argument) { gameCommand(command, argument); }
  // "GameCommand" with a boxed value, answering the script's int; the value itself without a program.
  virtual int32_t resolveValue(int32_t command, int32_t value);
  const std::shared_ptr<script::ScriptVM>& vm() const { return vm_; }
  void bindVm(std::shared_ptr<script::ScriptVM> vm) { vm_ = std::move(vm); }

  // ---- minimap ----
  virtual void setMinimapColors(std::vector<int32_t> colors);
  // Frame -1 clears the icon.
  virtual void setMinimapIcon(const std::u16string& globalName, int32_t frame);
  virtual void setShownOnMinimap(bool v);
  // Locks for v == 1.
  virtual void setMinimapFlagLocked(int32_t v);
  virtual int32_t isMinimapFlagLocked() const { return minimapFlagLocked_ ? 1 : 0; }
  virtual int32_t isShownOnMinimap() const { return shownOnMinimap_ ? 1 : 0; }
  virtual void rememberPosition();
  const std::optional<std::array<int32_t, 2>>& rememberedPosition() const { return rememberedPosition_; }

  // ---- the view, forwarded ----
  UnitView& view() const { return *view_; }
  const std::shared_ptr<UnitView>& viewPtr() const { return view_; }
  virtual void setOverlayVisible(bool v);
  MapRect frameBounds() const override;
  virtual std::array<int32_t, 2> position() const;
  virtual void setPosition(int32_t x, int32_t y);
  int32_t mapId() const override;
  int32_t layer() const override;
  virtual int32_t direction() const;
  virtual int32_t speed() const;
  virtual void setSpeed(int32_t v);
  virtual int32_t speedPercent() const;
  virtual void setSpeedPercent(int32_t v);
  virtual int32_t quadrant() const;
  virtual void setQuadrant(int32_t v);
  virtual int32_t facing() const;
  virtual bool isMoving() const;
  virtual void setViewVisible(bool v);
  virtual void setCollisionCheck(bool v);
  virtual void setPlateOptions(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
  virtual void setPlateOptionsNative(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f);
  // imageSetName: the global variable holding the row's image set, or none.
  virtual void addViewItem(const std::u16string& text, int32_t colour, const script::Ref& imageSetName,
                           std::vector<int32_t> values);
  virtual void clearViewItems();
  virtual void showPopup(int32_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t rise,
                         int32_t duration, int32_t layer, int32_t delay);
  virtual void showPhasedPopup(int32_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t drift,
                               int32_t riseTicks, int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                               int32_t fallPerTick, int32_t layer, int32_t delay);
  virtual void shake(int32_t count, int32_t amplitude);
  virtual void playAnimation(const std::string& name, int32_t animation, int32_t loopMode, int32_t eventCode);
  virtual void setAnimationPlaying(const std::string& name, bool on);
  virtual void replaceAnimationImages(const std::string& name, const std::vector<std::string>& images);
  virtual bool hasAnimation(const std::string& name) const;
  virtual bool hasAnimations(const std::vector<std::string>& names) const;
  virtual std::shared_ptr<res::AnimationPlayer> animationByName(const std::string& name) const;
  virtual void setAnimationAuxiliary(const std::string& name);
  virtual void setAnimationDrawOrder(const std::string& name, int32_t order);
  virtual void sortAnimations();

  // ---- animation sets and effects ----
  virtual void requestAnimations(const std::vector<std::string>& names);
  virtual void onAnimationSetReady(const std::string& name, std::shared_ptr<res::AnimationSet> set);
  virtual void attachDataAnimation(const std::string& name);
  virtual void removeAnimation(const std::string& name);
  virtual void replaceAnimationData(const std::string& animation, int32_t imageA, const std::vector<int32_t>& partsA,
                                    int32_t imageB, const std::vector<int32_t>& partsB);
  virtual int32_t addEffectAnimation(std::shared_ptr<res::AnimationPlayer> player, int32_t attachPoint,
                                     int32_t drawLayer);
  virtual void removeEffectAnimation(int32_t id);
  virtual void drawEffects(gfx::Graphics& g, int32_t cameraX, int32_t cameraY, bool firstPass);
  virtual void onAnimationEvent(int32_t code, int32_t playerId);
  // The listener handed to players this unit plays: it holds the unit weakly, so a player kept in the unit's own
  // view makes no cycle.
  std::shared_ptr<res::AnimationListener> listener();

  // AnimationOwner
  int8_t ownerKind() const override { return type_; }
  int32_t ownerId() const override { return id_; }
  void onAnimationSetLoaded(const std::string& name, std::shared_ptr<res::AnimationSet> set) override {
    onAnimationSetReady(name, std::move(set));
  }

  // DataHolder
  script::Ref getData(const std::u16string& name) override;
  void putData(const std::u16string& name, script::Ref value) override;
  void removeData(const std::u16string& name) override;

  // ---- locks ----
  virtual bool hasLock(int32_t key) const;
  virtual void addLock(int32_t key);
  virtual void removeLock(int32_t key);
  virtual void clearLocks();

  // ---- followers ----
  virtual bool attachChild(const std::shared_ptr<Unit>& child);
  virtual void removeChild(const std::shared_ptr<Unit>& child);
  virtual void detachChildren();
  virtual void layoutFollowers();

  // ---- movement and paths ----
  // The server's move.
  virtual void moveTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, bool predict, int32_t angle,
                      int32_t startTime, int32_t speed, int32_t packedEnd);
  virtual bool planPath(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, int32_t range, int32_t speed,
                        int32_t chaseUid, std::shared_ptr<script::IntArray> payload, bool chase);
  virtual bool walkTo(int32_t range, int32_t x, int32_t y, int32_t speed, std::shared_ptr<script::IntArray> payload,
                      bool chase);
  virtual bool chaseUnit(int32_t range, int32_t speed, const std::shared_ptr<Unit>& target,
                         std::shared_ptr<script::IntArray> payload, bool chase);
  virtual void followPath();
  virtual void stopPath();
  virtual void cancelPath() { stopPath(); }
  virtual void setScriptPath(bool appendFinal, int32_t speed, int32_t x, int32_t y, const std::vector<int32_t>& points);
  virtual void followScriptPath();
  virtual void clearScriptPath();
  virtual void jumpToPathEnd();
  virtual void setMoveState(int32_t direction, bool moving, bool reported, bool local);
  virtual void setReportedFlag(bool v);
  virtual void setLocalFlag(bool v) { localFlag_ = v; }
  virtual void turnTo(int32_t direction);
  virtual void setFacing(int32_t facing);
  virtual void faceUnit(int32_t uid, bool notify);
  virtual void setMoveParams(int32_t walk, int32_t idle, int32_t pathWalk, int32_t pathIdle, int32_t rest,
                             int32_t pathRest);
  bool pathActive() const { return pathActive_; }
  bool scriptPathActive() const { return scriptPathActive_; }
  // The server's moves walk with these and take no unit that holds a lock.
  int32_t walkAction() const { return walkAction_; }
  int32_t idleAction() const { return idleAction_; }
  bool hasLocks() const { return !locks_.empty(); }
  bool isChasing() const { return chasing_; }
  int32_t chaseUid() const { return chaseUid_; }
  int32_t arriveRange() const { return arriveRange_; }
  const std::vector<std::array<int16_t, 2>>& waypoints() const { return waypoints_; }
  const std::vector<std::array<int32_t, 2>>& scriptPath() const { return scriptPath_; }
  const std::shared_ptr<script::IntArray>& arrivalPayload() const { return arrivalPayload_; }
  bool isRegrouping() const { return regrouping_; }

  // ---- lifecycle ----
  // The world's removal hook: releases the animation sets (also those asked for and never attached), then 10180.
  // A removed unit asks for no more sets and ignores deliveries already queued.
  virtual void onRemoved();
  bool wasRemoved() const { return removed_; }
  // The deferred removal's test: no busy view, no effect with a pending end event.
  virtual bool canBeRemoved();
  // The per-tick work common to the kinds (each kind's update also ticks the view).
  virtual void update();
  // Every kind: effects first pass, the view, effects second pass.
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override = 0;
  // Direction mode of the view's actions: true plays by direction, false by quadrant.
  virtual bool isReady() = 0;
  void setStateEffect(std::shared_ptr<UnitStateEffect> effect) { stateEffect_ = std::move(effect); }
  const std::shared_ptr<UnitStateEffect>& stateEffect() const { return stateEffect_; }

  // ---- what the map view asks ----
  int32_t x() const override;
  int32_t y() const override;
  MapRect pickRect() const override;
  bool viewOff() const override { return dead_; }
  void setVisible(bool v) override { setViewVisible(v); }
  bool ownedByOwnRole() const override;
  bool minimapMarker() const override { return shownOnMinimap_; }
  std::vector<int32_t> minimapColours() const override { return minimapColors_; }
  std::u16string minimapIconName() const override;
  int32_t minimapIconFrame() const override;

 protected:
  void bindView();
  // The idle timer, the last step of update: the rest action is due after the idle interval.
  void idleTick();
  bool isChild(const Unit* unit) const;
  // The own role's walk with a payload is given up (10121) before a new plan replaces it.
  void givePathUp();

  // identity
  int8_t type_;
  int32_t id_;
  int32_t uid_;
  int8_t camp_ = 0;
  std::u16string name_;
  std::optional<std::vector<std::u16string>> nameParts_;
  bool nameKnown_ = false;
  bool detailRequested_ = false;
  int32_t hp_ = 0, hpMax_ = 0, mp_ = 0, mpMax_ = 0;
  int32_t stateWord_ = 0;
  int32_t scriptValue_ = 0;
  int32_t scriptInt_ = 0;
  bool scriptFlag_ = true;
  int32_t reserved1_ = 0, reserved2_ = 0;
  bool targetLocked_ = false;
  bool dead_ = false;
  bool busy_ = false;
  bool forcedReport_ = false;
  bool inTeam_ = false;
  bool outOfView_ = false;
  bool shownOnMinimap_ = false;
  bool minimapFlagLocked_ = false;
  std::vector<int32_t> minimapColors_;
  bool hasMinimapColors_ = false;
  std::optional<std::pair<std::u16string, int32_t>> minimapIcon_;
  std::optional<std::array<int32_t, 2>> rememberedPosition_;
  bool extraFlag_ = false;
  bool reportedFlag_ = false;
  bool localFlag_ = false;
  std::shared_ptr<UnitView> view_;
  std::shared_ptr<script::ScriptVM> vm_;
  std::shared_ptr<UnitStateEffect> stateEffect_;
  DataTable dataTable_;
  // Effect players by player id, in insertion order.
  std::vector<std::pair<int32_t, std::shared_ptr<res::AnimationPlayer>>> effects_;
  std::set<int32_t> locks_;
  std::weak_ptr<Unit> owner_;
  std::vector<std::weak_ptr<Unit>> children_;
  // Animation sets asked for and not yet released.
  std::set<std::string> requestedAnimations_;
  std::shared_ptr<res::AnimationListener> listener_;
  bool removed_ = false;
  // Held for the whole of a command, before the VM's monitor.
  std::recursive_mutex lock_;

  // movement
  std::vector<std::array<int32_t, 2>> scriptPath_;
  std::optional<std::array<int32_t, 2>> scriptPathTarget_;
  bool scriptPathActive_ = false;
  int32_t scriptPathSpeed_ = 0;
  std::vector<std::array<int16_t, 2>> waypoints_;
  std::optional<std::array<int16_t, 2>> currentWaypoint_;
  bool pathActive_ = false;
  bool chasing_ = false;
  int32_t arriveRange_ = 0;
  int32_t pathSpeed_ = 0;
  int32_t chaseUid_ = -1;
  std::shared_ptr<script::IntArray> arrivalPayload_;
  int32_t walkAction_ = 0, idleAction_ = 0, pathWalkAction_ = 0, pathIdleAction_ = 0, restAction_ = 0,
          pathRestAction_ = 0;
  int32_t idleTicks_ = 0;
  bool regrouping_ = false;
};

}  // namespace qxn::world
