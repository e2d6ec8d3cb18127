// Mutated role messages and map-enter values through the own role's set-up and map entry, then a tick, the
// cameras, step clamping and random points. Errors are fine; a crash, a hang or undefined behaviour is not.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/world_frame.h"
#include "fuzz_input.h"
#include "gfx/image_surface.h"
#include "net/net_message.h"
#include "platform/log.h"
#include "res/map_package.h"
#include "script/host_objects.h"
#include "script/vm_game.h"
#include "support/map_view_fixture.h"
#include "support/script_assembler.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "world/world_loader.h"

namespace {

std::shared_ptr<qxn::res::MapPackage> gPackage;
std::shared_ptr<qxn::world::WorldLoader> gLoader;

// Three small areas with an exit each.
std::shared_ptr<qxn::res::MapPackage> package() {
  using namespace qxn;
  std::vector<std::pair<std::string, test::Bytes>> entries = {{"0.stg", test::stageHeader(32, 32, 32, 32, 0, "A")}};
  for (int n = 0; n < 3; ++n) {
    test::StageDesc d;
    d.key = n;
    d.grid = test::gridOf(3 + n, 4, n == 1 ? 0 : 1);
    d.width = 4 * 32;
    d.height = (3 + n) * 32;
    d.exits = {test::ExitDesc{1, 2, 3, 0, "x", 0, 0}};
    entries.push_back({std::to_string(n) + ".m", test::gzip(test::stageFile(d))});
  }
  entries.push_back({"tile.zib", test::stripSet(4, 32, 32)});
  entries.push_back({"tile.ts", test::pairTable({{0, 0}, {1, 1}, {2, 0}, {3, 0}})});
  entries.push_back({"npc.col", test::npcCol({})});
  return std::make_shared<res::MapPackage>(test::archive("pkg", 1, entries));
}

template <typename F>
void attempt(F&& f) {
  try {
    f();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace qxn;
  platform::Log::out().setStream(std::make_shared<fuzz::NullStream>());
  platform::Log::err().setStream(std::make_shared<fuzz::NullStream>());
  script::VMGame::setGameThread();
  const std::vector<uint8_t> bytes = test::assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n.func GameCommand args=3 export\nRET\n.func GameNotify args=2 export\nRET\n");
  for (const char16_t* name : {u"game_world", u"game_role", u"game_exit", u"game_panel"})
    script::VMGame::addProgram(name, bytes, script::VMGame::kPlain);
  gPackage = package();
  gLoader = std::make_shared<world::WorldLoader>();
  // The programs hold the units their scripts were handed, and the units their programs: gone before the exit's
  // leak check, as the client's shutdown lets them go.
  std::atexit([] { script::VMGame::destroyAll(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Surfaces the last run let go wait for the frame that frees them, as in the client.
  qxn::gfx::ImageSurface::reclaimDead();
  using namespace qxn;
  fuzz::Reader r{data, size};
  std::shared_ptr<world::GameWorld> w = world::GameWorld::create();

  // The role message: a command id, then whatever the input holds.
  const size_t roleBytes = r.byte();
  std::vector<uint8_t> role{0, 1};
  for (size_t i = 0; i < roleBytes && r.n > 0; ++i) role.push_back(r.byte());
  if (r.byte() & 1) {
    w->putData(u"game_role_create", script::wrap(std::make_shared<net::NetMessage>(std::move(role)), "NetMessage"));
  } else {
    w->putData(u"game_role_create", script::makeString(u"not a message"));
  }
  attempt([&] { gLoader->setupRole(gLoader->takeRoleSetup()); });

  // Up to three entries with mutated enter values.
  const int entries = r.byte() % 4;
  for (int e = 0; e < entries; ++e) {
    world::GameWorld::setMapEnterParams(r.value(), r.value(), r.value(), r.value());
    w->setMapPackage(gPackage);
    if (auto apply = gLoader->prepareMapEntry()) apply();
    core::WorldFrame::width = 1 + (r.byte() % 4) * 400;
    attempt([&] { w->update(); });
    w->updateCamera();
    w->updateDrawCamera();
    const int32_t d = r.value();
    attempt([&] { w->allowedStep(r.value(), r.value(), r.value(), r.value(), d, r.value(), r.value(), r.value()); });
    attempt([&] { w->randomPoints(r.value(), r.value(), r.value(), r.value(), r.value()); });
    w->mapName();
    w->minimapSize();
  }
  w->reset();
  core::WorldFrame::width = 1196;
  return 0;
}
