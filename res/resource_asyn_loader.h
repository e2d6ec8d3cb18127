#pragma once
// Runs resource work off the game thread: typed jobs queued by the natives and the resource manager (loads,
// decodes, requests, world creation and map entry), the received file chunks one message a pass, and the
// database writes in batches while the world shows its loading state. Callers get an int key and poll it.
//
// Lock order: `workQueue` (held while jobs run and by flushAndClear), then script VM monitors and database
// locks (entered by the jobs), then `incoming`, then the job table (lists and maps, per operation). Nothing
// takes them the other way round: queueing and polling never wait for a running job, and flushAndClear runs only
// from the game loop's reset, outside scripts. What changes the world is posted to the game thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/id_counter.h"

namespace qxn::net {
class NetMessage;
}

namespace qxn::res {

class BlobDatabase;
class ImageSet;
class ResourceManager;

class ResourceAsynLoader {
 public:
  using Bytes = std::vector<uint8_t>;

  enum : int8_t {
    LOAD_BYTES = 0,
    LOAD_IMAGE_SET = 1,
    LOAD_IMAGE_SET_CACHED = 2,
    LOAD_SCRIPT = 3,
    CREATE_WORLD = 4,
    SETUP_ROLE = 5,
    BUILD_MAP_PACKAGE = 6,
    POLL_MAP_READY = 7,
    DECODE_IMAGE_SET = 100,
    REQUEST_RESOURCE = 101,
    DB_PUT = 110,
    DB_SAVE_INDEX = 111,
  };

  // A job that fails this many passes running is dropped (marked ready, no result) so the queue moves on.
  static constexpr int kMaxFailures = 3;
  static constexpr int64_t kSliceMillis = 8;

  // The thread's clock, sleep and run condition (the MIDlet's started flag); defaults: the monotonic clock, a
  // sleep that stop() cuts short, always.
  struct Timing {
    std::function<int64_t()> nowMillis;
    std::function<void(int64_t)> sleep;
    std::function<bool()> keepRunning;
  };

  struct Result {
    std::optional<Bytes> bytes;
    std::shared_ptr<ImageSet> imageSet;
  };

  // manager: none means the process's current manager at each use. startThread false: tests run passes by hand.
  explicit ResourceAsynLoader(std::shared_ptr<ResourceManager> manager = nullptr, Timing timing = {},
                              bool startThread = true);
  virtual ~ResourceAsynLoader();
  ResourceAsynLoader(const ResourceAsynLoader&) = delete;
  ResourceAsynLoader& operator=(const ResourceAsynLoader&) = delete;

  int32_t enqueue(int8_t type, const std::string& name, Bytes bytes = {});
  void enqueueDatabaseJob(int8_t type, BlobDatabase& db, const std::string& name, Bytes bytes, int32_t version);
  bool isReady(int32_t key);
  Result takeResult(int32_t key);
  // The bytes of the last queued put of the name (for that database, when given), or none.
  std::optional<Bytes> pendingWriteData(const std::string& name, const BlobDatabase* db = nullptr);
  // Game loop's reset only: performs the queued writes, then empties the work, write and job tables.
  virtual void flushAndClear();

  // One pass without its sleep; answers the sleep the pass asks for.
  int64_t runPass();
  // Ends the thread (after its current pass) and waits for it.
  void stop();
  // The thread is running passes (false before it starts, once it ended, and without a thread).
  bool isRunning() const { return running_.load(); }
  // Queued work will run: the thread runs, or passes are run by hand. The manager does the work at once otherwise.
  bool takesWork() const { return manual_ || running_.load(); }

  size_t workQueueSize();
  size_t writeQueueSize();
  size_t jobCount();

  // The world's dispatch queues received file chunks here; the loader takes one a pass.
  static void appendMessage(std::shared_ptr<net::NetMessage> m);
  static size_t queuedMessages();
  static void clearMessages();

  // The process's loader, as the game screen keeps it; the manager's queued work goes through it.
  static std::shared_ptr<ResourceAsynLoader> current();
  static void install(std::shared_ptr<ResourceAsynLoader> loader);
  // The calling thread is a loader thread.
  static bool onLoaderThread();
  // Tests: the package examination counter.
  static void resetForTests();

 private:
  struct LoadJob;
  enum class Outcome { Ready, Wait, Remove, Posted };
  using JobPtr = std::shared_ptr<LoadJob>;

  void threadMain();
  std::shared_ptr<ResourceManager> manager() const;
  void drainIncoming();
  JobPtr findJob(int32_t key);
  static void complete(const JobPtr& job, std::optional<Bytes> bytes, std::shared_ptr<ImageSet> set);
  Outcome runJob(const JobPtr& job);
  Outcome buildMapPackage(const JobPtr& job);
  Outcome pollMapReady(const JobPtr& job);
  // Counts a failed pass of the job; true once it has failed kMaxFailures passes running (it is then dropped).
  bool failed(const JobPtr& job, const std::string& what, int line);
  void performWrites();
  void popFront(int32_t key, bool eraseJob);

  std::shared_ptr<ResourceManager> manager_;
  Timing timing_;
  core::IdCounter idCounter_;

  std::mutex workMutex_;      // `workQueue`'s monitor
  std::mutex incomingMutex_;  // `incoming`'s monitor
  std::deque<JobPtr> incoming_;
  std::mutex tableMutex_;  // the lists and maps below, per operation
  std::deque<int32_t> workQueue_;
  std::deque<int32_t> writeQueue_;
  std::map<int32_t, JobPtr> jobTable_;
  std::map<std::string, int32_t> pendingWrites_;
  bool buildingPackage_ = false;  // loader thread, under workMutex_

  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::atomic<bool> running_{false};
  bool manual_ = false;
  std::thread thread_;
};

}  // namespace qxn::res
