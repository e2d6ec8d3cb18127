// The client setup, the player tables, the loader and the screen effect ids through the real VM.
#include <map>
#include <memory>

#include "core/resource_source.h"
#include "game/game_screen.h"
#include "gfx/text_settings.h"
#include "midp/display.h"
#include "net/net_message.h"
#include "natives_fixture.h"
#include "res/animation_player.h"
#include "res/animation_set.h"
#include "res/ctn_fixture.h"
#include "res/resource_asyn_loader.h"
#include "script/host_objects.h"
#include "support/call_recorder.h"
#include "support/native_table.h"
#include "support/particle_fixture.h"
#include "support/recording_world.h"
#include "world/particle_effect.h"
#include "world/unit.h"
#include "world/world_settings.h"

namespace qxn::test {
namespace {

using game::GameScreen;

std::shared_ptr<script::IntArray> ints(std::vector<int32_t> v) {
  return std::make_shared<script::IntArray>(std::move(v));
}

std::shared_ptr<script::ObjectArray> objects(std::vector<script::Ref> items) {
  auto a = std::make_shared<script::ObjectArray>(items.size());
  a->items = std::move(items);
  return a;
}

class Probe : public world::Unit {
 public:
  using world::Unit::Unit;
  void draw(gfx::Graphics&, int32_t, int32_t) override {}
  bool isReady() override { return true; }
};

// GameScreen and WorldSettings keep their state in statics, so both are reset before and after
// each test; otherwise ids, names or thresholds stored by one setup call would show up in the next
// test.
class ClientSetup : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    GameScreen::resetForTests();
    world::WorldSettings::reset();
  }
  void TearDown() override {
    GameScreen::resetForTests();
    world::WorldSettings::reset();
    world::ParticleEffect::setCurrent(nullptr);
    NativesTest::TearDown();
  }
  // Builds the argument list of 0x1301 in the order it takes them: icon digits, program names,
  // flash step record, world message ids, tuning values. A nullptr argument arrives as script
  // null.
  std::vector<NativeArg> setupArgs(script::Ref digits, script::Ref names, script::Ref step, script::Ref ids,
                                   script::Ref tuning) {
    return {NativeArg::object(digits), NativeArg::object(names), NativeArg::object(step), NativeArg::object(ids),
            NativeArg::object(tuning)};
  }
};

// The native stores each argument as it goes and undoes nothing on failure. The tuning array has
// elements 0 to 9, so the read of element 10 raises IndexError after the image set, names, step
// record, ids and ten settings are already in place.
TEST_F(ClientSetup, AShortTuningArrayStoresItsPrefixAfterTheEarlierSteps) {
  NativeTable t;
  auto digits = script::wrap(pngImageSet(), "ImageSet");
  // The boxed 7 is no string: it is skipped without stopping the call, and the cached set holds
  // just the two names around it.
  auto names = objects({script::makeString(u"ui_bag"), script::makeInt(7), script::makeString(u"ui_map")});
  auto step = ints({1, 2, 3, 4, 5, 0, 0});
  t.check({{0x1301, setupArgs(digits, names, step, ints({193, 194}), ints({10, 11, 12, 13, 14, 15, 16, 17, 18, 19})),
            0, "IndexError"}});
  EXPECT_EQ(GameScreen::iconImageSet(), script::objectIf<script::Hosted<res::ImageSet>>(digits)->get());
  EXPECT_EQ(GameScreen::cachedProgramNames, (std::set<std::u16string>{u"ui_bag", u"ui_map"}));
  EXPECT_EQ(GameScreen::worldMessageIds, (std::set<int32_t>{193, 194}));
  // the record is the script's own array
  ASSERT_TRUE(GameScreen::borderFlash);
  // Equal data pointers show that the array is shared, not copied, so a later write by either side
  // is seen by the other.
  EXPECT_EQ(GameScreen::borderFlash->data(), step->data.data());
  EXPECT_EQ(gfx::TextSettings::iconBaseFrame, 10);
  EXPECT_EQ(gfx::TextSettings::digitBaseFrame, 11);
  EXPECT_EQ(gfx::TextSettings::digitKindStride, 12);
  EXPECT_EQ(world::WorldSettings::animationCountThreshold, 13);
  EXPECT_EQ(world::WorldSettings::targetPriorityLimit, 14);
  EXPECT_EQ(world::WorldSettings::targetDistanceLimit, 15);
  EXPECT_EQ(world::WorldSettings::targetDropDistance, 16);
  EXPECT_EQ(world::WorldSettings::reportDistance, 17);
  EXPECT_EQ(world::WorldSettings::reportIntervalMs, 18);
  EXPECT_EQ(world::WorldSettings::minReportIntervalMs, 19);
  EXPECT_EQ(world::WorldSettings::otherPlayerTimeoutMs, 0);  // element 10 was missing

  // the whole array: the world's readers see their values, the unread ones are kept
  std::vector<int32_t> all(22);
  // Element i holds 100 + i, so each expected value names its index: popupLifetimeMs 111 is
  // element 11, mapTargetLimit 120 is element 20. Distinct values also reveal two settings
  // swapped.
  for (size_t i = 0; i < all.size(); ++i) all[i] = 100 + static_cast<int32_t>(i);
  t.check({{0x1301, setupArgs(nullptr, objects({}), nullptr, ints({}), ints(all)), 0, ""}});
  EXPECT_EQ(world::WorldSettings::popupLifetimeMs, 111);
  EXPECT_EQ(world::WorldSettings::popupSpacingTicks, 112);
  EXPECT_EQ(world::WorldSettings::forcedReportIntervalMs, 114);
  EXPECT_EQ(world::WorldSettings::lookAheadDistance, 116);
  EXPECT_EQ(world::WorldSettings::idleIntervalTicks, 118);
  EXPECT_EQ(world::WorldSettings::mapTargetLimit, 120);
  EXPECT_EQ(std::vector<int32_t>(GameScreen::unusedSettings, GameScreen::unusedSettings + 5),
            (std::vector<int32_t>{113, 115, 117, 119, 121}));
  // Null and empty arguments replace the old values, they do not keep them: the image set, record
  // and names from the first call are gone.
  EXPECT_EQ(GameScreen::iconImageSet(), nullptr);
  EXPECT_FALSE(GameScreen::borderFlash);
  EXPECT_TRUE(GameScreen::cachedProgramNames.empty());
}

