// Resumes from other threads: a script starts a job, pauses, and a worker resumes it with the job's value while
// the game thread keeps calling the UI cycle. No value may be lost, whenever the resume lands: before the pause,
// between the suspend and the saved state, or after it.
#include <atomic>
#include <optional>
#include <thread>

#include "platform/threads.h"
#include "vm_fixture.h"

namespace qxn::test {
namespace {

using script::NativeArgs;
using script::ScriptVM;

// ui: loop { job(n); v = pause(); record(v); n += 1 } until n = rounds
const char* kJobs = R"(
.globals 2
.func init
  RET
.func cycle
  RET
.func msg
  RET
.func ui
loop:
  LOADV 0
  SYSCALL 0x2600 1 0        ; start the job for round n
  SYSCALL 0x2001 0 1        ; pause until the worker resumes with the job's value
  SYSCALL 0x2601 1 0        ; record it
  INCV 0
  LOADV 0
  LOADV 1
  LT
  JEQ loop
  RET
)";

TEST_F(VmTest, ResumesFromAnotherThreadLoseNoValue) {
  constexpr int kRounds = 400;
  platform::BlockingQueue<int32_t> jobs;
  std::vector<int32_t> received;
  std::atomic<bool> done{false};
  auto& natives = script::NativeRegistry::instance();
  natives.add(0x2600, [&](ScriptVM& vm, int32_t, NativeArgs a) {
    vm.expectPause();  // before the worker can take the job
    jobs.put(a[0]);
    return 0;
  });
  natives.add(0x2001, [](ScriptVM& vm, int32_t, NativeArgs) {
    vm.suspend();
    return -1;
  });
  natives.add(0x2601, [&](ScriptVM&, int32_t, NativeArgs a) {
    received.push_back(a[0]);
    return 0;
  });
  LogCapture log;  // keeps the resume lines off the console
  auto vm = program(kJobs, "game_ui");
  vm->globals()[1] = kRounds;

  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) {
      // a script that stops asking for jobs must fail the test, not leave the worker waiting for ever
      std::optional<int32_t> job;
      while (!job && !stop) job = jobs.poll(std::chrono::milliseconds(100));
      if (!job) return;
      int32_t n = *job;
      // vary where the resume lands relative to the pause
      if (i % 3 == 1) std::this_thread::yield();
      if (i % 7 == 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
      vm->resume(1000 + n);
    }
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < static_cast<size_t>(kRounds) && std::chrono::steady_clock::now() < deadline) {
    vm->callSlot(ScriptVM::kSlotUi);  // the game thread's UI cycle: continues a resumed run
    vm->callSlot(ScriptVM::kSlotCycle);
  }
  stop = true;
  worker.join();
  ASSERT_EQ(received.size(), static_cast<size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) ASSERT_EQ(received[i], 1000 + i) << "round " << i;
  EXPECT_TRUE(done);
}

TEST_F(VmTest, HostThreadsShareTheMonitor) {
  // name calls from several threads serialise on the VM's monitor: no update of the global is lost
  auto vm = program(".globals 1\n.func Bump export\nLOADV 0\nLOAD8 1\nADD\nSAVEV 0\nLOADV 0\nVRET\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) vm->callByName(u"Bump");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(vm->globals()[0], 2000);
}

}  // namespace
}  // namespace qxn::test
