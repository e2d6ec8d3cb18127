#pragma once
// A server-driven marker on a unit: in state 0 or 1 the unit plays effect template 16 (the animation of its
// state) every 15 s while it is visible and neither dead nor busy. The server is asked with 3286 and answers (or
// tells on its own) with 3287. One effect per unit at most, kept by the unit; the effect holds its unit weakly.
#include <cstdint>
#include <memory>

namespace qxn::net {
class NetMessage;
}
namespace qxn::res {
class AnimationPlayer;
class AnimationListener;
}  // namespace qxn::res

namespace qxn::world {

class Unit;

class UnitStateEffect : public std::enable_shared_from_this<UnitStateEffect> {
 public:
  static constexpr int16_t REQUEST_COMMAND = 3286, REPLY_COMMAND = 3287;
  static constexpr size_t TEMPLATE_INDEX = 16;
  static constexpr int64_t PERIOD_MS = 15000;
  static constexpr int32_t ATTACH_STATE_0 = 272, ATTACH_STATE_1 = 264, DRAW_LAYER = 1;

  UnitStateEffect(const std::shared_ptr<Unit>& unit, int32_t state);
  virtual ~UnitStateEffect();

  // Each tick, first in the unit's update: ends a finished or overdue run, then starts the next when it is due.
  virtual void update();
  // Removes the running animation from the unit.
  virtual void stop();
  // The end event of the running animation.
  virtual void onAnimationEvent(int32_t code, int32_t playerId);

  // Sends 3286 with the uid; a failure while building the message sends nothing.
  static void request(int32_t uid);
  // The own role's, when there is one.
  static void requestOwn();
  // 3287 {uid, state}: handled, then applied to the own role or the unit of that uid (none: ignored). IndexError
  // for a short message, nothing changed.
  static void onReply(net::NetMessage& m);
  // The same state keeps the effect; else the old one stops and states 0 and 1 get a new one.
  static void apply(const std::shared_ptr<Unit>& unit, int32_t state);

  int32_t state() const { return state_; }
  const std::shared_ptr<res::AnimationPlayer>& player() const { return player_; }
  int64_t nextStart() const { return nextStart_; }
  bool finished() const { return finished_; }

 private:
  void dropPlayer(Unit* unit);

  std::weak_ptr<Unit> unit_;
  int32_t state_;
  std::shared_ptr<res::AnimationPlayer> player_;
  // Monotonic ms.
  int64_t nextStart_ = 0;
  bool finished_ = false;
  // Handed to the players; holds this effect weakly (the unit keeps the players).
  std::shared_ptr<res::AnimationListener> listener_;
};

}  // namespace qxn::world