// Ids 193 and 194 are registered for the world; 195 is not. The first message the world records
// must be 193, which shows that a registered id reaches it.
TEST_F(ClientSetup, WorldIdsReachTheWorldBeforeThePrograms) {
  NativeTable t;
  t.check({{0x1301, setupArgs(nullptr, objects({}), nullptr, ints({193, 194}), ints(std::vector<int32_t>(22))), 0,
            ""}});
  midp::Display::resetForTests();
  auto screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
  CallRecorder recorder;
  auto w = std::make_shared<RecordingWorld>(recorder);
  GameScreen::setWorld(w);
  for (int16_t id : {193, 195}) {
    // The message starts with its id as two bytes, high byte first: 193 becomes 0x00, 0xC1. The
    // cast is needed because braces refuse the narrowing from int16_t.
    std::vector<uint8_t> bytes = {0, static_cast<uint8_t>(id)};
    screen->dispatchMessage(std::make_shared<net::NetMessage>(std::move(bytes)));
  }
  ASSERT_FALSE(w->dispatched.empty());
  EXPECT_EQ(w->dispatched.front().first, 193);
  GameScreen::setWorld(nullptr);
  midp::Display::resetForTests();
}

TEST_F(ClientSetup, WorldIdsOfTheWrongKindOrNullFailAfterTheClearing) {
  NativeTable t;
  // The seed 5 tells the order of steps: finding the set empty after a KindError or NullError
  // means it was cleared before the ids argument was rejected.
  GameScreen::worldMessageIds = {5};
  t.check({{0x1301, setupArgs(nullptr, objects({}), nullptr, objects({}), ints({})), 0, "KindError"}});
  EXPECT_TRUE(GameScreen::worldMessageIds.empty());
  GameScreen::worldMessageIds = {5};
  t.check({{0x1301, setupArgs(nullptr, objects({}), nullptr, nullptr, ints({})), 0, "NullError"}});
  EXPECT_TRUE(GameScreen::worldMessageIds.empty());
  // a step record of another kind stops before the ids; a null name is a null-reference error
  GameScreen::worldMessageIds = {5};
  t.check({{0x1301, setupArgs(nullptr, objects({}), objects({}), ints({1}), ints({})), 0, "KindError"},
           {0x1301, setupArgs(nullptr, objects({nullptr}), nullptr, ints({1}), ints({})), 0, "NullError"}});
  // Here the seed survives both calls, so the step record and the names are checked before the ids
  // are cleared.
  EXPECT_EQ(GameScreen::worldMessageIds, (std::set<int32_t>{5}));
  // a null tuning array stores nothing
  world::WorldSettings::popupLifetimeMs = 77;
  t.check({{0x1301, setupArgs(nullptr, objects({}), nullptr, ints({}), nullptr), 0, "NullError"}});
  EXPECT_EQ(world::WorldSettings::popupLifetimeMs, 77);
}

