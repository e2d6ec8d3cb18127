// The pause and resume natives and the network jobs a script starts: each job on a thread of its own, resuming the
// VM that started it unless detached, never a VM that is gone.
#include <chrono>
#include <memory>
#include <thread>

#include "game/net_programs.h"
#include "natives_fixture.h"
#include "net/net_manager.h"
#include "script/handles.h"
#include "script/host_objects.h"
#include "support/capture_stream.h"
#include "support/native_table.h"
#include "support/script_assembler.h"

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
  static void waitForJobs() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (NetManager::runningJobs() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(NetManager::runningJobs(), 0);
  }
  static void waitFinal(const NetManager& job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (job.state() == NetManager::STATE_RUNNING && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(job.state(), NetManager::STATE_RUNNING);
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
  StdioCapture quiet;
  job->run();
  EXPECT_EQ(job->state(), NetManager::STATE_FAILED);
  EXPECT_FALSE(t.vm().isResumePending());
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
