/*
 * Works off queued load and database jobs in passes, normally on its own thread. A caller enqueues
 * a job, polls its key with isReady and fetches the outcome with takeResult. Each pass handles one
 * network message, moves new jobs into the table and queues, runs work in order for a time slice,
 * and writes to databases only while the world is loading. Work on the world or the scripts is
 * posted to the game thread, which completes the job itself. Locks nest in the order workMutex_,
 * incomingMutex_, tableMutex_; a job's own mutex guards its ready flag and results.
 */
#include "res/resource_asyn_loader.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "core/game_thread_tasks.h"
#include "core/utf.h"
#include "net/net_message.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "res/animation_registry.h"
#include "res/blob_database.h"
#include "res/image_set.h"
#include "res/loader_world.h"
#include "res/map_package.h"
#include "res/resource_manager.h"
#include "script/object.h"
#include "script/script_vm.h"
#include "script/vm_game.h"

namespace qxn::res {

// Held by shared_ptr in the table, by the running pass and by posted tasks, so a task can still
// complete a job that has left the table.
struct ResourceAsynLoader::LoadJob {
  int32_t key = 0;
  int8_t type = 0;
  std::string name;
  // `ready` and the results: set by the loader thread or a game-thread task, read by the pollers.
  std::mutex mutex;
  bool ready = false;
  std::optional<Bytes> bytes;
  std::shared_ptr<ImageSet> imageSet;
  // Not owned: the database must outlive the queued job.
  BlobDatabase* database = nullptr;
  // The version for DB_PUT; for DB_SAVE_INDEX, 1 makes performWrites pass true to saveInfo.
  int32_t version = 0;
  int failures = 0;  // loader thread
};

namespace {

thread_local bool tOnLoaderThread = false;

// The message queue is shared by all loaders, so messages survive a change of the installed
// loader.
std::mutex gMessageMutex;
std::deque<std::shared_ptr<net::NetMessage>> gMessages;
std::atomic<int32_t> gPackageCaseCounter{0};

std::mutex gCurrentMutex;
std::shared_ptr<ResourceAsynLoader> gCurrent;

void println(const std::string& s) { platform::Log::out().println(s); }
std::string esc(const std::string& s) { return platform::Log::escape(s); }
const char* flag(bool v) { return v ? "true" : "false"; }

std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return platform::Log::escape(x.what());
  } catch (...) {
    return "unknown failure";
  }
}

// Does the job leave the table as soon as its work is done (nobody takes its result)?
bool leavesWhenDone(int8_t type) {
  // Other types stay in the table after their work, because isReady answers false for a key it
  // cannot find.
  return type == ResourceAsynLoader::DECODE_IMAGE_SET || type == ResourceAsynLoader::REQUEST_RESOURCE;
}

}  // namespace

ResourceAsynLoader::ResourceAsynLoader(std::shared_ptr<ResourceManager> manager, Timing timing, bool startThread)
    : manager_(std::move(manager)), timing_(std::move(timing)) {
  if (!timing_.nowMillis) timing_.nowMillis = [] { return platform::Clock::get().monotonicMillis(); };
  if (!timing_.sleep) {
    // Waits on the condition variable instead of sleeping outright, so stop() can cut the pause
    // short.
    timing_.sleep = [this](int64_t ms) {
      std::unique_lock lock(stopMutex_);
      stopCv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    };
  }
  if (!timing_.keepRunning) timing_.keepRunning = [] { return true; };
  manual_ = !startThread;
  if (startThread) {
    // Set before the thread starts, so it cannot overwrite the false that threadMain stores at its
    // end.
    running_ = true;
    thread_ = std::thread([this] { threadMain(); });
  }
}

ResourceAsynLoader::~ResourceAsynLoader() { stop(); }

