#pragma once
// A unit's presence on the map: its position and the one drawn between ticks, its direction bytes, its named
// animation players, the name plate, bars, speech bubble, shakes, floating texts and its motion (the mover and free
// walking). Owned by its unit, which it refers back to weakly. Updated on the game thread each tick; drawn in the
// paint hand-off while the game thread waits.
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/object.h"
#include "world/floating_text.h"
#include "world/unit_mover.h"

namespace qxn::gfx {
class Graphics;
}
namespace qxn::res {
class AnimationPlayer;
class AnimationListener;
class ImageSet;
}  // namespace qxn::res
namespace qxn::world {

class Unit;
class MapView;

class UnitView {
 public:
  static constexpr int32_t RESOLVE_ICON_COMMAND = 10221;
  // A tick's move farther than this is drawn at once.
  static constexpr int32_t MAX_INTERPOLATED_STEP = 64;
  static inline int32_t barWidth = 20, barHeight = 3;
  // "NEED_DRAW_HP_MP_2011", read once; -1 until then.
  static inline int32_t needDrawBarsGlobal = -1;

  // One row of the name plate.
  struct PlateRow {
    std::u16string text;
    int32_t colour = 0;
    std::shared_ptr<res::ImageSet> imageSet;
    std::vector<int32_t> icons;
  };

  UnitView();
  ~UnitView();
  UnitView(const UnitView&) = delete;
  UnitView& operator=(const UnitView&) = delete;
  // Links the view and its mover to their unit (Unit::make does it).
  void bind(const std::shared_ptr<Unit>& unit);
  std::shared_ptr<Unit> unit() const { return unit_.lock(); }

  // ---- ticking and drawing ----
  void update();
  void draw(gfx::Graphics& g, int32_t cameraX, int32_t cameraY);
  int32_t drawX() const;
  int32_t drawY() const;
  bool isBusy() const;

  // ---- position and state ----
  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  void setPosition(int32_t x, int32_t y);
  int32_t direction() const { return direction_; }
  void setDirection(int32_t d) { direction_ = static_cast<int8_t>(d); }
  int32_t facing() const { return facing_; }
  void setFacing(int32_t f) { facing_ = static_cast<int8_t>(f); }
  int32_t quadrant() const { return quadrant_; }
  void setQuadrant(int32_t q) { quadrant_ = static_cast<int8_t>(q); }
  int32_t layer() const { return layer_; }
  void setLayer(int32_t v) { layer_ = v; }
  int32_t mapId() const { return mapId_; }
  void setMapId(int32_t v) { mapId_ = v; }
  int32_t speed() const { return speed_; }
  void setSpeed(int32_t v) { speed_ = static_cast<int16_t>(v); }
  int32_t speedPercent() const { return speedPercent_; }
  void setSpeedPercent(int32_t v) { speedPercent_ = static_cast<int16_t>(v); }
  bool isMoving() const { return moving_; }
  void setMoving(bool v) { moving_ = v; }
  void setMotionEnabled(bool v) { motionEnabled_ = v; }
  bool motionEnabled() const { return motionEnabled_; }
  void setCollisionCheck(bool v) { collisionCheck_ = v; }
  bool collisionCheck() const { return collisionCheck_; }
  void setSecondaryDirection(int32_t d) { secondaryDirection_ = d; }
  void setWalkVector(bool on, double vx, double vy);
  // The name plate's flag.
  void setVisible(bool v) { plateShown_ = v; }
  bool isVisible() const { return plateShown_; }
  // The whole view's drawn flag.
  void setOverlayVisible(bool v) { drawn_ = v; }
  bool isOverlayVisible() const { return drawn_; }
  int32_t plateHeight() const { return plateHeight_; }
  int32_t prevX() const { return prevX_; }
  int32_t prevY() const { return prevY_; }
  bool isVectorMode() const { return vectorMode_; }
  int32_t secondaryDirection() const { return secondaryDirection_; }
  int32_t stepPixels() const { return stepPixels_; }
  int32_t stepRemainder() const { return stepRemainder_; }
  bool eventPending() const { return eventPending_; }
  int32_t walked() const { return walked_; }
  void setWalked(int32_t v) { walked_ = v; }
  UnitMover& mover() { return mover_; }

  // ---- animations ----
  void addAnimation(std::shared_ptr<res::AnimationPlayer> player);
  void removeAnimation(const std::string& name);
  std::shared_ptr<res::AnimationPlayer> animation(const std::string& name) const;
  bool hasAnimation(const std::string& name) const;
  bool animationMeetsCount(const std::string& name) const;
  std::vector<std::string> animationNames() const;
  std::shared_ptr<res::AnimationPlayer> mainAnimation() const;
  void startAnimation(const std::string& name);
  void stopAnimation(const std::string& name);
  void setAnimationAuxiliary(const std::string& name);
  void setAnimationDrawOrder(const std::string& name, int32_t order);
  void sortAnimations();
  void setAnimationPartOffset(const std::string& name, int32_t a, int32_t b, int32_t c, int32_t d);
  void replaceAnimationImage(const std::string& name, const std::string& imageName);
  void playAnimation(const std::string& name, int32_t action, int32_t loopMode, int32_t eventCode,
                     std::shared_ptr<res::AnimationListener> listener, bool all);
  void playAction(int32_t code);
  const std::vector<std::shared_ptr<res::AnimationPlayer>>& animations() const { return animations_; }

