// The loader on its own thread with the world's side of its jobs: world changes of the role and map jobs run on
// the game thread, and scripts that queue jobs from inside loader jobs race nothing while the game thread
// queues, polls and resets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../res/memory_storage.h"
#include "core/game_thread_tasks.h"
#include "net/net_manager.h"
#include "net/net_message.h"
#include "res/loader_world.h"
#include "res/map_package.h"
#include "res/resource_asyn_loader.h"
#include "res/resource_manager.h"
#include "script/native_dispatch.h"
#include "script/script_vm.h"
#include "script/vm_game.h"
#include "support/map_view_fixture.h"
#include "support/res_fixtures.h"
#include "support/script_assembler.h"
#include "world/game_world.h"
#include "world/own_role.h"
#include "script/host_objects.h"
#include "support/world_fixture.h"
#include "world/unit_view.h"
#include "world/world_loader.h"

namespace qxn {
namespace {

using res::ResourceAsynLoader;
using test::Bytes;

// Puts a resource manager over in-memory storage, a world seam and a threaded loader in the
// process-wide slots, while the test body plays the game thread. A job goes in through enqueue,
// which gives back a key; the test then runs the posted tasks until isReady accepts that key.
// Waiting without running those tasks would leave the world's part of a job undone. One test takes
// a role and a map through their jobs in order; the other lets scripts and both threads use the
// loader's queue at once.
class LoaderThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::NetManager::resetForTests();
    script::VMGame::resetForTests();
    // No argument is taken, so it is the calling thread that becomes the game thread, the same one
    // that later runs runAll and runPosted.
    script::VMGame::setGameThread();
    world::GameWorld::setInstance(nullptr);
    ResourceAsynLoader::resetForTests();
    core::GameThreadTasks::clear();
    manager = std::make_shared<res::ResourceManager>(
        std::make_unique<test::MemoryStorage>(1, 2147483647, "app_clt_", true, "6.4.2"),
        std::make_unique<test::MemoryStorage>(16, 204800, "app_db_", false, "6.4.2"));
    res::ResourceManager::install(manager);
    seam = std::make_shared<world::WorldLoader>();
    res::LoaderWorld::install(seam);
    // The loader is made after the manager and the seam are installed, as its thread may look for
    // either as soon as it runs.
    loader = std::make_shared<ResourceAsynLoader>(manager);
    ResourceAsynLoader::install(loader);
  }
  void TearDown() override {
    // Stopping comes before the slots are emptied, since a job still at work could otherwise find
    // its manager or world seam gone.
    loader->stop();
    ResourceAsynLoader::install(nullptr);
    res::LoaderWorld::install(nullptr);
    res::ResourceManager::install(nullptr);
    core::GameThreadTasks::clear();
    script::VMGame::resetForTests();
    world::GameWorld::setInstance(nullptr);
  }
  // Runs the game thread's queue until the job is ready (or 5 s pass).
  bool waitReady(int32_t key) {
    // The queues are run before the poll, so a job that finishes in a posted task is seen in the
    // same pass.
    for (int i = 0; i < 5000; ++i) {
      core::GameThreadTasks::runAll();
      script::VMGame::runPosted();
      if (loader->isReady(key)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::shared_ptr<res::ResourceManager> manager;
  std::shared_ptr<world::WorldLoader> seam;
  std::shared_ptr<ResourceAsynLoader> loader;
};

TEST_F(LoaderThreadsTest, RoleAndMapEntryChangeTheWorldOnTheGameThread) {
  test::WorldFixture::addProgram(u"game_role");
  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::CREATE_WORLD, "")));
  // SetUp left the world slot empty, so a world found here was put there by the job.
  std::shared_ptr<world::GameWorld> w = world::GameWorld::instance();
  ASSERT_TRUE(w);

  // The fields are written in the order the role job takes them, as the checks below show: a field
  // left out or moved would shift those after it.
  auto role = std::make_shared<net::NetMessage>(1);
  role->writeInt(77);
  role->writeString(u"An");
  role->writeByte(2);
  role->writeInt(300);
  role->writeInt(400);
  role->writeInt(3);
  role->writeInt(9);
  role->finish();
  // The job is queued with an empty name, so the message reaches it through the world's data under
  // this key. The job also removes the entry, which keeps a role from being set up twice from one
  // message.
  w->putData(u"game_role_create", script::wrap(role, "NetMessage"));
  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::SETUP_ROLE, "")));
  std::shared_ptr<world::OwnRole> own = w->ownRoleUnit();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->uid(), 77);
  EXPECT_EQ(own->name(), u"An");
  EXPECT_EQ(own->camp(), 2);
  EXPECT_EQ(own->position(), (std::array<int32_t, 2>{300, 400}));
  EXPECT_EQ(own->direction(), 3);
  EXPECT_EQ(own->facing(), 3);
  EXPECT_EQ(own->stateWord(), 9);
  EXPECT_EQ(w->findUnit(77), own);
  EXPECT_FALSE(w->getData(u"game_role_create"));

  // Without a package the map job leaves unmarked: the caller polls with a new one.
  int32_t early = loader->enqueue(ResourceAsynLoader::POLL_MAP_READY, "");
  // Nothing is run for the loader during the sleep. An empty queue with a key that is not ready
  // means the job was dropped, so waiting on this key would never end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few idle passes
  core::GameThreadTasks::runAll();
  EXPECT_EQ(loader->workQueueSize(), 0u);
  EXPECT_FALSE(loader->isReady(early));

  test::MapLayout layout;
  // Four rows of six cells, hence the 6 columns expected of the view.
  layout.grid = test::gridOf(4, 6, 1);
  manager->deliver("m.pkg", -1, test::mapPackage(layout));
  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "")));
  ASSERT_TRUE(w->mapPackage());
  EXPECT_EQ(w->packageAreaId(), w->mapPackage()->areaId);
  EXPECT_TRUE(world::MapView::reloadObjectAnimations);
  EXPECT_FALSE(seam->packageBytes());
  ASSERT_TRUE(waitReady(loader->enqueue(ResourceAsynLoader::POLL_MAP_READY, "")));
  // The entry is done in two parts: the world was changed here, inside waitReady, while the view
  // was prepared on another thread.
  EXPECT_EQ(seam->entryThread(), std::this_thread::get_id());
  EXPECT_NE(seam->viewThread(), std::this_thread::get_id());
  ASSERT_TRUE(w->mapView());
  EXPECT_EQ(w->mapView()->columns(), 6);
  EXPECT_NE(w->mapView()->halfCellWidth(), 0);
  EXPECT_FALSE(w->mapPackage());  // spent by the entry
  EXPECT_TRUE(seam->mapReady());
}

