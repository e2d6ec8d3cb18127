// Map entry through the real loader thread: the view is built there, every change of the world runs on the game
// thread, in the entry's order.
#include "world/world_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../res/memory_storage.h"
#include "core/game_thread_tasks.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "net/net_session.h"
#include "res/map_package.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "support/capture_stream.h"
#include "support/map_view_fixture.h"
#include "support/memory_connection.h"
#include "support/world_fixture.h"
#include "world/game_world.h"
#include "world/map_view.h"
#include "world/own_role.h"

namespace qxn::world {
namespace {

using res::ResourceAsynLoader;
using test::Bytes;

// A package of `areas` stages; stage n has key 100 + n and is (n + 2) cells wide.
Bytes packageOfAreas(int areas) {
  std::vector<std::pair<std::string, Bytes>> entries = {{"0.stg", test::stageHeader(48, 48, 48, 48, 0, "Area")}};
  for (int n = 0; n < areas; ++n) {
    test::StageDesc d;
    d.key = 100 + n;
    d.grid = test::gridOf(3, n + 2, 1);
    d.width = (n + 2) * 48;
    d.height = 3 * 48;
    d.exits = {test::ExitDesc{1, 4, 5, 0, "cua", 0, 0}};
    entries.push_back({std::to_string(n) + ".m", test::gzip(test::stageFile(d))});
  }
  entries.push_back({"tile.zib", test::stripSet(4, 48, 48)});
  entries.push_back({"tile.ts", test::pairTable({{0, 0}, {1, 0}, {2, 0}, {3, 0}})});
  entries.push_back({"npc.col", test::npcCol({})});
  return test::archive("pkg", 1, entries);
}

// The own role, reporting the entry's steps on it with the view's state at that moment.
class EntryRole : public OwnRole {
 public:
  EntryRole(std::vector<std::string>& steps, int32_t id) : OwnRole(id), steps(steps) {}
  void stopPath() override {
    steps.push_back("stop");
    OwnRole::stopPath();
  }
  void clearTarget() override {
    steps.push_back("target map=" + std::to_string(view().mapId()) + " layer=" + std::to_string(view().layer()));
    OwnRole::clearTarget();
  }
  std::vector<std::string>& steps;
};

class Scene : public SceneLayer {
 public:
  explicit Scene(std::vector<std::string>& steps) : steps(steps) {}
  void setState(int32_t s) override {
    size_t sent = 0;
    for (const auto& m : net::NetSession::queued())
      if (m->commandId() == 3286) ++sent;
    steps.push_back("scene " + std::to_string(s) + " after " + std::to_string(sent) + " requests");
    SceneLayer::setState(s);
  }
  std::vector<std::string>& steps;
};

class WorldLoaderThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::NetManager::resetForTests();
    net::NetManager::setSession(test::idleSession());
    ResourceAsynLoader::resetForTests();
    core::GameThreadTasks::clear();
    manager = std::make_shared<res::ResourceManager>(
        std::make_unique<test::MemoryStorage>(1, 2147483647, "app_clt_", true, "6.4.2"),
        std::make_unique<test::MemoryStorage>(16, 204800, "app_db_", false, "6.4.2"));
    res::ResourceManager::install(manager);
    worldLoader = std::make_shared<WorldLoader>();
    res::LoaderWorld::install(worldLoader);
    loader = std::make_shared<ResourceAsynLoader>(manager);
    ResourceAsynLoader::install(loader);
  }
  void TearDown() override {
    loader->stop();
    ResourceAsynLoader::install(nullptr);
    res::LoaderWorld::install(nullptr);
    res::ResourceManager::install(nullptr);
    core::GameThreadTasks::clear();
    net::NetManager::setSession(nullptr);
    net::NetManager::resetForTests();
  }
  // Runs the game thread's queue until the job is ready (or 5 s pass).
  bool waitReady(int32_t key) {
    for (int i = 0; i < 5000; ++i) {
      core::GameThreadTasks::runAll();
      if (loader->isReady(key)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::shared_ptr<GameWorld> worldWithRole() {
    if (!waitReady(loader->enqueue(ResourceAsynLoader::CREATE_WORLD, ""))) return nullptr;
    std::shared_ptr<GameWorld> w = GameWorld::instance();
    auto own = Unit::make<EntryRole>(steps, 7);
    w->setOwnRole(own);
    w->addUnit(own);
    w->setSceneLayer(std::make_shared<Scene>(steps));
    return w;
  }
  bool buildPackage(int areas) {
    manager->deliver("m.pkg", -1, packageOfAreas(areas));
    return waitReady(loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, ""));
  }

  test::WorldFixture fixture;
  std::vector<std::string> steps;
  std::shared_ptr<res::ResourceManager> manager;
  std::shared_ptr<WorldLoader> worldLoader;
  std::shared_ptr<ResourceAsynLoader> loader;
};

TEST_F(WorldLoaderThreadsTest, EntryBuildsTheViewOnTheLoaderAndChangesTheWorldOnTheGameThreadInOrder) {
  std::shared_ptr<GameWorld> w = worldWithRole();
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->vm());  // made on the game thread
  EXPECT_EQ(fixture.calls().size(), 0u);
  GameWorld::setMapEnterParams(0x25, 3, 120, 90);
  ASSERT_TRUE(buildPackage(6));
  ASSERT_TRUE(w->mapPackage());
  fixture.onCall = [&](const test::WorldCall& c) {
    if (c.function == "GameNotify") steps.push_back("notify " + std::to_string(c.number));
  };

  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::POLL_MAP_READY, "")));
  // The old map's units go first (the target with them), then the role is placed on the new map.
  EXPECT_EQ(steps, (std::vector<std::string>{"target map=-1 layer=-1", "stop", "target map=105 layer=3",
                                             "scene 1 after 1 requests", "notify 20"}));
  std::shared_ptr<OwnRole> own = w->ownRoleUnit();
  EXPECT_EQ(own->view().mapId(), 105);
  EXPECT_EQ(own->view().layer(), 3);
  EXPECT_EQ(own->position(), (std::array<int32_t, 2>{120, 90}));
  ASSERT_TRUE(w->stageData());
  EXPECT_EQ(w->mapId(), 105);  // area 0x25 & 0xF
  EXPECT_EQ(w->stageData()->package, nullptr);
  EXPECT_EQ(w->mapPackage(), nullptr);
  ASSERT_TRUE(w->mapView());
  EXPECT_EQ(w->mapView()->columns(), 7);
  EXPECT_TRUE(worldLoader->mapReady());
  EXPECT_EQ(w->exits().size(), 1u);  // laid out by the view on attaching
  // The request carries the own role's uid.
  std::vector<std::shared_ptr<net::NetMessage>> sent = net::NetSession::queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->commandId(), 3286);
  sent[0]->rewind();
  EXPECT_EQ(sent[0]->readInt(), 7);
  // The threads: view on the loader, everything else here.
  EXPECT_NE(worldLoader->viewThread(), std::this_thread::get_id());
  EXPECT_EQ(worldLoader->entryThread(), std::this_thread::get_id());
  for (const test::WorldCall& c : fixture.calls()) EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_EQ(fixture.numbers(u"game_panel", "GameNotify"), (std::vector<int32_t>{20}));
}

