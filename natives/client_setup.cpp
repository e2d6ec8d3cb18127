// Client setup, animation players and their template tables, the asynchronous loader, composite frame drawing, the
// screen fade and shake, the screen particle effect and a few world values (0x1301-0x1339).
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/int32_ops.h"
#include "game/game_screen.h"
#include "gfx/draw_util.h"
#include "gfx/graphics.h"
#include "gfx/text_settings.h"
#include "natives/call.h"
#include "natives/image_args.h"
#include "natives/natives.h"
#include "platform/errors.h"
#include "platform/log.h"
#include "res/animation_player.h"
#include "res/animation_registry.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "world/game_world.h"
#include "world/particle_effect.h"
#include "world/unit.h"
#include "world/world_settings.h"

namespace qxn::natives {
namespace {

using game::GameScreen;
using world::WorldSettings;

// Where each tuning value of the client setup goes: the setting its reader reads.
constexpr size_t kTuningCount = 22;
// Maps a position in the script's tuning array to the atomic it sets; null marks a position with
// no setting. The order of the entries is therefore the script's own and must not be rearranged.
// An entry left out at the end would still compile: std::array fills the rest with null, and
// storeTuning would then treat that position as an unused one.
std::atomic<int32_t>* tuningSlot(size_t i) {
  static const std::array<std::atomic<int32_t>*, kTuningCount> slots = {
      &gfx::TextSettings::iconBaseFrame,             // 0
      &gfx::TextSettings::digitBaseFrame,            // 1
      &gfx::TextSettings::digitKindStride,           // 2
      &WorldSettings::animationCountThreshold,       // 3
      &WorldSettings::targetPriorityLimit,           // 4
      &WorldSettings::targetDistanceLimit,           // 5
      &WorldSettings::targetDropDistance,            // 6
      &WorldSettings::reportDistance,                // 7
      &WorldSettings::reportIntervalMs,              // 8
      &WorldSettings::minReportIntervalMs,           // 9
      &WorldSettings::otherPlayerTimeoutMs,          // 10
      &WorldSettings::popupLifetimeMs,               // 11
      &WorldSettings::popupSpacingTicks,             // 12
      nullptr,                                       // 13
      &WorldSettings::forcedReportIntervalMs,        // 14
      nullptr,                                       // 15
      &WorldSettings::lookAheadDistance,             // 16
      nullptr,                                       // 17
      &WorldSettings::idleIntervalTicks,             // 18
      nullptr,                                       // 19
      &WorldSettings::mapTargetLimit,                // 20
      nullptr,                                       // 21
  };
  // There is no range check: i must be below kTuningCount, which the loop in clientSetup ensures.
  return slots[i];
}

// Positions without a slot are the odd ones from 13 to 21, which (i - 13) / 2 packs into indices 0
// to 4: 13 gives 0, 17 gives 2, 21 gives 4. A new null entry at another position breaks this: 16
// would give 1, the place of 15.
void storeTuning(size_t i, int32_t v) {
  if (std::atomic<int32_t>* slot = tuningSlot(i))
    *slot = v;
  else
    GameScreen::unusedSettings[(i - 13) / 2] = v;  // 13, 15, 17, 19, 21: kept, read by nothing
}

// The script's own array, so that what the game screen changes in it the script sees.
std::shared_ptr<std::vector<int32_t>> aliasOf(const std::shared_ptr<script::IntArray>& a) {
  // A null array has to stop here, since the next line takes the address of its data member. The
  // pointer made there shares ownership with the script's array but points at the vector inside
  // it, so the array lives as long as a holder such as GameScreen keeps the pointer.
  if (!a) return nullptr;
  return std::shared_ptr<std::vector<int32_t>>(a, &a->data);
}

// Words are applied in order as they are read, not collected first: if word 3 is null, the icon
// set, program names and border flash of words 0 to 2 have already been replaced. Words 0 and 2
// may be null; words 1, 3 and 4 may not.
int32_t clientSetup(Call& c) {
  GameScreen::setIconImageSet(c.hosted<res::ImageSet>(0));

  auto programs = c.need<script::ObjectArray>(1);
  // Emptied first, so a repeated setup replaces the names instead of adding to them. The message
  // ids below are handled the same way.
  GameScreen::cachedProgramNames.clear();
  for (const script::Ref& item : programs->items) {
    if (!item) throw NullError("program name missing");
    // anything but a string can never match a program's name
    if (auto* s = script::objectIf<script::StringObject>(item)) GameScreen::cachedProgramNames.insert(s->text);
  }

  // Shared with the script, not copied: stepBorderFlash later writes into this same vector.
  GameScreen::borderFlash = aliasOf(c.obj<script::IntArray>(2));

  GameScreen::worldMessageIds.clear();
  auto ids = c.need<script::IntArray>(3);
  GameScreen::worldMessageIds.insert(ids->data.begin(), ids->data.end());

  auto tuning = c.need<script::IntArray>(4);
  // Takes positions 0 to 21. The atomics are stored one by one, so a reader on another thread can
  // see some new values beside old ones while the loop runs.
  for (size_t i = 0; i < kTuningCount; ++i) storeTuning(i, tuning->at(static_cast<int64_t>(i)));
  return 0;
}

std::string utf8(const std::u16string& s) { return script::toUtf8(s); }

// Builds a set from an array of image sets and the description bytes. Script bytes are signed, so
// the span views the same memory as unsigned, without a copy; the local bytes pointer keeps that
// memory alive while the constructor reads it.
int32_t newAnimationSet(Call& c) {
  auto images = c.need<script::ObjectArray>(0);
  auto bytes = c.need<script::ByteArray>(1);
  auto set = std::make_shared<res::AnimationSet>(
      imageSetsOf(*images),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data.data()), bytes->data.size()));
  return c.ret(script::wrap(set, "AnimationSet"));
}