// Two tables are involved. 0x1305 installs the one 0x1310 reads; 0x1314 sizes the other, 0x1315
// fills it and 0x1316 copies from it. The rows share that state and run in order: after 0x1305
// stores two entries, 0x1310 fails with IndexError at 2 and NullError at the null entry 1. 0x1316
// is lenient instead and gives 0 for no table, an unset slot or an index outside 0 to 2.
TEST_F(ClientSetup, TemplateTables) {
  NativeTable t;
  res::CtnDesc d;
  d.frames = {{{res::v1Part(0, 0, 0, 0, 0), 0}}};
  d.anims.push_back({res::stepWord(0, 0, 0, 3)});
  auto body = std::make_shared<res::AnimationPlayer>("body");
  body->setAnimationSet(std::make_shared<res::AnimationSet>(std::nullopt, res::ctn(d)));
  auto player = script::wrap(body, "AnimationPlayer");
  // no table yet
  t.check({{0x1316, {0, 1, 0, -1, 0}, 0, ""},
           {0x1310, {0}, 0, "NullError"},
           {0x1315, {0, NativeArg::object(player)}, 0, "NullError"},
           {0x1305, {NativeArg::object(objects({player, nullptr}))}, 0, ""},
           {0x1310, {2}, 0, "IndexError"},
           {0x1310, {1}, 0, "NullError"},
           {0x1310, {0}, std::nullopt, ""},
           {0x1314, {-1}, 0, "IndexError"},
           {0x1314, {1 << 30}, 0, "IndexError"},
           {0x1314, {3}, 0, ""},
           {0x1315, {3, NativeArg::object(player)}, 0, "IndexError"},
           {0x1315, {1, NativeArg::object(player)}, 0, ""},
           {0x1316, {0, 1, 0, -1, 0}, 0, ""},
           {0x1316, {5, 1, 0, -1, 0}, 0, ""},
           {0x1316, {-1, 1, 0, -1, 0}, 0, ""}});
  auto copied = t.call(0x1316, {1, 0, 0, -1, 0});
  EXPECT_NE(copied.value, 0) << copied.out;
  // table B is the world's effect animation table, which the unit state effects copy from
  auto effects = world::WorldSettings::effectTemplates();
  ASSERT_TRUE(effects);
  ASSERT_EQ(effects->size(), 3u);
  EXPECT_EQ((*effects)[0], nullptr);
  EXPECT_EQ((*effects)[1], body);
  // 0x1315 puts a changed table in place instead of writing into the shared one. A holder of the
  // old pointer must call effectTemplates() again to see the store: here `effects` keeps body in
  // slot 1 while a fresh call finds null.
  t.check({{0x1315, {1, 0}, 0, ""}});
  EXPECT_EQ((*effects)[1], body);  // a table already handed out stays as it was
  EXPECT_EQ((*world::WorldSettings::effectTemplates())[1], nullptr);
  t.check({{0x1315, {1, NativeArg::object(player)}, 0, ""}});
  // a unit listens through its own listener (which holds it weakly)
  auto u = world::Unit::make<Probe>(world::Unit::NPC_A, 1, 11);
  auto heard = t.call(0x1316, {1, 0, 0, -1, NativeArg::object(u)});
  EXPECT_NE(heard.value, 0) << heard.out;
  auto linked = t.call(0x1310, {0});
  EXPECT_NE(t.object(linked.value), player);
}

