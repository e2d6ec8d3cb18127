#pragma once
// The player's own unit (type 0): steered by keys, the number keys, the on-screen pad or the touch joystick; keeps
// the current target and fires on it; reports its position and state to the server. Made by SETUP_ROLE on the
// loader thread, then ticked on the game thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "world/unit.h"

namespace qxn::world {

class OwnRole : public Unit, public MapOwnRole {
 public:
  static constexpr int32_t SELECT_FREE = 0, SELECT_MODE_1 = 1, SELECT_MODE_2 = 2;
  // Scene commands: the target changed, keys took over.
  static constexpr int32_t SCENE_TARGET = 15020, SCENE_KEYS_TOOK_OVER = 15040;
  static constexpr int32_t FIRE_SLOT = 4;

  // Where the reports go: the request builders and the quest event (tests record them instead).
  struct Reports {
    void (*move)(int32_t direction, int32_t x, int32_t y, int32_t stateWord);
    void (*state)(int32_t direction, int32_t x, int32_t y, bool reported);
    void (*questEvent)(int32_t bits);
  };
  static Reports reports;
  static void resetReports();

  explicit OwnRole(int32_t id);
  // The role with its name and the "game_role" program, after 10005 and 10010; StateError without the program.
  static std::shared_ptr<OwnRole> create(int32_t id, const std::u16string& name);

  // ---- target ----
  std::shared_ptr<Unit> target() const { return target_.lock(); }
  virtual void setTarget(const std::shared_ptr<Unit>& target);
  void clearTarget() override;
  virtual void clearTargetNative() { clearTarget(); }
  std::shared_ptr<MapUnit> currentTarget() const override;
  virtual int32_t targetType() const;
  virtual int32_t targetId() const;
  virtual int32_t targetUid() const;
  virtual std::optional<std::u16string> targetName() const;

  // ---- selections ----
  virtual void targetUnitByUid(int32_t uid);
  virtual void selectTargetByUid(int32_t uid);
  virtual void selectNearestTarget();
  virtual std::shared_ptr<Unit> selectNextTarget();
  virtual void cycleTarget();
  virtual void selectAttackerOrNext();
  virtual void autoRetarget();
  virtual void setSelectMode(int32_t mode);
  virtual void restoreSelectMode();
  int32_t selectMode() const { return selectMode_; }
  int32_t previousSelectMode() const { return previousSelectMode_; }

  // ---- controls ----
  virtual void setPadActive(bool v) { padActive_ = v; }
  virtual void setPadDirection(int32_t d) { padDirection_ = d; }
  virtual void setMoveControlEnabled(bool v) { moveControlEnabled_ = v; }
  virtual bool isMoveControlEnabled() const { return moveControlEnabled_; }
  virtual void setFireKeyEnabled(bool v) { fireKeyEnabled_ = v; }
  virtual bool isFireKeyEnabled() const { return fireKeyEnabled_; }
  virtual void setAuxFlag(bool v) { auxFlag_ = v; }
  bool auxFlag() const { return auxFlag_; }
  virtual void setMinReportInterval(int32_t ms) { minReportInterval_ = ms; }
  int32_t minReportInterval() const { return minReportInterval_; }

  // ---- the map view's layout values: two sets of five ----
  static constexpr std::array<int32_t, 10> kDefaultTuning{32, 16, 0, 0, 0, 40, 16, 120, 0, 0};
  static void setTuning(const std::array<int32_t, 10>& values);
  static void resetTuning() { setTuning(kDefaultTuning); }
  int32_t rangeValue(int set, int index) const override;
  bool isFriend(const MapUnit& unit) const override;
  bool isSelectModeOff() const override;

  // ---- reporting ----
  virtual void reportPosition(bool moving, bool reported, int32_t direction);

  void update() override;
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY) override;
  bool isReady() override { return true; }

 protected:
  // The steering the keys, the pad and the joystick give this tick.
  struct Steering {
    int32_t direction;
    bool moving = false;
    int32_t second = -1;
    bool vector = false;
  };
  Steering readSteering();
  void sceneCommand(int32_t command, const script::Ref& argument);

  std::weak_ptr<Unit> target_;
  int32_t selectMode_ = SELECT_FREE;
  int32_t previousSelectMode_ = SELECT_FREE;
  int32_t lastReportTime_ = 0;
  int32_t minReportInterval_ = 0;
  int32_t lastReportX_ = 0, lastReportY_ = 0;
  int32_t padDirection_ = -1;
  bool padActive_ = false;
  bool moveControlEnabled_ = true;
  bool fireKeyEnabled_ = true;
  bool auxFlag_ = false;
  bool wasMovingAtReport_ = false;
  bool movedSinceCycle_ = false;

 private:
  static std::array<std::atomic<int32_t>, 10> tuning_;
};

}  // namespace qxn::world