void ResourceAsynLoader::stop() {
  {
    // The flag changes under the mutex the sleeper waits with, so the wake-up cannot fall between
    // its check and its wait.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  // Waits for the current pass to end; jobs still queued are not run. A thread cannot join itself,
  // hence the id check. A second call finds nothing to join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ResourceAsynLoader::threadMain() {
  tOnLoaderThread = true;
  for (;;) {
    {
      std::lock_guard lock(stopMutex_);
      if (stopping_) break;
    }
    if (!timing_.keepRunning()) break;
    int64_t sleepMs = runPass();
    timing_.sleep(sleepMs);
  }
  running_ = false;
}

std::shared_ptr<ResourceManager> ResourceAsynLoader::manager() const {
  if (manager_) return manager_;
  // Looked up on each call, so the manager may change between jobs or be null.
  return ResourceManager::current();
}

// ---- queueing and polling

int32_t ResourceAsynLoader::enqueue(int8_t type, const std::string& name, Bytes bytes) {
  // The job becomes visible to isReady when a pass drains incoming_; until then its key reads as
  // not ready.
  auto job = std::make_shared<LoadJob>();
  job->key = idCounter_.nextId();
  job->type = type;
  job->name = name;
  // Only a decode job takes input bytes; for other types they are dropped.
  if (type == DECODE_IMAGE_SET) job->bytes = std::move(bytes);
  println("[ALOAD] key=" + std::to_string(job->key) + " type=" + std::to_string(type) + " name=" + esc(name));
  std::lock_guard lock(incomingMutex_);
  incoming_.push_back(job);
  return job->key;
}

void ResourceAsynLoader::enqueueDatabaseJob(int8_t type, BlobDatabase& db, const std::string& name, Bytes bytes,
                                            int32_t version) {
  auto job = std::make_shared<LoadJob>();
  job->key = idCounter_.nextId();
  job->type = type;
  job->name = name;
  job->bytes = std::move(bytes);
  job->database = &db;
  job->version = version;
  std::lock_guard lock(incomingMutex_);
  if (type == DB_PUT) {
    // Readable at once, before the loader thread has taken the job.
    std::lock_guard table(tableMutex_);
    // A second put of the same name takes over this entry, so readers get the newest bytes while
    // both writes stay queued in order.
    pendingWrites_[name] = job->key;
    jobTable_[job->key] = job;
  }
  incoming_.push_back(job);
}

bool ResourceAsynLoader::isReady(int32_t key) {
  // Key -2 names no job: it asks whether the write queue is empty.
  if (key == -2) {
    std::lock_guard lock(tableMutex_);
    return writeQueue_.empty();
  }
  if (key < 0) return false;
  JobPtr job = findJob(key);
  // Not drained yet, already taken or removed: all three read as not ready.
  if (!job) return false;
  {
    std::lock_guard lock(job->mutex);
    if (!job->ready) return false;
  }
  // Readable without the lock, since the type is set before the job is queued and does not change.
  const int8_t type = job->type;
  println("[ACHECK-T] key=" + std::to_string(key) + " type=" + std::to_string(type));
  return true;
}

ResourceAsynLoader::Result ResourceAsynLoader::takeResult(int32_t key) {
  JobPtr job;
  Result r;
  std::string item = "null";
  {
    std::lock_guard lock(tableMutex_);
    auto it = jobTable_.find(key);
    if (it != jobTable_.end()) {
      job = it->second;
      // The job leaves the table whether or not it is ready, so poll isReady first. If its work
      // has not started, the pass finds no job for the key and skips it.
      jobTable_.erase(it);
    }
  }
  if (job) {
    {
      std::lock_guard lock(job->mutex);
      item = std::to_string(job->type) + "/" + esc(job->name) + "/ready=" + flag(job->ready);
      // A load dropped after repeated failures is ready too, but yields an empty result.
      if (job->ready) {
        if (job->type == LOAD_BYTES) r.bytes = std::move(job->bytes);
        if (job->type == LOAD_IMAGE_SET || job->type == LOAD_IMAGE_SET_CACHED) r.imageSet = std::move(job->imageSet);
      }
    }
  }
  println("[AGET] key=" + std::to_string(key) + " item=" + item);
  return r;
}

std::optional<ResourceAsynLoader::Bytes> ResourceAsynLoader::pendingWriteData(const std::string& name,
                                                                              const BlobDatabase* db) {
  std::lock_guard lock(tableMutex_);
  auto it = pendingWrites_.find(name);
  if (it == pendingWrites_.end()) return std::nullopt;
  auto job = jobTable_.find(it->second);
  // A put's bytes are its input and never change once queued.
  if (job == jobTable_.end() || !job->second->bytes) return std::nullopt;
  // pendingWrites_ is keyed by name alone, so this keeps a put to another database from answering;
  // a null db accepts any.
  if (db && job->second->database != db) return std::nullopt;
  return job->second->bytes;
}

size_t ResourceAsynLoader::workQueueSize() {
  std::lock_guard lock(tableMutex_);
  return workQueue_.size();
}
size_t ResourceAsynLoader::writeQueueSize() {
  std::lock_guard lock(tableMutex_);
  return writeQueue_.size();
}
size_t ResourceAsynLoader::jobCount() {
  std::lock_guard lock(tableMutex_);
  return jobTable_.size();
}

// ---- the pass

void ResourceAsynLoader::drainIncoming() {
  // Same lock order as enqueueDatabaseJob; taking the two the other way round could deadlock. It
  // also runs between jobs, so work queued during a pass can still start in that pass.
  std::lock_guard lock(incomingMutex_);
  std::lock_guard table(tableMutex_);
  for (JobPtr& job : incoming_) {
    jobTable_[job->key] = job;
    if (job->type == DB_PUT || job->type == DB_SAVE_INDEX) {
      writeQueue_.push_back(job->key);
      if (job->type == DB_PUT) pendingWrites_[job->name] = job->key;
    } else {
      workQueue_.push_back(job->key);
    }
  }
  incoming_.clear();
}

ResourceAsynLoader::JobPtr ResourceAsynLoader::findJob(int32_t key) {
  std::lock_guard lock(tableMutex_);
  auto it = jobTable_.find(key);
  // The returned shared_ptr keeps the job alive after the lock is released, even if another thread
  // erases it.
  return it == jobTable_.end() ? nullptr : it->second;
}

void ResourceAsynLoader::complete(const JobPtr& job, std::optional<Bytes> bytes, std::shared_ptr<ImageSet> set) {
  std::lock_guard lock(job->mutex);
  // Absent arguments leave earlier results alone, so runPass may complete a job a second time
  // without losing what runJob stored.
  if (bytes) job->bytes = std::move(bytes);
  if (set) job->imageSet = std::move(set);
  job->ready = true;
}

void ResourceAsynLoader::popFront(int32_t key, bool eraseJob) {
  std::lock_guard lock(tableMutex_);
  // Pops only when the key is still first, so no other job is lost.
  if (!workQueue_.empty() && workQueue_.front() == key) workQueue_.pop_front();
  if (eraseJob) jobTable_.erase(key);
}

bool ResourceAsynLoader::failed(const JobPtr& job, const std::string& what, int line) {
  if (line == 371) println("[ASYNERR] ex=" + what);
  platform::Log::err().println("[EXC@ResourceAsynLoader:" + std::to_string(line) + "] " + what);
  // Counts failures in a row, as runPass resets the count when a job runs through. Returns false
  // to have the job retried; at the limit it marks the job ready without a result, so pollers stop
  // waiting, and returns true.
  if (++job->failures < kMaxFailures) return false;
  println("[ALOAD] drop key=" + std::to_string(job->key) + " type=" + std::to_string(job->type) +
          " name=" + esc(job->name) + " after " + std::to_string(kMaxFailures) + " failures");
  complete(job, std::nullopt, nullptr);
  return true;
}

// Does one round of work and returns how many milliseconds to sleep before the next.
int64_t ResourceAsynLoader::runPass() {
  const int64_t passStart = timing_.nowMillis();

  std::shared_ptr<net::NetMessage> m;
  {
    std::lock_guard lock(gMessageMutex);
    if (!gMessages.empty()) {
      m = std::move(gMessages.front());
      gMessages.pop_front();
    }
  }
  // One message per pass. Messages with another command id are taken off the queue and dropped,
  // and a chunk that fails is logged but not put back.
  if (m && m->commandId() == 2382) {
    try {
      if (auto mgr = manager()) mgr->onFileChunk(*m);
    } catch (...) {
      std::string what = describe(std::current_exception());
      println("[ASYNERR] ex=" + what);
      platform::Log::err().println("[EXC@ResourceAsynLoader:371] " + what);
    }
  }

  bool workLeft;
  {
    // Keeps flushAndClear from emptying the queues while a job runs.
    std::lock_guard work(workMutex_);
    drainIncoming();
    for (;;) {
      int32_t key;
      {
        // Held only to look at the front, so callers can enqueue and poll while the job itself
        // runs.
        std::lock_guard lock(tableMutex_);
        if (workQueue_.empty()) break;
        key = workQueue_.front();
      }
      JobPtr job = findJob(key);
      // The job was taken before its turn; only its key is left to remove.
      if (!job) {
        popFront(key, false);
        continue;
      }
      Outcome outcome;
      try {
        outcome = runJob(job);
      } catch (...) {
        // The job stays first and runs again next pass, unless it has failed too often.
        if (failed(job, describe(std::current_exception()), 371)) popFront(key, leavesWhenDone(job->type));
        break;
      }
      job->failures = 0;
      // A waiting job stays first and holds up everything behind it until a later pass.
      if (outcome == Outcome::Wait) break;
      // Ready jobs are completed here and Posted ones later by their game-thread task. Remove only
      // takes the key off the queue: the job stays in the table, not ready.
      if (outcome == Outcome::Ready) complete(job, std::nullopt, nullptr);
      popFront(key, outcome == Outcome::Ready && leavesWhenDone(job->type));
      // Checked after each job, so a pass runs at least one and a long job can overrun the slice.
      if (timing_.nowMillis() - passStart >= kSliceMillis) break;
      drainIncoming();
    }
    bool writes;
    {
      std::lock_guard lock(tableMutex_);
      writes = !writeQueue_.empty();
    }
    if (writes) {
      // Outside loading the writes stay queued, and pendingWriteData serves their bytes meanwhile.
      std::shared_ptr<LoaderWorld> world = LoaderWorld::installed();
      if (world && world->isLoading()) performWrites();
    }
    std::lock_guard lock(tableMutex_);
    workLeft = !workQueue_.empty();
  }

  // Idle passes are 80 ms apart. With work left, a pass that took 12 ms is followed by 1 ms of
  // sleep and one that took 60 ms by 17.
  if (!workLeft) return 80;
  return timing_.nowMillis() - passStart < 50 ? 1 : 17;
}

// Runs one job without the table lock. An exception counts as a failure in runPass, which tries
// the job again, so a missing manager or world is retried up to the limit.
ResourceAsynLoader::Outcome ResourceAsynLoader::runJob(const JobPtr& job) {
  switch (job->type) {
    case LOAD_BYTES: {
      auto mgr = manager();
      if (!mgr) throw std::runtime_error("no resource manager");
      complete(job, mgr->getResourceBytes(job->name), nullptr);
      return Outcome::Ready;
    }
    case LOAD_IMAGE_SET:
    case LOAD_IMAGE_SET_CACHED: {
      auto mgr = manager();
      if (!mgr) throw std::runtime_error("no resource manager");
      // The two image-set types differ only in this flag.
      complete(job, std::nullopt, mgr->getImageSet(job->name, job->type == LOAD_IMAGE_SET_CACHED));
      return Outcome::Ready;
    }
    case LOAD_SCRIPT: {
      // The registry belongs to the game thread: the load is posted there and the job is ready once it ran.
      std::u16string name = core::fromUtf8(job->name);
      JobPtr j = job;
      auto done = [j, name](int32_t id) {
        // Without a world or its VM the script call is skipped, but the job still completes.
        std::shared_ptr<script::VMGame> world = script::VMGame::find(u"game_world");
        std::shared_ptr<script::ScriptVM> vm = world ? world->vm() : nullptr;
        if (vm) {
          // The VM's monitor is held over both registering the name and the call that uses it. The
          // job turns ready only afterwards, so a poller sees it after LoadEtfEnd1 has returned.
          std::lock_guard lock(vm->monitor());
          std::vector<int32_t> args{vm->registerObject(script::makeString(name)), id};
          vm->callByName(u"LoadEtfEnd1", args);
        }
        complete(j, std::nullopt, nullptr);
      };
      script::VMGame::load(name, 0, false, done);
      return Outcome::Posted;
    }
    case CREATE_WORLD: {
      // The world belongs to the game thread: it is made there, and the job is ready once it ran.
      auto world = LoaderWorld::installed();
      if (!world) throw std::runtime_error("no world to create");
      JobPtr j = job;
      // The captured shared pointers keep job and world alive until the task runs. A failure is
      // logged and the job completes all the same, so its poller does not wait for good.
      core::GameThreadTasks::post([j, world] {
        try {
          world->createWorld();
        } catch (...) {
          platform::Log::err().println("[EXC@ResourceAsynLoader:world] " + describe(std::current_exception()));
        }
        complete(j, std::nullopt, nullptr);
      });
      return Outcome::Posted;
    }
    case SETUP_ROLE: {
      auto world = LoaderWorld::installed();
      if (!world) throw std::runtime_error("no world for the role");
      // Taken on this thread and copied into the task, which then needs nothing more from the
      // job's turn.
      RoleSetup role = world->takeRoleSetup();
      JobPtr j = job;
      core::GameThreadTasks::post([j, world, role] {
        // Ready even when the set-up fails: the caller polls, and a half-built role is the world's to report.
        try {
          world->setupRole(role);
        } catch (...) {
          platform::Log::err().println("[EXC@ResourceAsynLoader:role] " + describe(std::current_exception()));
        }
        complete(j, std::nullopt, nullptr);
      });
      return Outcome::Posted;
    }
    case BUILD_MAP_PACKAGE:
      return buildMapPackage(job);
    case POLL_MAP_READY:
      return pollMapReady(job);
    case DECODE_IMAGE_SET: {
      if (!job->bytes) throw std::runtime_error("no image-set bytes");
      auto set = std::make_shared<ImageSet>(*job->bytes);
      set->setName(job->name);
      // The set goes to the registry, not into the job, so takeResult has nothing to hand over.
      AnimationRegistry::onImageSet(job->name, set);
      complete(job, std::nullopt, nullptr);
      return Outcome::Ready;
    }
    case REQUEST_RESOURCE: {
      auto mgr = manager();
      if (!mgr) throw std::runtime_error("no resource manager");
      mgr->requestResource(job->name);
      complete(job, std::nullopt, nullptr);
      return Outcome::Ready;
    }
    default:
      // Database types do not get here, because drainIncoming sends them to the write queue.
      return Outcome::Remove;
  }
}

ResourceAsynLoader::Outcome ResourceAsynLoader::buildMapPackage(const JobPtr& job) {
  std::shared_ptr<LoaderWorld> world = LoaderWorld::installed();
  // This reference keeps the bytes alive through clearPackageBytes below.
  std::shared_ptr<const Bytes> bytes = world ? world->packageBytes() : nullptr;
  // A waiting job comes back every pass, so only calls 0, 50, 100 and so on are logged.
  if (gPackageCaseCounter.fetch_add(1) % 50 == 0) {
    println(std::string("[PKGCASE] pkgData=") + flag(bytes != nullptr) + " loadingPkg=" + flag(buildingPackage_) +
            " gamePackage=" + flag(world && world->hasMapPackage()));
  }
  // Stays first in the queue until the world has package bytes.
  if (!bytes) return Outcome::Wait;
  if (buildingPackage_) return Outcome::Remove;
  buildingPackage_ = true;
  println("[X-PKG] dung GamePackage " + std::to_string(bytes->size()) + "B");
  try {
    auto package = std::make_shared<MapPackage>(*bytes);
    // Installed before the job completes, so a poller that sees it ready finds the package in
    // place.
    world->installMapPackage(package);
    println("[X-PKG] xong area=" + std::to_string(package->areaId));
    world->clearPackageBytes();
    complete(job, std::nullopt, nullptr);
  } catch (...) {
    // A package that does not build is dropped with its bytes, so the next one builds; the waiting caller sees
    // the job ready with no package.
    platform::Log::err().println("[EXC@ResourceAsynLoader:320] " + describe(std::current_exception()));
    world->clearPackageBytes();
    complete(job, std::nullopt, nullptr);
  }
  // Reached after success and after the catch block alike; pollMapReady turns jobs away while the
  // flag is set.
  buildingPackage_ = false;
  return Outcome::Ready;
}

ResourceAsynLoader::Outcome ResourceAsynLoader::pollMapReady(const JobPtr& job) {
  std::shared_ptr<LoaderWorld> world = LoaderWorld::installed();
  if (!world || !world->hasMapPackage() || buildingPackage_) return Outcome::Remove;
  // Preparation runs on this thread; only the returned function is posted to the game thread. An
  // empty function means there is nothing to apply.
  std::function<void()> apply = world->prepareMapEntry();
  if (!apply) return Outcome::Remove;
  JobPtr j = job;
  core::GameThreadTasks::post([j, apply] {
    // Complete also when the entry failed (it logs itself): no script waits for a map that will not come.
    try {
      apply();
    } catch (...) {
      platform::Log::err().println("[EXC@ResourceAsynLoader:map] " + describe(std::current_exception()));
    }
    complete(j, std::nullopt, nullptr);
  });
  return Outcome::Posted;
}

// Writes the queued database jobs in order; callers hold workMutex_. The keys are copied first, so
// the table is not locked during the writes and new puts can arrive meanwhile.
void ResourceAsynLoader::performWrites() {
  std::vector<int32_t> keys;
  {
    std::lock_guard lock(tableMutex_);
    keys.assign(writeQueue_.begin(), writeQueue_.end());
  }
  std::vector<int32_t> written;
  for (int32_t key : keys) {
    JobPtr job = findJob(key);
    // No job left for this key, so it is treated as written and leaves the queue.
    if (!job) {
      written.push_back(key);
      continue;
    }
    if (job->type != DB_PUT && job->type != DB_SAVE_INDEX) continue;
    try {
      if (job->database) {
        if (job->type == DB_PUT) {
          job->database->put(job->name, job->bytes ? *job->bytes : Bytes{}, job->version);
        } else {
          job->database->saveInfo(job->version == 1);
        }
      }
    } catch (...) {
      // Later writes wait behind this one, so that a name's writes keep their order.
      if (!failed(job, describe(std::current_exception()), 371)) break;
    }
    // Reached after a write and also once failed gives up, so a job that keeps failing does not
    // block later writes forever.
    complete(job, std::nullopt, nullptr);
    {
      std::lock_guard lock(tableMutex_);
      jobTable_.erase(key);
    }
    written.push_back(key);
  }
  // Runs after each batch, also when a failure cut it short, and with the table unlocked.
  if (auto mgr = manager()) mgr->saveDatabaseInfo(true);
  std::lock_guard lock(tableMutex_);
  // Only what was written leaves: a put queued meanwhile stays readable until its own batch.
  for (int32_t key : written) {
    for (auto it = writeQueue_.begin(); it != writeQueue_.end(); ++it)
      if (*it == key) {
        writeQueue_.erase(it);
        break;
      }
  }
  // An entry goes only when its job is gone. If keys 7 and 9 put the same name and only 7 was
  // written, the name already points to 9 and stays readable.
  for (auto it = pendingWrites_.begin(); it != pendingWrites_.end();) {
    if (jobTable_.count(it->second) == 0) {
      it = pendingWrites_.erase(it);
    } else {
      ++it;
    }
  }
}

void ResourceAsynLoader::flushAndClear() {
  // Waits for a running pass to end. Writing comes first, because clearing drops the jobs along
  // with their bytes. Jobs still in incoming_ are left for the next pass.
  std::lock_guard work(workMutex_);
  performWrites();
  std::lock_guard lock(tableMutex_);
  workQueue_.clear();
  writeQueue_.clear();
  pendingWrites_.clear();
  jobTable_.clear();
}

// ---- class-wide

void ResourceAsynLoader::appendMessage(std::shared_ptr<net::NetMessage> m) {
  if (!m) return;
  std::lock_guard lock(gMessageMutex);
  gMessages.push_back(std::move(m));
}

size_t ResourceAsynLoader::queuedMessages() {
  std::lock_guard lock(gMessageMutex);
  return gMessages.size();
}

void ResourceAsynLoader::clearMessages() {
  std::lock_guard lock(gMessageMutex);
  gMessages.clear();
}

std::shared_ptr<ResourceAsynLoader> ResourceAsynLoader::current() {
  std::lock_guard lock(gCurrentMutex);
  // Returns a shared reference, so the loader stays alive for the caller even if install replaces
  // it.
  return gCurrent;
}

void ResourceAsynLoader::install(std::shared_ptr<ResourceAsynLoader> loader) {
  std::shared_ptr<ResourceAsynLoader> old;
  {
    std::lock_guard lock(gCurrentMutex);
    // Destroying a loader joins its thread, which may itself be waiting for this mutex in
    // current(); doing that under the lock could hang. A null loader empties the slot.
    old = std::move(gCurrent);
    gCurrent = std::move(loader);
  }
  // The old loader (and its thread) ends here, outside the slot's lock.
}

// True only on a thread running threadMain; a pass called from another thread reads false.
bool ResourceAsynLoader::onLoaderThread() { return tOnLoaderThread; }

void ResourceAsynLoader::resetForTests() {
  // From 0 again, the next package job logs its state at once. The installed loader is left in
  // place.
  gPackageCaseCounter = 0;
  clearMessages();
}

}  // namespace qxn::res