  // ---- plate, speech, shake, bounds ----
  void setPlateOptions(std::array<int32_t, 6> options) { plateOptions_ = options; }
  const std::array<int32_t, 6>& plateOptions() const { return plateOptions_; }
  const std::vector<PlateRow>& plateRows() const { return plateRows_; }
  void addPlateRow(std::u16string text, int32_t colour, std::shared_ptr<res::ImageSet> imageSet,
                   std::vector<int32_t> icons);
  void clearPlateRows();
  void setSpeech(const std::u16string& text, int32_t durationMs);
  void addShake(int32_t direction, int32_t count, int32_t amplitude);
  const std::vector<std::array<int32_t, 4>>& shakes() const { return shakes_; }
  // The speech bubble's lines, none while no bubble shows.
  using SpeechLines = std::vector<std::optional<std::u16string>>;
  const std::optional<SpeechLines>& speechLines() const { return speechLines_; }
  int32_t speechTimer() const { return speechTimer_; }
  // -1 not looked up yet, 0 not an attendant, 1 an attendant (bars drawn).
  int32_t attendantState() const { return attendantState_; }
  // The union of the playing animations' frames around the foot point, as last measured.
  const std::array<int32_t, 4>& bounds() const { return bounds_; }
  bool boundsDirty() const { return boundsDirty_; }
  // {x, y, width, height} of the playing animations' frames on the map, measured on each call.
  std::array<int32_t, 4> frameBounds();
  // The same in the one array the script native hands out each time.
  const std::shared_ptr<script::IntArray>& frameBoundsArray();
  // The foot rectangle {x - w/2, y - 4, w, 8}: w 16, or the frame width.
  std::array<int32_t, 4> pickRect(bool frameWidth);
  // {direction, the point n frame sizes behind the unit}; the position itself for a direction outside 0..3.
  std::array<int32_t, 3> pointBehind(int32_t n);
  int32_t resolveIconFrames(int32_t packed);
  void measureBounds();
  void drawNamePlate(gfx::Graphics& g, int32_t sx, int32_t sy, bool deferred, bool secondList);
  void drawBars(gfx::Graphics& g, int32_t sx, int32_t sy);

  // ---- floating texts ----
  void showPopup(int8_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t rise,
                 int32_t duration, int32_t layer, int32_t delay);
  void showPhasedPopup(int8_t kind, const std::u16string& text, int32_t number, int32_t style, int32_t drift,
                       int32_t riseTicks, int32_t risePerTick, int32_t holdTicks, int32_t fallTicks,
                       int32_t fallPerTick, int32_t layer, int32_t delay);
  void addPopup(std::shared_ptr<FloatingText> popup);
  PopupQueue& popups() { return popups_; }

  // ---- motion ----
  void moveTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, bool predict, int32_t angle,
              int32_t startTime, int32_t speed, const std::shared_ptr<Unit>& animationUnit, bool turnAtEnd,
              int32_t packedEnd);
  void walkTo(int32_t x, int32_t y, int32_t walkCode, int32_t idleCode, int32_t speed,
              const std::shared_ptr<Unit>& animationUnit);
  void moveBy(int32_t direction, int32_t amount);
  void computeStep();
  void freeWalkStep();

 private:
  std::weak_ptr<Unit> unit_;
  std::vector<std::shared_ptr<res::AnimationPlayer>> animations_;
  std::map<std::string, std::shared_ptr<res::AnimationPlayer>> animationByName_;
  int32_t x_ = -1000, y_ = 0;
  int32_t prevX_ = INT32_MIN, prevY_ = 0;
  int32_t shakeFrame_ = INT32_MIN;
  int8_t direction_ = 0;
  int32_t secondaryDirection_ = -1;
  bool vectorMode_ = false;
  double vectorX_ = 0, vectorY_ = 0;
  double carryX_ = 0, carryY_ = 0;
  int8_t quadrant_ = 0;
  int8_t facing_ = 0;
  int16_t speed_ = 0;
  int16_t speedPercent_ = 0;
  bool moving_ = false;
  bool drawn_ = false;
  bool motionEnabled_ = false;
  bool collisionCheck_ = false;
  std::array<int32_t, 4> bounds_{};
  std::vector<PlateRow> plateRows_;
  std::array<int32_t, 6> plateOptions_{};
  bool plateShown_ = false;
  int32_t plateHeight_ = 0;
  PopupQueue popups_;
  std::vector<std::array<int32_t, 4>> shakes_;
  int32_t mapId_ = -1;
  int32_t layer_ = -1;
  int32_t stepPixels_ = 0;
  int32_t stepRemainder_ = 0;
  bool eventPending_ = false;
  int32_t walked_ = 0;
  bool boundsDirty_ = false;
  std::shared_ptr<script::IntArray> boundsOut_;
  int32_t speechTimer_ = -1;
  std::optional<SpeechLines> speechLines_;
  int32_t attendantState_ = -1;
  UnitMover mover_;
};

}  // namespace qxn::world
