// The loader's passes run by hand on a test clock: queueing, polling, the write batches, the package wait, the
// time slice and failing jobs.
#include "res/resource_asyn_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/game_thread_tasks.h"
#include "memory_storage.h"
#include "net/net_message.h"
#include "res/loader_world.h"
#include "res/map_package.h"
#include "res/resource_manager.h"
#include "res_test_util.h"
#include "support/res_fixtures.h"

namespace qxn::res {
namespace {

using test::Bytes;

// Holds just the state that package jobs pass through: the raw bytes, the built package and the
// loading flag. The bytes are shared and const, so the loader can keep reading its own reference
// after the slot is cleared.
class FakeWorld : public LoaderWorld {
 public:
  bool isLoading() override { return loading; }
  void storePackageBytes(std::shared_ptr<const Bytes> b) override { bytes = std::move(b); }
  std::shared_ptr<const Bytes> packageBytes() override { return bytes; }
  void clearPackageBytes() override { bytes.reset(); }
  bool hasMapPackage() override { return package != nullptr; }
  void installMapPackage(std::shared_ptr<MapPackage> p) override { package = std::move(p); }
  void createWorld() override { ++worlds; }
  // Throws on each call, which gives the tests a job that fails however often it is retried.
  RoleSetup takeRoleSetup() override { throw std::runtime_error("no role message"); }
  void setupRole(const RoleSetup&) override {}
  std::function<void()> prepareMapEntry() override { return {}; }
  bool mapReady() override { return false; }
  bool loading = false;
  std::shared_ptr<const Bytes> bytes;
  std::shared_ptr<MapPackage> package;
  int worlds = 0;
};

Bytes mapPackageBytes() { return test::archive("pkg", 1, {{"0.stg", test::stageHeader(32, 16, 24, 24, 5, "Area")}}); }

class LoaderTest : public ::testing::Test {
 protected:
  // The loader's static state is reset before anything is built. The loader then gets the manager
  // and is installed, because tests reach it both directly and through calls on the manager.
  void SetUp() override {
    ResourceAsynLoader::resetForTests();
    manager = std::make_shared<ResourceManager>(
        std::make_unique<test::MemoryStorage>(1, 2147483647, "app_clt_", true, "6.4.2"),
        std::make_unique<test::MemoryStorage>(16, 204800, "app_db_", false, "6.4.2"));
    ResourceAsynLoader::Timing t;
    // Each reading moves the clock on by step before returning it, so two readings around a job
    // are step milliseconds apart. With step 0 time stands still and no slice runs out.
    t.nowMillis = [this] { return clock += step; };
    loader = std::make_shared<ResourceAsynLoader>(manager, t, false);
    ResourceAsynLoader::install(loader);
    LoaderWorld::install(world);
  }
  // The clock lambda holds the fixture's this pointer, so the loader must not stay installed once
  // the test is over.
  void TearDown() override {
    ResourceAsynLoader::install(nullptr);
    LoaderWorld::install(nullptr);
    ResourceAsynLoader::resetForTests();
    core::GameThreadTasks::clear();
  }
  // Matches anywhere in a line, so whatever the log puts in front of the text does not matter.
  size_t linesWith(const std::string& s) {
    auto l = out.lines();
    return static_cast<size_t>(std::count_if(l.begin(), l.end(), [&](const std::string& x) {
      return x.find(s) != std::string::npos;
    }));
  }
  int64_t clock = 0;
  int64_t step = 0;
  // Declared before the manager and the loader, and so destroyed after them: the capture is still
  // in place while they go down.
  test::CaptureOut out;
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::shared_ptr<ResourceManager> manager;
  std::shared_ptr<ResourceAsynLoader> loader;
};

TEST_F(LoaderTest, BytesJobReadyThenTakenOnce) {
  manager->dataDatabase().put("a.bin", Bytes{1, 2}, 1);
  int32_t package = loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "");
  int32_t early = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "a.bin");
  EXPECT_EQ(early, package + 1);
  loader->runPass();  // both wait behind the package job
  // Taken before it ran: none, and the key is gone for good.
  EXPECT_FALSE(loader->takeResult(early).bytes);
  int32_t key = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "a.bin");
  EXPECT_FALSE(loader->isReady(key));
  // No package bytes come in this test, so the package job would hold back the load queued next
  // for as long as it stayed in the queue.
  loader->flushAndClear();  // the package job goes
  key = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "a.bin");
  // The return value is the time to sleep before the next pass: 80 with an empty queue, shorter
  // when work is left.
  EXPECT_EQ(loader->runPass(), 80);  // nothing left
  EXPECT_FALSE(loader->isReady(early));
  EXPECT_TRUE(loader->isReady(key));
  EXPECT_EQ(loader->takeResult(key).bytes, (Bytes{1, 2}));
  // Taking the result removed the key, so a second poll finds nothing.
  EXPECT_FALSE(loader->isReady(key));
  EXPECT_FALSE(loader->isReady(-1));
  EXPECT_EQ(linesWith("[ALOAD] key=" + std::to_string(key) + " type=0 name=a.bin"), 1u);
  EXPECT_EQ(linesWith("[ACHECK-T] key=" + std::to_string(key) + " type=0"), 1u);
  EXPECT_EQ(linesWith("[AGET] key=" + std::to_string(key) + " item=0/a.bin/ready=true"), 1u);
  // Taking a result too early is logged as well, with ready=false.
  EXPECT_EQ(linesWith("[AGET] key=" + std::to_string(early) + " item=0/a.bin/ready=false"), 1u);
}