TEST_F(LoaderThreadsTest, ScriptsQueueingFromJobsWhileTheGameThreadQueuesPollsAndResets) {
  // Atomic because the native runs on this thread through Poke and on the loader's thread through
  // the scripts that its jobs call.
  std::atomic<int> fromScripts{0};
  script::NativeRegistry::instance().add(0x2E10, [&](script::ScriptVM&, int32_t, script::NativeArgs) {
    ++fromScripts;
    auto l = ResourceAsynLoader::current();
    return l ? l->enqueue(ResourceAsynLoader::LOAD_BYTES, "n.bin") : 0;
  });
  // The first six functions do nothing. The three exports each call the native once, so the
  // counter rises by one per script call.
  const Bytes program = test::assembleScript(
      ".stack 64\n.func init\nRET\n.func cycle\nRET\n.func message\nRET\n.func ui\nRET\n.func draw\nRET\n"
      ".func destroy\nRET\n"
      ".func isNeedDownloadPkg args=1 export\nLOADVS 0\nSYSCALL 0x2E10 1 0\nRET\n"
      ".func LoadEtfEnd1 args=2 export\nLOADVS 1\nSYSCALL 0x2E10 1 0\nRET\n"
      ".func Poke export\nLOAD8 0\nSYSCALL 0x2E10 1 0\nRET\n");
  ASSERT_GT(script::VMGame::addProgram(u"game_world", program, script::VMGame::kPlain), 0);
  std::shared_ptr<script::ScriptVM> vm = script::VMGame::find(u"game_world")->vm();
  // Only n.bin is stored, so LOAD_BYTES finds its data, while the far packages and the script
  // "nope" take the path of a missing resource.
  manager->dataDatabase().put("n.bin", Bytes{1}, 1);
  world::GameWorld::setInstance(std::make_shared<world::GameWorld>());
  world::GameWorld::instance()->setLoadingFlag(true);

  std::vector<int32_t> keys;
  for (int i = 0; i < 300; ++i) {
    // The remainder gives far0.pkg to far2.pkg, so from the fourth pass on each request repeats an
    // earlier name.
    loader->enqueue(ResourceAsynLoader::REQUEST_RESOURCE, "far" + std::to_string(i % 3) + ".pkg");
    keys.push_back(loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "n.bin"));
    if (i % 7 == 0) keys.push_back(loader->enqueue(ResourceAsynLoader::LOAD_SCRIPT, "nope"));
    if (i % 5 == 0) {
      // The read follows at once, so the value must be visible even if the loader's thread has not
      // yet worked the job.
      loader->enqueueDatabaseJob(ResourceAsynLoader::DB_PUT, manager->dataDatabase(), "w.bin", Bytes{2}, i);
      EXPECT_TRUE(manager->dataDatabase().get("w.bin"));
    }
    {
      // Jobs call into this same VM, so its monitor is held for the call. The inner block gives it
      // up before the polling below, which would otherwise keep such a job waiting.
      std::lock_guard lock(vm->monitor());
      vm->callByName(u"Poke", {});
    }
    // Keys stay in the list, so isReady is also asked about results already taken and jobs already
    // flushed.
    for (int32_t k : keys)
      if (loader->isReady(k)) loader->takeResult(k);
    core::GameThreadTasks::runAll();
    script::VMGame::runPosted();
    // Flushes fall on passes 49, 99, 149, 199, 249 and 299, with jobs possibly waiting or half
    // done.
    if (i % 50 == 49) loader->flushAndClear();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  loader->flushAndClear();
  // Poke accounts for exactly 300 calls, one per pass, so a higher count proves that jobs ran
  // scripts too.
  EXPECT_GT(fromScripts.load(), 300);
  EXPECT_TRUE(manager->dataDatabase().contains("w.bin"));
  // The native refers to the local counter and must not stay registered once the test body has
  // ended.
  script::NativeRegistry::instance().remove(0x2E10);
}

}  // namespace
}  // namespace qxn