// The name must be a string, but the animation set may be null, in which case the player is
// created and given a null set.
int32_t newPlayer(Call& c) {
  auto player = std::make_shared<res::AnimationPlayer>(utf8(c.needStr(0)));
  player->setAnimationSet(c.hosted<res::AnimationSet>(1));
  return c.ret(script::wrap(player, "AnimationPlayer"));
}

// Plays on the player itself rather than on a copy, and hands it the shared listener that ignores
// events, so the script hears nothing about its progress.
int32_t playOnce(Call& c) {
  auto player = c.needHosted<res::AnimationPlayer>(0);
  player->play(c.i(1), 0, -1, sharedAnimationListener());
  player->setPlaying(true);
  return 0;
}

// Template table A (0x1305, 0x1310): entries are the scripts' player values. Table B (0x1314-0x1316) is the world's
// effect animation table, which the unit state effects copy their animation from.
std::shared_ptr<std::vector<script::Ref>>& tableA() {
  // Null until setTableA has run. The accessor returns a reference to this static, which is how
  // setTableA replaces the table.
  static std::shared_ptr<std::vector<script::Ref>> t;
  return t;
}

// Gives null both for a value that is not a player wrapper and for a wrapper that has been
// cleared; linkedCopyA reports the two as the same empty entry.
std::shared_ptr<res::AnimationPlayer> playerOf(const script::Ref& r) {
  auto* h = script::objectIf<script::Hosted<res::AnimationPlayer>>(r);
  return h ? h->get() : nullptr;
}

// Copies the list of references, so a script that later assigns other elements to its array does
// not change the table, though the players themselves stay shared. The elements are not checked
// here; a wrong one shows up only when linkedCopyA picks it.
int32_t setTableA(Call& c) {
  auto players = c.need<script::ObjectArray>(0);
  tableA() = std::make_shared<std::vector<script::Ref>>(players->items);
  return 0;
}

// Looks up an entry of table A and returns a linked copy in a new wrapper. A missing table, an
// index out of range and an empty entry all throw, whereas playCopyB answers the same cases with
// 0.
int32_t linkedCopyA(Call& c) {
  std::shared_ptr<std::vector<script::Ref>> t = tableA();
  if (!t) throw NullError("no player table");
  const int32_t index = c.i(0);
  // The negative test comes first, so the cast to size_t only sees values it can represent. With 4
  // entries, 0 to 3 pass, and -1 and 4 throw.
  if (index < 0 || static_cast<size_t>(index) >= t->size()) script::throwIndex(index, t->size());
  auto player = playerOf((*t)[static_cast<size_t>(index)]);
  if (!player) throw NullError("player table entry empty");
  return c.ret(script::wrap(player->linkedCopy(), "AnimationPlayer"));
}

// The type is narrowed to a signed byte before it is logged, so the log shows the value the loader
// receives. Only the log line gets the escaped name; the loader gets the plain one.
int32_t enqueueLoad(Call& c) {
  const int8_t type = static_cast<int8_t>(core::toInt8(c.i(0)));
  const std::string name = utf8(c.needStr(1));
  platform::Log::out().println("[ASYNLOAD] type=" + std::to_string(type) + " res=" + platform::Log::escape(name));
  std::shared_ptr<res::ResourceAsynLoader> loader = res::ResourceAsynLoader::current();
  if (!loader) throw NullError("no resource loader");
  return loader->enqueue(type, name);
}