// Follows one received file from incoming through the write queue into the database. At each stage
// get() must find the bytes, while contains() turns true only once they are really stored.
TEST_F(LoaderTest, QueuedWritesAreReadableAndWaitForTheLoadingFlag) {
  // A received file: queued for the data database and readable at once.
  net::NetMessage m(2382);
  m.writeString(u"f.bin");
  // Version 3, then total 0 and offset 0. A total of 0 means the message carries the whole file,
  // so nothing has to be assembled first.
  m.writeInt(3);
  m.writeInt(0);
  m.writeInt(0);
  m.writeByteArray(Bytes{7, 8});
  m.finish();
  manager->onFileChunk(m);
  EXPECT_EQ(manager->dataDatabase().get("f.bin"), (Bytes{7, 8}));
  EXPECT_FALSE(manager->dataDatabase().contains("f.bin"));
  // The key -2 belongs to no job: it asks whether the write queue is empty. That is why it is
  // ready here, not ready after the next pass and ready again after the batch.
  EXPECT_TRUE(loader->isReady(-2));  // still in incoming
  loader->runPass();
  EXPECT_FALSE(loader->isReady(-2));  // in the write queue, waiting for the loading flag
  EXPECT_EQ(manager->dataDatabase().get("f.bin"), (Bytes{7, 8}));
  world->loading = true;
  loader->runPass();
  EXPECT_TRUE(loader->isReady(-2));
  EXPECT_TRUE(manager->dataDatabase().contains("f.bin"));
  EXPECT_EQ(manager->dataDatabase().versionOf("f.bin"), 3);
  EXPECT_FALSE(manager->dataDatabase().isDirty());  // both indexes saved after the batch
  EXPECT_EQ(loader->jobCount(), 0u);
}

TEST_F(LoaderTest, FlushAndClearWritesWhateverTheFlagThenEmpties) {
  loader->enqueueDatabaseJob(ResourceAsynLoader::DB_PUT, manager->dataDatabase(), "w.bin", Bytes{1}, 2);
  // Moves the write from incoming into the write queue, where it stays because the loading flag is
  // never set in this test.
  loader->runPass();
  int32_t waiting = loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "");
  loader->runPass();
  EXPECT_EQ(loader->workQueueSize(), 1u);
  loader->flushAndClear();
  EXPECT_TRUE(manager->dataDatabase().contains("w.bin"));
  EXPECT_EQ(loader->workQueueSize(), 0u);
  EXPECT_EQ(loader->jobCount(), 0u);
  // Clearing forgets a key without marking it ready, unlike dropping a job after repeated
  // failures.
  EXPECT_FALSE(loader->isReady(waiting));
}

