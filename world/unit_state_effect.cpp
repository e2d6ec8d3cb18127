/*
 * Plays a template animation on a unit again and again while the server reports state 0 or 1 for
 * it. A reply goes from onReply() to apply(), which swaps the effect held by the unit; update()
 * then removes a run that has ended or is overdue and starts a fresh copy of the template. The end
 * event comes back through a listener and just sets a flag, so the animation leaves the unit in a
 * later update() and not inside the player's callback.
 */
#include "world/unit_state_effect.h"

#include "net/net_manager.h"
#include "net/net_message.h"
#include "res/animation_player.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit.h"
#include "world/unit_view.h"
#include "world/world_clock.h"
#include "world/world_settings.h"

namespace qxn::world {

namespace {
class EffectListener final : public res::AnimationListener {
 public:
  explicit EffectListener(std::weak_ptr<UnitStateEffect> effect) : effect_(std::move(effect)) {}
  void onAnimationEvent(int32_t code, int32_t playerId) override {
    if (auto e = effect_.lock()) e->onAnimationEvent(code, playerId);
  }

 private:
  std::weak_ptr<UnitStateEffect> effect_;
};
}  // namespace

UnitStateEffect::UnitStateEffect(const std::shared_ptr<Unit>& unit, int32_t state) : unit_(unit), state_(state) {}

UnitStateEffect::~UnitStateEffect() = default;

// Needs a non-null player_, which both callers check first. A null unit means the unit is already
// gone, and just the effect's own reference is released.
void UnitStateEffect::dropPlayer(Unit* unit) {
  if (unit) unit->removeEffectAnimation(player_->id());
  player_.reset();
  finished_ = false;
}

void UnitStateEffect::update() {
  std::shared_ptr<Unit> unit = unit_.lock();
  if (!unit) return;
  const int64_t now = WorldClock::current().monoMillis();
  if (player_) {
    // A run whose end event never comes is cut once the next start falls due, so it cannot block
    // the effect.
    if (!finished_ && now < nextStart_) return;
    dropPlayer(unit.get());
  }
  // These returns leave nextStart_ alone, so a start that is held back is tried again on the next
  // update.
  if (now < nextStart_ || unit->isDead() || unit->isBusy() || unit->isOutOfView()) return;
  // parked: in the view, not placed yet
  if (unit->view().x() < 0) return;
  if (unit->frameBounds()[3] < 1) return;
  // Set before the template checks: if the template is not ready, the next try comes a full period
  // later. A try at 20000 gives 35000.
  nextStart_ = now + PERIOD_MS;
  std::shared_ptr<WorldSettings::Templates> templates = WorldSettings::effectTemplates();
  if (!templates || templates->size() <= TEMPLATE_INDEX) return;
  const std::shared_ptr<res::AnimationPlayer>& entry = (*templates)[TEMPLATE_INDEX];
  // a template still waiting for its set cannot play yet
  if (!entry || !entry->animationSet()) return;
  std::shared_ptr<res::AnimationPlayer> copy = entry->copy();
  // Made here and not in the constructor, where weak_from_this() would still be empty.
  if (!listener_) listener_ = std::make_shared<EffectListener>(weak_from_this());
  copy->play(state_, 1, 1, listener_);
  finished_ = false;
  player_ = copy;
  unit->addEffectAnimation(std::move(copy), state_ == 0 ? ATTACH_STATE_0 : ATTACH_STATE_1, DRAW_LAYER);
}

void UnitStateEffect::stop() {
  // The locked pointer lives until the call returns, so the raw pointer stays valid; it is null
  // when the unit is gone.
  if (player_) dropPlayer(unit_.lock().get());
  finished_ = false;
}

void UnitStateEffect::onAnimationEvent(int32_t, int32_t playerId) {
  // The id check ignores an event that does not belong to the current run.
  if (player_ && player_->id() == playerId) finished_ = true;
}

void UnitStateEffect::request(int32_t uid) {
  std::shared_ptr<net::NetMessage> m;
  try {
    m = std::make_shared<net::NetMessage>(REQUEST_COMMAND);
    m->writeInt(uid);
  } catch (...) {
    return;
  }
  net::NetManager::sendMessage(std::move(m));
}

void UnitStateEffect::requestOwn() {
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  std::shared_ptr<OwnRole> own = w ? w->ownRoleUnit() : nullptr;
  if (own) request(own->uid());
}

void UnitStateEffect::onReply(net::NetMessage& m) {
  // Marked before the reads, so a message too short to read still counts as handled.
  m.setHandled(true);
  const int32_t uid = m.readInt();
  const int32_t state = m.readInt();
  std::shared_ptr<GameWorld> w = GameWorld::instance();
  if (!w) return;
  std::shared_ptr<Unit> unit;
  if (std::shared_ptr<OwnRole> own = w->ownRoleUnit(); own && own->uid() == uid) {
    unit = own;
  } else {
    unit = w->findUnit(uid);
  }
  apply(unit, state);
}

void UnitStateEffect::apply(const std::shared_ptr<Unit>& unit, int32_t state) {
  if (!unit) return;
  std::shared_ptr<UnitStateEffect> old = unit->stateEffect();
  // Keeping the old effect keeps its timer too; a new one has nextStart_ 0 and may play at its
  // first update.
  if (old && old->state_ == state) return;
  if (old) old->stop();
  // unsigned: a negative state counts as large
  unit->setStateEffect(static_cast<uint32_t>(state) <= 1 ? std::make_shared<UnitStateEffect>(unit, state) : nullptr);
}

}  // namespace qxn::world
