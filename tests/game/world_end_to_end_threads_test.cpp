// The world end to end: the game screen's loader on its thread creates the world, sets up the own role from the
// stored role message, builds a generated map package and enters it; the role stands where the server said, the
// exits are made and the game screen's paint draws the map's ground.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../res/memory_storage.h"
#include "core/game_thread_tasks.h"
#include "game/game_screen.h"
#include "game/talvor_midlet.h"
#include "midp/display.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "script/host_objects.h"
#include "support/map_view_fixture.h"
#include "support/recording_graphics.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/other_units.h"
#include "world/own_role.h"

namespace qxn::game {
namespace {

using res::ResourceAsynLoader;

// Drives the game screen's own loader over in-memory storage, with the test body as the game
// thread: run queues one job by type and works the posted tasks until its key is ready. The jobs
// depend on each other and go in the order world, role, package, map entry. Each leaves its result
// in the world, where the next one and finally the screen's paint find it.
class WorldEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameScreen::resetForTests();
    net::NetManager::resetForTests();
    midp::Display::resetForTests();
    core::GameThreadTasks::clear();
    manager = std::make_shared<res::ResourceManager>(
        std::make_unique<test::MemoryStorage>(1, 2147483647, "app_clt_", true, "6.4.2"),
        std::make_unique<test::MemoryStorage>(16, 204800, "app_db_", false, "6.4.2"));
    GameScreen::setResourceManager(manager);
    TalvorMIDlet::running = true;
    // installLoader takes no arguments, so the manager must already be in the screen's slot. The
    // running flag is raised by hand, as no MIDlet is started here.
    GameScreen::installLoader();
    screen = std::make_shared<GameScreen>(midp::Display::getDisplay());
  }
  void TearDown() override {
    TalvorMIDlet::running = false;
    GameScreen::resetForTests();
    midp::Display::resetForTests();
    core::GameThreadTasks::clear();
    net::NetManager::resetForTests();
  }
  // The game thread's part: runs what the loader posts until the job is ready (or 5 s pass).
  bool run(int32_t type) {
    // The local reference keeps the loader alive for the whole wait.
    std::shared_ptr<ResourceAsynLoader> loader = GameScreen::resourceLoader();
    const int32_t key = loader->enqueue(static_cast<int8_t>(type), "");
    for (int i = 0; i < 5000; ++i) {
      // Jobs that change the world need this thread to run their tasks; polling alone could use up
      // the 5000 tries and give false.
      core::GameThreadTasks::runAll();
      if (loader->isReady(key)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  test::WorldFixture fixture;
  std::shared_ptr<res::ResourceManager> manager;
  std::shared_ptr<GameScreen> screen;
};

TEST_F(WorldEndToEndTest, TheRoleIsPlacedTheExitsAreMadeAndThePaintDrawsTheGround) {
  ASSERT_TRUE(run(ResourceAsynLoader::CREATE_WORLD));
  std::shared_ptr<world::GameWorld> w = GameScreen::world();
  ASSERT_TRUE(w);
  EXPECT_EQ(w, world::GameWorld::instance());

  auto role = std::make_shared<net::NetMessage>(1);
  role->writeInt(31);
  role->writeString(u"Lan");
  role->writeByte(1);
  // The position 100, 120 differs from the 200, 240 of the map entry below, so each check tells
  // which step placed the role.
  role->writeInt(100);
  role->writeInt(120);
  role->writeInt(1);
  role->writeInt(0);
  role->finish();
  w->putData(u"game_role_create", script::wrap(role, "NetMessage"));
  ASSERT_TRUE(run(ResourceAsynLoader::SETUP_ROLE));
  std::shared_ptr<world::OwnRole> own = w->ownRoleUnit();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->position(), (std::array<int32_t, 2>{100, 120}));

  test::MapLayout layout;
  layout.grid = test::gridOf(10, 20, 1);
  layout.exits = {test::ExitDesc{1, 2, 3, 0, "bac", 0, 0}, test::ExitDesc{2, 4, 5, 0, "nam", 0, 0}};
  // Set before the entry job, which uses them: the last two numbers replace the position from the
  // role message.
  world::GameWorld::setMapEnterParams(0, 0, 200, 240);
  manager->deliver("m.pkg", -1, test::mapPackage(layout));
  ASSERT_TRUE(run(ResourceAsynLoader::BUILD_MAP_PACKAGE));
  ASSERT_TRUE(run(ResourceAsynLoader::POLL_MAP_READY));
  ASSERT_TRUE(w->mapView());
  EXPECT_EQ(own->position(), (std::array<int32_t, 2>{200, 240}));
  EXPECT_EQ(own->view().mapId(), layout.key);
  ASSERT_EQ(w->exits().size(), 2u);
  EXPECT_EQ(w->exitList()[1]->name(), u"nam");
  // The whole list is compared, so a second notification with a number would fail here.
  EXPECT_EQ(fixture.numbers(u"game_panel", "GameNotify"), (std::vector<int32_t>{20}));

  // No game loop runs in this test, so the camera is brought up to date by hand before the paint.
  w->updateCamera();
  test::RecordingGraphics g;
  screen->paint(g);
  std::vector<test::DrawCall> blits = g.callsOf("drawImage");
  ASSERT_FALSE(blits.empty());
  // The ground has to be the first image, since a later one would cover what is already drawn. The
  // image object itself is compared, not its pixels.
  EXPECT_EQ(blits[0].object, w->mapView()->bufferImage().get());
}

}  // namespace
}  // namespace qxn::game