TEST_F(WorldLoaderThreadsTest, AnAreaPastThePackageIsLoggedAndItsJobStillEnds) {
  std::shared_ptr<GameWorld> w = worldWithRole();
  ASSERT_TRUE(w);
  GameWorld::setMapEnterParams(0x27, 0, 0, 0);
  ASSERT_TRUE(buildPackage(6));
  test::StdioCapture log;
  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::POLL_MAP_READY, "")));
  EXPECT_NE(log.err().find("[EXC@GameWorld:enterMap]"), std::string::npos);
  EXPECT_TRUE(steps.empty());  // nothing of the world changed
  EXPECT_EQ(w->mapView(), nullptr);
  EXPECT_FALSE(worldLoader->mapReady());
  EXPECT_TRUE(w->mapPackage());  // kept for a later entry

  // A world reset while the entry waits for the game thread is not entered.
  GameWorld::setMapEnterParams(2, 0, 0, 0);
  int32_t key = loader->enqueue(ResourceAsynLoader::POLL_MAP_READY, "");
  while (core::GameThreadTasks::pending() == 0 && !loader->isReady(key))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  w->reset();
  ASSERT_TRUE(waitReady(key));
  EXPECT_EQ(w->mapView(), nullptr);
}

}  // namespace
}  // namespace qxn::world