TEST_F(ClientSetup, TheScreenEffect) {
  // The screen size is static and the fixture does not reset it, so the test puts both values back
  // to 0 at its end.
  core::ScreenSize::width = 200;
  core::ScreenSize::height = 100;
  NativeTable t;
  t.check({{0x1336, {1, 5}, 0, ""}});
  EXPECT_EQ(world::ParticleEffect::current(), nullptr);
  t.check({{0x1334, {1, 6, 3, 2, 0, 0, 0xFFFFFF, 0, 0, -1}, 0, ""}, {0x1336, {1, 5}, 0, ""}});
  auto effect = world::ParticleEffect::current();
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->count(), 5);
  // a failing constructor leaves the effect there was
  t.check({{0x1334, {0, 6, 3, -200, 50, 0, 0, 0, 0, -1}, 0, "ArgumentError"}});
  // The same pointer shows that the current effect is replaced only after the new one was
  // constructed.
  EXPECT_EQ(world::ParticleEffect::current(), effect);
  t.check({{0x1335, {}, 0, ""}, {0x1309, {1}, 0, ""}});
  EXPECT_EQ(world::ParticleEffect::current(), nullptr);
  EXPECT_TRUE(GameScreen::initialising);  // the start-up's hiding of the world, which only 1 sets
  t.check({{0x1309, {2}, 0, ""}});
  EXPECT_FALSE(GameScreen::initialising);
  core::ScreenSize::width = 0;
  core::ScreenSize::height = 0;
}

// The flash step needs six elements. With five, the time is advanced first and the access to
// element 5 then raises IndexError, leaving the new time in place.
TEST_F(ClientSetup, StepRecordShorterThanSixAdvancesThenFails) {
  NativeTable t;
  auto record = ints({0xFF0000, 0xFF, 2, 1, 0});
  // The aliasing constructor shares ownership of the whole script array while pointing at its
  // vector, so the array lives as long as the screen holds it, and the step's write to element 5
  // below lands in the script's own data.
  GameScreen::borderFlash = std::shared_ptr<std::vector<int32_t>>(record, &record->data);
  GameScreen::logicTicks = 21;
  t.check({{0x1338, {}, 0, "IndexError"}});
  EXPECT_EQ(GameScreen::borderFlashTime, 42);
  auto full = ints({0xFF0000, 0xFF, 2, 1, 0, 0, 0});
  GameScreen::borderFlash = std::shared_ptr<std::vector<int32_t>>(full, &full->data);
  t.check({{0x1338, {}, 0, ""}});
  EXPECT_EQ(full->data[5], 1);
}

// Knows a single name and reports any other as absent with nullopt, so the bytes 1, 2, 3 can only
// come from a job for that name.
class OneFile : public core::ResourceSource {
 public:
  std::optional<std::vector<uint8_t>> readResource(const std::string& name) override {
    if (name != "cau_hinh.bin") return std::nullopt;
    return std::vector<uint8_t>{1, 2, 3};
  }
};

TEST_F(ClientSetup, TheLoadersJobAndItsResult) {
  core::ResourceSourceHolder::install(std::make_shared<OneFile>());
  // Passes are run by hand through runPass, which lets the test look at the job before and after
  // one: 0x1307 gives 0, then 1.
  auto loader = std::make_shared<res::ResourceAsynLoader>(nullptr, res::ResourceAsynLoader::Timing{}, false);
  res::ResourceAsynLoader::install(loader);
  NativeTable t;
  auto queued = t.call(0x1306, {0, NativeArg::text(u"cau_hinh.bin")});
  EXPECT_NE(queued.out.find("[ASYNLOAD] type=0 res=cau_hinh.bin"), std::string::npos);
  const int32_t key = queued.value;
  EXPECT_GT(key, 0);
  t.check({{0x1307, {key}, 0, std::nullopt}});
  loader->runPass();
  t.check({{0x1307, {key}, 1, std::nullopt}});
  auto taken = t.call(0x1308, {key});
  auto* bytes = script::objectIf<script::ByteArray>(t.object(taken.value));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->data, (std::vector<int8_t>{1, 2, 3}));

  // an unknown job type is the loader's to end, with no result; the line escapes the name
  auto unknown = t.call(0x1306, {55, NativeArg::text(u"a\nb")});
  EXPECT_NE(unknown.out.find("[ASYNLOAD] type=55 res=a\\nb"), std::string::npos) << unknown.out;
  // Runs kMaxFailures + 1 passes, so the permitted failures are used up before the result is asked
  // for.
  for (int pass = 0; pass <= res::ResourceAsynLoader::kMaxFailures; ++pass) loader->runPass();
  t.check({{0x1308, {unknown.value}, 0, std::nullopt}});
  res::ResourceAsynLoader::install(nullptr);
  core::ResourceSourceHolder::resetForTests();
}

}  // namespace
}  // namespace qxn::test