int32_t loadReady(Call& c) {
  std::shared_ptr<res::ResourceAsynLoader> loader = res::ResourceAsynLoader::current();
  if (!loader) throw NullError("no resource loader");
  return Call::retBool(loader->isReady(c.i(0)));
}

// Hands back an ImageSet wrapper or a byte array, testing the image set first. A result with
// neither gives 0, so the script has to tell the two kinds of object apart itself.
int32_t loadResult(Call& c) {
  std::shared_ptr<res::ResourceAsynLoader> loader = res::ResourceAsynLoader::current();
  if (!loader) throw NullError("no resource loader");
  res::ResourceAsynLoader::Result r = loader->takeResult(c.i(0));
  if (r.imageSet) return c.ret(script::wrap(r.imageSet, "ImageSet"));
  if (r.bytes) {
    // Copied into signed elements, because a script byte array holds int8_t.
    std::vector<int8_t> data(r.bytes->begin(), r.bytes->end());
    return c.ret(std::make_shared<script::ByteArray>(std::move(data)));
  }
  return 0;
}

// The start-up hides the world (no update, no world pass) until its scripts are done and clear this.
int32_t hideWorld(Call& c) {
  GameScreen::initialising = c.flag(0);
  return 0;
}

// Returns a shared pointer, so in a call such as needWorld()->packageAreaId() the temporary keeps
// the world alive until that call has finished.
std::shared_ptr<world::GameWorld> needWorld() {
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  if (!w) throw NullError("no world");
  return w;
}

int32_t packageAreaId(Call&) { return needWorld()->packageAreaId(); }
// Read from a static of GameWorld, so unlike packageAreaId this does not go through needWorld and
// its null check. Element 0 is the area and element 1, read below, the layer.
int32_t mapEnterArea(Call&) { return world::GameWorld::mapEnterParams()[0]; }
int32_t mapEnterLayer(Call&) { return world::GameWorld::mapEnterParams()[1]; }

int32_t requestAsync(Call& c) {
  res::ResourceManager::current()->requestAsync(utf8(c.needStr(0)));
  return 0;
}

// Replaces table B with a new one of count null entries; storeTableB fills them one at a time.
int32_t newTableB(Call& c) {
  const int32_t count = c.i(0);
  // Checked before the vector is allocated. The product is formed in 64 bits, because a large
  // 32-bit count times the entry size could overflow an int.
  script::checkScriptAllocation(int64_t{count} * static_cast<int64_t>(sizeof(script::Ref)));
  world::WorldSettings::setEffectTemplates(
      std::make_shared<world::WorldSettings::Templates>(static_cast<size_t>(count)));
  return 0;
}

// Changes one entry by publishing a modified copy of the whole table, so filling a table of n
// entries copies it n times. A null player empties the entry, and playCopyB then returns 0 for it.
int32_t storeTableB(Call& c) {
  std::shared_ptr<world::WorldSettings::Templates> t = world::WorldSettings::effectTemplates();
  if (!t) throw NullError("no player table");
  const int32_t index = c.i(0);
  // Resolved before the index is tested, so a handle of the wrong kind is reported even when the
  // index is also out of range.
  std::shared_ptr<res::AnimationPlayer> player = c.hosted<res::AnimationPlayer>(1);  // a player or null
  if (index < 0 || static_cast<size_t>(index) >= t->size()) script::throwIndex(index, t->size());
  // a new table: a state effect reading the old one on another thread never sees it change
  auto next = std::make_shared<world::WorldSettings::Templates>(*t);
  (*next)[static_cast<size_t>(index)] = std::move(player);
  world::WorldSettings::setEffectTemplates(std::move(next));
  return 0;
}

// Holds the script's listener weakly: a unit owns the players it listens to, and must not be kept by them.
class ForwardingListener : public res::AnimationListener {
 public:
  explicit ForwardingListener(std::weak_ptr<res::AnimationListener> target) : target_(std::move(target)) {}
  void onAnimationEvent(int32_t code, int32_t playerId) override {
    // lock() holds the target for the length of the callback. Once the target is gone, the event
    // is dropped without an error.
    if (auto t = target_.lock()) t->onAnimationEvent(code, playerId);
  }

 private:
  std::weak_ptr<res::AnimationListener> target_;
};

