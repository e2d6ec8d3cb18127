// The unit state effect: replies set, replace and remove it; its runs start every period while the unit shows and
// is free, with a fake effect table; the request's bytes; an effect never outlives its unit.
#include "world/unit_state_effect.h"

#include <gtest/gtest.h>

#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "platform/errors.h"
#include "res/animation_player.h"
#include "support/memory_connection.h"
#include "unit_fixture.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/unit_view.h"
#include "world/world_settings.h"

namespace qxn::world {
namespace {

// A unit whose effect table the test can read.
class EffectUnit : public test::ProbeUnit {
 public:
  using ProbeUnit::ProbeUnit;
  size_t effectCount() const { return effects_.size(); }
};

std::vector<uint8_t> replyBytes(int32_t uid, int32_t state, size_t length = 10) {
  std::vector<uint8_t> b{0x0C, 0xD7};
  for (int32_t v : {uid, state})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
  b.resize(length);
  return b;
}

class UnitStateEffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w = GameWorld::create();
    unit = Unit::make<EffectUnit>(1, 1, 101);
    unit->bounds = MapRect{90, 60, 20, 40};
    unit->view().setPosition(100, 100);
    w->addUnit(unit);
    auto table = std::make_shared<WorldSettings::Templates>(17);
    (*table)[16] = test::boundPlayer("mark", 5, 2);
    WorldSettings::setEffectTemplates(table);
  }
  void reply(int32_t uid, int32_t state) {
    net::NetMessage m(replyBytes(uid, state));
    UnitStateEffect::onReply(m);
    EXPECT_TRUE(m.handled());
  }
  std::shared_ptr<UnitStateEffect> effect() const { return unit->stateEffect(); }

  test::UnitPrograms fixture;
  std::shared_ptr<GameWorld> w;
  std::shared_ptr<EffectUnit> unit;
};

TEST_F(UnitStateEffectTest, RepliesSetReplaceAndRemoveTheEffect) {
  reply(101, 0);
  ASSERT_NE(effect(), nullptr);
  unit->update();
  std::shared_ptr<res::AnimationPlayer> first = effect()->player();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->currentAnimation(), 0);
  EXPECT_EQ(first->attachPoint(), 272);
  EXPECT_EQ(first->drawLayer(), 1);
  EXPECT_TRUE(first->isPlaying());
  EXPECT_EQ(unit->effectCount(), 1u);

  // The other state: the old run goes at once, the new one starts at the next update.
  reply(101, 1);
  EXPECT_EQ(unit->effectCount(), 0u);
  ASSERT_EQ(effect()->state(), 1);
  EXPECT_EQ(effect()->player(), nullptr);
  unit->update();
  std::shared_ptr<res::AnimationPlayer> second = effect()->player();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->currentAnimation(), 1);
  EXPECT_EQ(second->attachPoint(), 264);

  // The same state keeps the run and its timing.
  const std::shared_ptr<UnitStateEffect> kept = effect();
  const int64_t due = kept->nextStart();
  fixture.clock->advance(100);
  reply(101, 1);
  EXPECT_EQ(effect(), kept);
  EXPECT_EQ(kept->player(), second);
  EXPECT_EQ(kept->nextStart(), due);

  for (int32_t gone : {-1, 2}) {
    reply(101, 1);
    unit->update();
    reply(101, gone);
    EXPECT_EQ(effect(), nullptr) << gone;
    EXPECT_EQ(unit->effectCount(), 0u) << gone;
  }

  // An unknown uid changes nothing; the own role is found by its uid though the registry does not hold it.
  reply(999, 0);
  EXPECT_EQ(effect(), nullptr);
  auto own = Unit::make<OwnRole>(55);
  w->setOwnRole(own);
  reply(55, 1);
  ASSERT_NE(own->stateEffect(), nullptr);
  EXPECT_EQ(own->stateEffect()->state(), 1);

  // A short reply fails before changing anything.
  net::NetMessage cut(replyBytes(101, 0, 8));
  EXPECT_THROW(UnitStateEffect::onReply(cut), IndexError);
  EXPECT_EQ(effect(), nullptr);
}

