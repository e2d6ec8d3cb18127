// The world zoom and the map view's pet filter, unit icons, the script flag of a unit, whether a unit is shown, the
// screen's particle emitter and the host version (0x6239-0x626D, 0x7000).
#include <memory>
#include <vector>

#include "game/game_screen.h"
#include "natives/call.h"
#include "natives/natives.h"
#include "net/net_manager.h"
#include "platform/errors.h"
#include "res/image_set.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"
#include "world/particle_emitter.h"
#include "world/unit.h"
#include "world/unit_icon.h"
#include "world/unit_view.h"

namespace qxn::natives {
namespace {

using game::GameScreen;

int32_t hideForeignPets(Call& c) {
  world::MapView::hideForeignPets = c.i(0) != 0;
  return 0;
}

int32_t createIcon(Call& c) {
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  if (!w) throw NullError("no world");
  return c.ret(w->createIconByKeyOrUid(c.i(0), c.i(1), c.i(2), c.i(3)));
}

// Scripts see the negation of the unit's extra flag, so that their flag starts set.
int32_t setScriptFlag(Call& c) {
  if (auto u = c.obj<world::Unit>(0)) u->setExtraFlag(!(c.i(1) == 1));
  return 0;
}

int32_t scriptFlag(Call& c) {
  auto u = c.obj<world::Unit>(0);
  return Call::retBool(u && !u->extraFlag());
}

int32_t setWorldZoom(Call& c) {
  GameScreen::setWorldZoom(c.i(0));
  return 0;
}

int32_t isShown(Call& c) {
  auto u = c.obj<world::Unit>(0);
  return Call::retBool(u && u->viewPtr() && u->viewPtr()->isVisible());
}

int32_t createEmitter(Call& c) {
  // Objects of another kind reach the emitter as none: no emitter, no error.
  script::Ref setRef = c.ref(7), framesRef = c.ref(8);
  std::shared_ptr<res::ImageSet> set;
  if (auto* h = script::objectIf<script::Hosted<res::ImageSet>>(setRef)) set = h->get();
  std::shared_ptr<const std::vector<int32_t>> frames;
  if (auto* a = script::objectIf<script::IntArray>(framesRef)) frames = std::make_shared<const std::vector<int32_t>>(a->data);
  // A copy of the whole buffer: a later call reuses it, and must not change a live emitter.
  const auto words = c.args().buffer();
  std::vector<int32_t> description(words.begin(), words.end());
  const int32_t w = GameScreen::screenWidth, h = GameScreen::screenHeight;
  const int64_t seed = net::NetManager::nowMillis();
  const int64_t start = net::NetManager::nowMillis();
  return world::ParticleEmitter::create(std::move(description), std::move(set), std::move(frames), w, h, seed, start);
}

int32_t clearEmitter(Call&) {
  world::ParticleEmitter::clear();
  return 0;
}

int32_t hostVersion(Call&) { return script::ScriptVM::hostVersion(); }

// ---- the own role ----

int32_t setReportInterval(Call& c) {
  auto w = world::GameWorld::instance();
  if (auto role = w ? w->ownRoleUnit() : nullptr) role->setMinReportInterval(c.i(0));
  return 0;
}

}  // namespace

void registerGameScreenNatives(script::NativeRegistry& r) {
  r.add(0x6239, "hideForeignPets", native<hideForeignPets>);
  r.add(0x6257, "createIcon", native<createIcon>);
  r.add(0x6263, "setUnitExtraFlag", native<setScriptFlag>);
  r.add(0x6264, "unitExtraFlag", native<scriptFlag>);
  r.add(0x6265, "setWorldZoom", native<setWorldZoom>);
  r.add(0x6266, "isShown", native<isShown>);
  r.add(0x626c, "createEmitter", native<createEmitter>);
  r.add(0x626d, "clearEmitter", native<clearEmitter>);
  r.add(0x7000, "hostVersion", native<hostVersion>);

  r.add(0x6258, "setReportInterval", native<setReportInterval>);
}

}  // namespace qxn::natives