// Plays a copy of a table B entry, so the entry itself is not started and can serve again. No
// table, an index out of range or an empty entry gives 0 rather than an error, and in those cases
// words 1 to 4 are not read.
int32_t playCopyB(Call& c) {
  // The local pointer keeps this table alive even if storeTableB or newTableB publishes another
  // one meanwhile.
  std::shared_ptr<world::WorldSettings::Templates> t = world::WorldSettings::effectTemplates();
  const int32_t index = c.i(0);
  if (!t || index < 0 || static_cast<size_t>(index) >= t->size()) return 0;
  std::shared_ptr<res::AnimationPlayer> player = (*t)[static_cast<size_t>(index)];
  if (!player) return 0;
  // Word 4 chooses the listener. A unit supplies its own; another object that implements
  // AnimationListener is wrapped in a ForwardingListener, so the player does not own it; null
  // leaves the listener empty. An object that is none of these makes obj throw a KindError before
  // the copy is made.
  std::shared_ptr<res::AnimationListener> listener;
  script::Ref target = c.ref(4);
  if (auto* unit = script::objectIf<world::Unit>(target))
    listener = unit->listener();  // a unit's own listener already holds it weakly
  else if (auto other = c.obj<res::AnimationListener>(4))
    listener = std::make_shared<ForwardingListener>(other);
  std::shared_ptr<res::AnimationPlayer> copy = player->copy();
  copy->play(c.i(1), c.i(2), c.i(3), std::move(listener));
  return c.ret(script::wrap(copy, "AnimationPlayer"));
}

// A null player is ignored, and words 1 and 2 are then not read.
int32_t placePlayer(Call& c) {
  if (auto player = c.hosted<res::AnimationPlayer>(0)) {
    player->setAttachPoint(c.i(1));
    player->setDrawLayer(c.i(2));
  }
  return 0;
}

int32_t playerBounds(Call& c) {
  auto player = c.hosted<res::AnimationPlayer>(0);
  if (!player) return 0;
  // A reference into the player, which the local shared pointer keeps alive. The next line copies
  // the four values, so a script that writes to its array does not alter the player's bounds.
  const std::array<int32_t, 4>& b = player->boundsOf(c.i(1));
  return c.ret(std::make_shared<script::IntArray>(std::vector<int32_t>(b.begin(), b.end())));
}

int32_t nestedFrame(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  auto colours = c.need<script::IntArray>(5);
  gfx::DrawUtil::drawNestedFrame(*g, c.i(1), c.i(2), c.i(3), c.i(4), colours->data);
  return 0;
}

// This and the drawing calls below evaluate their arguments before DrawUtil is entered, so a bad
// image set handle throws with nothing drawn.
int32_t frameCorners(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::DrawUtil::drawFrameCorners(*g, c.i(1), c.i(2), c.i(3), c.i(4), c.needHosted<res::ImageSet>(5), c.i(6));
  return 0;
}

int32_t horizontalStretch(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::DrawUtil::drawHorizontalStretch(*g, c.i(1), c.i(2), c.i(3), c.needHosted<res::ImageSet>(4), c.i(5), c.i(6));
  return 0;
}

int32_t verticalStretch(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::DrawUtil::drawVerticalStretch(*g, c.i(1), c.i(2), c.i(3), c.needHosted<res::ImageSet>(4), c.i(5), c.i(6));
  return 0;
}

int32_t tileCell(Call& c) {
  auto g = c.needHosted<gfx::Graphics>(0);
  gfx::DrawUtil::tileCell(*g, c.i(1), c.i(2), c.i(3), c.i(4), c.needHosted<res::ImageSet>(5), c.i(6), c.i(7));
  return 0;
}

int32_t drawPlayer(Call& c) {
  auto player = c.needHosted<res::AnimationPlayer>(0);
  auto g = c.needHosted<gfx::Graphics>(1);
  player->draw(*g, c.i(2), c.i(3));
  return 0;
}

int32_t stopFade(Call&) {
  GameScreen::stopFade();
  return 0;
}

// The array is shared with the script through aliasOf rather than copied, and a null one is passed
// on as null.
int32_t startShake(Call& c) {
  GameScreen::startShake(aliasOf(c.obj<script::IntArray>(0)), c.i(1), c.i(2));
  return 0;
}

int32_t stopShake(Call&) {
  GameScreen::stopShake();
  return 0;
}

int32_t newEffect(Call& c) {
  // A constructor that fails leaves the previous effect.
  world::ParticleEffect::setCurrent(std::make_shared<world::ParticleEffect>(
      c.i(0), c.i(1), c.i(2), c.i(3), c.i(4), c.i(5), c.i(6), c.i(7), c.i(8), c.i(9)));
  return 0;
}