TEST_F(LoaderTest, PackageJobHoldsTheQueueUntilTheBytesArrive) {
  int32_t package = loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "");
  manager->dataDatabase().put("b.bin", Bytes{1}, 1);
  int32_t behind = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  // The package job is tried again on each pass and keeps its place at the head. The short sleep
  // of 1 shows that work is left.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loader->runPass(), 1);
  EXPECT_FALSE(loader->isReady(behind));
  // Three passes waited but one line was logged, so waiting does not fill the log.
  EXPECT_EQ(linesWith("[PKGCASE] pkgData=false loadingPkg=false gamePackage=false"), 1u);
  manager->deliver("m.pkg", -1, mapPackageBytes());  // the world's package slot
  loader->runPass();
  EXPECT_TRUE(loader->isReady(package));
  EXPECT_TRUE(loader->isReady(behind));
  ASSERT_TRUE(world->package);
  EXPECT_EQ(linesWith("[X-PKG] xong area=" + std::to_string(world->package->areaId)), 1u);
  // Building uses up the bytes, so a later package job has to wait for bytes of its own.
  EXPECT_FALSE(world->bytes);
}

// Bytes that do not parse still end the job: it becomes ready without a package and its bytes are
// cleared. Were they kept, the next package job would build from the same broken bytes.
TEST_F(LoaderTest, FailedPackageBuildLetsTheNextOneBuild) {
  int32_t bad = loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "");
  world->bytes = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  loader->runPass();
  EXPECT_TRUE(loader->isReady(bad));  // done, with no package
  EXPECT_FALSE(world->package);
  EXPECT_FALSE(world->bytes);
  int32_t good = loader->enqueue(ResourceAsynLoader::BUILD_MAP_PACKAGE, "");
  world->bytes = std::make_shared<const Bytes>(mapPackageBytes());
  loader->runPass();
  EXPECT_TRUE(loader->isReady(good));
  EXPECT_TRUE(world->package);
}

// The role job throws from FakeWorld on each of three passes. Until it is dropped, the load queued
// behind it must not run, and afterwards the drop has to look like a finished job so that callers
// polling the key can stop.
TEST_F(LoaderTest, AJobFailingThreePassesIsDroppedAndStopsBlocking) {
  int32_t bad = loader->enqueue(ResourceAsynLoader::LOAD_IMAGE_SET, "x.png");
  // An image set that never decodes is no failure (none); a role message that is not there is.
  int32_t role = loader->enqueue(ResourceAsynLoader::SETUP_ROLE, "");
  manager->dataDatabase().put("b.bin", Bytes{1}, 1);
  int32_t behind = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  loader->runPass();
  EXPECT_TRUE(loader->isReady(bad));
  EXPECT_FALSE(loader->takeResult(bad).imageSet);
  EXPECT_FALSE(loader->isReady(role));
  loader->runPass();
  EXPECT_FALSE(loader->isReady(behind));
  loader->runPass();  // third failure: dropped, marked ready with nothing
  EXPECT_TRUE(loader->isReady(role));
  EXPECT_EQ(linesWith("[ALOAD] drop key=" + std::to_string(role)), 1u);
  // One error line for each of the three failed tries; the image set that did not decode adds
  // none.
  EXPECT_EQ(linesWith("[ASYNERR] ex="), 3u);
  loader->runPass();
  EXPECT_TRUE(loader->isReady(behind));
}

TEST_F(LoaderTest, TheSliceEndsAfterEightMillisecondsAndTheSleepFollowsTheQueue) {
  manager->dataDatabase().put("b.bin", Bytes{1}, 1);
  int32_t a = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  int32_t b = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  step = 9;  // every job seems to take 9 ms
  // The first job alone uses 9 ms of the 8 ms slice, so b is left for the next pass and the sleep
  // is the short one.
  EXPECT_EQ(loader->runPass(), 1);
  EXPECT_TRUE(loader->isReady(a));
  EXPECT_FALSE(loader->isReady(b));
  // At 60 ms a step one job fills the slice again, and the pass counts as long: with c still
  // queued the sleep becomes 17 instead of 1.
  step = 60;
  int32_t c = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  EXPECT_EQ(loader->runPass(), 17);  // work left after a long pass
  EXPECT_TRUE(loader->isReady(b));
  // With the clock standing still the pass gets through c, and the empty queue gives the full
  // sleep of 80.
  step = 0;
  EXPECT_EQ(loader->runPass(), 80);
  EXPECT_TRUE(loader->isReady(c));
  // Fast jobs all run in one pass, also one queued meanwhile.
  int32_t d = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  int32_t e = loader->enqueue(ResourceAsynLoader::LOAD_BYTES, "b.bin");
  loader->runPass();
  EXPECT_TRUE(loader->isReady(d) && loader->isReady(e));
}