TEST_F(UnitStateEffectTest, RunsStartEveryPeriodWhileTheUnitIsPlacedAndFree) {
  reply(101, 0);
  // Parked where the view puts a unit before its first position.
  unit->view().setPosition(-1000, 0);
  unit->update();
  EXPECT_EQ(effect()->player(), nullptr);
  EXPECT_EQ(effect()->nextStart(), 0);
  unit->view().setPosition(100, 100);
  unit->update();
  ASSERT_NE(effect()->player(), nullptr);
  EXPECT_EQ(effect()->nextStart(), 15000);

  // A short animation ends, then waits out the period.
  for (int tick = 0; tick < 6; ++tick) unit->update();
  EXPECT_EQ(effect()->player(), nullptr);
  EXPECT_EQ(unit->effectCount(), 0u);
  fixture.clock->advance(14999);
  unit->update();
  EXPECT_EQ(effect()->player(), nullptr);
  fixture.clock->advance(1);
  unit->update();
  std::shared_ptr<res::AnimationPlayer> running = effect()->player();
  ASSERT_NE(running, nullptr);

  // One still running when the period is up is cut and started again.
  fixture.clock->advance(15000);
  unit->update();
  ASSERT_NE(effect()->player(), nullptr);
  EXPECT_NE(effect()->player(), running);
  EXPECT_EQ(unit->effectCount(), 1u);

  // Nothing starts while the unit is dead, busy, out of view or without a frame.
  struct Case {
    const char* what;
    std::function<void(bool)> set;
  };
  for (const Case& c : {Case{"dead", [&](bool v) { unit->setDead(v); }},
                        Case{"busy", [&](bool v) { unit->setBusy(v); }},
                        Case{"out of view", [&](bool v) { unit->setOutOfView(v); }},
                        Case{"no frame", [&](bool v) { unit->bounds = MapRect{90, 60, 20, v ? 0 : 40}; }}}) {
    SCOPED_TRACE(c.what);
    c.set(true);
    fixture.clock->advance(15000);
    unit->update();
    EXPECT_EQ(effect()->player(), nullptr);
    c.set(false);
    unit->update();
    EXPECT_NE(effect()->player(), nullptr);
  }
}

TEST_F(UnitStateEffectTest, WithoutEntry16ItTriesAgainAPeriodLater) {
  auto unbound = std::make_shared<WorldSettings::Templates>(17);
  (*unbound)[16] = std::make_shared<res::AnimationPlayer>("mark");
  for (auto templates : {std::shared_ptr<WorldSettings::Templates>(), std::make_shared<WorldSettings::Templates>(16),
                         std::make_shared<WorldSettings::Templates>(17), unbound}) {
    SCOPED_TRACE(templates ? templates->size() + (templates == unbound) : 0);
    WorldSettings::setEffectTemplates(templates);
    unit->setStateEffect(nullptr);
    reply(101, 1);
    unit->update();
    EXPECT_EQ(effect()->player(), nullptr);
    EXPECT_EQ(effect()->nextStart(), fixture.clock->mono + 15000);
    auto filled = std::make_shared<WorldSettings::Templates>(20);
    (*filled)[16] = test::boundPlayer("mark", 5, 2);
    WorldSettings::setEffectTemplates(filled);
    fixture.clock->advance(14999);
    unit->update();
    EXPECT_EQ(effect()->player(), nullptr);
    fixture.clock->advance(1);
    unit->update();
    EXPECT_NE(effect()->player(), nullptr);
  }
}

TEST_F(UnitStateEffectTest, RequestsSend3286WithTheUid) {
  net::NetManager::resetForTests();
  net::NetManager::setSession(test::idleSession());
  UnitStateEffect::requestOwn();  // no own role: nothing
  UnitStateEffect::request(0x01020304);
  w->setOwnRole(Unit::make<OwnRole>(-2));
  UnitStateEffect::requestOwn();
  std::vector<std::shared_ptr<net::NetMessage>> sent = net::NetSession::queued();
  net::NetManager::setSession(nullptr);
  net::NetManager::resetForTests();
  ASSERT_EQ(sent.size(), 2u);
  auto bytes = [](const net::NetMessage& m) {
    std::span<const uint8_t> p = m.payload();
    return std::vector<uint8_t>(p.begin(), p.end());
  };
  EXPECT_EQ(bytes(*sent[0]), (std::vector<uint8_t>{0x0C, 0xD6, 1, 2, 3, 4}));
  EXPECT_EQ(bytes(*sent[1]), (std::vector<uint8_t>{0x0C, 0xD6, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST_F(UnitStateEffectTest, ARemovedUnitsEffectIsFreed) {
  reply(101, 0);
  unit->update();
  std::weak_ptr<UnitStateEffect> e = effect();
  std::weak_ptr<res::AnimationPlayer> p = effect()->player();
  ASSERT_FALSE(p.expired());
  w->removeUnit(unit, false);
  unit.reset();
  EXPECT_TRUE(e.expired());
  EXPECT_TRUE(p.expired());
}

}  // namespace
}  // namespace qxn::world
