// The pause and resume natives and the network jobs a script starts: each job on a thread of its own, resuming the
// VM that started it unless detached, never a VM that is gone.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "game/net_programs.h"
#include "natives_fixture.h"
#include "net/net_manager.h"
#include "script/handles.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/native_table.h"
#include "support/script_assembler.h"
#include "support/wait.h"

namespace qxn::test {
namespace {

using net::NetManager;

class JobsTest : public NativesTest {
 protected:
  void SetUp() override {
    NativesTest::SetUp();
    game::GameNetPrograms::install();
  }
  void TearDown() override {
    waitForJobs();
    NetManager::resetForTests();
    NativesTest::TearDown();
  }
  static void waitForJobs() { ASSERT_TRUE(waitFor([] { return NetManager::runningJobs() == 0; })); }
  static void waitFinal(const NetManager& job) {
    ASSERT_TRUE(waitFor([&] { return job.state() != NetManager::STATE_RUNNING; }));
  }
  // Loads the source into the table's program (slot 3 is the UI cycle that continues a resumed run).
  static void load(NativeTable& t, const std::string& source) {
    std::lock_guard lock(t.vm().monitor());
    t.vm().load(assembleScript(source));
  }
  static void slot(NativeTable& t, int32_t n) {
    std::lock_guard lock(t.vm().monitor());
    t.vm().callSlot(n);
  }
};

const char* kSlots = ".globals 4\n.string \"http://example.test/a\"\n.func init\nRET\n";

TEST_F(JobsTest, PauseThenResumeFromALaterEventGivesTheValue) {
  NativeTable t(u"job_pause");
  load(t, std::string(kSlots) +
              ".func cycle\nLOAD8 7\nSYSCALL 0x2002 1 0\nRET\n.func msg\nRET\n"
              ".func ui\nSYSCALL 0x2001 0 1\nSAVEV 0\nRET\n");
  CapturedLog out(platform::Log::out());
  slot(t, 3);
  EXPECT_TRUE(t.vm().isSuspended());
  EXPECT_TRUE(out.hasLineContaining("[PAUSE] owner=job_pause func=3 vmslot=0")) << out.text();
  slot(t, 1);  // another event resumes it with 7
  slot(t, 3);
  EXPECT_FALSE(t.vm().isSuspended());
  EXPECT_EQ(t.vm().globals()[0], 7);
}

// ui: job = 0x2019(url, 0, null, null); v = pause(); global 0 = v
const char* kHttpThenPause =
    ".func cycle\nRET\n.func msg\nRET\n"
    ".func ui\nLOADV 2\nLOAD8 0\nLOAD8 0\nLOAD8 0\nSYSCALL 0x2019 4 1\nSAVEV 1\n"
    "SYSCALL 0x2001 0 1\nSAVEV 0\nRET\n";

TEST_F(JobsTest, AnHttpJobFailsAndResumesThePauseWithZero) {
  // nothing opens HTTP here: the job fails, before or after the pause, and the pause yields 0
  for (int round = 0; round < 20; ++round) {
    NativeTable t(u"job_http" + std::u16string(1, static_cast<char16_t>(u'a' + round)));
    load(t, std::string(kSlots) + kHttpThenPause);
    t.vm().globals()[0] = -5;
    t.vm().globals()[2] = script::handle::makeStringHandle(0, 0);
    StdioCapture quiet;
    slot(t, 3);
    std::shared_ptr<NetManager> job = script::hostedObject<NetManager>(t.object(t.vm().globals()[1]));
    ASSERT_NE(job, nullptr);
    waitFinal(*job);
    waitForJobs();  // the state is published before the resume: wait for the job's thread to end
    EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
    EXPECT_EQ(job->url(), "http://example.test/a");
    slot(t, 3);
    EXPECT_FALSE(t.vm().isSuspended());
    EXPECT_EQ(t.vm().globals()[0], 0);
    // no response before success
    EXPECT_EQ(t.call(0x201A, {NativeArg::object(script::wrap(job, "NetManager"))}).value, 0);
    EXPECT_EQ(t.call(0x2023, {NativeArg::object(script::wrap(job, "NetManager"))}).value, 0);
  }
}

TEST_F(JobsTest, AJobThatEndsBeforeThePauseStillResumesItWithZero) {
  NativeTable t(u"job_first");
  // cycle starts the job, ui pauses later
  load(t, std::string(kSlots) +
              ".func cycle\nLOADV 2\nLOAD8 0\nLOAD8 0\nLOAD8 0\nSYSCALL 0x2019 4 1\nSAVEV 1\nRET\n"
              ".func msg\nRET\n.func ui\nSYSCALL 0x2001 0 1\nSAVEV 0\nRET\n");
  t.vm().globals()[0] = -5;
  t.vm().globals()[2] = script::handle::makeStringHandle(0, 0);
  StdioCapture quiet;
  slot(t, 1);
  auto job = script::hostedObject<NetManager>(t.object(t.vm().globals()[1]));
  ASSERT_NE(job, nullptr);
  waitFinal(*job);
  waitForJobs();
  EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
  EXPECT_TRUE(t.vm().isResumePending());
  slot(t, 3);  // the pause comes after the job's end
  slot(t, 3);
  EXPECT_FALSE(t.vm().isSuspended());
  EXPECT_EQ(t.vm().globals()[0], 0);
}

TEST_F(JobsTest, TheHttpArgumentsAreCheckedAndCarried) {
  NativeTable t(u"job_http");
  StdioCapture quiet;
  auto headers = std::make_shared<script::MapObject>();
  headers->map.put(script::makeString(u"X-A"), script::makeString(u"1"));
  auto body = script::makeByteArray(3);
  // 0x201B: no callback; proxied gives the "p" prefix
  auto o = t.call(0x201B, {NativeArg::text(u"http://h/x"), 1, NativeArg::object(headers), NativeArg::object(body)});
  auto job = script::hostedObject<NetManager>(t.object(o.value));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->url(), "phttp://h/x");
  ASSERT_NE(job->headers(), nullptr);
  EXPECT_EQ(job->headers()->get("X-A"), "1");
  ASSERT_TRUE(job->requestBody());
  EXPECT_EQ(job->requestBody()->size(), 3u);
  waitFinal(*job);
  waitForJobs();
  EXPECT_FALSE(t.vm().isResumePending());  // no callback
  // headers of another kind fail before any job starts
  auto bad = t.call(0x2019, {NativeArg::text(u"http://h/x"), 0, NativeArg::object(script::makeString(u"no")), 0});
  EXPECT_EQ(bad.value, 0);
  EXPECT_NE(bad.out.find("[VMSYS-ERR]"), std::string::npos) << bad.out;
  auto nonString = std::make_shared<script::MapObject>();
  nonString->map.put(script::makeString(u"X"), script::makeInt(1));
  EXPECT_EQ(t.call(0x2019, {NativeArg::text(u"http://h/x"), 0, NativeArg::object(nonString), 0}).value, 0);
  EXPECT_EQ(NetManager::runningJobs(), 0);
}

TEST_F(JobsTest, ADetachedJobResumesNobody) {
  NativeTable t(u"job_detach");
  auto job = std::make_shared<NetManager>("http://h/", NetManager::KIND_HTTP, t.vmPtr(), false);
  t.vm().expectPause();
  EXPECT_EQ(t.call(0x2014, {NativeArg::object(script::wrap(job, "NetManager"))}).value, 0);
  load(t, ".func a\nSYSCALL 0x2001 0 1\nRET\n.func b\nRET\n.func c\nRET\n.func ui\nRET\n");
  StdioCapture quiet;
  slot(t, 0);  // the script waits for the job
  job->run();
  EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
  EXPECT_FALSE(t.vm().isResumePending());
  slot(t, 3);
  EXPECT_TRUE(t.vm().isSuspended());  // until something else resumes it
}

TEST_F(JobsTest, AJobOfAClosedProgramResumesNobody) {
  StdioCapture quiet;
  std::shared_ptr<NetManager> job;
  {
    NativeTable t(u"job_gone");
    job = std::make_shared<NetManager>("http://h/", NetManager::KIND_HTTP, t.vmPtr(), false);
    script::VMGame::destroyByName(u"job_gone");
  }
  job->run();  // the VM is gone: nothing to resume, nothing touched
  EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
}

TEST_F(JobsTest, AProgramClosedWhileItsJobRunsIsResumedByNobody) {
  StdioCapture quiet;
  std::vector<std::shared_ptr<NetManager>> jobs;
  std::vector<std::weak_ptr<script::ScriptVM>> vms;
  for (int round = 0; round < 16; ++round) {
    const std::u16string name = u"job_closing" + std::u16string(1, static_cast<char16_t>(u'a' + round % 26));
    {
      NativeTable t(name);
      load(t, std::string(kSlots) + kHttpThenPause);
      t.vm().globals()[2] = script::handle::makeStringHandle(0, 0);
      slot(t, 3);
      jobs.push_back(script::hostedObject<NetManager>(t.object(t.vm().globals()[1])));
      ASSERT_NE(jobs.back(), nullptr);
      vms.push_back(t.vmPtr());
      script::VMGame::destroyByName(name);
    }  // the VM goes while the job may still run
    if (round % 8 == 7) waitForJobs();
  }
  waitForJobs();
  for (const auto& job : jobs) EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
  for (const auto& vm : vms) EXPECT_TRUE(vm.expired());  // no job kept one alive
}

TEST_F(JobsTest, DetachRacingTheJobsEndResumesBeforeOrNever) {
  NativeTable t(u"job_race");
  StdioCapture quiet;
  for (int round = 0; round < 200; ++round) {
    t.vm().expectPause();
    auto job = std::make_shared<NetManager>("http://h/", NetManager::KIND_HTTP, t.vmPtr(), false);
    NetManager::start(job);
    if (round % 2) std::this_thread::yield();
    job->detach();
    const bool resumedBefore = t.vm().isResumePending();
    waitFinal(*job);
    waitForJobs();
    ASSERT_EQ(t.vm().isResumePending(), resumedBefore) << "round " << round;
    // take the pending resume (or the expectation) away before the next round
    t.vm().resume(0);
    load(t, ".func a\nSYSCALL 0x2001 0 1\nRET\n");
    slot(t, 0);
    slot(t, 0);
  }
}

TEST_F(JobsTest, AtMostEightJobsRunAtOnce) {
  StdioCapture log;
  std::vector<std::shared_ptr<NetManager>> jobs;
  for (int k = 0; k < 100; ++k) {
    auto job = std::make_shared<NetManager>("http://h/" + std::to_string(k), NetManager::KIND_HTTP, nullptr, true);
    NetManager::start(job);
    EXPECT_LE(NetManager::runningJobs(), NetManager::kMaxRunningJobs);
    jobs.push_back(job);
  }
  for (const auto& job : jobs) {
    waitFinal(*job);
    EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
  }
}

// Holds every job's resume on its own thread until released, so that jobs stay running.
class HeldResumes : public net::NetPrograms {
 public:
  void callDisconnected(Program) override {}
  bool hasOwnRole() override { return false; }
  void resume(const std::shared_ptr<script::ScriptVM>&, int32_t result) override {
    if (std::this_thread::get_id() == caller_) {
      failedAtOnce.push_back(result);
      return;
    }
    std::unique_lock lock(mutex_);
    ++held;
    released_.wait(lock, [&] { return !hold_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  std::atomic<int32_t> held{0};
  std::vector<int32_t> failedAtOnce;  // the caller's thread only

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = true;
};

TEST_F(JobsTest, TheNinthRunningJobFailsAtOnceAndIsLogged) {
  NativeTable t(u"job_many");
  auto programs = std::make_shared<HeldResumes>();
  NetManager::setPrograms(programs);
  StdioCapture log;
  std::vector<std::shared_ptr<NetManager>> jobs;
  for (int k = 0; k < NetManager::kMaxRunningJobs; ++k) {
    jobs.push_back(std::make_shared<NetManager>("http://h/" + std::to_string(k), NetManager::KIND_HTTP, t.vmPtr(),
                                                false));
    NetManager::start(jobs.back());
  }
  ASSERT_TRUE(waitFor([&] { return programs->held.load() == NetManager::kMaxRunningJobs; }));
  EXPECT_EQ(NetManager::runningJobs(), NetManager::kMaxRunningJobs);
  // one more through the native: failed before it returns, its resume 0 kept for the pause
  auto o = t.call(0x2019, {NativeArg::text(u"http://h/ninth"), 0, 0, 0});
  auto ninth = script::hostedObject<NetManager>(t.object(o.value));
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(ninth->state(), NetManager::STATE_FAILED);
  EXPECT_EQ(programs->failedAtOnce, std::vector<int32_t>{0});
  EXPECT_NE(log.err().find("http://h/ninth"), std::string::npos) << log.err();
  EXPECT_EQ(NetManager::runningJobs(), NetManager::kMaxRunningJobs);
  programs->release();
  waitForJobs();
  for (const auto& job : jobs) EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
}

TEST_F(JobsTest, AnSmsJobCarriesNumberLineFeedAndText) {
  NativeTable t(u"job_sms");
  StdioCapture log;
  EXPECT_EQ(t.call(0x2022, {NativeArg::text(u"1234"), NativeArg::text(u"hi")}).value, 0);
  waitForJobs();
  EXPECT_NE(log.err().find("(1234\\nhi)"), std::string::npos) << log.err();
  EXPECT_TRUE(t.vm().isResumePending());  // failed: resumed with 0 for the pause to come
}

}  // namespace
}  // namespace qxn::test