TEST_F(LoaderTest, OnlyChunkMessagesAreHandledOneAPass) {
  // The first two bytes are the command id, 0x00BC or 188, which is not the file chunk's 2382. A
  // pass takes the message off the queue without storing anything.
  auto other = std::make_shared<net::NetMessage>(Bytes{0x00, 0xBC, 0, 0});
  ResourceAsynLoader::appendMessage(other);
  auto chunk = std::make_shared<net::NetMessage>(2382);
  chunk->writeString(u"c.bin");
  chunk->writeInt(1);
  chunk->writeInt(0);
  chunk->writeInt(0);
  chunk->writeByteArray(Bytes{5});
  chunk->finish();
  // Built again from the payload bytes, so that the loader reads it from the start as it would a
  // message off the network.
  ResourceAsynLoader::appendMessage(std::make_shared<net::NetMessage>(
      Bytes(chunk->payload().begin(), chunk->payload().end())));
  loader->runPass();
  // The first pass spent its one message on the other kind, so the chunk is still queued and its
  // file unknown.
  EXPECT_EQ(ResourceAsynLoader::queuedMessages(), 1u);
  EXPECT_FALSE(manager->dataDatabase().get("c.bin"));
  loader->runPass();
  EXPECT_EQ(ResourceAsynLoader::queuedMessages(), 0u);
  EXPECT_EQ(manager->dataDatabase().get("c.bin"), Bytes{5});
}

TEST_F(LoaderTest, RequestsAndDecodesGoThroughTheQueue) {
  manager->dataDatabase().put("p.zib", test::tinyPaletteSet(1), 1);
  manager->requestAsync("p.zib");
  // The request has not reached the work queue yet; the pass brings it in.
  EXPECT_EQ(loader->workQueueSize(), 0u);
  loader->runPass();  // job 101 found it locally and queued the decode (job 100)
  EXPECT_EQ(linesWith("[REQIMPL] p.zib local="), 1u);
  EXPECT_EQ(linesWith("type=100 name=p.zib"), 1u);
  loader->runPass();
  EXPECT_EQ(loader->jobCount(), 0u);  // neither keeps its entry
}

// A name queued for writing is readable until its batch has put it: a reader racing the batch never misses it.
TEST_F(LoaderTest, AQueuedFileIsNeverMissedWhileItsBatchWritesIt) {
  // With the flag set a pass writes its batch at once, so writes and reads overlap throughout the
  // test.
  world->loading = true;
  auto& db = manager->dataDatabase();
  constexpr int kNames = 600;
  std::atomic<int> queued{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kNames; ++i) {
      // The first byte is the index modulo 256, so n300 holds 44 and 1. A reader thus notices a
      // neighbour's bytes as well as missing ones.
      loader->enqueueDatabaseJob(ResourceAsynLoader::DB_PUT, db, "n" + std::to_string(i),
                                 Bytes{static_cast<uint8_t>(i), 1}, 1);
      // Raised only after the enqueue has returned, so readers never ask for a name that is not
      // queued yet.
      queued = i + 1;
      // A pass after each third name keeps batches small and makes many handovers from queue to
      // database.
      if (i % 3 == 2) loader->runPass();
    }
    while (loader->jobCount() > 0) loader->runPass();
    done = true;
  });
  std::atomic<int> missed{0}, firstMissed{-1};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done) {
        int n = queued.load();
        // Looks at the last six names, about two batches, since that is where names are moving
        // from the queue into the database.
        for (int i = std::max(0, n - 6); i < n; ++i)
          if (db.get("n" + std::to_string(i)) != (Bytes{static_cast<uint8_t>(i), 1})) {
            // The exchange succeeds only while firstMissed is still -1, which keeps the first
            // miss. A failed exchange overwrites none, so it is made anew each time.
            int none = -1;
            firstMissed.compare_exchange_strong(none, i);
            ++missed;
          }
      }
    });
  for (auto& r : readers) r.join();
  writer.join();
  EXPECT_EQ(missed.load(), 0) << "first missed: n" << firstMissed.load();
  for (int i = 0; i < kNames; ++i) EXPECT_TRUE(db.contains("n" + std::to_string(i)));
}

}  // namespace
}  // namespace qxn::res