int32_t dropEffect(Call&) {
  world::ParticleEffect::setCurrent(nullptr);
  return 0;
}

// Without a current effect the call does nothing and returns 0.
int32_t effectParam(Call& c) {
  if (auto effect = world::ParticleEffect::current()) effect->setParam(c.i(0), c.i(1));
  return 0;
}

// The map's kind is checked before the world is looked up. A null map is passed on to the world as
// null.
int32_t pinPlayers(Call& c) {
  auto map = c.obj<script::MapObject>(0);
  needWorld()->setPinnedPlayers(map);
  return 0;
}

// Advances the counter first, then marks the record the script supplied through clientSetup. When
// the record is missing or too short the error comes after the counter has moved.
int32_t stepBorderFlash(Call&) {
  // The doubling uses wrapMul because signed overflow is undefined in C++.
  GameScreen::advanceStepCounter(core::wrapMul(2, GameScreen::logicTicks));
  std::shared_ptr<std::vector<int32_t>> record = GameScreen::borderFlash;
  if (!record) throw NullError("no step record");
  // Element 5 is written below, so the record needs at least six elements; one of five throws.
  if (record->size() < 6) script::throwIndex(5, record->size());
  (*record)[5] = 1;
  return 0;
}

int32_t pendingReleases(Call&) {
  res::AnimationRegistry::performPendingReleases();
  return 0;
}

}  // namespace

// Gives every caller the same listener. That is possible because it keeps no state, and the static
// is created once, on the first call, even when several threads arrive together.
std::shared_ptr<res::AnimationListener> sharedAnimationListener() {
  // Its players end with event -1: nothing to hear.
  class Silent : public res::AnimationListener {
   public:
    void onAnimationEvent(int32_t, int32_t) override {}
  };
  static const std::shared_ptr<res::AnimationListener> listener = std::make_shared<Silent>();
  return listener;
}

// Ties ids to handlers; native<f> wraps each one so that it receives a Call. The numbers step as
// if they were decimal: 0x1309 is followed by 0x1310, and 0x130A to 0x130F are not registered
// here.
void registerClientSetup(script::NativeRegistry& r) {
  r.add(0x1301, "clientSetup", native<clientSetup>);
  r.add(0x1302, "newAnimationSet", native<newAnimationSet>);
  r.add(0x1303, "newPlayer", native<newPlayer>);
  r.add(0x1304, "playOnce", native<playOnce>);
  r.add(0x1305, "setTableA", native<setTableA>);
  r.add(0x1306, "enqueueLoad", native<enqueueLoad>);
  r.add(0x1307, "loadReady", native<loadReady>);
  r.add(0x1308, "loadResult", native<loadResult>);
  r.add(0x1309, "hideWorld", native<hideWorld>);
  r.add(0x1310, "linkedCopyA", native<linkedCopyA>);
  r.add(0x1311, "packageAreaId", native<packageAreaId>);
  r.add(0x1312, "mapEnterArea", native<mapEnterArea>);
  r.add(0x1313, "requestAsync", native<requestAsync>);
  r.add(0x1314, "newTableB", native<newTableB>);
  r.add(0x1315, "storeTableB", native<storeTableB>);
  r.add(0x1316, "playCopyB", native<playCopyB>);
  r.add(0x1317, "placePlayer", native<placePlayer>);
  r.add(0x1318, "playerBounds", native<playerBounds>);
  r.add(0x1319, "mapEnterLayer", native<mapEnterLayer>);
  r.add(0x1321, "nestedFrame", native<nestedFrame>);
  r.add(0x1322, "frameCorners", native<frameCorners>);
  r.add(0x1323, "horizontalStretch", native<horizontalStretch>);
  r.add(0x1324, "verticalStretch", native<verticalStretch>);
  r.add(0x1325, "tileCell", native<tileCell>);
  r.add(0x1326, "drawPlayer", native<drawPlayer>);
  r.add(0x1331, "stopFade", native<stopFade>);
  r.add(0x1332, "startShake", native<startShake>);
  r.add(0x1333, "stopShake", native<stopShake>);
  r.add(0x1334, "newEffect", native<newEffect>);
  r.add(0x1335, "dropEffect", native<dropEffect>);
  r.add(0x1336, "effectParam", native<effectParam>);
  r.add(0x1337, "pinPlayers", native<pinPlayers>);
  r.add(0x1338, "stepBorderFlash", native<stepBorderFlash>);
  r.add(0x1339, "pendingReleases", native<pendingReleases>);
}

}  // namespace qxn::natives
